// One case each for the promises of the data path that need a particular setting: a source
// that grows while it is read, --borrar on a link or a hard-linked file, a subfolder that
// cannot be listed, a reader of standard output that goes away, the limits checked before
// anything is written (free space, FAT, read-only, a name too long), file systems that know
// no free space or permissions, two runs at once, files that merely look like ours, a source
// swapped as it is hidden, the program inside the folder it encrypts, owners and modes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/config.hpp"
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
    EXPECT_NE(diagnostico.find("velmora: error: no se pudo escribir en la salida estandar"), std::string::npos) << diagnostico;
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

// File systems that know neither their free space (FAT through FUSE, phones over MTP report
// no blocks at all) nor permission bits (fchmod answers ENOSYS or EPERM) still take a run;
// a read-only one is named as such, before anything is written.
TEST(SistemasDeArchivos, SinBloquesNiPermisosFuncionaYSoloLecturaLoDice) {
  struct Fila {
    const char* como;
    std::vector<std::pair<std::string, std::string>> variables;
    const char* mensaje;  // none: the run succeeds
  };
  const Fila filas[] = {
      {"cero bloques", {{"VELMORA_BLOQUES_CERO", "1"}}, nullptr},
      {"fchmod ENOSYS", {{"VELMORA_FCHMOD_ERRNO", "ENOSYS"}}, nullptr},
      {"fchmod EPERM", {{"VELMORA_FCHMOD_ERRNO", "EPERM"}}, nullptr},
      {"solo lectura", {{"VELMORA_SOLO_LECTURA", "1"}}, "La carpeta esta en una unidad de solo lectura: "},
  };
  for (const Fila& f : filas) {
    SCOPED_TRACE(f.como);
    CarpetaTemporal tmp;
    const fs::path usb = tmp / "usb";
    const Foto plano{{"a.txt", "alfa"}, {"s", prueba::CARPETA}, {"s/b.txt", "beta"}};
    prueba::plantar(usb, plano);
    Resultado r = prueba::correr_con({"-c", usb.string()}, CLAVE, prueba::entorno_inyector(f.variables));
    if (f.mensaje != nullptr) {
      EXPECT_EQ(r.estado, 1) << mostrar(r);
      EXPECT_NE(r.salida.find(std::string("  ! ") + f.mensaje + usb.string()), std::string::npos) << mostrar(r);
      EXPECT_TRUE(prueba::fotografiar(usb) == plano) << "something changed";
      continue;
    }
    EXPECT_EQ(r.estado, 0) << mostrar(r);
    EXPECT_NE(r.salida.find("  OK \u00b7 2 archivo(s) cifrados"), std::string::npos) << mostrar(r);
    r = prueba::correr_con({"-d", usb.string()}, CLAVE, prueba::entorno_inyector(f.variables));
    EXPECT_EQ(r.estado, 0) << mostrar(r);
    EXPECT_TRUE(prueba::fotografiar(usb) == plano);
  }
}

// Two runs on one folder at once, in both orders: the second (a folder run, or a single file
// of that folder) stops at once with status 1 and touches nothing; the first, held still
// meanwhile (SIGSTOP), then ends as if alone.
TEST(UnaEjecucionALaVez, LaSegundaNoTocaNadaEnLosDosSentidos) {
  for (const bool primero_cifra : {true, false}) {
    SCOPED_TRACE(primero_cifra ? "cifrando, llega un descifrado" : "descifrando, llega un cifrado");
    CarpetaTemporal tmp;
    const fs::path usb = tmp / "usb";
    Foto plano;
    for (int i = 0; i < 8; ++i) plano["f" + std::to_string(i) + ".txt"] = prueba::datos_variados(50000, i);
    prueba::plantar(usb, plano);
    if (!primero_cifra) {
      ASSERT_EQ(prueba::correr_con({"-c", usb.string()}, CLAVE).estado, 0);
    }
    prueba::Arranque a;
    a.entrada = CLAVE + "\n";
    prueba::Proceso primero({primero_cifra ? "-c" : "-d", usb.string()}, a);
    primero.esperar_salida("Derivando clave maestra");
    primero.senal(SIGSTOP);
    const Foto quieto = prueba::fotografiar(usb);
    for (const auto& args : std::vector<std::vector<std::string>>{
             {primero_cifra ? "-d" : "-c", usb.string()},
             {primero_cifra ? "-c" : "-d", usb.string() + "/f3.txt" + (primero_cifra ? "" : ".k8v"), "--borrar"}}) {
      const Resultado segundo = prueba::correr_con(args, CLAVE);
      EXPECT_EQ(segundo.estado, 1) << mostrar(segundo);
      EXPECT_NE(segundo.salida.find("  ! Otra operacion de Velmora esta trabajando en '" + usb.string() + "'"),
                std::string::npos)
          << mostrar(segundo);
      EXPECT_TRUE(prueba::fotografiar(usb) == quieto) << "the second run touched the folder";
    }
    primero.senal(SIGCONT);
    const Resultado r = primero.terminar();
    EXPECT_EQ(r.estado, 0) << mostrar(r);
    EXPECT_FALSE(prueba::aviso_fallo(r)) << mostrar(r);
    if (primero_cifra) {
      ASSERT_EQ(prueba::correr_con({"-d", usb.string()}, CLAVE).estado, 0);
    }
    EXPECT_TRUE(prueba::fotografiar(usb) == plano);
  }
}

