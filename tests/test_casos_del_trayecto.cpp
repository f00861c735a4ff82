// One case each for the promises of the data path that need a particular setting: a source
// that grows while it is read, --borrar on a link or a hard-linked file, a subfolder that
// cannot be listed, a reader of standard output that goes away, and the limits checked
// before anything is written (free space, FAT).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "apoyo.hpp"
#include "arbol.hpp"
#include "proceso.hpp"

namespace {

namespace fs = std::filesystem;
using prueba::mostrar;
using prueba::CarpetaTemporal;
using prueba::Foto;
using prueba::Resultado;

const std::string CLAVE = "clave de prueba larga";
const std::string CAMBIO = "El archivo cambio mientras se leia; el original NO fue borrado.";


// Names and sizes of a folder's entries, without reading them (a sparse file of 4 GiB).
std::map<std::string, std::uintmax_t> listado(const fs::path& dir) {
  std::map<std::string, std::uintmax_t> r;
  for (const auto& e : fs::recursive_directory_iterator(dir)) r[fs::relative(e.path(), dir).string()] = e.is_regular_file() ? e.file_size() : 0;
  return r;
}

std::vector<std::pair<std::string, std::string>> crecer(const fs::path& archivo) {
  return prueba::entorno_inyector({{"VELMORA_CRECER", fs::canonical(archivo).string()}});
}

// The file grows between the look that opens it and the first read: the container holds a
// version that is not the one that was looked at, so the source stays (with a warning) and
// is never destroyed, in single-file mode with --borrar and in folder mode.
TEST(OrigenQueCrece, ArchivoConBorrarNoSeDestruyeYSeAvisa) {
  CarpetaTemporal tmp;
  const fs::path archivo = tmp / "diario.log";
  const std::string datos = prueba::datos_variados(600000, 7);
  prueba::escribir(archivo, datos);
  const Resultado r = prueba::correr_con({"-c", archivo.string(), "--borrar"}, CLAVE, crecer(archivo));
  EXPECT_EQ(r.estado, 1) << mostrar(r);
  EXPECT_NE(r.salida.find("  OK \u00b7 Archivo cifrado: "), std::string::npos) << mostrar(r);
  EXPECT_NE(r.salida.find("  ! " + CAMBIO), std::string::npos) << mostrar(r);
  ASSERT_TRUE(fs::exists(archivo));
  EXPECT_TRUE(prueba::leer(archivo) == datos + "mas datos que llegaron tarde");
}

TEST(OrigenQueCrece, EnCarpetaNoSeDestruyeYTieneSuLinea) {
  CarpetaTemporal tmp;
  const fs::path usb = tmp / "usb";
  const std::string datos = prueba::datos_variados(600000, 8);
  prueba::plantar(usb, {{"a.txt", "alfa"}, {"sub", prueba::CARPETA}, {"sub/crece.bin", datos}});
  const Resultado r = prueba::correr_con({"-c", usb.string()}, CLAVE, crecer(usb / "sub/crece.bin"));
  EXPECT_EQ(r.estado, 0) << mostrar(r);
  EXPECT_NE(r.salida.find("  OK \u00b7 1 archivo(s) cifrados"), std::string::npos) << mostrar(r);
  EXPECT_NE(r.salida.find("      - sub/crece.bin: " + CAMBIO), std::string::npos) << mostrar(r);
  ASSERT_TRUE(fs::exists(usb / "sub/crece.bin"));
  EXPECT_TRUE(prueba::leer(usb / "sub/crece.bin") == datos + "mas datos que llegaron tarde");
  EXPECT_TRUE(fs::exists(usb / "a.txt.k8v"));
  EXPECT_FALSE(fs::exists(usb / "a.txt"));
}

// Destroying a link or one name of a hard-linked file would leave the data where it is: the
// request is refused with status 1 before anything is written, in both directions.
TEST(BorrarRehusado, EnlacesYEnlacesDurosNoSeTocan) {
  struct Fila {
    const char* como;
    bool enlace_simbolico;
    bool descifrando;
    const char* mensaje;
  };
  const Fila filas[] = {
      {"enlace al cifrar", true, false, "Es un enlace simbolico"},
      {"enlace duro al cifrar", false, false, "El archivo tiene otros nombres (enlaces duros)"},
      {"enlace al descifrar", true, true, "Es un enlace simbolico"},
      {"enlace duro al descifrar", false, true, "El archivo tiene otros nombres (enlaces duros)"},
  };
  std::string contenedor;
  {
    CarpetaTemporal tmp;
    prueba::escribir(tmp / "datos.txt", "datos");
    const Resultado r = prueba::correr_con({"-c", (tmp / "datos.txt").string()}, CLAVE);
    ASSERT_EQ(r.estado, 0) << mostrar(r);
    contenedor = prueba::leer(tmp / "datos.txt.k8v");
  }
  for (const Fila& f : filas) {
    SCOPED_TRACE(f.como);
    CarpetaTemporal tmp;
    const fs::path dir = tmp / "d";
    const std::string real = f.descifrando ? "datos.txt.k8v" : "datos.txt";
    const std::string otro = f.descifrando ? "otro.txt.k8v" : "otro.txt";
    prueba::plantar(dir, {{real, f.descifrando ? contenedor : "datos"}});
    if (f.enlace_simbolico) {
      fs::create_symlink(real, dir / otro);
    } else {
      fs::create_hard_link(dir / real, dir / otro);
    }
    const Foto antes = prueba::fotografiar(dir);
    const Resultado r = prueba::correr_con({f.descifrando ? "-d" : "-c", (dir / otro).string(), "--borrar"}, CLAVE);
    EXPECT_EQ(r.estado, 1) << mostrar(r);
    EXPECT_NE(r.salida.find(std::string("  ! ") + f.mensaje), std::string::npos) << mostrar(r);
    EXPECT_TRUE(prueba::fotografiar(dir) == antes) << "something changed";
    EXPECT_EQ(fs::hard_link_count(dir / real), f.enlace_simbolico ? 1u : 2u);
  }
}

// A subfolder whose path is longer than the system accepts cannot be opened by name: the run
// goes on with the rest and names it in a failure line, encrypting and decrypting.
TEST(CarpetaSinListar, TieneSuLineaDeFalloEnLosDosSentidos) {
  CarpetaTemporal tmp;
  const fs::path usb = tmp / "usb";
  prueba::plantar(usb, {{"a.txt", "alfa"}});
  const prueba::CarpetaInalcanzable honda(usb, "hondo", "perdido.txt", "p");
  const std::string& fallida = honda.fallida();
  const std::string linea = "      - " + fallida + ": no se pudo leer la carpeta '" + (usb / fallida).string() + "'";

  Resultado r = prueba::correr_con({"-c", usb.string()}, CLAVE);
  EXPECT_EQ(r.estado, 0) << mostrar(r);
  EXPECT_NE(r.salida.find("  OK \u00b7 1 archivo(s) cifrados"), std::string::npos) << mostrar(r);
  EXPECT_NE(r.salida.find("  ! 1 archivo(s) con problemas:"), std::string::npos) << mostrar(r);
  EXPECT_NE(r.salida.find(linea), std::string::npos) << mostrar(r);
  EXPECT_TRUE(fs::exists(usb / "a.txt.k8v"));

  r = prueba::correr_con({"-d", usb.string()}, CLAVE);
  EXPECT_EQ(r.estado, 0) << mostrar(r);
  EXPECT_NE(r.salida.find("  OK \u00b7 1 archivo(s) recuperados"), std::string::npos) << mostrar(r);
  EXPECT_NE(r.salida.find(linea), std::string::npos) << mostrar(r);
  EXPECT_EQ(prueba::leer(usb / "a.txt"), "alfa");
}

// `velmora -c DIR | head -c 150`: the reader goes away after the banner. The run goes on to
// the end; the summary it cannot write makes it end with status 1 and a diagnostic on
// standard error (or 0 when head was still there), never with SIGPIPE.
TEST(LectorQueSeVa, CarpetaCifradaEnteraSinMorirPorSigpipe) {
  CarpetaTemporal tmp;
  const fs::path usb = tmp / "usb";
  Foto plano;
  for (int i = 0; i < 12; ++i) plano["f" + std::to_string(i) + ".txt"] = prueba::datos_variados(20000, i);
  prueba::plantar(usb, plano);
  const fs::path error = tmp / "error.txt";
  const std::string guion = "printf '%s\\n' '" + CLAVE + "' | '" + std::string(VELMORA_BIN) + "' -c '" +
                            usb.string() + "' 2>'" + error.string() +
                            "' | head -c 150 >/dev/null; echo \"${PIPESTATUS[1]}\"";
  prueba::Arranque a;
  a.programa = "/bin/bash";
  a.entrada = std::nullopt;
  prueba::Proceso p({"-c", guion}, a);
  const Resultado s = p.terminar();
  ASSERT_EQ(s.estado, 0) << mostrar(s);
  const int estado = std::stoi(s.salida);
  EXPECT_NE(estado, 141);
  EXPECT_TRUE(estado == 0 || estado == 1) << estado;
  const std::string diagnostico = prueba::leer(error);
  if (estado == 1) {
    EXPECT_NE(diagnostico.find("velmora: error: escribir en la salida estandar"), std::string::npos) << diagnostico;
  }
  for (const auto& [rel, datos] : plano) {
    EXPECT_FALSE(fs::exists(usb / rel)) << rel;
    EXPECT_TRUE(fs::exists(usb / (rel + ".k8v"))) << rel;
  }
  const Resultado d = prueba::correr_con({"-d", usb.string()}, CLAVE);
  EXPECT_EQ(d.estado, 0) << mostrar(d);
  EXPECT_TRUE(prueba::fotografiar(usb) == plano);
}

// The limits are checked before anything is written: status 1, the reason, and the folder
// exactly as it was (no temporary file, no metadata file).
TEST(LimitesAntesDeEscribir, SinEspacioOFatNoDejanNada) {
  struct Fila {
    const char* como;
    bool carpeta;
    std::vector<std::pair<std::string, std::string>> variables;
    std::uint64_t tamano;  // a sparse file of this size when not zero
    const char* mensaje;
  };
  const std::uint64_t CUATRO_GIB = std::uint64_t{4} * 1024 * 1024 * 1024;
  const Fila filas[] = {
      {"archivo sin espacio", false, {{"VELMORA_LIBRE", "4096"}}, 0, "No hay espacio suficiente en el destino"},
      {"archivo de 4 GiB hacia FAT", false, {{"VELMORA_FAT", "1"}}, CUATRO_GIB,
       "El resultado ocuparia 4 GiB o mas y el destino usa el sistema de archivos FAT"},
  };
  for (const Fila& f : filas) {
    SCOPED_TRACE(f.como);
    CarpetaTemporal tmp;
    const fs::path dir = tmp / "d";
    prueba::plantar(dir, {{"a.txt", "alfa"}});
    const fs::path origen = dir / "grande.bin";
    prueba::escribir(origen, "");
    if (f.tamano > 0) fs::resize_file(origen, f.tamano);
    const auto antes = listado(dir);
    const Resultado r =
        prueba::correr_con({"-c", origen.string(), "--borrar"}, CLAVE, prueba::entorno_inyector(f.variables));
    EXPECT_EQ(r.estado, 1) << mostrar(r);
    EXPECT_NE(r.salida.find(std::string("  ! ") + f.mensaje), std::string::npos) << mostrar(r);
    EXPECT_EQ(fs::file_size(origen), f.tamano);
    EXPECT_EQ(listado(dir), antes) << "something was left in the folder";
  }
}

// A folder in which no file fits: every file has its failure line and nothing is left. The
// run as a whole did nothing, so it must not end with status 0.
TEST(LimitesAntesDeEscribir, CarpetaSinEspacioNoDejaNadaYFalla) {
  CarpetaTemporal tmp;
  const fs::path usb = tmp / "usb";
  prueba::plantar(usb, {{"a.txt", "alfa"}, {"s", prueba::CARPETA}, {"s/b.txt", "beta"}});
  const Foto antes = prueba::fotografiar(usb);
  const Resultado r =
      prueba::correr_con({"-c", usb.string()}, CLAVE, prueba::entorno_inyector({{"VELMORA_LIBRE", "4096"}}));
  EXPECT_NE(r.salida.find("      - a.txt: No hay espacio suficiente en el destino"), std::string::npos) << mostrar(r);
  EXPECT_NE(r.salida.find("      - s/b.txt: No hay espacio suficiente en el destino"), std::string::npos) << mostrar(r);
  EXPECT_TRUE(prueba::fotografiar(usb) == antes) << "something was left in the folder";
  EXPECT_EQ(r.estado, 1) << mostrar(r);
}

}  // namespace
