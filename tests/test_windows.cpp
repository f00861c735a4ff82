// What only Windows does to the data path: names in UTF-16 with characters outside any ANSI
// code page, paths past MAX_PATH, names ending in a dot or a blank, files held open by another
// program, the read-only attribute, publishing through MoveFileExW without replacing, device
// names stored inside containers, drive letters, passwords piped in the console's code page,
// modification times carried from source to output, copies of a whole tree with -o, and
// secrets kept out of crash dumps.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "apoyo.hpp"
#include "app/controllers/consulta_ctrl.hpp"
#include "app/controllers/file_ctrl.hpp"
#include "app/controllers/folder_ctrl.hpp"
#include "app/errores.hpp"
#include "app/plataforma/archivo_io.hpp"
#include "app/models/borrado_seguro.hpp"
#include "app/models/crypto_engine.hpp"
#include "contenedor_entero.hpp"
#include "renumerado_windows.hpp"
#include "app/models/nombres.hpp"
#include "app/models/registro.hpp"
#include "app/utf8.hpp"
#include "app/models/vault_meta.hpp"
#include "app/views/cli.hpp"
#include "app/plataforma/consola.hpp"
#include "app/plataforma/cerrojo.hpp"
#include "app/plataforma/temporales.hpp"

namespace {

using namespace prueba;
using namespace velmora;

constexpr std::string_view CLAVE = "correcta horse 8";
constexpr std::string_view TXT_ABIERTO = "el archivo esta abierto en otro programa";

// A UTF-8 name as a path: explicit, never through the ANSI code page.
fs::path u8(std::string_view nombre) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(nombre.data()), nombre.size()));
}

std::string nombre_utf8(const fs::path& ruta) {
  const std::u8string u = ruta.filename().u8string();
  return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}