// Runs on a folder and on a folder below or above it at once, in both orders, folder runs,
// a single file and copies alike: the second stops at once with status 1 and touches nothing
// anywhere; the first, held still meanwhile, ends as if alone, and what it made decrypts
// whole.
TEST(UnaEjecucionPorArbol, EncimaYDebajoLaSegundaNoTocaNada) {
  struct Caso {
    std::string nombre;
    std::vector<std::string> primera;
    std::vector<std::string> segunda;
    std::string ocupada;  // the folder that the second run finds taken
    std::string vault;    // what the first run made, and where it decrypts to
  };
  const std::vector<Caso> casos{
      {"carpeta, luego su subcarpeta", {"-c", "usb"}, {"-c", "usb/sub"}, "usb/sub", "usb"},
      {"subcarpeta, luego la de arriba", {"-c", "usb/sub"}, {"-c", "usb"}, "usb", "usb/sub"},
      {"carpeta, luego un archivo de una subcarpeta", {"-c", "usb"}, {"-c", "usb/sub/s1.txt", "--borrar"}, "usb/sub", "usb"},
      {"copia a D, luego copia a D/sub", {"-c", "a", "--copia", "D"}, {"-c", "b", "--copia", "D/sub"},
       "D/sub", "D"},
      {"copia a D/sub, luego copia a D", {"-c", "a", "--copia", "D/sub"}, {"-c", "b", "--copia", "D"},
       "D", "D/sub"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    CarpetaTemporal tmp;
    const auto en_tmp = [&](std::vector<std::string> args) {
      for (std::string& a : args) {
        if (!a.starts_with("-")) a = (tmp / a).string();
      }
      return args;
    };
    Foto usb{{"sub", prueba::CARPETA}}, copia;
    for (int i = 0; i < 6; ++i) {
      usb["f" + std::to_string(i) + ".txt"] = prueba::datos_variados(40000, i);
      usb["sub/s" + std::to_string(i) + ".txt"] = prueba::datos_variados(40000, 10 + i);
      copia["c" + std::to_string(i) + ".txt"] = prueba::datos_variados(40000, 20 + i);
    }
    prueba::plantar(tmp / "usb", usb);
    prueba::plantar(tmp / "a", copia);
    prueba::plantar(tmp / "b", copia);
    fs::create_directory(tmp / "D");
    prueba::Arranque a;
    a.entrada = CLAVE + "\n";
    prueba::Proceso primera(en_tmp(c.primera), a);
    primera.esperar_salida("Derivando clave maestra");
    primera.senal(SIGSTOP);
    const Foto quieto = prueba::fotografiar(tmp.ruta());
    const Resultado segunda = prueba::correr_con(en_tmp(c.segunda), CLAVE);
    EXPECT_EQ(segunda.estado, 1) << mostrar(segunda);
    EXPECT_NE(segunda.salida.find("  ! Otra operacion de Velmora esta trabajando en '" + (tmp / c.ocupada).string() +
                                  "'. Espera a que termine y vuelve a intentarlo."),
              std::string::npos)
        << mostrar(segunda);
    EXPECT_TRUE(prueba::fotografiar(tmp.ruta()) == quieto) << "the second run touched something";
    primera.senal(SIGCONT);
    const Resultado r = primera.terminar();
    EXPECT_EQ(r.estado, 0) << mostrar(r);
    EXPECT_FALSE(prueba::aviso_fallo(r)) << mostrar(r);
    const Resultado vuelta = prueba::correr_con({"-d", (tmp / c.vault).string(), "--copia", (tmp / "vuelta").string()}, CLAVE);
    ASSERT_EQ(vuelta.estado, 0) << mostrar(vuelta);
    Foto esperado = c.vault.starts_with("D") ? copia : usb;
    if (c.vault == "usb/sub") {
      esperado.clear();
      for (const auto& [rel, datos] : usb) {
        if (rel.starts_with("sub/")) esperado[rel.substr(4)] = datos;
      }
    }
    EXPECT_TRUE(prueba::fotografiar(tmp / "vuelta") == esperado) << mostrar(prueba::fotografiar(tmp / "vuelta"));
  }
}

// A copy's destination that is the source, or lies in it, or holds it, by whatever road: a
// link, a bind mount of the source's subfolder, a bind mount of the folder above the source;
// and an extraction's destination inside the vault through a bind mount. It is refused
// before anything is written anywhere. A destination that only looks empty,
// holding another run's hidden leftovers, is refused as not empty; a link to a folder outside
// the source is a destination like any other.
TEST(DestinoDeUnaCopia, DentroDelOrigenPorEnlaceOMontajeSeRechazaSinEscribirNada) {
  CarpetaTemporal tmp;
  const fs::path origen = tmp / "arriba" / "origen";
  const Foto plano{{"a.txt", prueba::datos_variados(30000, 1)}, {"sub/b.txt", prueba::datos_variados(30000, 2)}};
  prueba::plantar(origen, plano);
  prueba::plantar(tmp / "vault", plano);
  ASSERT_EQ(prueba::correr_con({"-c", (tmp / "vault").string()}, CLAVE).estado, 0);
  fs::create_directory_symlink(origen / "sub", tmp / "enlace");
  const prueba::Montaje montaje_sub(origen / "sub", tmp / "m_sub");
  const prueba::Montaje montaje_arriba(tmp.ruta(), tmp / "m_todo" / "x");
  fs::create_directories(tmp / "fuera");
  fs::create_directory_symlink(tmp / "fuera", tmp / "enlace_fuera");
  fs::create_directories(tmp / "con_restos");
  prueba::escribir(tmp / "con_restos" / ".velmora_tmp_0123456789abcdef.0123456789ab", "a medias");

  const std::string ANIDADO =
      "  ! La carpeta de destino y la de origen no pueden estar una dentro de la otra; elige otra carpeta de destino.";
  struct Caso {
    std::string nombre;
    std::vector<std::string> args;
    std::string linea;  // empty: accepted
    bool con_montaje = false;
  };
  const std::vector<Caso> casos{
      {"enlace a una subcarpeta del origen", {"-c", origen.string(), "--copia", (tmp / "enlace").string()}, ANIDADO},
      {"nueva dentro del enlace", {"-c", origen.string(), "--copia", (tmp / "enlace" / "nueva").string()}, ANIDADO},
      {"montaje de una subcarpeta del origen", {"-c", origen.string(), "--copia", (tmp / "m_sub").string()},
       ANIDADO, true},
      {"descifrado a la carpeta de encima, por un montaje",
       {"-d", (tmp / "vault").string(), "--copia", (tmp / "m_todo" / "x").string()}, ANIDADO, true},
      {"descifrado a una nueva dentro de la cifrada, por un montaje",
       {"-d", (tmp / "vault").string(), "--copia", (tmp / "m_todo" / "x" / "vault" / "nueva").string()},
       ANIDADO, true},
      {"extraccion a una subcarpeta de la cifrada, por un montaje",
       {"-d", (tmp / "vault").string(), "--extraer", "a.txt", "-o", (tmp / "m_todo" / "x" / "vault" / "sub").string()},
       "  ! La carpeta de destino esta dentro de la carpeta cifrada; elige una carpeta fuera de ella.", true},
      {"restos de otra ejecucion", {"-c", origen.string(), "--copia", (tmp / "con_restos").string()},
       "  ! La carpeta de destino no esta vacia: " + (tmp / "con_restos").string()},
      {"enlace a una carpeta de fuera", {"-c", origen.string(), "--copia", (tmp / "enlace_fuera").string()}, ""},
  };
  bool sin_montajes = false;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    if (c.con_montaje && (!montaje_sub.error().empty() || !montaje_arriba.error().empty())) {
      sin_montajes = true;
      continue;
    }
    const Foto antes_origen = prueba::huellas(tmp / "arriba");
    const Foto antes_vault = prueba::huellas(tmp / "vault");
    const Resultado r = prueba::correr_con(c.args, CLAVE);
    if (c.linea.empty()) {
      EXPECT_EQ(r.estado, 0) << mostrar(r);
      // Through the link, in the folder it leads to.
      EXPECT_TRUE(fs::exists(tmp / "fuera" / ".velmora_meta.bin")) << mostrar(r);
    } else {
      EXPECT_EQ(r.estado, 1) << mostrar(r);
      EXPECT_NE(r.salida.find(c.linea), std::string::npos) << mostrar(r);
    }
    EXPECT_TRUE(prueba::huellas(tmp / "arriba") == antes_origen) << "the source was touched";
    EXPECT_TRUE(prueba::huellas(tmp / "vault") == antes_vault) << "the vault was touched";
  }
  EXPECT_EQ(prueba::leer(tmp / "con_restos" / ".velmora_tmp_0123456789abcdef.0123456789ab"), "a medias");
  if (sin_montajes) GTEST_SKIP() << "bind mounts not permitted here (" << montaje_sub.error() << "); links checked only";
}

