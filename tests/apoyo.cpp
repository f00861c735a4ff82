/*
 * Backs the test helpers with real files: folders that clean up after themselves, conversions
 * between text, paths and bytes, and a driver for sweeps of injected faults. The folder classes do
 * their work in the constructor and undo it in the destructor, where failures are swallowed so
 * that clean-up never throws into a test. Elsewhere, failed reads and writes throw and so end the
 * test. A sweep gives each run its own temporary folder and learns from the report file whether
 * the fault came.
 */
#include "apoyo.hpp"

#ifdef _WIN32
#include <gcrypt.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <stdlib.h>

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <utility>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "app/errores.hpp"
#include "app/plataforma/archivo_io.hpp"
#include "app/plataforma/temporales.hpp"

namespace prueba {

CarpetaTemporal::CarpetaTemporal() {
#ifdef _WIN32
  // No mkdtemp: a random name, created exclusively.
  for (;;) {
    // create_directory returns false when the name is already taken, and the loop then draws
    // another; a real failure throws instead of looping for ever.
    ruta_ = fs::temp_directory_path() / ("velmora-prueba-" + velmora::io::sufijo_aleatorio());
    if (fs::create_directory(ruta_)) break;
  }
#else
  std::string plantilla = (fs::temp_directory_path() / "velmora-prueba-XXXXXX").string();
  // mkdtemp overwrites the six X in place, so it needs a writable buffer, and the path is taken
  // from it only afterwards.
  if (::mkdtemp(plantilla.data()) == nullptr) throw std::runtime_error("mkdtemp");
  ruta_ = plantilla;
#endif
}

CarpetaTemporal::~CarpetaTemporal() {
  std::error_code ec;
  // Tests may leave read-only entries behind; make everything removable first.
  for (auto it = fs::recursive_directory_iterator(ruta_, ec); !ec && it != fs::end(it); it.increment(ec)) {
    // Folders get their permissions back before the iterator advances into them, so a locked one
    // can still be walked. Links are skipped because the change would land on their target,
    // perhaps outside this folder.
    if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(ruta_, ec);
}

CarpetaConPunto::CarpetaConPunto(fs::path ruta) : ruta_(std::move(ruta)) { velmora::io::crear_carpeta(ruta_); }

CarpetaConPunto::~CarpetaConPunto() {
  try {
    (void)velmora::io::renombrar_sin_reemplazar(ruta_, ruta_.parent_path() / "sin_punto_final");
  } catch (...) {
    // Left for the temporary folder's clean-up.
  }
}

fs::path u8ruta(std::string_view texto) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(texto.data()), texto.size()));
}

std::string u8texto(const fs::path& ruta) {
  const std::u8string u = ruta.u8string();
  return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}

std::string nativa(std::string_view relativa) { return u8texto(u8ruta(relativa).make_preferred()); }

std::string generica(const fs::path& relativa) {
  const std::u8string u = relativa.generic_u8string();
  return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}

#ifndef _WIN32
namespace {

// Removes a folder and its contents by single names relative to an open descriptor, so that no
// path grows long enough to hit PATH_MAX. One descriptor stays open per level of depth. O_NOFOLLOW
// keeps it from entering a link's target.
void borrar_profundo(int padre, const char* nombre) {
  const int fd = ::openat(padre, nombre, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) return;
  DIR* d = ::fdopendir(fd);
  while (const dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    // Without AT_REMOVEDIR a folder cannot be unlinked, so a failure here is taken to mean a
    // folder and leads to the recursion.
    if (::unlinkat(fd, n.c_str(), 0) != 0) borrar_profundo(fd, n.c_str());
  }
  ::closedir(d);
  ::unlinkat(padre, nombre, AT_REMOVEDIR);
}

}  // namespace

