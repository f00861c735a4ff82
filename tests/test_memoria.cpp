// The built program streams: encrypting and decrypting a file of 256 MiB keeps its peak
// resident memory under 16 MiB, whatever the file's size, and the round trip gives back the
// exact bytes. A folder's walk holds each folder's path once, never a whole path per file:
// 10,000 files 1,000 folders deep stay under 64 MiB. The peak is the child's own, read from
// wait4 when it ends. VELMORA_MEMORIA_ANCHO=N also measures N files in a shallow tree (the
// figure for 100,000 is in docs/rendimiento.md; creating them takes too long for every run).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <span>

#include "apoyo.hpp"
#include "app/models/crypto_engine.hpp"

namespace {

namespace fs = std::filesystem;
using velmora::Bytes;

// SHA-256 over a stream, for comparing a 256 MiB round trip without holding either copy.
using Huella256 = std::array<std::uint8_t, 32>;
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    if (!ctx_ || EVP_DigestInit_ex2(ctx_.get(), EVP_sha256(), nullptr) != 1) throw std::runtime_error("SHA-256");
  }
  void actualizar(std::span<const std::uint8_t> datos) {
    if (EVP_DigestUpdate(ctx_.get(), datos.data(), datos.size()) != 1) throw std::runtime_error("SHA-256");
  }
  Huella256 fin() {
    Huella256 h{};
    if (EVP_DigestFinal_ex(ctx_.get(), h.data(), nullptr) != 1) throw std::runtime_error("SHA-256");
    return h;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

constexpr std::uint64_t MIB = 1024 * 1024;
constexpr std::uint64_t TAMANO = 256 * MIB;
constexpr long LIMITE_KIB = 16 * 1024;
const std::string PASSWORD = "contrasena larga\n";

struct Hijo {
  int estado = -1;
  long rss_kib = 0;
  std::string salida;  // standard output and standard error together
};

// Runs the built program with `args`, the password on standard input. A forked child counts
// the peak memory of the test process until it execs; the child resets that peak to its
// current size (clear_refs 5) before exec, so the figure is essentially the program's own.
Hijo correr(const std::vector<std::string>& args, const fs::path& registro) {
  int tubo[2];
  if (::pipe(tubo) != 0) throw std::runtime_error("pipe");
  if (::write(tubo[1], PASSWORD.data(), PASSWORD.size()) != static_cast<ssize_t>(PASSWORD.size())) {
    throw std::runtime_error("write");
  }
  ::close(tubo[1]);
  std::vector<std::string> copia{VELMORA_BIN};
  copia.insert(copia.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : copia) argv.push_back(s.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    const int cr = ::open("/proc/self/clear_refs", O_WRONLY);
    if (cr >= 0) {
      [[maybe_unused]] const ssize_t w = ::write(cr, "5", 1);
      ::close(cr);
    }
    const int out = ::open(registro.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0) ::_exit(126);
    ::dup2(tubo[0], 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(tubo[0]);
  int st = 0;
  rusage uso{};
  if (::wait4(pid, &st, 0, &uso) != pid) throw std::runtime_error("wait4");
  Hijo h;
  h.estado = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
  h.rss_kib = uso.ru_maxrss;
  h.salida = prueba::leer(registro);
  return h;
}

// 256 blocks of 1 MiB: one random block, each copy stamped with its number, so that a
// dropped, repeated or reordered chunk changes the hash.
Huella256 crear_grande(const fs::path& ruta) {
  Bytes bloque;
  bloque.resize(MIB);
  velmora::bytes_aleatorios(bloque);
  const int fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("open");
  Sha256 h;
  for (std::uint64_t i = 0; i < TAMANO / MIB; ++i) {
    std::memcpy(bloque.data(), &i, sizeof i);
    if (::write(fd, bloque.data(), bloque.size()) != static_cast<ssize_t>(bloque.size())) {
      ::close(fd);
      throw std::runtime_error("write");
    }
    h.actualizar(bloque);
  }
  ::close(fd);
  return h.fin();
}

Huella256 resumen(const fs::path& ruta) {
  const int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("no se pudo abrir " + ruta.string());
  std::vector<std::uint8_t> b(MIB);
  Sha256 h;
  ssize_t n;
  while ((n = ::read(fd, b.data(), b.size())) > 0) h.actualizar({b.data(), static_cast<std::size_t>(n)});
  ::close(fd);
  return h.fin();
}

TEST(Memoria, CifrarYDescifrar256MiBCabenEn16MiBYDevuelvenLosMismosBytes) {
  const prueba::CarpetaTemporal tmp;
  const fs::path origen = tmp / "grande.bin";
  const Huella256 esperado = crear_grande(origen);
  fs::create_directories(tmp / "salida");

  const Hijo c = correr({"-c", origen.string()}, tmp / "registro-c.txt");
  ASSERT_EQ(c.estado, 0) << c.salida;
  const fs::path contenedor = tmp / "grande.bin.k8v";
  ASSERT_TRUE(fs::is_regular_file(contenedor)) << c.salida;
  EXPECT_GT(fs::file_size(contenedor), TAMANO);

  const Hijo d = correr({"-d", contenedor.string(), "-o", (tmp / "salida").string()}, tmp / "registro-d.txt");
  ASSERT_EQ(d.estado, 0) << d.salida;
  const fs::path descifrado = tmp / "salida" / "grande.bin";
  ASSERT_TRUE(fs::is_regular_file(descifrado)) << d.salida;
  EXPECT_EQ(fs::file_size(descifrado), TAMANO);
  EXPECT_TRUE(resumen(descifrado) == esperado) << "el archivo descifrado no tiene los bytes del original";
  EXPECT_TRUE(resumen(origen) == esperado) << "el original cambio sin --borrar";

  RecordProperty("rss_cifrar_kib", std::to_string(c.rss_kib));
  RecordProperty("rss_descifrar_kib", std::to_string(d.rss_kib));
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory inflates the resident size (cifrar " << c.rss_kib
               << " KiB, descifrar " << d.rss_kib << " KiB); the limit is checked in ordinary builds";
#else
  EXPECT_LT(c.rss_kib, LIMITE_KIB) << "memoria maxima al cifrar, KiB";
  EXPECT_LT(d.rss_kib, LIMITE_KIB) << "memoria maxima al descifrar, KiB";
#endif
}

constexpr long LIMITE_CARPETA_KIB = 64 * 1024;

// `archivos` small files spread over a chain of `niveles` folders (one-letter names, so the
// deepest path stays within PATH_MAX).
void plantar_arbol(const fs::path& raiz, int archivos, int niveles) {
  fs::path dir = raiz;
  fs::create_directories(dir);
  const int por_nivel = archivos / niveles;
  for (int n = 0; n < niveles; ++n) {
    for (int i = 0; i < por_nivel; ++i) {
      const fs::path f = dir / ("f" + std::to_string(i));
      const int fd = ::open(f.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0 || ::write(fd, "datos\n", 6) != 6) throw std::runtime_error("no se pudo crear " + f.string());
      ::close(fd);
    }
    if (n + 1 < niveles) {
      dir /= "d";
      fs::create_directory(dir);
    }
  }
}

void medir_carpeta(int archivos, int niveles) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory inflates the resident size; checked in ordinary builds";
#endif
  const prueba::CarpetaTemporal tmp;
  const fs::path usb = tmp / "usb";
  plantar_arbol(usb, archivos, niveles);
  const Hijo c = correr({"-c", usb.string()}, tmp / "registro-c.txt");
  ASSERT_EQ(c.estado, 0) << c.salida;
  EXPECT_NE(c.salida.find("OK \u00b7 " + std::to_string(archivos) + " archivo(s) cifrados"), std::string::npos)
      << c.salida.substr(c.salida.size() > 2000 ? c.salida.size() - 2000 : 0);
  std::printf("[ memoria ] %d archivos en %d niveles: %ld KiB de pico al cifrar\n", archivos, niveles, c.rss_kib);
  testing::Test::RecordProperty("rss_carpeta_kib", std::to_string(c.rss_kib));
  EXPECT_LT(c.rss_kib, LIMITE_CARPETA_KIB) << "memoria maxima al cifrar la carpeta, KiB";
}

TEST(Memoria, DiezMilArchivosEnMilNivelesCabenEn64MiB) { medir_carpeta(10000, 1000); }

// A folder of files of a chunk each, both ways in place: every phase reads back several files
// at once, each with two chunk buffers, and the buffers come from the run's stock rather than
// from malloc. Freed to malloc, they once grew the heap to 60 MiB for these 48 files.
TEST(Memoria, CarpetaDeArchivosDeUnTrozoCabeEn24MiB) {
  const prueba::CarpetaTemporal tmp;
  const fs::path usb = tmp / "usb";
  Bytes bloque;
  bloque.resize(MIB);
  velmora::bytes_aleatorios(bloque);
  const std::string datos(bloque.begin(), bloque.end());
  for (int i = 0; i < 48; ++i) {
    fs::create_directories(usb / std::to_string(i % 4));
    prueba::escribir(usb / std::to_string(i % 4) / ("f" + std::to_string(i)), datos);
  }
  const Hijo c = correr({"-c", usb.string()}, tmp / "registro-c.txt");
  ASSERT_EQ(c.estado, 0) << c.salida;
  const Hijo d = correr({"-d", usb.string()}, tmp / "registro-d.txt");
  ASSERT_EQ(d.estado, 0) << d.salida;
  EXPECT_EQ(prueba::leer(usb / "3" / "f47"), datos);
  std::printf("[ memoria ] 48 archivos de 1 MiB: %ld KiB al cifrar, %ld KiB al descifrar\n", c.rss_kib, d.rss_kib);
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory inflates the resident size; checked in ordinary builds";
#else
  EXPECT_LT(c.rss_kib, 24 * 1024) << "memoria maxima al cifrar, KiB";
  EXPECT_LT(d.rss_kib, 24 * 1024) << "memoria maxima al descifrar, KiB";
#endif
}

TEST(Memoria, CarpetaAnchaSiSePide) {
  const char* n = std::getenv("VELMORA_MEMORIA_ANCHO");
  if (n == nullptr) GTEST_SKIP() << "VELMORA_MEMORIA_ANCHO=N mide N archivos en un arbol poco hondo";
  medir_carpeta(std::atoi(n), 10);
}

}  // namespace