// A copy's destination moved away while the run writes in it, in both directions: the run
// stops and says so, and what it left unfinished there (its record, hidden outputs, which
// are plaintext for a decryption) is settled where the folder went. What was finished there
// is whole; the source is as it was. The stick model makes each flush of the destination slow,
// so that the move falls while hidden outputs stand.
TEST(DestinoDeUnaCopia, MovidoAMitadNoDejaNadaAMedias) {
  for (const bool cifrando : {true, false}) {
    SCOPED_TRACE(cifrando ? "cifrado a copia" : "descifrado a copia");
    CarpetaTemporal tmp;
    const fs::path origen = tmp / "origen";
    const fs::path destino = tmp / "D";
    const fs::path movido = tmp / "D2";
    Foto plano;
    for (int i = 0; i < 6; ++i) plano["f" + std::to_string(i) + ".txt"] = prueba::datos_variados(200000, 30 + i);
    prueba::plantar(origen, plano);
    if (!cifrando) {
      ASSERT_EQ(prueba::correr_con({"-c", origen.string()}, CLAVE).estado, 0);
    }
    const Foto antes = prueba::huellas(origen);
    auto entorno = prueba::entorno_pendrive(destino, tmp / "cuenta");
    for (auto& [nombre, valor] : entorno) {
      if (nombre == "VELMORA_PENDRIVE_MS") valor = "1000";
    }
    prueba::Arranque a;
    a.entrada = CLAVE + "\n";
    a.entorno = entorno;
    prueba::Proceso p({cifrando ? "-c" : "-d", origen.string(), "--copia", destino.string()}, a);
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool a_medias = false;
    while (!a_medias && std::chrono::steady_clock::now() < limite) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(destino, ec)) a_medias |= e.path().filename().string().starts_with(".velmora_tmp_");
      if (!a_medias) ::usleep(5000);
    }
    ASSERT_TRUE(a_medias) << "no hidden output appeared in the destination";
    fs::rename(destino, movido);
    const Resultado r = p.terminar();
    EXPECT_EQ(r.estado, 1) << mostrar(r);
    EXPECT_NE(r.salida.find("  ! La carpeta '" + destino.string() + "' se movio o se borro durante la operacion."),
              std::string::npos)
        << mostrar(r);
    const Foto quedo = prueba::fotografiar(movido);
    EXPECT_FALSE(prueba::hay_temporales(quedo)) << mostrar(quedo);
    EXPECT_TRUE(prueba::huellas(origen) == antes) << "the source was touched";
    if (cifrando && fs::exists(movido / ".velmora_meta.bin")) {
      const Resultado d = prueba::correr_con({"-d", movido.string()}, CLAVE);
      EXPECT_EQ(d.estado, 0) << mostrar(d);
    }
    for (const auto& [rel, datos] : prueba::fotografiar(movido)) {
      // The copy's own record stays, so that the same copy can be finished where it went.
      if (rel == ".velmora_copia.bin") continue;
      ASSERT_TRUE(plano.count(rel)) << rel;
      EXPECT_TRUE(plano.at(rel) == datos) << rel;
    }
  }
}

