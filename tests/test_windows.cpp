// What only Windows does to the data path: names in UTF-16 with characters outside any ANSI
// code page, paths past MAX_PATH, files held open by another program, the read-only
// attribute, and publishing through MoveFileExW without replacing.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <system_error>

#include "apoyo.hpp"
#include "app/controllers/file_ctrl.hpp"
#include "app/controllers/folder_ctrl.hpp"
#include "app/models/archivo_io.hpp"
#include "app/models/borrado_seguro.hpp"
#include "app/models/nombres.hpp"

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

// One run at a time per folder: a second lock on the same folder is refused while the first
// lives (the same process counts), and the folder is free again once it goes.
TEST(Cerrojo, UnaEjecucionALaVezPorCarpeta) {
  CarpetaTemporal dir;
  fs::create_directory(dir / "otra");
  {
    const auto primero = io::bloquear(dir.ruta());
    ASSERT_TRUE(primero);
    EXPECT_FALSE(io::bloquear(dir.ruta()));
    EXPECT_TRUE(io::bloquear(dir / "otra"));
  }
  EXPECT_TRUE(io::bloquear(dir.ruta()));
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

}  // namespace