// Holds a file open the way another program that denies every sharing would.
class Bloqueo {
 public:
  explicit Bloqueo(const fs::path& ruta)
      : h_(::CreateFileW(ruta.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~Bloqueo() {
    if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
  }
  bool activo() const { return h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

// A folder nested until its path is well past MAX_PATH (260 characters).
fs::path carpeta_larga(const fs::path& base) {
  fs::path r = base;
  while (r.native().size() < 320) r /= std::string(40, 'l');
  return r;
}

TEST(Nombres, LasReglasDeWindowsSonLasDeOmision) {
  EXPECT_EQ(nombres::nombre_seguro("a:b?.txt"), nombres::nombre_seguro("a:b?.txt", true));
  EXPECT_EQ(nombres::nombre_seguro("CON.txt"), "CON_.txt");
}

TEST(Publicar, CrearEsExclusivoYRenombrarNuncaReemplaza) {
  CarpetaTemporal dir;
  escribir(dir / "ocupado", "antes");
  EXPECT_FALSE(io::crear_nuevo(dir / "ocupado"));
  EXPECT_EQ(leer(dir / "ocupado"), "antes");
  {
    const io::Descriptor nuevo = io::crear_nuevo(dir / "libre");
    ASSERT_TRUE(nuevo);
    io::escribir_todo(nuevo, bytes("nuevo"), dir / "libre");
  }
  EXPECT_FALSE(io::renombrar_sin_reemplazar(dir / "libre", dir / "ocupado"));
  EXPECT_EQ(leer(dir / "ocupado"), "antes");
  EXPECT_EQ(leer(dir / "libre"), "nuevo");

  // A temporary file, still open, refuses a taken name and then takes a free one.
  EXPECT_FALSE(io::ArchivoTemporal::crear_en(dir / "ocupado", dir / "x", false));
  io::ArchivoTemporal t = *io::ArchivoTemporal::crear_en(io::nombre_temporal(dir.ruta(), "x"), dir / "x", false);
  t.escribir(bytes("temporal"));
  t.forzar();
  EXPECT_FALSE(t.publicar(dir / "ocupado"));
  EXPECT_TRUE(t.publicar(dir / "final"));
  EXPECT_EQ(leer(dir / "ocupado"), "antes");
  EXPECT_EQ(leer(dir / "final"), "temporal");
}

// One run per tree: a lock on a folder refuses a second one on that folder, on a folder below
// it and on the folder above it while the first lives (the same process counts), leaves a
// folder beside it free, and is gone with the first. "Inside" goes by the folders' identities.
TEST(Cerrojo, UnaEjecucionPorArbol) {
  CarpetaTemporal dir;
  fs::create_directories(dir / "P" / "sub");
  fs::create_directory(dir / "Q");
  {
    const auto primero = io::bloquear(dir / "P");
    ASSERT_TRUE(primero);
    EXPECT_FALSE(io::bloquear(dir / "P"));
    EXPECT_FALSE(io::bloquear(dir / "P" / "sub"));
    EXPECT_FALSE(io::bloquear(dir.ruta()));
    EXPECT_TRUE(io::bloquear(dir / "Q"));
  }
  {
    const auto hijo = io::bloquear(dir / "P" / "sub");
    ASSERT_TRUE(hijo);
    EXPECT_FALSE(io::bloquear(dir / "P"));
  }
  EXPECT_TRUE(io::bloquear(dir / "P"));
  EXPECT_TRUE(io::dentro_de(dir / "P" / "sub", dir / "P"));
  EXPECT_TRUE(io::dentro_de(dir / "P" / "nueva", dir / "P"));
  EXPECT_FALSE(io::dentro_de(dir / "P", dir / "P" / "sub"));
  EXPECT_FALSE(io::dentro_de(dir / "Q", dir / "P"));
}

// An open folder is followed where it is moved (a run's folder is kept from moving on Windows;
// this is what covers a move that happens all the same).
TEST(Cerrojo, LaCarpetaAbiertaSeSigueAlMoverla) {
  CarpetaTemporal dir;
  fs::create_directory(dir / "D");
  const io::CarpetaAbierta d(dir / "D");
  EXPECT_TRUE(d.sigue_en(dir / "D"));
  ASSERT_TRUE(::MoveFileW((dir / "D").wstring().c_str(), (dir / "D2").wstring().c_str()));
  EXPECT_FALSE(d.sigue_en(dir / "D"));
  const std::optional<fs::path> ahora = d.ruta_actual();
  if (!ahora && ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
    GTEST_SKIP() << "wine gives an open folder's old name after a move (GetFinalPathNameByHandleW)";
  }
  ASSERT_TRUE(ahora);
  EXPECT_TRUE(io::misma_entrada(*ahora, dir / "D2"));
}

TEST(Huella, IdentificaElArchivoYSusCambios) {
  CarpetaTemporal dir;
  escribir(dir / "a", "uno");
  escribir(dir / "b", "uno");
  const auto a = io::mirar(dir / "a");
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->regular);
  EXPECT_EQ(a->enlaces, 1u);
  EXPECT_TRUE(a->mismo_contenido(*io::mirar(dir / "a")));
  EXPECT_FALSE(a->mismo_contenido(*io::mirar(dir / "b")));  // another file
  EXPECT_FALSE(io::mirar(dir / "nada"));
  EXPECT_FALSE(io::mirar(dir.ruta())->regular);
}

// File indexes that follow the name, as FAT and exFAT give them: every rename gives the file a
// new index and write time, and each session (the stick taken out and put back) a new volume
// serial. Under wine the files keep their numbers, so the test renumbers them (Renumerado).

// The renumbering itself, which the tests below rest on: a new name, a new index; a new
// session, a new serial; the same name in the same session, the same numbers; the size and
// the second of the last write as they are; and, once it ends, the file's own numbers again.
TEST(NumerosQueCambianAlRenombrar, CadaNombreYCadaSesionDanOtrosNumeros) {
  CarpetaTemporal dir;
  escribir(dir / "a", "uno");
  const io::Huella propia = *io::mirar(dir / "a");
  io::Huella en_1;
  {
    const Renumerado r(1);
    en_1 = *io::mirar(dir / "a");
    EXPECT_NE(en_1.nodo, propia.nodo);
    EXPECT_EQ(en_1.tamano, propia.tamano);
    EXPECT_EQ(en_1.modificado_s, propia.modificado_s);
    EXPECT_TRUE(en_1.mismo_contenido(*io::mirar(dir / "a")));
    fs::rename(dir / "a", dir / "b");
    EXPECT_NE(io::mirar(dir / "b")->nodo, en_1.nodo);
    fs::rename(dir / "b", dir / "a");
    EXPECT_TRUE(en_1.mismo_contenido(*io::mirar(dir / "a")));
  }
  {
    const Renumerado r(2);
    EXPECT_NE(io::mirar(dir / "a")->dispositivo, en_1.dispositivo);
  }
  EXPECT_TRUE(propia.mismo_contenido(*io::mirar(dir / "a")));
}

// The file that was read is still known across the rename that hides it: every source goes,
// both ways, for single files and folders.
TEST(NumerosQueCambianAlRenombrar, CadaOrigenSeDestruyeEnLosDosSentidos) {
  CarpetaTemporal dir;
  const std::map<std::string, std::string> arbol = {{"a.txt", "alfa"}, {"s/b.bin", std::string(70000, 'b')}, {"s/c", ""}};
  for (const auto& [relativa, contenido] : arbol) {
    fs::create_directories((dir / relativa).parent_path());
    escribir(dir / relativa, contenido);
  }
  {
    const Renumerado r(1);
    const file_ctrl::Resultado c = file_ctrl::cifrar(dir / "a.txt", CLAVE, std::nullopt, true);
    EXPECT_FALSE(c.aviso) << *c.aviso;
    EXPECT_FALSE(fs::exists(dir / "a.txt"));
    const folder_ctrl::ResumenCarpeta ida = folder_ctrl::cifrar_carpeta(dir / "s", CLAVE);
    EXPECT_EQ(ida.cifrados, 2);
    EXPECT_EQ(ida.errores, 0) << (ida.detalle.empty() ? "" : ida.detalle.front());
    EXPECT_FALSE(fs::exists(dir / "s" / "b.bin"));
    EXPECT_FALSE(fs::exists(dir / "s" / "c"));
  }
  const Renumerado r(2);
  const file_ctrl::Resultado d = file_ctrl::descifrar(dir / "a.txt.k8v", CLAVE, std::nullopt, true);
  EXPECT_FALSE(d.aviso) << *d.aviso;
  const folder_ctrl::ResumenCarpeta vuelta = folder_ctrl::descifrar_carpeta(dir / "s", CLAVE);
  EXPECT_EQ(vuelta.descifrados, 2);
  EXPECT_EQ(vuelta.errores, 0) << (vuelta.detalle.empty() ? "" : vuelta.detalle.front());
  for (const auto& [relativa, contenido] : arbol) EXPECT_EQ(leer(dir / relativa), contenido) << relativa;
  EXPECT_FALSE(fs::exists(dir / "a.txt.k8v"));
  EXPECT_FALSE(fs::exists(dir / "s" / "b.bin.k8v"));
}

// A source hidden by a run that stopped there, settled by the next one under new numbers:
// once the record says its zeros began it is finished off, never put back with zeros under
// its name; before that it goes back whole.
TEST(NumerosQueCambianAlRenombrar, ElSiguienteNoDevuelveCerosASuNombre) {
  for (const bool ceros : {true, false}) {
    SCOPED_TRACE(ceros ? "con ceros" : "sin ceros");
    CarpetaTemporal dir;
    escribir(dir / "x.txt", "datos del usuario");
    escribir(dir / "x.txt.k8v", "su salida verificada");
    fs::path oculto;
    {
      std::optional<Renumerado> r(std::in_place, 1);
      registro::Registro registro(dir.ruta());
      std::vector<registro::Oculto> o(1);
      o[0].original = dir / "x.txt";
      o[0].leida = *io::mirar(o[0].original);
      o[0].salida = dir / "x.txt.k8v";
      o[0].de_salida = *io::mirar(o[0].salida);
      registro.reservar_ocultos(o);
      oculto = o[0].oculto = registro.ocultar(o[0]);
      if (ceros) {
        registro.marcar_ceros(o);
        registro.forzar();
        ASSERT_EQ(io::sobrescribir_con_ceros(oculto), 0);
      }
      // The run ends here; what its record names is settled as the next run would, with the
      // stick back under new numbers.
      r.emplace(2);
    }
    EXPECT_FALSE(fs::exists(oculto));
    EXPECT_FALSE(fs::exists(dir / registro::NOMBRE));
    EXPECT_EQ(fs::exists(dir / "x.txt"), !ceros);
    if (!ceros) {
      EXPECT_EQ(leer(dir / "x.txt"), "datos del usuario");
    }
    EXPECT_EQ(leer(dir / "x.txt.k8v"), "su salida verificada");
  }
}

// A record planted beside the user's files, naming them the ways Windows reads a name: a drive
// letter, backslashes, "..", a stream after ':'. It is set aside, and nothing else changes.
TEST(RegistroPlantado, LosNombresDeWindowsNoLoSacanDeSuCarpeta) {
  const std::string oculto = ".velmora_tmp_0123456789abcdef.0123456789ab";
  for (const std::string& nombre : {std::string("notas.txt"), std::string("C:/fuera/") + oculto,
                                    "sub\\" + oculto, "../" + oculto, oculto + ":flujo", std::string("C:") + oculto}) {
    SCOPED_TRACE(nombre);
    CarpetaTemporal dir;
    escribir(dir / "notas.txt", "notas");
    escribir(dir / oculto, "no es de ninguna operacion");
    fs::create_directories(dir / "sub");
    escribir(dir / "sub" / oculto, "tampoco");
    registro::Asiento a;
    a.oculto = nombre;
    std::string datos = registro::cabecera();
    registro::escribir_asiento(datos, a);
    escribir(dir / ".velmora_registro.bin", datos);
    EXPECT_THROW(registro::recuperar(dir.ruta()), ErrorVelmora);
    EXPECT_FALSE(fs::exists(dir / ".velmora_registro.bin"));
    EXPECT_EQ(leer(dir / "notas.txt"), "notas");
    EXPECT_EQ(leer(dir / oculto), "no es de ninguna operacion");
    EXPECT_EQ(leer(dir / "sub" / oculto), "tampoco");
  }
}

// Single files and folders whose names no ANSI code page holds, in a folder so deep that its
// path is past MAX_PATH, or not.
struct CasoIdaYVuelta {
  const char* nombre;
  bool larga;
};

class IdaYVuelta : public testing::TestWithParam<CasoIdaYVuelta> {};

TEST_P(IdaYVuelta, ArchivoSueltoConSuNombre) {
  CarpetaTemporal dir;
  const fs::path carpeta = GetParam().larga ? carpeta_larga(dir.ruta()) : dir.ruta();
  fs::create_directories(carpeta);
  const fs::path origen = carpeta / u8(GetParam().nombre);
  escribir(origen, "contenido \xe2\x82\xac");

  const fs::path c = file_ctrl::cifrar(origen, CLAVE, std::nullopt, true).ruta;
  EXPECT_EQ(nombre_utf8(c), std::string(GetParam().nombre) + ".k8v");
  EXPECT_FALSE(fs::exists(origen));
  const fs::path p = file_ctrl::descifrar(c, CLAVE, std::nullopt, true).ruta;
  EXPECT_EQ(nombre_utf8(p), GetParam().nombre);
  EXPECT_EQ(leer(p), "contenido \xe2\x82\xac");
  EXPECT_FALSE(fs::exists(c));
}

TEST_P(IdaYVuelta, CarpetaConSusNombres) {
  CarpetaTemporal dir;
  const fs::path raiz = (GetParam().larga ? carpeta_larga(dir.ruta()) : dir.ruta()) / u8("b\xc3\xb3veda");
  const std::map<std::string, std::string> arbol = {
      {GetParam().nombre, "a"},
      {std::string("sub \xce\xa9/") + GetParam().nombre, "bb"},
      {"plano.txt", ""},
  };
  for (const auto& [relativa, contenido] : arbol) {
    fs::create_directories((raiz / u8(relativa)).parent_path());
    escribir(raiz / u8(relativa), contenido);
  }
  const folder_ctrl::ResumenCarpeta ida = folder_ctrl::cifrar_carpeta(raiz, CLAVE);
  EXPECT_EQ(ida.cifrados, 3);
  EXPECT_EQ(ida.errores, 0);
  // The metadata file is hidden from Explorer's ordinary view.
  const DWORD atributos = ::GetFileAttributesW((raiz / ".velmora_meta.bin").wstring().c_str());
  ASSERT_NE(atributos, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(atributos & FILE_ATTRIBUTE_HIDDEN);
  for (const auto& [relativa, contenido] : arbol) {
    EXPECT_FALSE(fs::exists(raiz / u8(relativa))) << relativa;
    EXPECT_TRUE(fs::exists(raiz / u8(relativa + ".k8v"))) << relativa;
  }
  const folder_ctrl::ResumenCarpeta vuelta = folder_ctrl::descifrar_carpeta(raiz, CLAVE);
  EXPECT_EQ(vuelta.descifrados, 3);
  EXPECT_EQ(vuelta.errores, 0);
  for (const auto& [relativa, contenido] : arbol) EXPECT_EQ(leer(raiz / u8(relativa)), contenido) << relativa;
  EXPECT_FALSE(fs::exists(raiz / ".velmora_meta.bin"));
}

INSTANTIATE_TEST_SUITE_P(
    NombresYRutas, IdaYVuelta,
    testing::Values(CasoIdaYVuelta{"informe \xc3\xb1\xc3\xa1.txt", false},            // ñá
                    CasoIdaYVuelta{"\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x94\x91.bin", false},  // 日本 and a key emoji
                    CasoIdaYVuelta{"largo \xc3\xbc.txt", true}));                       // past MAX_PATH

// A file that another program holds open without sharing is a failure of that file alone,
// with a reason the user can act on.
TEST(ArchivoAbierto, ArchivoSueltoFallaConSuRazon) {
  CarpetaTemporal dir;
  escribir(dir / "abierto.txt", "datos");
  const Bloqueo bloqueo(dir / "abierto.txt");
  ASSERT_TRUE(bloqueo.activo());
  try {
    file_ctrl::cifrar(dir / "abierto.txt", CLAVE);
    FAIL() << "cifro un archivo bloqueado";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find(TXT_ABIERTO), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists(dir / "abierto.txt.k8v"));
}

TEST(ArchivoAbierto, EnUnaCarpetaEsUnFalloDeEseArchivoSolo) {
  CarpetaTemporal dir;
  const fs::path raiz = dir / "v";
  fs::create_directories(raiz);
  escribir(raiz / "libre.txt", "1");
  escribir(raiz / "abierto.txt", "2");
  folder_ctrl::ResumenCarpeta r;
  {
    const Bloqueo bloqueo(raiz / "abierto.txt");
    ASSERT_TRUE(bloqueo.activo());
    r = folder_ctrl::cifrar_carpeta(raiz, CLAVE);
  }
  EXPECT_EQ(r.cifrados, 1);
  ASSERT_EQ(r.errores, 1);
  ASSERT_EQ(r.detalle.size(), 1u);
  EXPECT_TRUE(r.detalle[0].starts_with("abierto.txt: ")) << r.detalle[0];
  EXPECT_NE(r.detalle[0].find(TXT_ABIERTO), std::string::npos) << r.detalle[0];
  EXPECT_EQ(leer(raiz / "abierto.txt"), "2");
  EXPECT_TRUE(fs::exists(raiz / "libre.txt.k8v"));
}

// The read-only attribute is cleared before the zeros go on, and the file then goes.
TEST(SoloLectura, SeQuitaAntesDeSobrescribir) {
  CarpetaTemporal dir;
  escribir(dir / "protegido.txt", "secreto");
  ASSERT_TRUE(::SetFileAttributesW((dir / "protegido.txt").wstring().c_str(), FILE_ATTRIBUTE_READONLY));
  borrado_seguro::borrar_sobrescribiendo(dir / "protegido.txt");
  EXPECT_FALSE(fs::exists(dir / "protegido.txt"));

  escribir(dir / "origen.txt", "secreto");
  ASSERT_TRUE(::SetFileAttributesW((dir / "origen.txt").wstring().c_str(), FILE_ATTRIBUTE_READONLY));
  const file_ctrl::Resultado r = file_ctrl::cifrar(dir / "origen.txt", CLAVE, std::nullopt, true);
  EXPECT_FALSE(r.aviso) << *r.aviso;
  EXPECT_FALSE(fs::exists(dir / "origen.txt"));
  EXPECT_EQ(leer(file_ctrl::descifrar(r.ruta, CLAVE).ruta.parent_path() / "origen.txt"), "secreto");
}

// ---- The command line in this process -----------------------------------------------------

struct Corrida {
  int estado;
  std::string salida;
  std::string error;
};

// Runs the command line here with `entrada` on a pipe as standard input and standard output
// and standard error on two more, as `echo clave| velmora.exe ...` would.
Corrida ejecutar(const std::vector<std::string>& args, std::string_view entrada) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE in_r, in_w, out_r, out_w, err_r, err_w;
  if (!::CreatePipe(&in_r, &in_w, &sa, 0) || !::CreatePipe(&out_r, &out_w, &sa, 1 << 20) ||
      !::CreatePipe(&err_r, &err_w, &sa, 1 << 16)) {
    throw std::runtime_error("pipe");
  }
  DWORD n = 0;
  ::WriteFile(in_w, entrada.data(), static_cast<DWORD>(entrada.size()), &n, nullptr);
  ::CloseHandle(in_w);
  const HANDLE previa_in = ::GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE previa_out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE previa_err = ::GetStdHandle(STD_ERROR_HANDLE);
  ::SetStdHandle(STD_INPUT_HANDLE, in_r);
  ::SetStdHandle(STD_OUTPUT_HANDLE, out_w);
  ::SetStdHandle(STD_ERROR_HANDLE, err_w);
  Corrida c{};
  c.estado = cli::ejecutar(args);
  ::SetStdHandle(STD_INPUT_HANDLE, previa_in);
  ::SetStdHandle(STD_OUTPUT_HANDLE, previa_out);
  ::SetStdHandle(STD_ERROR_HANDLE, previa_err);
  ::CloseHandle(in_r);
  ::CloseHandle(out_w);
  ::CloseHandle(err_w);
  char buf[4096];
  while (::ReadFile(out_r, buf, sizeof buf, &n, nullptr) && n > 0) c.salida.append(buf, n);
  while (::ReadFile(err_r, buf, sizeof buf, &n, nullptr) && n > 0) c.error.append(buf, n);
  ::CloseHandle(out_r);
  ::CloseHandle(err_r);
  return c;
}

// "…\Mi carpeta\" in quotes reaches the program as …\Mi carpeta" (Windows reads \" as a quote
// of the argument), with whatever followed it: a usage error that says so in one line and
// shows the form that works, before any banner or prompt; a path without a quote is not
// touched by it.
TEST(ConsolaEnEsteProceso, UnaRutaQueAcabaEnComillaSeExplicaEnUnaLinea) {
  CarpetaTemporal dir;
  const std::string carpeta = u8texto(dir / "Mi carpeta");
  const struct {
    std::vector<std::string> args;
    std::string querida;
  } casos[] = {
      {{"-d", carpeta + "\""}, carpeta + "\\"},
      {{"-c", carpeta + "\" --carpeta"}, carpeta + "\\"},
      {{"-d", "x.k8v", "-o", "E:\""}, "E:\\"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.args[1]);
    const Corrida r = ejecutar(c.args, "no se lee\n");
    EXPECT_EQ(r.estado, 2);
    EXPECT_EQ(r.salida, "");
    const std::size_t linea = r.error.find("velmora: error: la ruta ");
    ASSERT_NE(linea, std::string::npos) << r.error;
    EXPECT_EQ(r.error.find('\n', linea), r.error.size() - 1) << r.error;
    EXPECT_NE(r.error.find("\"" + c.querida + "\\\"\n", linea), std::string::npos) << r.error;
  }
  const Corrida bien = ejecutar({"-d", carpeta + "\\no existe.k8v"}, "clave\n");
  EXPECT_EQ(bien.error, "");
  EXPECT_NE(bien.salida.find("No existe el archivo"), std::string::npos) << bien.salida;
}

// ---- Device names ---------------------------------------------------------------------------

// Runs `f` on a thread of its own and gives it a minute: a run that spins ends the test program
// with a failure instead of hanging it.
template <class F>
auto con_limite(F&& f) {
  auto futuro = std::async(std::launch::async, std::forward<F>(f));
  if (futuro.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    std::fprintf(stderr, "FALLO: la operacion no termino en 60 s (gira sin fin)\n");
    std::fflush(stderr);
    std::_Exit(1);
  }
  return futuro.get();
}

// Names a container made on Linux or by the companion application may carry, and what they
// become here. Windows takes the part before the first dot, without trailing blanks, for a
// device; no file can be created under such a name, nor under any numbered form of it.
const std::pair<const char*, const char*> NOMBRES_DE_DISPOSITIVO[] = {
    {"com1.tar.gz", "com1_.tar.gz"}, {"aux.a.b", "aux_.a.b"},       {"nul.tar.gz", "nul_.tar.gz"},
    {"con .txt", "con_.txt"},        {"lpt9", "lpt9_"},             {"com10.txt", "com10.txt"},
    {"console.txt", "console.txt"},
};

std::size_t entradas(const fs::path& carpeta) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(carpeta), fs::directory_iterator()));
}