// A user's file named like our temporary files, and the container made of it, are files like
// any other: encrypted and decrypted by a folder run, never removed as leftovers.
TEST(NombresComoLosNuestros, UnArchivoDelUsuarioNoSeBorra) {
  CarpetaTemporal tmp;
  const fs::path usb = tmp / "usb";
  const Foto plano{{".velmora_tmp_diario.txt", "mi diario"}, {".velmora_tmp_notas.txt", "notas"}};
  prueba::plantar(usb, plano);
  Resultado r = prueba::correr_con({"-c", (usb / ".velmora_tmp_notas.txt").string(), "--borrar"}, CLAVE);
  ASSERT_EQ(r.estado, 0) << mostrar(r);
  r = prueba::correr_con({"-c", usb.string()}, CLAVE);
  EXPECT_EQ(r.estado, 0) << mostrar(r);
  EXPECT_NE(r.salida.find("  OK \u00b7 1 archivo(s) cifrados"), std::string::npos) << mostrar(r);
  EXPECT_TRUE(fs::exists(usb / ".velmora_tmp_diario.txt.k8v"));
  EXPECT_TRUE(fs::exists(usb / ".velmora_tmp_notas.txt.k8v"));
  r = prueba::correr_con({"-d", usb.string()}, CLAVE);
  EXPECT_EQ(r.estado, 0) << mostrar(r);
  EXPECT_TRUE(prueba::fotografiar(usb) == plano) << mostrar(prueba::fotografiar(usb));
}