CarpetaInalcanzable::CarpetaInalcanzable(const fs::path& raiz, const std::string& nombre,
                                         const std::string& archivo, std::string_view datos)
    : raiz_(raiz), nombre_(nombre) {
  // 25 links of 200 characters and a slash come to 5025, past Linux's PATH_MAX of 4096, while each
  // name stays under the 255 a single name may have.
  const std::string eslabon(200, 'x');
  fs::create_directories(raiz / nombre);
  fs::path relativa = nombre;
  int fd = ::open((raiz / nombre).c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; fd >= 0 && i < 25; ++i) {
    ::mkdirat(fd, eslabon.c_str(), 0755);
    // Each level is opened from its parent's descriptor, which is then closed. A failed mkdirat
    // shows here as a negative descriptor, which ends the loop and throws below.
    const int siguiente = ::openat(fd, eslabon.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = siguiente;
    relativa /= eslabon;
  }
  if (fd < 0) throw std::runtime_error("no se pudo crear la carpeta honda");
  const int a = ::openat(fd, archivo.c_str(), O_WRONLY | O_CREAT, 0644);
  const bool escrito = a >= 0 && ::write(a, datos.data(), datos.size()) == static_cast<ssize_t>(datos.size());
  if (a >= 0) ::close(a);
  ::close(fd);
  if (!escrito) throw std::runtime_error("no se pudo escribir en la carpeta honda");
  for (const auto& parte : relativa) {
    fallida_ = fallida_.empty() ? parte.string() : fallida_ + "/" + parte.string();
    // PATH_MAX counts the terminating null, hence >=. With a root of 30 characters and a name of
    // 5, the path has 36 + 201 per link: 4056 after 20 links still opens, 4257 after 21 does not,
    // so fallida_ ends at the 21st.
    if ((raiz / fallida_).string().size() >= PATH_MAX) break;
  }
}

CarpetaInalcanzable::~CarpetaInalcanzable() {
  const int base = ::open(raiz_.c_str(), O_RDONLY | O_DIRECTORY);
  if (base < 0) return;
  borrar_profundo(base, nombre_.c_str());
  ::close(base);
}
#endif

std::string leer(const fs::path& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  if (!f) throw std::runtime_error("no se pudo leer " + u8texto(ruta));
  return {std::istreambuf_iterator<char>(f), {}};
}

void escribir(const fs::path& ruta, std::string_view datos) {
  std::ofstream f(ruta, std::ios::binary | std::ios::trunc);
  f.write(datos.data(), static_cast<std::streamsize>(datos.size()));
  if (!f) throw std::runtime_error("no se pudo escribir " + ruta.string());
}

velmora::Bytes bytes(std::string_view datos) { return {datos.begin(), datos.end()}; }

std::string texto(const velmora::Bytes& b) { return {b.begin(), b.end()}; }

std::string hex_a_texto(std::string_view hex) {
  std::string r;
  // Takes whole pairs only: "4a6b" gives "Jk", and a last digit without a partner is ignored.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    r.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return r;
}

std::string sha256_hex(std::string_view datos) {
#ifdef _WIN32
  unsigned char md[32];
  const unsigned int n = sizeof md;
  gcry_md_hash_buffer(GCRY_MD_SHA256, md, datos.data(), datos.size());
#else
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(datos.data(), datos.size(), md, &n, EVP_sha256(), nullptr);
#endif
  static const char* d = "0123456789abcdef";
  std::string r;
  for (unsigned i = 0; i < n; ++i) {
    r.push_back(d[md[i] >> 4]);
    r.push_back(d[md[i] & 15]);
  }
  return r;
}

std::string mensaje_de(const std::function<void()>& f) {
  try {
    f();
  } catch (const velmora::ErrorVelmora& e) {
    return e.what();
  }
  return "(sin error)";
}

fs::path vectores() { return VELMORA_VECTORES; }

std::vector<std::vector<std::string>> leer_tsv(const fs::path& ruta) {
  std::istringstream entrada(leer(ruta));
  std::vector<std::vector<std::string>> filas;
  std::string linea;
  bool cabecera = true;
  while (std::getline(entrada, linea)) {
    if (cabecera) {
      cabecera = false;
      continue;
    }
    if (linea.empty()) continue;
    std::vector<std::string> campos;
    std::size_t inicio = 0;
    for (;;) {
      const std::size_t tab = linea.find('\t', inicio);
      // On the last field tab is npos, and substr cuts the oversized count at the end of the line.
      // Empty fields are kept: "a", two tabs and "b" give three fields.
      campos.push_back(linea.substr(inicio, tab - inicio));
      if (tab == std::string::npos) break;
      inicio = tab + 1;
    }
    filas.push_back(std::move(campos));
  }
  return filas;
}

bool Disparo::disparado() const { return fs::exists(informe); }

std::string Disparo::traza() const {
  return "N=" + std::to_string(n) + " " + (disparado() ? leer(informe) : "(no alcanzado)\n");
}

// If the program makes three calls of the kind, N = 1 to 3 count as disparos and N = 4 sets
// final_alcanzado; with a tope of 3 it would stay false.
Barrido barrer_fallos(std::string_view tipo, std::string_view error, int tope,
                      const std::function<void(const Disparo&)>& correr) {
  Barrido b;
  for (int n = 1; n <= tope && !b.final_alcanzado; ++n) {
    CarpetaTemporal tmp;
    Disparo d;
    d.n = n;
    // Links in the temporary path are resolved first, so the injector receives real paths. The
    // report lies beside usb, not in it, and so stays out of the tree under test.
    d.raiz = fs::canonical(tmp.ruta());
    d.usb = d.raiz / "usb";
    d.informe = d.raiz / "informe.txt";
    d.entorno = {{"VELMORA_FALLO_RAIZ", d.usb.string()},
                 {"VELMORA_FALLO_TIPO", std::string(tipo)},
                 {"VELMORA_FALLO_N", std::to_string(n)},
                 {"VELMORA_FALLO_ERRNO", std::string(error)},
                 {"VELMORA_FALLO_INFORME", d.informe.string()}};
    correr(d);
    if (d.disparado()) {
      ++b.disparos;
    } else {
      b.final_alcanzado = true;
    }
    // HasFailure covers the whole current test, so a failure from before the sweep also stops it
    // after one run.
    if (testing::Test::HasFailure()) break;
  }
  return b;
}

}  // namespace prueba
