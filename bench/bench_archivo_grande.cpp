// One big file through the whole single-file path, beside what the machine does without us.
//
// For a file of --mib MiB (random bytes), in one run and on the same file:
//   - a plain read/write copy loop with a 64 KiB buffer, and the same loop ending in fsync
//     (our outputs are always forced to the device, so that is the fair floor);
//   - file_ctrl::cifrar and file_ctrl::descifrar (no --borrar), key derivation included;
//   - with --borrar, both again destroying their source: the output is read back from the
//     device and checked, then the source is zeroed and removed (a fresh copy of the source,
//     made outside the timing, each time); beside them their floor: the plain copy with fsync,
//     then zeros over the source with fsync, then unlink;
//   - `openssl enc -aes-256-ctr -pbkdf2 -iter 210000 -md sha512` and its -d, as a reference
//     (no authentication, no fsync);
//   - the peak resident memory of the built program `velmora -c` / `velmora -d` run as a
//     child with the password on standard input, read with wait4; also of openssl.
// With --rss-gib G the peak memory is measured again on a sparse source of G GiB (made with
// ftruncate: it costs no disk to make, but the container written is real).
//
// The casual run is short (64 MiB). The figures in reports come from:
//   build-medidas/bench/bench_archivo_grande --mib 1024 --rss-gib 8 --rep 3
// Files go to the system's temporary folder (TMPDIR to move it; it needs room for the source,
// the container and the decrypted copy, and for --rss-gib twice G GiB more). Every timing
// starts after sync(), with the source in the page cache; times are medians of --rep runs.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/controllers/file_ctrl.hpp"
#include "app/controllers/trayecto.hpp"
#include "app/models/crypto_engine.hpp"
#include "hijo.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmora;
using Reloj = std::chrono::steady_clock;

constexpr std::string_view CLAVE = "contrasena larga";
constexpr std::size_t BUFER_COPIA = 64 * 1024;
constexpr double MIB = 1024.0 * 1024.0;

[[noreturn]] void fallar(const std::string& que) { throw std::runtime_error(que + ": " + std::strerror(errno)); }

class CarpetaTemporal {
 public:
  CarpetaTemporal() {
    std::string plantilla = (fs::temp_directory_path() / "velmora-grande-XXXXXX").string();
    if (::mkdtemp(plantilla.data()) == nullptr) fallar("mkdtemp");
    ruta_ = plantilla;
  }
  ~CarpetaTemporal() {
    std::error_code ec;
    fs::remove_all(ruta_, ec);
  }
  const fs::path& ruta() const { return ruta_; }
  fs::path operator/(const fs::path& p) const { return ruta_ / p; }

 private:
  fs::path ruta_;
};

double segundos(const std::function<void()>& f) {
  ::sync();
  const auto t0 = Reloj::now();
  f();
  return std::chrono::duration<double>(Reloj::now() - t0).count();
}

double mediana(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void crear_aleatorio(const fs::path& ruta, std::uint64_t largo) {
  const int fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fallar("open " + ruta.string());
  Bytes bloque;
  bloque.resize(1 << 20);
  for (std::uint64_t hecho = 0; hecho < largo;) {
    bytes_aleatorios(bloque);
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bloque.size(), largo - hecho));
    if (::write(fd, bloque.data(), n) != static_cast<ssize_t>(n)) fallar("write");
    hecho += n;
  }
  ::close(fd);
}