// The source is replaced in the instant between the last look and the rename that hides it,
// and its name is taken again at once (the injector does both). The newer version must end
// under a name of its own, never hidden and never destroyed, and the run must say so.
// The same where every rename gives the file a new number and time (as FAT and FUSE do): the
// swap is still seen.
TEST(OrigenCambiadoAlOcultarlo, LaVersionNuevaVuelveAUnNombreLibre) {
  for (const bool renumerar : {false, true}) {
  for (const bool carpeta : {false, true}) {
    SCOPED_TRACE(std::string(carpeta ? "carpeta" : "archivo con --borrar") + (renumerar ? ", renumerando" : ""));
    CarpetaTemporal tmp;
    const fs::path usb = fs::canonical(tmp.ruta()) / "usb";
    prueba::plantar(usb, {{"x.txt", "version vieja"}});
    const std::vector<std::string> args =
        carpeta ? std::vector<std::string>{"-c", usb.string()}
                : std::vector<std::string>{"-c", (usb / "x.txt").string(), "--borrar"};
    std::vector<std::pair<std::string, std::string>> entorno{{"VELMORA_CAMBIAR", (usb / "x.txt").string()}};
    if (renumerar) entorno.insert(entorno.end(), {{"VELMORA_FALLO_RAIZ", usb.string()}, {"VELMORA_RENUMERAR", "1"}});
    const Resultado r = prueba::correr_con(args, CLAVE, prueba::entorno_inyector(entorno));
    EXPECT_EQ(r.estado, 1) << mostrar(r);
    EXPECT_NE(r.salida.find("El archivo cambio mientras se procesaba; se dejo sin borrar. Quedo como 'x (1).txt'."),
              std::string::npos)
        << mostrar(r);
    const Foto f = prueba::fotografiar(usb);
    EXPECT_EQ(f.count("x (1).txt") ? f.at("x (1).txt") : "", "version nueva") << mostrar(f);
    EXPECT_EQ(f.count("x.txt") ? f.at("x.txt") : "", "ocupante") << mostrar(f);
    EXPECT_FALSE(prueba::hay_temporales(f)) << mostrar(f);
    // The container holds the old version, and a later run destroys nothing of the new one.
    fs::remove(usb / "x.txt");
    const Resultado d = prueba::correr_con({"-d", carpeta ? usb.string() : (usb / "x.txt.k8v").string()}, CLAVE);
    EXPECT_EQ(d.estado, 0) << mostrar(d);
    EXPECT_EQ(prueba::leer(usb / "x.txt"), "version vieja");
    EXPECT_EQ(prueba::leer(usb / "x (1).txt"), "version nueva");
  }
  }
}

// File numbers that follow the name, as on FAT, exFAT and FUSE mounts: every rename gives the
// file a new number and modification time, and every run (a remount) new device and file
// numbers. The file that was read is still known across the rename that hides it: every
// source goes, both ways, for single files and folders.
const Foto ARBOL_RENUMERADO{{"a.txt", "alfa\n"},
                            {"s", prueba::CARPETA},
                            {"s/b.bin", prueba::datos_variados(300000, 7)},
                            {"s/c.txt", "charlie"}};

std::vector<std::pair<std::string, std::string>> renumerado(const fs::path& usb, const char* sesion,
                                                            std::vector<std::pair<std::string, std::string>> mas = {}) {
  mas.insert(mas.end(), {{"VELMORA_FALLO_RAIZ", usb.string()}, {"VELMORA_RENUMERAR", sesion}});
  return prueba::entorno_inyector(mas);
}

TEST(NumerosQueCambianAlRenombrar, CadaOrigenSeDestruyeEnLosDosSentidos) {
  for (const bool carpeta : {false, true}) {
    SCOPED_TRACE(carpeta ? "carpeta" : "archivo con --borrar");
    CarpetaTemporal tmp;
    const fs::path usb = fs::canonical(tmp.ruta()) / "usb";
    prueba::plantar(usb, ARBOL_RENUMERADO);
    const std::string b = (usb / "s" / "b.bin").string();
    const Resultado c = prueba::correr_con(carpeta ? std::vector<std::string>{"-c", usb.string()}
                                                   : std::vector<std::string>{"-c", b, "--borrar"},
                                           CLAVE, renumerado(usb, "1"));
    EXPECT_EQ(c.estado, 0) << mostrar(c);
    EXPECT_FALSE(prueba::aviso_fallo(c)) << mostrar(c);
    const Foto cifrado = prueba::fotografiar(usb);
    EXPECT_EQ(cifrado.count("s/b.bin"), 0u) << mostrar(cifrado);
    EXPECT_EQ(cifrado.count("s/b.bin.k8v"), 1u) << mostrar(cifrado);
    EXPECT_EQ(cifrado.count("a.txt"), carpeta ? 0u : 1u) << mostrar(cifrado);
    EXPECT_FALSE(prueba::hay_temporales(cifrado)) << mostrar(cifrado);
    const Resultado d = prueba::correr_con(carpeta ? std::vector<std::string>{"-d", usb.string()}
                                                   : std::vector<std::string>{"-d", b + ".k8v", "--borrar"},
                                           CLAVE, renumerado(usb, "2"));
    EXPECT_EQ(d.estado, 0) << mostrar(d);
    EXPECT_FALSE(prueba::aviso_fallo(d)) << mostrar(d);
    EXPECT_TRUE(prueba::fotografiar(usb) == ARBOL_RENUMERADO) << mostrar(prueba::fotografiar(usb));
  }
}

