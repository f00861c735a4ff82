// Reading an output back from the device: every byte, in order, for the sizes around the
// alignment of direct reads and around a chunk, on a file system that takes O_DIRECT and on
// one that refuses it; links refused; a check that gives up mid-file stops the reading thread.
// The rule by which a flush of the drive itself falls back to a plain one.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "apoyo.hpp"
#include "app/plataforma/archivo_io.hpp"
#include "app/plataforma/lectura_dispositivo.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#endif

namespace {

using namespace prueba;
namespace io = velmora::io;
using io::BLOQUE_LECTURA;

// Bytes that differ from chunk to chunk and from block to block, so that a chunk handed out
// twice, out of order or from the wrong offset shows.
std::vector<std::uint8_t> contenido(std::size_t largo) {
  std::vector<std::uint8_t> v(largo);
  std::uint32_t x = 2463534242u;
  for (std::uint8_t& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return v;
}

void escribir_bytes(const fs::path& ruta, const std::vector<std::uint8_t>& datos) {
  std::ofstream f(ruta, std::ios::binary);
  f.write(reinterpret_cast<const char*>(datos.data()), static_cast<std::streamsize>(datos.size()));
  ASSERT_TRUE(f.good());
}

#ifndef _WIN32
// Whether the file system of `carpeta` takes O_DIRECT opens (some tmpfs and FUSE mounts
// refuse them); none when no file can be made there.
std::optional<bool> admite_directo(const fs::path& carpeta) {
  const fs::path sonda = carpeta / ".sonda_directa";
  const int fd = ::open(sonda.c_str(), O_RDWR | O_CREAT | O_EXCL | O_DIRECT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    ::unlink(sonda.c_str());
    return true;
  }
  if (errno != EINVAL) return std::nullopt;
  ::unlink(sonda.c_str());
  return false;
}

// A fresh folder under `raiz`, removed with its contents afterwards.
class CarpetaEn {
 public:
  explicit CarpetaEn(const fs::path& raiz) {
    std::string plantilla = (raiz / "velmora-prueba-XXXXXX").string();
    if (::mkdtemp(plantilla.data()) != nullptr) ruta_ = plantilla;
  }
  ~CarpetaEn() {
    std::error_code ec;
    if (!ruta_.empty()) fs::remove_all(ruta_, ec);
  }
  CarpetaEn(const CarpetaEn&) = delete;
  CarpetaEn& operator=(const CarpetaEn&) = delete;
  const fs::path& ruta() const { return ruta_; }

 private:
  fs::path ruta_;
};

// The threads of this process, as the kernel counts them.
std::size_t hilos_del_proceso() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}
#endif

enum class Lugar { admite_directo, rechaza_directo };

struct Caso {
  Lugar lugar;
  std::size_t largo;
};

void PrintTo(const Caso& c, std::ostream* os) {
  *os << (c.lugar == Lugar::admite_directo ? "con O_DIRECT, " : "sin O_DIRECT, ") << c.largo << " bytes";
}

class LeerDelDispositivo : public ::testing::TestWithParam<Caso> {};

TEST_P(LeerDelDispositivo, EntregaTodoEnOrden) {
  const Caso& c = GetParam();
  CarpetaTemporal tmp;
  fs::path carpeta = tmp.ruta();
#ifdef _WIN32
  if (c.lugar == Lugar::rechaza_directo) GTEST_SKIP() << "Windows reads the ordinary way in both cases";
#else
  // The system's temporary folder for the first, tmpfs for the second (which Linux before
  // 6.6 refuses O_DIRECT on), as long as each is what it should be here.
  std::optional<CarpetaEn> otra;
  if (c.lugar == Lugar::rechaza_directo) {
    otra.emplace("/dev/shm");
    if (otra->ruta().empty() || admite_directo(otra->ruta()) != false) {
      GTEST_SKIP() << "no file system here refuses O_DIRECT";
    }
    carpeta = otra->ruta();
  } else if (admite_directo(carpeta) != true) {
    GTEST_SKIP() << carpeta << " does not take O_DIRECT";
  }
#endif
  const fs::path ruta = carpeta / "salida.bin";
  const std::vector<std::uint8_t> esperado = contenido(c.largo);
  escribir_bytes(ruta, esperado);
#ifndef _WIN32
  EXPECT_EQ(io::_abrir_del_dispositivo(ruta).directo, c.lugar == Lugar::admite_directo);
#endif

  std::vector<std::uint8_t> recibido;
  std::size_t trozos = 0;
  const std::uint64_t total = io::leer_del_dispositivo(ruta, [&](std::span<std::uint8_t> t) {
    ASSERT_FALSE(t.empty());
    ASSERT_LE(t.size(), BLOQUE_LECTURA);
    recibido.insert(recibido.end(), t.begin(), t.end());
    ++trozos;
  });
  EXPECT_EQ(total, c.largo);
  EXPECT_EQ(trozos, (c.largo + BLOQUE_LECTURA - 1) / BLOQUE_LECTURA);
  EXPECT_TRUE(recibido == esperado) << "the bytes handed out differ from the file's";
}

std::vector<Caso> casos() {
  const std::size_t largos[] = {0,    1, 4095, 4096, 4097, BLOQUE_LECTURA - 1, BLOQUE_LECTURA, BLOQUE_LECTURA + 1,
                                3 * BLOQUE_LECTURA + 4096 + 7};
  std::vector<Caso> v;
  for (const Lugar l : {Lugar::admite_directo, Lugar::rechaza_directo}) {
    for (const std::size_t n : largos) v.push_back({l, n});
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(Tamanos, LeerDelDispositivo, ::testing::ValuesIn(casos()));

TEST(LeerDelDispositivoFallos, UnaComprobacionQueFallaDetieneLaLectura) {
  CarpetaTemporal tmp;
  const fs::path ruta = tmp / "grande.bin";
  escribir_bytes(ruta, contenido(5 * BLOQUE_LECTURA + 3));
#ifndef _WIN32
  // Counted after one whole read: a runtime (a sanitizer's) may start a helper thread of its
  // own at the first thread the process makes, and keep it.
  io::leer_del_dispositivo(ruta, [](std::span<std::uint8_t>) {});
  const std::size_t hilos_antes = hilos_del_proceso();
#endif
  // On the first chunk (the next one is being read meanwhile) and on the third.
  for (const int en : {1, 3}) {
    int vistos = 0;
    EXPECT_THROW(io::leer_del_dispositivo(ruta,
                                          [&](std::span<std::uint8_t>) {
                                            if (++vistos == en) throw std::runtime_error("no coincide");
                                          }),
                 std::runtime_error);
    EXPECT_EQ(vistos, en) << "chunks were handed out after the check gave up";
  }
#ifndef _WIN32
  EXPECT_EQ(hilos_del_proceso(), hilos_antes) << "a reading thread outlived the call";
#endif
  // The file is still read whole afterwards.
  EXPECT_EQ(io::leer_del_dispositivo(ruta, [](std::span<std::uint8_t>) {}), 5 * BLOQUE_LECTURA + 3);
}

TEST(LeerDelDispositivoFallos, NadaQueLeerEsUnErrorDelSistema) {
  CarpetaTemporal tmp;
  const auto nada = [](std::span<std::uint8_t>) {};
  EXPECT_THROW(io::leer_del_dispositivo(tmp / "no_existe", nada), std::system_error);
  EXPECT_THROW(io::leer_del_dispositivo(tmp.ruta(), nada), std::system_error);
#ifndef _WIN32
  // A link planted at the output's name is never followed to whatever it points at.
  escribir(tmp / "otro", "datos de otro");
  fs::create_symlink(tmp / "otro", tmp / "enlace");
  EXPECT_THROW(io::leer_del_dispositivo(tmp / "enlace", nada), std::system_error);
#endif
}

}  // namespace

// A flush that asks the drive itself falls back to the plain one only where the file system has
// no such flush; a failed drive flush is the failure, never covered by a plain one that would
// find nothing left to write.
TEST(ForzarConRespaldo, SoloSinSoporteTomaElForzadoSimple) {
  struct Caso {
    int completo;
    int simple;
    int esperado;
    bool llama_simple;
  };
  const Caso casos[] = {
      {0, EIO, 0, false},           // the full flush worked
      {ENOTTY, 0, 0, true},         // no such flush here: the plain one stands for it
      {ENOTSUP, 0, 0, true},
      {EOPNOTSUPP, 0, 0, true},
      {EINVAL, 0, 0, true},
      {ENOTSUP, ENOSPC, ENOSPC, true},  // ... and its own failure is reported
      {EIO, 0, EIO, false},         // the drive failed its flush
      {ENOSPC, 0, ENOSPC, false},
      {EROFS, 0, EROFS, false},
  };
  for (const Caso& c : casos) {
    bool llamado = false;
    const int e = io::forzar_con([&] { return c.completo; },
                                 [&] {
                                   llamado = true;
                                   return c.simple;
                                 });
    EXPECT_EQ(e, c.esperado) << "completo=" << c.completo;
    EXPECT_EQ(llamado, c.llama_simple) << "completo=" << c.completo;
  }
}