TEST(NombresDeDispositivo, ArchivoSueltoSeRestauraConElNombreAdaptado) {
  for (const auto& [guardado, esperado] : NOMBRES_DE_DISPOSITIVO) {
    SCOPED_TRACE(guardado);
    CarpetaTemporal dir;
    const std::string contenido = std::string("datos de ") + guardado;
    escribir(dir / "c.k8v", texto(cifrar_archivo(bytes(contenido), guardado, CLAVE)));
    // Twice: the second output takes the first numbered name.
    for (unsigned long long vez = 0; vez < 2; ++vez) {
      const fs::path r = con_limite([&] { return file_ctrl::descifrar(dir / "c.k8v", CLAVE).ruta; });
      EXPECT_EQ(nombre_utf8(r), nombres::nombre_numerado(esperado, vez));
      EXPECT_EQ(leer(r), contenido);
    }
    EXPECT_EQ(entradas(dir.ruta()), 3u) << "a hidden leftover";
  }
}

// A folder decrypted in place: each output takes the adapted name, and the summary lists
// every name that Windows made change, in the controller's record and in the command line's
// lines (the console transcript of `echo clave| velmora -d carpeta`).
TEST(NombresDeDispositivo, CarpetaSeRestauraConLosNombresAdaptadosYLosLista) {
  std::size_t cambiados = 0;
  for (const auto& [guardado, esperado] : NOMBRES_DE_DISPOSITIVO) cambiados += std::string_view(guardado) != esperado;
  for (const bool por_consola : {false, true}) {
    SCOPED_TRACE(por_consola ? "consola" : "controlador");
    CarpetaTemporal dir;
    const fs::path raiz = dir / "usb";
    fs::create_directories(raiz);
    escribir(raiz / "semilla.txt", "s");
    ASSERT_EQ(folder_ctrl::cifrar_carpeta(raiz, CLAVE).cifrados, 1);
    const Sal sal = leer_meta(raiz);
    const Clave clave = derivar_clave(CLAVE, sal);
    int i = 0;
    for (const auto& [guardado, esperado] : NOMBRES_DE_DISPOSITIVO) {
      escribir(raiz / ("c" + std::to_string(i++) + ".k8v"),
               texto(cifrar_con_clave_maestra(bytes(std::string("datos de ") + guardado), guardado, clave)));
    }
    if (por_consola) {
      const Corrida c = con_limite([&] { return ejecutar({"-d", u8texto(raiz)}, std::string(CLAVE) + "\n"); });
      EXPECT_EQ(c.estado, 0) << c.salida;
      EXPECT_NE(c.salida.find("  OK \u00b7 " + std::to_string(i + 1) + " archivo(s) recuperados.\n  " +
                              std::to_string(cambiados) +
                              " archivo(s) tienen otro nombre, porque este sistema no admite el que guardaban:\n"),
                std::string::npos)
          << c.salida;
      for (const auto& [guardado, esperado] : NOMBRES_DE_DISPOSITIVO) {
        const std::string linea = std::string("      - ") + guardado + " -> " + esperado + "\n";
        EXPECT_EQ(c.salida.find(linea) != std::string::npos, std::string_view(guardado) != esperado) << linea;
      }
    } else {
      const folder_ctrl::ResumenCarpeta r = con_limite([&] { return folder_ctrl::descifrar_carpeta(raiz, CLAVE); });
      EXPECT_EQ(r.descifrados, i + 1);
      EXPECT_EQ(r.errores, 0) << (r.detalle.empty() ? "" : r.detalle[0]);
      std::set<std::string> listados(r.renombrados.begin(), r.renombrados.end()), esperados;
      for (const auto& [guardado, esperado] : NOMBRES_DE_DISPOSITIVO) {
        if (std::string_view(guardado) != esperado) esperados.insert(std::string(guardado) + " -> " + esperado);
      }
      EXPECT_EQ(listados, esperados);
      EXPECT_EQ(r.renombrados.size(), cambiados);
    }
    for (const auto& [guardado, esperado] : NOMBRES_DE_DISPOSITIVO) {
      EXPECT_EQ(leer(raiz / u8(esperado)), std::string("datos de ") + guardado) << guardado;
    }
    EXPECT_EQ(entradas(raiz), static_cast<std::size_t>(i + 1)) << "a container or hidden leftover stayed";
  }
}