// A run stopped after a group's zeros reached the device and before any source was removed,
// and the next run sees every file under new numbers (a FAT stick remounted): the zeroed
// hidden sources are finished off, never put back under their users' names, and the next
// run then goes on as if the first had ended. Each case: the stopped run, the next one, and
// the tree that must stand after it.
TEST(ParadaTrasLosCeros, ConNumerosNuevosNingunCeroVuelveASuNombre) {
  struct Caso {
    const char* que;
    bool cifrado_al_empezar;
    std::vector<std::string> primera, siguiente;  // "USB" stands for the folder
    bool siguiente_falla;  // with a clear line: a folder decryption finds nothing left to open
  };
  const Caso casos[] = {
      {"carpeta, cifrar", false, {"-c", "USB"}, {"-d", "USB"}, false},
      {"carpeta, descifrar", true, {"-d", "USB"}, {"-d", "USB"}, true},
      {"archivo, cifrar", false, {"-c", "USB/s/b.bin", "--borrar"}, {"-d", "USB/s/b.bin.k8v", "--borrar"}, false},
      {"archivo, descifrar", true, {"-d", "USB/s/b.bin.k8v", "--borrar"}, {"-c", "USB/s/b.bin", "--borrar"}, false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.que);
    CarpetaTemporal tmp;
    const fs::path raiz = fs::canonical(tmp.ruta());
    const fs::path usb = raiz / "usb";
    const fs::path informe = raiz / "informe.txt";
    prueba::plantar(usb, ARBOL_RENUMERADO);
    const bool en_carpeta = c.primera[1] == "USB";
    if (c.cifrado_al_empezar) {
      const Resultado r = prueba::correr_con(
          en_carpeta ? std::vector<std::string>{"-c", usb.string()}
                     : std::vector<std::string>{"-c", (usb / "s" / "b.bin").string(), "--borrar"},
          CLAVE);
      ASSERT_EQ(r.estado, 0) << mostrar(r);
    }
    const Foto antes = prueba::fotografiar(usb);
    const auto con_usb = [&](std::vector<std::string> args) {
      for (std::string& a : args) {
        if (a.starts_with("USB")) a = usb.string() + a.substr(3);
      }
      return args;
    };
    const Resultado p = prueba::correr_con(con_usb(c.primera), CLAVE,
                                           renumerado(usb, "1", {{"VELMORA_MATAR_AL_BORRAR", "1"},
                                                                 {"VELMORA_FALLO_INFORME", informe.string()}}));
    ASSERT_EQ(p.estado, -SIGKILL) << mostrar(p);
    ASSERT_TRUE(fs::exists(informe));
    const Foto parada = prueba::fotografiar(usb);
    bool hay_ceros = false;
    for (const auto& [rel, datos] : parada) {
      if (prueba::es_temporal(rel) && !datos.empty() && datos.find_first_not_of('\0') == std::string::npos) {
        hay_ceros = true;
      }
    }
    ASSERT_TRUE(hay_ceros) << "the stop came before the zeros were written:\n" << mostrar(parada);

    const Resultado s = prueba::correr_con(con_usb(c.siguiente), CLAVE, renumerado(usb, "2"));
    SCOPED_TRACE(mostrar(s));
    EXPECT_FALSE(prueba::informe_sanitizador(s));
    EXPECT_EQ(s.salida.find("se devolvieron a su nombre"), std::string::npos);
    if (c.siguiente_falla) {
      EXPECT_EQ(s.estado, 1);
      EXPECT_NE((s.salida + s.error).find("No se encontraron archivos .k8v"), std::string::npos);
    } else {
      EXPECT_EQ(s.estado, 0);
      EXPECT_FALSE(prueba::aviso_fallo(s));
    }
    const Foto despues = prueba::fotografiar(usb);
    EXPECT_FALSE(prueba::hay_temporales(despues)) << mostrar(despues);
    for (const auto& [rel, datos] : despues) {
      EXPECT_FALSE(!datos.empty() && datos.find_first_not_of('\0') == std::string::npos) << "zeros under " << rel;
    }
    // Both ways the tree ends where the next run takes it: the plaintext, or (the single
    // file encrypted again) the same names as before the stopped run.
    if (c.cifrado_al_empezar && !en_carpeta) {
      std::vector<std::string> nombres_antes, nombres_despues;
      for (const auto& [rel, datos] : antes) nombres_antes.push_back(rel);
      for (const auto& [rel, datos] : despues) nombres_despues.push_back(rel);
      EXPECT_EQ(nombres_despues, nombres_antes);
    } else {
      EXPECT_TRUE(despues == ARBOL_RENUMERADO) << mostrar(despues);
    }
  }
}

