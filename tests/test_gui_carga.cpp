// Where the program finds its window module: beside itself (a build tree, a portable copy) or
// in <prefix>/lib/velmora when installed into <prefix>/bin; never from the current folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "apoyo.hpp"
#include "app/views/cli.hpp"
#include "app/views/gui_carga.hpp"

namespace {

namespace fs = std::filesystem;
using velmora::gui_carga::buscar_modulo;
using velmora::cli::ruta_para_ventana;

// The argument right after --gui is the path the window opens with; an option there, or
// nothing, opens it empty.
TEST(RutaParaVentana, LaQueSigueAGui) {
  using V = std::vector<std::string>;
  EXPECT_EQ(ruta_para_ventana(V{"--gui", "/media/usb/informe anual.pdf.k8v"}), "/media/usb/informe anual.pdf.k8v");
  EXPECT_EQ(ruta_para_ventana(V{"-c", "x", "--gui", "docs"}), "docs");
  EXPECT_EQ(ruta_para_ventana(V{"--gui"}), std::nullopt);
  EXPECT_EQ(ruta_para_ventana(V{}), std::nullopt);
  EXPECT_EQ(ruta_para_ventana(V{"--gui", "--carpeta"}), std::nullopt);
  EXPECT_EQ(ruta_para_ventana(V{"informe.pdf", "--gui"}), std::nullopt);
  EXPECT_EQ(ruta_para_ventana(V{"--gu", "x"}), std::nullopt);
}

struct Disposicion {
  const char* nombre;
  std::vector<std::string> modulos;  // relative to the temporary root
  std::vector<std::string> carpetas;
  std::string esperado;  // relative to the root; empty: no module
};

TEST(BuscarModulo, JuntoAlProgramaOInstaladoYNuncaOtroSitio) {
  const std::vector<Disposicion> casos = {
      {"junto al programa", {"bin/libvelmora_gui.so"}, {}, "bin/libvelmora_gui.so"},
      {"instalado", {"lib/velmora/libvelmora_gui.so"}, {}, "lib/velmora/libvelmora_gui.so"},
      {"ambos: gana el de al lado", {"bin/libvelmora_gui.so", "lib/velmora/libvelmora_gui.so"}, {},
       "bin/libvelmora_gui.so"},
      {"ninguno", {}, {}, ""},
      {"otras carpetas no cuentan", {"lib/libvelmora_gui.so", "libvelmora_gui.so", "lib64/velmora/libvelmora_gui.so"}, {},
       ""},
      {"una carpeta con su nombre no es el modulo", {"lib/velmora/libvelmora_gui.so"}, {"bin/libvelmora_gui.so"},
       "lib/velmora/libvelmora_gui.so"},
  };
  for (const Disposicion& c : casos) {
    SCOPED_TRACE(c.nombre);
    prueba::CarpetaTemporal tmp;
    fs::create_directories(tmp / "bin");
    for (const std::string& m : c.modulos) {
      fs::create_directories((tmp / m).parent_path());
      prueba::escribir(tmp / m, "modulo");
    }
    for (const std::string& d : c.carpetas) fs::create_directories(tmp / d);
    const fs::path hallado = buscar_modulo(tmp / "bin" / "velmora");
    EXPECT_EQ(hallado, c.esperado.empty() ? fs::path() : tmp / c.esperado);
  }
}

// A module in the current folder is never taken, not even for a program given by a relative
// path (which the kernel never reports, but the function must not guess from it either).
TEST(BuscarModulo, LaCarpetaActualNoCuenta) {
  prueba::CarpetaTemporal tmp;
  prueba::escribir(tmp / "libvelmora_gui.so", "modulo");
  fs::create_directories(tmp / "bin");
  const fs::path antes = fs::current_path();
  fs::current_path(tmp.ruta());
  EXPECT_EQ(buscar_modulo("velmora"), fs::path());
  EXPECT_EQ(buscar_modulo("bin/velmora"), fs::path());
  EXPECT_EQ(buscar_modulo(tmp / "bin" / "velmora"), fs::path());
  fs::current_path(antes);
}

}  // namespace