// ---- Dates and copies of a tree ------------------------------------------------------------

// The last-write time as Windows keeps it, in 100 ns steps since 1601; 0 when unreadable.
std::uint64_t escrito_en(const fs::path& ruta) {
  const HANDLE h = ::CreateFileW(ruta.wstring().c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  FILETIME t{};
  const BOOL bien = ::GetFileTime(h, nullptr, nullptr, &t);
  ::CloseHandle(h);
  return bien ? (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime : 0;
}

void fechar(const fs::path& ruta, std::uint64_t pasos) {
  const HANDLE h = ::CreateFileW(ruta.wstring().c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const FILETIME t{static_cast<DWORD>(pasos & 0xFFFFFFFFu), static_cast<DWORD>(pasos >> 32)};
  EXPECT_TRUE(::SetFileTime(h, nullptr, nullptr, &t));
  ::CloseHandle(h);
}

// Every entry under `raiz`: a file's contents and time, a folder's time.
std::map<std::string, std::string> huellas(const fs::path& raiz) {
  std::map<std::string, std::string> f{{".", std::to_string(escrito_en(raiz))}};
  for (const auto& e : fs::recursive_directory_iterator(raiz)) {
    std::string v = std::to_string(escrito_en(e.path()));
    if (e.is_regular_file()) v += " " + leer(e.path());
    f[u8texto(fs::relative(e.path(), raiz))] = v;
  }
  return f;
}

// 2019-05-01 12:00:00.1234567 and 2001-02-03 12:00:00.9876543 UTC, in 100 ns steps.
constexpr std::uint64_t FECHA_A = 132011856001234567ull;
constexpr std::uint64_t FECHA_B = 126939744009876543ull;

// Each output takes its source's time in every mode: single files, folders in place, copies of
// a tree with -o both ways (each leaving its source as it was) and --extraer.
TEST(Fechas, CadaSalidaLlevaLaDeSuOrigenEnCadaModo) {
  CarpetaTemporal dir;
  const fs::path raiz = dir / u8("docs \xce\xa9");
  const fs::path a = raiz / u8("a\xc3\xb1o.txt"), b = raiz / "sub" / "b.txt";
  fs::create_directories(b.parent_path());
  escribir(a, "alfa");
  escribir(b, "beta");
  fechar(a, FECHA_A);
  fechar(b, FECHA_B);
  fs::create_directory(dir / "fuera");

  const fs::path c = file_ctrl::cifrar(a, CLAVE, dir / "fuera", false).ruta;
  EXPECT_EQ(escrito_en(c), FECHA_A);
  EXPECT_EQ(escrito_en(file_ctrl::descifrar(c, CLAVE, dir.ruta(), false).ruta), FECHA_A);

  const auto origen = huellas(raiz);
  const folder_ctrl::ResumenCarpeta ida = folder_ctrl::cifrar_carpeta(raiz, CLAVE, {}, {}, dir / "vault");
  EXPECT_EQ(ida.cifrados, 2);
  EXPECT_EQ(ida.errores, 0);
  EXPECT_EQ(huellas(raiz), origen);
  EXPECT_TRUE(existe_meta(dir / "vault"));
  EXPECT_EQ(escrito_en(dir / "vault" / u8("a\xc3\xb1o.txt.k8v")), FECHA_A);
  EXPECT_EQ(escrito_en(dir / "vault" / "sub" / "b.txt.k8v"), FECHA_B);

  const auto vault = huellas(dir / "vault");
  const folder_ctrl::ResumenCarpeta vuelta = folder_ctrl::descifrar_carpeta(dir / "vault", CLAVE, {}, {}, dir / "vuelta");
  EXPECT_EQ(vuelta.descifrados, 2);
  EXPECT_EQ(vuelta.errores, 0);
  EXPECT_EQ(huellas(dir / "vault"), vault);
  std::map<std::string, std::string> sin_raiz = origen, copia = huellas(dir / "vuelta");
  sin_raiz.erase(".");
  copia.erase(".");
  for (auto& [rel, v] : sin_raiz) {
    if (rel == "sub") v = copia[rel];  // a folder made by the copy has its own time
  }
  EXPECT_EQ(copia, sin_raiz);

  const consulta_ctrl::ResumenExtraccion x = consulta_ctrl::extraer(dir / "vault", {"sub/b.txt.k8v"}, CLAVE, dir / "fuera");
  ASSERT_EQ(x.extraidos.size(), 1u);
  EXPECT_EQ(escrito_en(x.extraidos[0].salida), FECHA_B);
  EXPECT_EQ(huellas(dir / "vault"), vault);

  EXPECT_EQ(folder_ctrl::cifrar_carpeta(raiz, CLAVE).errores, 0);
  EXPECT_EQ(escrito_en(raiz / "sub" / "b.txt.k8v"), FECHA_B);
  EXPECT_EQ(folder_ctrl::descifrar_carpeta(raiz, CLAVE).errores, 0);
  EXPECT_EQ(escrito_en(a), FECHA_A);
  EXPECT_EQ(escrito_en(b), FECHA_B);
}

// The command line's --copia, as a user types it: the vault is built in a new folder
// and the summary names it; a destination with files in it is refused with nothing written.
TEST(CopiaDeCarpeta, PorLaConsolaAUnaCarpetaNuevaYNuncaAUnaConArchivos) {
  CarpetaTemporal dir;
  const fs::path raiz = dir / "docs";
  fs::create_directories(raiz / "sub");
  escribir(raiz / "a.txt", "alfa");
  escribir(raiz / "sub" / "b.txt", "beta");
  const auto origen = huellas(raiz);
  const fs::path usb = dir / "usb";
  const Corrida o = ejecutar({"-c", u8texto(raiz), "--carpeta", "--copia", u8texto(usb)}, "clave de la unidad\n");
  EXPECT_EQ(o.estado, 0) << o.salida;
  EXPECT_NE(o.salida.find("  OK \xc2\xb7 2 archivo(s) cifrados con AES-256-GCM.\n  Carpeta de destino: " + u8texto(usb) + "\n"),
            std::string::npos)
      << o.salida;
  EXPECT_EQ(huellas(raiz), origen);
  EXPECT_TRUE(fs::exists(usb / "sub" / "b.txt.k8v"));
  const std::size_t en_usb = std::distance(fs::recursive_directory_iterator(usb), fs::recursive_directory_iterator());
  EXPECT_EQ(en_usb, 4u);  // metadata file, a.txt.k8v, sub, sub/b.txt.k8v

  const auto usb_antes = huellas(usb);
  const Corrida lleno = ejecutar({"-c", u8texto(raiz), "--carpeta", "--copia", u8texto(usb)}, "clave de la unidad\n");
  EXPECT_EQ(lleno.estado, 1);
  EXPECT_NE(lleno.salida.find("! La carpeta de destino no esta vacia: "), std::string::npos) << lleno.salida;
  EXPECT_EQ(huellas(usb), usb_antes);
  EXPECT_EQ(huellas(raiz), origen);
}

// A drive letter mapped to a folder, the way a USB drive appears. Under wine the test runner
// maps one beforehand (wine keeps its drive letters as links in its dosdevices folder, which a
// Windows program cannot make) and names it in VELMORA_UNIDAD and VELMORA_UNIDAD_CARPETA; on
// Windows the test maps a free letter itself for the life of the object.
class Unidad {
 public:
  explicit Unidad(const fs::path& carpeta_propia) {
    const char* letra = std::getenv("VELMORA_UNIDAD");
    const char* carpeta = std::getenv("VELMORA_UNIDAD_CARPETA");
    if (letra != nullptr && carpeta != nullptr) {
      letra_ = letra;
      carpeta_ = u8ruta(carpeta);
      return;
    }
    for (wchar_t l = L'Y'; l >= L'M' && letra_.empty(); --l) {
      const std::wstring nombre{l, L':'};
      if (::GetDriveTypeW((nombre + L"\\").c_str()) != DRIVE_NO_ROOT_DIR) continue;
      if (::DefineDosDeviceW(0, nombre.c_str(), carpeta_propia.wstring().c_str())) {
        letra_ = std::string(nombre.begin(), nombre.end());
        carpeta_ = carpeta_propia;
        propia_ = true;
      }
    }
  }
  ~Unidad() {
    if (!propia_) return;
    const std::wstring nombre(letra_.begin(), letra_.end());
    ::DefineDosDeviceW(DDD_REMOVE_DEFINITION, nombre.c_str(), nullptr);
  }
  // "E:", or empty when no letter could be mapped.
  const std::string& letra() const { return letra_; }
  // The folder the letter shows.
  const fs::path& carpeta() const { return carpeta_; }

 private:
  std::string letra_;
  fs::path carpeta_;
  bool propia_ = false;
};

TEST(LetraDeUnidad, SolaEsLaRaizDeLaUnidad) {
  CarpetaTemporal dir;
  fs::create_directories(dir / "usb");
  const Unidad unidad(dir / "usb");
  const std::string e = unidad.letra();
  ASSERT_FALSE(e.empty()) << "no se pudo asignar una letra de unidad";
  ASSERT_TRUE(fs::exists(u8ruta(e + "\\"))) << e << " no muestra ninguna carpeta";
  const fs::path usb = unidad.carpeta();
  for (const auto& entrada : fs::directory_iterator(usb)) fs::remove_all(entrada.path());
  escribir(usb / "a.txt", "en la unidad");
  escribir(dir / "b.txt", "fuera");

  const Corrida c = ejecutar({"-c", e, "--carpeta"}, "clave de la unidad\n");
  EXPECT_EQ(c.estado, 0) << c.salida;
  EXPECT_TRUE(fs::exists(usb / "a.txt.k8v")) << c.salida;

  const Corrida o = ejecutar({"-c", u8texto(dir / "b.txt"), "-o", e}, "clave de la unidad\n");
  EXPECT_EQ(o.estado, 0) << o.salida;
  EXPECT_NE(o.salida.find("Archivo cifrado: " + e + "\\b.txt.k8v"), std::string::npos) << o.salida;
  EXPECT_TRUE(fs::exists(usb / "b.txt.k8v"));

  const Corrida d = ejecutar({"-d", e}, "clave de la unidad\n");
  EXPECT_EQ(d.estado, 0) << d.salida;
  EXPECT_EQ(leer(usb / "a.txt"), "en la unidad");
  EXPECT_EQ(leer(usb / "b.txt"), "fuera");
  for (const auto& entrada : fs::directory_iterator(usb)) fs::remove_all(entrada.path());
}

// A path with a trailing separator names a folder: for a single file it is the missing-file
// message, as on Linux, not a system error in English.
TEST(RutaDeArchivo, SeparadorFinalEsArchivoInexistente) {
  CarpetaTemporal dir;
  escribir(dir / "a.txt", "a");
  escribir(dir / "a.txt.k8v", "no es un contenedor");
  for (const std::string opcion : {"-c", "-d"}) {
    for (const std::string sep : {"\\", "/"}) {
      const std::string ruta = u8texto(dir / (opcion == "-c" ? "a.txt" : "a.txt.k8v")) + sep;
      SCOPED_TRACE(opcion + " " + ruta);
      const Corrida c = ejecutar({opcion, ruta}, "clave de ocho\n");
      EXPECT_EQ(c.estado, 1);
      EXPECT_TRUE(c.salida.ends_with("\n  ! No existe el archivo: " + ruta + "\n\n")) << c.salida;
    }
  }
  EXPECT_EQ(entradas(dir.ruta()), 2u);
}

// ---- Names ending in a dot or a blank -------------------------------------------------------

// Files made, read, listed and removed through "\\?\" by the test itself, apart from the
// program's file layer: std::filesystem and the C library here drop a trailing dot or blank
// from a name, as Windows programs do. `ruta` is absolute, as every test folder is.
std::wstring larga(const fs::path& ruta) { return L"\\\\?\\" + fs::path(ruta).make_preferred().wstring(); }

void crear_crudo(const fs::path& ruta, std::string_view datos) {
  const HANDLE h = ::CreateFileW(larga(ruta).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << u8texto(ruta);
  DWORD n = 0;
  EXPECT_TRUE(::WriteFile(h, datos.data(), static_cast<DWORD>(datos.size()), &n, nullptr));
  ::CloseHandle(h);
}

std::string leer_crudo(const fs::path& ruta) {
  const HANDLE h = ::CreateFileW(larga(ruta).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "(no existe)";
  std::string r;
  char buf[4096];
  DWORD n = 0;
  while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) r.append(buf, n);
  ::CloseHandle(h);
  return r;
}

// The names in a folder, as UTF-8.
std::set<std::string> nombres_crudos(const fs::path& carpeta) {
  std::set<std::string> r;
  WIN32_FIND_DATAW d{};
  const HANDLE h = ::FindFirstFileW((larga(carpeta) + L"\\*").c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return r;
  do {
    const std::wstring n = d.cFileName;
    if (n != L"." && n != L"..") r.insert(nombre_utf8(fs::path(n)));
  } while (::FindNextFileW(h, &d));
  ::FindClose(h);
  return r;
}

// A temporary folder whose entries go through "\\?\" before the folder itself is removed.
struct CarpetaCruda {
  CarpetaTemporal dir;
  static void vaciar(const fs::path& carpeta) {
    for (const std::string& n : nombres_crudos(carpeta)) {
      const fs::path p = carpeta / u8(n);
      if (!::DeleteFileW(larga(p).c_str())) {
        vaciar(p);
        ::RemoveDirectoryW(larga(p).c_str());
      }
    }
  }
  ~CarpetaCruda() { vaciar(dir.ruta()); }
  fs::path operator/(const fs::path& p) const { return dir / p; }
};

// What a stick written on Linux may hold, and the name each comes back under here once stored
// in a container: Windows programs cannot open a name that ends in a dot or a blank.
const std::pair<std::string, std::string> CON_FINAL[] = {{"abc.", "abc"}, {"notas ", "notas"}, {"x..", "x"}};

// Every path takes the absolute form by joining names: the system's own rewriting would drop
// the dots and blanks that end them.
TEST(NombresConFinal, LaRutaAbsolutaConservaCadaNombre) {
  const fs::path actual = fs::current_path();
  const std::pair<std::string, fs::path> casos[] = {
      {"abc.", actual / "abc."},
      {"a /b.", actual / "a " / "b."},
      {"x..\\..\\y. ", actual / "y. "},
      {"\\raiz.", actual.root_path() / "raiz."},
      {u8texto(actual.root_name()) + "z..", actual / "z.."},  // the drive's own current folder
      {u8texto(actual / "c.") + "\\", actual / "c." / ""},
  };
  for (const auto& [dada, esperada] : casos) {
    EXPECT_EQ(io::absoluta(u8(dada)).wstring(), esperada.lexically_normal().make_preferred().wstring()) << dada;
  }
}

// Found, encrypted and destroyed under its own name from the command line, even beside a file
// under the stripped name (which a lookup that strips would take instead); shown without any
// "\\?\"; restored under the name that Windows programs can open, numbered since it is taken.
TEST(NombresConFinal, ArchivoSueltoPorSuNombre) {
  for (const auto& [nombre, adaptado] : CON_FINAL) {
    SCOPED_TRACE("'" + nombre + "'");
    CarpetaCruda dir;
    crear_crudo(dir / u8(nombre), "datos de " + nombre);
    crear_crudo(dir / u8(adaptado), "otro");
    const std::string origen = u8texto(dir / u8(nombre));
    const Corrida c = ejecutar({"-c", origen, "--borrar"}, "clave de ocho\n");
    EXPECT_EQ(c.estado, 0) << c.salida;
    EXPECT_NE(c.salida.find("  OK \xc2\xb7 Archivo cifrado: " + origen + ".k8v\n"), std::string::npos) << c.salida;
    EXPECT_EQ(nombres_crudos(dir.dir.ruta()), (std::set<std::string>{adaptado, nombre + ".k8v"}));
    EXPECT_EQ(leer_crudo(dir / u8(adaptado)), "otro");

    const file_ctrl::Resultado r = file_ctrl::descifrar(dir / u8(nombre + ".k8v"), "clave de ocho", std::nullopt, true);
    EXPECT_FALSE(r.aviso) << *r.aviso;
    EXPECT_EQ(nombre_utf8(r.ruta), adaptado + " (1)");
    EXPECT_EQ(leer_crudo(r.ruta), "datos de " + nombre);
    EXPECT_EQ(nombres_crudos(dir.dir.ruta()), (std::set<std::string>{adaptado, adaptado + " (1)"}));
  }
}

// A folder run, in a folder whose own name ends in a dot too, and back.
TEST(NombresConFinal, CarpetaPorSusNombres) {
  CarpetaCruda dir;
  const fs::path raiz = dir / "usb";
  ASSERT_TRUE(::CreateDirectoryW(larga(raiz).c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryW(larga(raiz / "sub.").c_str(), nullptr));
  std::set<std::string> cifrados, restaurados;
  for (const auto& [nombre, adaptado] : CON_FINAL) {
    crear_crudo(raiz / u8(nombre), "raiz " + nombre);
    crear_crudo(raiz / "sub." / u8(nombre), "sub " + nombre);
    cifrados.insert(nombre + ".k8v");
    restaurados.insert(adaptado);
  }
  const folder_ctrl::ResumenCarpeta ida = folder_ctrl::cifrar_carpeta(raiz, CLAVE);
  EXPECT_EQ(ida.cifrados, 6);
  EXPECT_EQ(ida.errores, 0) << (ida.detalle.empty() ? "" : ida.detalle[0]);
  std::set<std::string> en_raiz = cifrados;
  en_raiz.insert({".velmora_meta.bin", "sub."});
  EXPECT_EQ(nombres_crudos(raiz), en_raiz);
  EXPECT_EQ(nombres_crudos(raiz / "sub."), cifrados);

  // Checked and taken out one by one through the folder whose name ends in a dot, which the
  // extraction makes again under the destination, the vault left as it was.
  const std::string en_sub = u8texto(raiz / "sub." / u8(CON_FINAL[0].first + ".k8v"));
  EXPECT_EQ(consulta_ctrl::comprobar_archivo(u8(en_sub), CLAVE).abiertos, 1);
  const fs::path fuera = dir / "fuera";
  ASSERT_TRUE(::CreateDirectoryW(larga(fuera).c_str(), nullptr));
  const consulta_ctrl::ResumenExtraccion x = consulta_ctrl::extraer(raiz, {en_sub}, CLAVE, fuera);
  EXPECT_EQ(x.errores, 0) << (x.detalle.empty() ? "" : x.detalle[0]);
  EXPECT_EQ(nombres_crudos(fuera), std::set<std::string>{"sub."});
  EXPECT_EQ(nombres_crudos(fuera / "sub."), std::set<std::string>{CON_FINAL[0].second});
  EXPECT_EQ(leer_crudo(fuera / "sub." / u8(CON_FINAL[0].second)), "sub " + CON_FINAL[0].first);
  EXPECT_EQ(nombres_crudos(raiz / "sub."), cifrados);

  const folder_ctrl::ResumenCarpeta vuelta = folder_ctrl::descifrar_carpeta(raiz, CLAVE);
  EXPECT_EQ(vuelta.descifrados, 6);
  EXPECT_EQ(vuelta.errores, 0) << (vuelta.detalle.empty() ? "" : vuelta.detalle[0]);
  std::set<std::string> de_vuelta = restaurados;
  de_vuelta.insert("sub.");
  EXPECT_EQ(nombres_crudos(raiz), de_vuelta);
  EXPECT_EQ(nombres_crudos(raiz / "sub."), restaurados);
  for (const auto& [nombre, adaptado] : CON_FINAL) {
    EXPECT_EQ(leer_crudo(raiz / u8(adaptado)), "raiz " + nombre);
    EXPECT_EQ(leer_crudo(raiz / "sub." / u8(adaptado)), "sub " + nombre);
  }
}

// ---- Passwords piped in the console's code page ------------------------------------------

TEST(PasswordPorTuberia, EnLaPaginaDeLaConsolaDaLaMismaClave) {
  UINT pagina = ::GetConsoleCP();
  if (pagina == 0) pagina = ::GetACP();
  if (pagina == CP_UTF8) GTEST_SKIP() << "la pagina de codigos de la consola ya es UTF-8";
  // "contraseña1" in that code page: the eñe is one byte there, not UTF-8.
  const std::wstring ancha = L"contrase\u00f1a1";
  char local[64];
  BOOL perdida = FALSE;
  const int n = ::WideCharToMultiByte(pagina, 0, ancha.data(), static_cast<int>(ancha.size()), local, sizeof local,
                                      nullptr, &perdida);
  ASSERT_GT(n, 0);
  if (perdida) GTEST_SKIP() << "la pagina " << pagina << " no tiene la enie";
  const std::string en_pagina(local, static_cast<std::size_t>(n));
  ASSERT_FALSE(utf8::es_valido(en_pagina));

  CarpetaTemporal dir;
  escribir(dir / "f.txt", "secreto");
  const Corrida c = ejecutar({"-c", u8texto(dir / "f.txt"), "--borrar"}, en_pagina + "\r\n");
  ASSERT_EQ(c.estado, 0) << c.salida;
  // The key is that of the UTF-8 text: the same as typing it, or as the companion makes it.
  const file_ctrl::Resultado r = file_ctrl::descifrar(dir / "f.txt.k8v", "contrase\xc3\xb1" "a1");
  EXPECT_EQ(leer(r.ruta), "secreto");
}

}  // namespace

// A crash is kept out of Windows Error Reporting (no box, no dump), and keys and passwords
// live in pages locked in the working set, so they never reach the page file.
TEST(SecretosFueraDeVolcados, ProcesoFueraDelInformeYClavesEnPaginasBloqueadas) {
  const bool bajo_wine = ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  velmora::proteger_proceso();
  EXPECT_NE(::GetErrorMode() & SEM_NOGPFAULTERRORBOX, 0u);
  velmora::Clave clave;
  velmora::Secreto pwd(CLAVE);
  for (const void* p : {static_cast<const void*>(clave.data()), static_cast<const void*>(pwd.ver().data())}) {
    PSAPI_WORKING_SET_EX_INFORMATION info{};
    info.VirtualAddress = const_cast<void*>(p);
    ASSERT_TRUE(::QueryWorkingSetEx(::GetCurrentProcess(), &info, sizeof info));
    EXPECT_TRUE(info.VirtualAttributes.Valid);
    // Wine locks with mlock but never reports a page as locked: there only Windows can tell.
    if (!bajo_wine) {
      EXPECT_TRUE(info.VirtualAttributes.Locked);
    }
  }
}