// The tool travels on the stick it encrypts: run from inside the folder, its own program and
// window module are left as they are, with one summary line, and the status is as if they
// were not there; the stick can still be decrypted with that very copy.
TEST(ElProgramaEnSuPropiaCarpeta, SeDejaSinTocar) {
  CarpetaTemporal tmp;
  const fs::path usb = tmp / "usb";
  prueba::plantar(usb, {{"datos.txt", "datos"}});
  fs::copy_file(VELMORA_BIN, usb / "velmora");
  prueba::escribir(usb / "libvelmora_gui.so", "un modulo");
  const std::string programa = prueba::leer(usb / "velmora");
  prueba::Arranque a;
  a.programa = usb / "velmora";
  a.entrada = CLAVE + "\n";
  a.carpeta = usb;
  Resultado r = prueba::Proceso({"-c", "."}, a).terminar();
  EXPECT_EQ(r.estado, 0) << mostrar(r);
  EXPECT_NE(r.salida.find("  OK \u00b7 1 archivo(s) cifrados"), std::string::npos) << mostrar(r);
  EXPECT_NE(r.salida.find("  Se dejaron sin tocar los archivos del propio programa: "), std::string::npos) << mostrar(r);
  EXPECT_FALSE(prueba::aviso_fallo(r)) << mostrar(r);
  EXPECT_TRUE(prueba::leer(usb / "velmora") == programa);
  EXPECT_EQ(prueba::leer(usb / "libvelmora_gui.so"), "un modulo");
  EXPECT_FALSE(fs::exists(usb / "datos.txt"));
  r = prueba::Proceso({"-d", "."}, a).terminar();
  EXPECT_EQ(r.estado, 0) << mostrar(r);
  EXPECT_EQ(prueba::leer(usb / "datos.txt"), "datos");
}