// The plain loop: read 64 KiB, write 64 KiB, until the end; fsync at the end on request.
void copiar(const fs::path& desde, const fs::path& hacia, bool con_fsync) {
  const int in = ::open(desde.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(hacia.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (in < 0 || out < 0) fallar("open");
  std::vector<char> b(BUFER_COPIA);
  for (;;) {
    const ssize_t n = ::read(in, b.data(), b.size());
    if (n < 0) fallar("read");
    if (n == 0) break;
    if (::write(out, b.data(), static_cast<std::size_t>(n)) != n) fallar("write");
  }
  if (con_fsync && ::fsync(out) != 0) fallar("fsync");
  ::close(in);
  ::close(out);
}

// What --borrar costs at the least: the output written and forced (the plain copy), then the
// source overwritten with zeros and forced, then removed.
void piso_borrar(const fs::path& desde, const fs::path& hacia) {
  copiar(desde, hacia, true);
  const int fd = ::open(desde.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) fallar("open");
  struct stat st {};
  if (::fstat(fd, &st) != 0) fallar("fstat");
  const std::vector<char> ceros(1 << 20, 0);
  for (off_t hecho = 0; hecho < st.st_size;) {
    const auto n = static_cast<std::size_t>(std::min<off_t>(st.st_size - hecho, static_cast<off_t>(ceros.size())));
    if (::pwrite(fd, ceros.data(), n, hecho) != static_cast<ssize_t>(n)) fallar("pwrite");
    hecho += static_cast<off_t>(n);
  }
  if (::fsync(fd) != 0) fallar("fsync");
  ::close(fd);
  if (::unlink(desde.c_str()) != 0) fallar("unlink");
}

using bench::Hijo;

// Runs `args` as a child, `entrada` on its standard input, its output thrown away. A child
// counts the peak memory of the process it was forked from until it execs; resetting that
// peak (clear_refs 5) right after the fork keeps the bench's own buffers out of the figure.
Hijo correr(const std::vector<std::string>& args, const std::string& entrada) {
  return bench::correr_hijo(args, entrada, [] {
    const int cr = ::open("/proc/self/clear_refs", O_WRONLY);
    if (cr >= 0) {
      [[maybe_unused]] const ssize_t w = ::write(cr, "5", 1);
      ::close(cr);
    }
  });
}

Hijo correr_bien(const std::vector<std::string>& args, const std::string& entrada = {}) {
  Hijo h = correr(args, entrada);
  if (h.estado != 0) throw std::runtime_error(args[0] + " termino con estado " + std::to_string(h.estado));
  return h;
}

std::vector<std::string> openssl(const fs::path& in, const fs::path& out, bool descifrar) {
  std::vector<std::string> a = {"openssl", "enc", "-aes-256-ctr", "-pbkdf2", "-iter", "210000", "-md", "sha512",
                                "-pass", "pass:x", "-in", in.string(), "-out", out.string()};
  if (descifrar) a.insert(a.begin() + 2, "-d");
  return a;
}

void borrar(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

struct Opciones {
  std::uint64_t mib = 64;
  std::vector<std::uint64_t> rss_gib;
  int rep = 1;
  bool openssl = true;
  bool borrar = false;
};

Opciones leer_opciones(int argc, char** argv) {
  Opciones o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hay_valor = i + 1 < argc;
    if (a == "--mib" && hay_valor) {
      o.mib = std::stoull(argv[++i]);
    } else if (a == "--rss-gib" && hay_valor) {
      o.rss_gib.push_back(std::stoull(argv[++i]));
    } else if (a == "--rep" && hay_valor) {
      o.rep = std::max(1, std::stoi(argv[++i]));
    } else if (a == "--sin-openssl") {
      o.openssl = false;
    } else if (a == "--borrar") {
      o.borrar = true;
    } else {
      throw std::runtime_error(
          "uso: bench_archivo_grande [--mib N] [--rss-gib G]... [--rep N] [--sin-openssl] [--borrar]");
    }
  }
  return o;
}

void fila(const char* nombre, double s, double mib, double copia, double copia_fsync) {
  std::printf("  %-34s %8.3f s %9.1f MiB/s %9.2f x %12.2f x\n", nombre, s, mib / s, s / copia, s / copia_fsync);
}

void medir_rss(const fs::path& velmora, const fs::path& dir, std::uint64_t largo, bool aleatorio, bool con_openssl) {
  borrar(dir);
  fs::create_directories(dir / "salida");
  const fs::path origen = dir / "origen.bin";
  if (aleatorio) {
    crear_aleatorio(origen, largo);
  } else {
    const int fd = ::open(origen.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(largo)) != 0) fallar("ftruncate");
    ::close(fd);
  }
  ::sync();
  const std::string pwd = std::string(CLAVE) + "\n";
  const Hijo c = correr_bien({velmora.string(), "-c", origen.string()}, pwd);
  ::sync();
  const Hijo d = correr_bien({velmora.string(), "-d", origen.string() + ".k8v", "-o", (dir / "salida").string()}, pwd);
  std::printf("  %6.2f GiB %-9s  velmora -c %7.1f MiB (%7.1f s)   velmora -d %7.1f MiB (%7.1f s)",
              static_cast<double>(largo) / (MIB * 1024), aleatorio ? "aleatorio" : "disperso", c.rss_kib / 1024.0,
              c.segundos, d.rss_kib / 1024.0, d.segundos);
  if (con_openssl) {
    fs::remove(dir / "salida" / "origen.bin");
    ::sync();
    const Hijo o = correr_bien(openssl(origen, dir / "salida" / "o.bin", false));
    std::printf("   openssl enc %6.1f MiB", o.rss_kib / 1024.0);
  }
  std::printf("\n");
  std::fflush(stdout);
  borrar(dir);
}

int principal(int argc, char** argv) {
  const Opciones op = leer_opciones(argc, argv);
  const fs::path velmora = VELMORA_BIN;
  const CarpetaTemporal tmp;
  const std::uint64_t largo = op.mib << 20;
  const double mib = static_cast<double>(op.mib);
  const fs::path origen = tmp / "origen.bin";
  const fs::path salida = tmp / "salida";
  fs::create_directories(salida);

  std::printf("Archivo de %llu MiB en %s; TROZO = %zu KiB; mediana de %d\n", static_cast<unsigned long long>(op.mib),
              tmp.ruta().c_str(), trayecto::TROZO / 1024, op.rep);
  crear_aleatorio(origen, largo);

  std::vector<double> t_copia, t_copia_fsync, t_cifrar, t_descifrar, t_ossl_c, t_ossl_d, t_cifrar_b, t_descifrar_b,
      t_piso_b;
  const fs::path copia = tmp / "copia.bin";
  const fs::path contenedor = tmp / "origen.bin.k8v";
  for (int r = 0; r < op.rep; ++r) {
    t_copia.push_back(segundos([&] { copiar(origen, copia, false); }));
    borrar(copia);
    t_copia_fsync.push_back(segundos([&] { copiar(origen, copia, true); }));
    borrar(copia);
    borrar(contenedor);
    t_cifrar.push_back(segundos([&] { file_ctrl::cifrar(origen, CLAVE); }));
    borrar(salida / "origen.bin");
    t_descifrar.push_back(segundos([&] { file_ctrl::descifrar(contenedor, CLAVE, salida); }));
    if (op.borrar) {
      // A copy under another name, so the decrypted copy lands beside the first one's.
      const fs::path victima = tmp / "victima.bin";
      const fs::path su_contenedor = tmp / "victima.bin.k8v";
      copiar(origen, victima, false);
      t_cifrar_b.push_back(segundos([&] { file_ctrl::cifrar(victima, CLAVE, std::nullopt, true); }));
      t_descifrar_b.push_back(segundos([&] { file_ctrl::descifrar(su_contenedor, CLAVE, salida, true); }));
      borrar(salida / "victima.bin");
      copiar(origen, victima, false);
      t_piso_b.push_back(segundos([&] { piso_borrar(victima, copia); }));
      borrar(copia);
    }
    if (op.openssl) {
      const fs::path ossl = tmp / "ossl.bin";
      borrar(ossl);
      t_ossl_c.push_back(segundos([&] { correr_bien(openssl(origen, ossl, false)); }));
      borrar(salida / "ossl.bin");
      t_ossl_d.push_back(segundos([&] { correr_bien(openssl(ossl, salida / "ossl.bin", true)); }));
      borrar(salida / "ossl.bin");
      borrar(ossl);
    }
  }
  const std::uint8_t sal[32] = {};
  const double t_kdf = segundos([&] { derivar_clave(CLAVE, sal); });

  const double c0 = mediana(t_copia), c1 = mediana(t_copia_fsync);
  std::printf("\n  %-34s %10s %15s %11s %14s\n", "operacion", "tiempo", "ritmo", "/ copia", "/ copia+fsync");
  fila("copia 64 KiB", c0, mib, c0, c1);
  fila("copia 64 KiB + fsync", c1, mib, c0, c1);
  fila("file_ctrl::cifrar", mediana(t_cifrar), mib, c0, c1);
  fila("file_ctrl::descifrar", mediana(t_descifrar), mib, c0, c1);
  if (op.borrar) {
    fila("file_ctrl::cifrar --borrar", mediana(t_cifrar_b), mib, c0, c1);
    fila("file_ctrl::descifrar --borrar", mediana(t_descifrar_b), mib, c0, c1);
    fila("piso de --borrar", mediana(t_piso_b), mib, c0, c1);
    std::printf("  --borrar / su piso: cifrar %.2f x, descifrar %.2f x\n", mediana(t_cifrar_b) / mediana(t_piso_b),
                mediana(t_descifrar_b) / mediana(t_piso_b));
  }
  if (op.openssl) {
    fila("openssl enc -aes-256-ctr", mediana(t_ossl_c), mib, c0, c1);
    fila("openssl enc -d -aes-256-ctr", mediana(t_ossl_d), mib, c0, c1);
    std::printf("  velmora / openssl: cifrar %.2f x, descifrar %.2f x\n", mediana(t_cifrar) / mediana(t_ossl_c),
                mediana(t_descifrar) / mediana(t_ossl_d));
  }
  std::printf("  (PBKDF2-SHA-512 210000 alone: %.3f s, inside both velmora and openssl figures)\n", t_kdf);
  borrar(salida);
  borrar(contenedor);

  std::printf("\nMemoria maxima del proceso hijo (wait4 ru_maxrss):\n");
  std::fflush(stdout);
  medir_rss(velmora, tmp / "rss", largo, true, op.openssl);
  for (const std::uint64_t g : op.rss_gib) medir_rss(velmora, tmp / "rss", g << 30, false, op.openssl);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return principal(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_archivo_grande: %s\n", e.what());
    return 1;
  }
}
