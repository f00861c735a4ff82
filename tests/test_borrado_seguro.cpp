// Overwrite-then-delete: what reaches the disk, and what it must never reach (through links,
// under another hard link, into a pipe).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "apoyo.hpp"
#include "app/models/borrado_seguro.hpp"

namespace {

using namespace prueba;
using velmora::borrado_seguro::borrar_sobrescribiendo;

constexpr std::size_t MiB = 1048576;

// The process's write calls and written bytes so far, as the kernel counts them.
struct Escrituras {
  long long llamadas = 0;
  long long bytes = 0;
};

Escrituras escrituras_del_proceso() {
  std::ifstream io("/proc/self/io");
  Escrituras e;
  std::string clave;
  long long valor = 0;
  while (io >> clave >> valor) {
    if (clave == "syscw:") e.llamadas = valor;
    if (clave == "wchar:") e.bytes = valor;
  }
  return e;
}

// What the file's data became, read through a descriptor opened before the deletion: the
// data outlives its name as long as the descriptor is open.
class Observador {
 public:
  explicit Observador(const fs::path& ruta) : fd_(::open(ruta.c_str(), O_RDONLY)) {}
  ~Observador() { ::close(fd_); }
  std::string datos() const {
    struct stat st {};
    ::fstat(fd_, &st);
    std::string r(static_cast<std::size_t>(st.st_size), '?');
    EXPECT_EQ(::pread(fd_, r.data(), r.size(), 0), static_cast<ssize_t>(r.size()));
    return r;
  }

 private:
  int fd_;
};

mode_t modo(const fs::path& ruta) {
  struct stat st {};
  ::stat(ruta.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(BorrarSobrescribiendo, CerosEnBloquesDeUnMiB) {
  // Sanitizer builds probe memory through a pipe the first time they check a type; one
  // reading beforehand keeps those writes out of the counts.
  escrituras_del_proceso();
  const struct {
    std::size_t tamano;
    long long escrituras;
  } casos[] = {{0, 0}, {1, 1}, {MiB, 1}, {MiB + 1, 2}, {5 * MiB / 2, 3}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.tamano);
    CarpetaTemporal dir;
    const fs::path ruta = dir / "secreto.bin";
    escribir(ruta, std::string(c.tamano, 'x'));
    const Observador datos(ruta);

    const Escrituras antes = escrituras_del_proceso();
    borrar_sobrescribiendo(ruta);
    const Escrituras despues = escrituras_del_proceso();

    EXPECT_EQ(despues.llamadas - antes.llamadas, c.escrituras);
    EXPECT_EQ(despues.bytes - antes.bytes, static_cast<long long>(c.tamano));
    EXPECT_EQ(datos.datos(), std::string(c.tamano, '\0'));
    EXPECT_FALSE(fs::exists(fs::symlink_status(ruta)));
  }
}

TEST(BorrarSobrescribiendo, OrigenDeSoloLectura) {
  CarpetaTemporal dir;
  const fs::path ruta = dir / "solo_lectura.txt";
  escribir(ruta, "confidencial");
  fs::permissions(ruta, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const Observador datos(ruta);

  borrar_sobrescribiendo(ruta);
  EXPECT_FALSE(fs::exists(ruta));
  EXPECT_EQ(datos.datos(), std::string(12, '\0'));
}

TEST(BorrarSobrescribiendo, EnlaceSimbolicoSoloSeQuitaElEnlace) {
  CarpetaTemporal dir;
  const fs::path destino = dir / "fuera.txt";
  escribir(destino, "datos ajenos");
  ::chmod(destino.c_str(), 0444);
  fs::create_symlink(destino, dir / "enlace");

  borrar_sobrescribiendo(dir / "enlace");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "enlace")));
  EXPECT_EQ(leer(destino), "datos ajenos");
  EXPECT_EQ(modo(destino), 0444u);
}

TEST(BorrarSobrescribiendo, VariosEnlacesDurosNoSeTocanLosDatos) {
  CarpetaTemporal dir;
  escribir(dir / "a", "compartido");
  fs::create_hard_link(dir / "a", dir / "b");
  const Observador datos(dir / "b");

  borrar_sobrescribiendo(dir / "a");
  EXPECT_FALSE(fs::exists(dir / "a"));
  EXPECT_EQ(leer(dir / "b"), "compartido");

  // Once it is the data's last name, the data is zeroed.
  borrar_sobrescribiendo(dir / "b");
  EXPECT_FALSE(fs::exists(dir / "b"));
  EXPECT_EQ(datos.datos(), std::string(10, '\0'));
}

TEST(BorrarSobrescribiendo, TuberiaNoBloqueaYSeQuitaElNombre) {
  CarpetaTemporal dir;
  const fs::path tubo = dir / "tubo";
  ASSERT_EQ(::mkfifo(tubo.c_str(), 0644), 0);
  borrar_sobrescribiendo(tubo);  // would hang if the pipe were opened for writing
  EXPECT_FALSE(fs::exists(fs::symlink_status(tubo)));
}

}  // namespace