// The stick's program folder carries a marker that both archives put there: a folder
// encryption leaves such a folder out whole, whatever it is called, with one summary line, and
// a decryption enters it as any other. Without the exact marker (another text, a link to it) a
// folder is data, even one called "velmora".
TEST(LaCarpetaDelPrograma, SeReconocePorSuMarca) {
  const std::string texto(velmora::config::TEXTO_MARCA_PROGRAMA);
  const std::string marca(velmora::config::MARCA_PROGRAMA);
  struct Caso {
    const char* nombre;
    std::function<void(const fs::path&)> marcar;
    bool del_programa;
  };
  const std::vector<Caso> casos = {
      {"la marca exacta", [&](const fs::path& d) { prueba::escribir(d / marca, texto); }, true},
      {"sin marca", [](const fs::path&) {}, false},
      {"otro texto", [&](const fs::path& d) { prueba::escribir(d / marca, texto + "x"); }, false},
      {"marca vacia", [&](const fs::path& d) { prueba::escribir(d / marca, ""); }, false},
      {"un enlace a la marca",
       [&](const fs::path& d) {
         prueba::escribir(d.parent_path().parent_path() / "marca-fuera", texto);
         fs::create_symlink(d.parent_path().parent_path() / "marca-fuera", d / marca);
       },
       false},
      {"una carpeta con su nombre", [&](const fs::path& d) { fs::create_directory(d / marca); }, false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    CarpetaTemporal tmp;
    const fs::path usb = tmp / "usb";
    prueba::plantar(usb, {{"fotos/playa.jpg", "playa"}, {"velmora/velmora.exe", "programa de Windows"},
                          {"velmora/lib/libQt6Core.so.6", "biblioteca"}});
    c.marcar(usb / "velmora");
    Resultado r = prueba::correr_con({"-c", usb.string()}, CLAVE);
    // A link is itself left alone with its own failure line, so only the marked run is clean.
    if (c.del_programa) {
      EXPECT_EQ(r.estado, 0) << mostrar(r);
    }
    EXPECT_FALSE(fs::exists(usb / "fotos/playa.jpg"));
    EXPECT_EQ(fs::exists(usb / "velmora/velmora.exe"), c.del_programa) << mostrar(r);
    EXPECT_EQ(fs::exists(usb / "velmora/lib/libQt6Core.so.6"), c.del_programa);
    EXPECT_EQ(r.salida.find("  Se dejo sin tocar la carpeta del programa: velmora\n") != std::string::npos, c.del_programa)
        << mostrar(r);
    if (c.del_programa) {
      EXPECT_NE(r.salida.find("  OK \u00b7 1 archivo(s) cifrados"), std::string::npos) << mostrar(r);
    }
    r = prueba::correr_con({"-d", usb.string()}, CLAVE);
    EXPECT_EQ(r.estado, 0) << mostrar(r);
    EXPECT_EQ(prueba::leer(usb / "fotos/playa.jpg"), "playa");
    EXPECT_EQ(prueba::leer(usb / "velmora/velmora.exe"), "programa de Windows");
    EXPECT_EQ(prueba::leer(usb / "velmora/lib/libQt6Core.so.6"), "biblioteca");
  }
  // The marker that both archives carry is this very one.
  EXPECT_EQ(prueba::leer(fs::path(VELMORA_FUENTES) / "scripts/velmora-programa"), texto);
  // The chosen folder may itself be the program folder: nothing in it is encrypted.
  CarpetaTemporal tmp;
  prueba::plantar(tmp / "velmora", {{"velmora.exe", "programa"}});
  prueba::escribir(tmp / "velmora" / marca, texto);
  const Resultado r = prueba::correr_con({"-c", (tmp / "velmora").string()}, CLAVE);
  EXPECT_NE(r.estado, 0) << mostrar(r);
  EXPECT_EQ(prueba::leer(tmp / "velmora/velmora.exe"), "programa");
}

// A file with a second hard link outside the folder would stay readable there: folder mode
// leaves it as it is, with a failure line saying why, as single-file --borrar does.
TEST(EnlacesDurosEnCarpeta, SeDejanComoEstanConSuLinea) {
  CarpetaTemporal tmp;
  const fs::path usb = tmp / "usb";
  prueba::plantar(usb, {{"a.txt", "alfa"}, {"doble.txt", "secreto"}});
  fs::create_hard_link(usb / "doble.txt", tmp / "fuera.txt");
  const Resultado r = prueba::correr_con({"-c", usb.string()}, CLAVE);
  EXPECT_EQ(r.estado, 0) << mostrar(r);
  EXPECT_NE(r.salida.find("      - doble.txt: El archivo tiene otros nombres (enlaces duros)"), std::string::npos)
      << mostrar(r);
  EXPECT_EQ(prueba::leer(usb / "doble.txt"), "secreto");
  EXPECT_FALSE(fs::exists(usb / "doble.txt.k8v"));
  EXPECT_EQ(fs::hard_link_count(usb / "doble.txt"), 2u);
}

// An output takes its source's permission bits less the umask, and (for root) its owner and
// group; the temporary it was written in stayed owner-only until then.
TEST(PropietariosYPermisos, SalidaComoElOrigenMenosLaMascara) {
  struct Fila {
    const char* como;
    mode_t modo;
    mode_t mascara;
    mode_t esperado;
  };
  const Fila filas[] = {
      {"0644 con umask 077", 0644, 077, 0600},
      {"0666 con umask 022", 0666, 022, 0644},
      {"0600 con umask 022", 0600, 022, 0600},
  };
  const bool root = ::geteuid() == 0;
  for (const Fila& f : filas) {
    SCOPED_TRACE(f.como);
    CarpetaTemporal tmp;
    const fs::path dir = tmp / "d";
    prueba::plantar(dir, {{"a.txt", "alfa"}});
    ::chmod((dir / "a.txt").c_str(), f.modo);
    if (root) {
      ASSERT_EQ(::chown((dir / "a.txt").c_str(), 4321, 4321), 0);
    }
    const mode_t antes = ::umask(f.mascara);
    Resultado r = prueba::correr_con({"-c", (dir / "a.txt").string(), "--borrar"}, CLAVE);
    ::umask(antes);
    ASSERT_EQ(r.estado, 0) << mostrar(r);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "a.txt.k8v").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, f.esperado);
    if (root) {
      EXPECT_EQ(st.st_uid, 4321u);
      EXPECT_EQ(st.st_gid, 4321u);
    }
  }
}

// The destroy report says what happened: a source that may be deleted but not written (the
// injector refuses every open for writing) is deleted without zeros, and the run says exactly
// that with status 1, never "no se pudo borrar" and never a plain OK.
TEST(InformeDelBorrado, BorradoSinCerosSeDiceAsi) {
  CarpetaTemporal tmp;
  const fs::path dir = fs::canonical(tmp.ruta()) / "d";
  prueba::plantar(dir, {{"a.txt", "alfa"}});
  const Resultado r = prueba::correr_con(
      {"-c", (dir / "a.txt").string(), "--borrar"}, CLAVE,
      prueba::entorno_inyector({{"VELMORA_FALLO_RAIZ", dir.string()}, {"VELMORA_SIN_ESCRITURA", "1"}}));
  EXPECT_EQ(r.estado, 1) << mostrar(r);
  EXPECT_NE(r.salida.find("  ! El original se borro, pero sin sobrescribirlo con ceros: sin permiso"), std::string::npos)
      << mostrar(r);
  const Foto f = prueba::fotografiar(dir);
  EXPECT_EQ(f.count("a.txt"), 0u) << mostrar(f);
  EXPECT_EQ(f.count("a.txt.k8v"), 1u) << mostrar(f);
  EXPECT_FALSE(prueba::hay_temporales(f)) << mostrar(f);
}

}  // namespace
