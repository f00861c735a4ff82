// A stick as many Linux desktops mount one: exFAT through FUSE (exfat-fuse) on a loop device.
// FUSE does not pass a flush of the whole file system on to the program behind it, which may
// still hold the data: there each file must be forced on its own, which it does pass on.
// The folder and a single file go there and back, the drive is mounted again, and what the
// device holds must be the original tree exactly.
//
// Needs root, /dev/fuse, a free loop device, mkfs.exfat and mount.exfat-fuse (the packages
// exfatprogs and exfat-fuse); without them the test says why and is skipped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "apoyo.hpp"
#include "arbol.hpp"
#include "proceso.hpp"

namespace {

namespace fs = std::filesystem;
using prueba::CarpetaTemporal;
using prueba::Foto;
using prueba::mostrar;

const std::string CLAVE = "clave de prueba larga";

// A shell command with its chatter silenced; its status.
int ejecutar(const std::string& orden) { return std::system(("exec 2>/dev/null; " + orden).c_str()); }

bool hay(const char* programa) { return ejecutar(std::string("command -v ") + programa + " >/dev/null") == 0; }

// An exFAT image in `carpeta`, attached to a loop device and mounted through FUSE at
// `punto`; unmounted and detached when the object goes.
class UnidadExfat {
 public:
  UnidadExfat(const fs::path& carpeta, const fs::path& punto) : punto_(punto) {
    const fs::path imagen = carpeta / "unidad.img";
    fs::create_directories(punto_);
    if (ejecutar("truncate -s 64M '" + imagen.string() + "'") != 0 ||
        ejecutar("mkfs.exfat '" + imagen.string() + "' >/dev/null") != 0) {
      return;
    }
    const std::string disp = carpeta.string() + "/disp";
    if (ejecutar("losetup -f --show '" + imagen.string() + "' > '" + disp + "'") != 0) return;
    dispositivo_ = prueba::leer(disp);
    while (!dispositivo_.empty() && dispositivo_.back() == '\n') dispositivo_.pop_back();
    montar();
  }
  ~UnidadExfat() {
    desmontar();
    if (!dispositivo_.empty()) ejecutar("losetup -d " + dispositivo_);
  }
  UnidadExfat(const UnidadExfat&) = delete;
  UnidadExfat& operator=(const UnidadExfat&) = delete;

  bool montada() const { return montada_; }
  void montar() {
    montada_ = !dispositivo_.empty() && ejecutar("mount.exfat-fuse " + dispositivo_ + " '" + punto_.string() + "'") == 0;
  }
  void desmontar() {
    if (montada_) ejecutar("umount '" + punto_.string() + "'");
    montada_ = false;
  }

 private:
  fs::path punto_;
  std::string dispositivo_;
  bool montada_ = false;
};

TEST(UnidadFuse, ExfatIdaYVueltaConCadaArchivoForzadoPorSuCuenta) {
  if (::geteuid() != 0 || !fs::exists("/dev/fuse") || !hay("mkfs.exfat") || !hay("mount.exfat-fuse") ||
      !hay("losetup")) {
    GTEST_SKIP() << "sin root, /dev/fuse, losetup, mkfs.exfat o mount.exfat-fuse";
  }
  CarpetaTemporal tmp;
  const fs::path raiz = fs::canonical(tmp.ruta());
  const fs::path usb = raiz / "usb";
  UnidadExfat unidad(raiz, usb);
  if (!unidad.montada()) GTEST_SKIP() << "no se pudo montar una unidad exFAT por FUSE";

  Foto plano{{"vacio", ""},
             {"fotos", prueba::CARPETA},
             {"fotos/grande.bin", prueba::datos_variados(3 * 1024 * 1024 + 7, 1)},
             {"fotos/a\xc3\xb1o 2026.txt", "feliz a\xc3\xb1o\n"},
             {"notas", prueba::CARPETA}};
  constexpr int PEQUENOS = 40;
  for (int i = 0; i < PEQUENOS; ++i) {
    plano["notas/n" + std::to_string(i) + ".txt"] = prueba::datos_variados(100 + static_cast<std::size_t>(i), 10u + static_cast<unsigned>(i));
  }
  const fs::path datos = usb / "datos";
  prueba::plantar(datos, plano);
  const std::size_t archivos = PEQUENOS + 3;

  for (const char* orden : {"-c", "-d"}) {
    SCOPED_TRACE(orden);
    const fs::path cuenta = raiz / (std::string("descargas") + orden);
    const auto r = prueba::correr_con({orden, datos.string()}, CLAVE, prueba::entorno_pendrive(usb, cuenta));
    ASSERT_EQ(r.estado, 0) << mostrar(r);
    EXPECT_FALSE(prueba::aviso_fallo(r)) << mostrar(r);
    const Foto despues = prueba::fotografiar(datos);
    EXPECT_FALSE(prueba::hay_temporales(despues)) << mostrar(despues);
    EXPECT_EQ(despues.count(".velmora_registro.bin"), 0u);
    // Each output and each source's zeros forced on its own.
    EXPECT_GE(prueba::descargas_contadas(cuenta), static_cast<long>(2 * archivos));
  }
  ASSERT_TRUE(prueba::fotografiar(datos) == plano) << mostrar(prueba::fotografiar(datos));

  // A single file there and back, its source destroyed each way.
  const fs::path grande = datos / "fotos/grande.bin";
  auto r = prueba::correr_con({"-c", grande.string(), "--borrar"}, CLAVE);
  ASSERT_EQ(r.estado, 0) << mostrar(r);
  EXPECT_FALSE(fs::exists(grande));
  r = prueba::correr_con({"-d", grande.string() + ".k8v", "--borrar"}, CLAVE);
  ASSERT_EQ(r.estado, 0) << mostrar(r);

  // What the device holds, read after mounting it again.
  unidad.desmontar();
  unidad.montar();
  ASSERT_TRUE(unidad.montada());
  const Foto final = prueba::fotografiar(datos);
  EXPECT_TRUE(final == plano) << mostrar(final);
}

}  // namespace
