// Checking containers without writing (--comprobar) and taking files out of a folder vault
// (--extraer), run as a user runs them. Both must leave every container as it was: the tests
// compare a snapshot of the whole tree (hidden files, folders and modification times
// included) before and after, and the fault injector counts every call that could create,
// write, force, rename or delete a file under the test's folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "apoyo.hpp"
#include "arbol.hpp"
#include "proceso.hpp"

namespace {

namespace fs = std::filesystem;
using prueba::BANNER;
using prueba::CarpetaTemporal;
using prueba::Resultado;

const std::string CLAVE = "clave del vault 1";

// Every entry under `raiz`, the root itself included, with what it holds, its permission
// bits and its modification time to the nanosecond: a file created and removed again still
// changes its folder's time.
std::map<std::string, std::string> estado(const fs::path& raiz) {
  std::map<std::string, std::string> e;
  const auto anotar = [&](const fs::path& p, const std::string& rel) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    std::string v = std::to_string(st.st_mode) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                    std::to_string(st.st_mtim.tv_nsec);
    if (S_ISREG(st.st_mode)) v += " " + prueba::leer(p);
    e[rel] = v;
  };
  anotar(raiz, ".");
  for (const auto& entrada : fs::recursive_directory_iterator(raiz)) {
    anotar(entrada.path(), fs::relative(entrada.path(), raiz).string());
  }
  return e;
}

void cambiar_byte(const fs::path& ruta, long desde_el_final) {
  std::string datos = prueba::leer(ruta);
  const std::size_t pos = desde_el_final < 0 ? datos.size() - static_cast<std::size_t>(-desde_el_final)
                                             : static_cast<std::size_t>(desde_el_final);
  datos[pos] = static_cast<char>(datos[pos] ^ 0x01);
  prueba::escribir(ruta, datos);
}

// A folder vault 'usb' (three files, one hidden, one in a subfolder) and a single-file
// container 'suelto/informe.pdf.k8v', both under `raiz`, made with CLAVE by the program.
void preparar(const fs::path& raiz) {
  prueba::plantar(raiz / "usb", {{"a.txt", "uno"}, {".oculto", "dos"}, {"docs/informe final.pdf", "tres"}});
  prueba::plantar(raiz / "suelto", {{"informe.pdf", "pdf suelto"}});
  ASSERT_EQ(prueba::correr({"-c", (raiz / "usb").string()}, CLAVE + "\n").estado, 0);
  ASSERT_EQ(prueba::correr({"-c", (raiz / "suelto" / "informe.pdf").string(), "--borrar"}, CLAVE + "\n").estado, 0);
}

// The run with the injector counting, and what it counted.
Resultado correr_contando(const fs::path& raiz, const std::vector<std::string>& args, const std::string& clave,
                          std::string& cuentas) {
  CarpetaTemporal aparte;
  const fs::path archivo = aparte / "cuentas";
  const Resultado r = prueba::correr_con(
      args, clave,
      prueba::entorno_inyector({{"VELMORA_FALLO_RAIZ", raiz.string()}, {"VELMORA_FALLO_CUENTAS", archivo.string()}}));
  cuentas = fs::exists(archivo) ? prueba::leer(archivo) : "(sin cuentas)";
  return r;
}

const std::string NADA_ESCRITO = "crear 0 escribir 0 forzar 0 renombrar 0 borrar 0\n";

// ---- --comprobar ---------------------------------------------------------------------------

struct CasoComprobar {
  const char* nombre;
  std::vector<std::string> args;  // relative to the test's folder
  std::function<void(const fs::path&)> danar;
  std::string clave;
  int estado;
  std::vector<std::string> lineas;  // each must appear in the output
};

void PrintTo(const CasoComprobar& c, std::ostream* os) { *os << c.nombre; }

const std::string UNO_ABRE = "  OK \u00b7 1 archivo(s) se abren con esta contrasena.\n";
const std::string NINGUNO_ABRE = "  OK \u00b7 0 archivo(s) se abren con esta contrasena.\n";
const std::string SIN_CLAVE_UNO = "  ! 1 archivo(s) con problemas (0 danado(s), 1 no se abren con esta contrasena):\n";

class Comprobar : public ::testing::TestWithParam<CasoComprobar> {};

TEST_P(Comprobar, InformaYNoCambiaNada) {
  const CasoComprobar& c = GetParam();
  CarpetaTemporal t;
  preparar(t.ruta());
  if (c.danar) c.danar(t.ruta());
  const auto antes = estado(t.ruta());

  std::vector<std::string> args = c.args;
  for (std::string& a : args) {
    if (!a.starts_with("-")) a = (t / a).string();
  }
  std::string cuentas;
  const Resultado r = correr_contando(t.ruta(), args, c.clave, cuentas);
  EXPECT_EQ(r.estado, c.estado) << prueba::mostrar(r);
  EXPECT_TRUE(r.salida.starts_with(BANNER)) << r.salida;
  for (const std::string& l : c.lineas) EXPECT_NE(r.salida.find(l), std::string::npos) << l << "\n" << r.salida;
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(cuentas, NADA_ESCRITO);
  EXPECT_EQ(estado(t.ruta()), antes);
}

INSTANTIATE_TEST_SUITE_P(
    Tabla, Comprobar,
    ::testing::Values(
        CasoComprobar{"archivo_intacto", {"--comprobar", "suelto/informe.pdf.k8v"}, {}, CLAVE, 0, {UNO_ABRE}},
        // A tag that does not verify is all the format says: alone, it reads as the password.
        CasoComprobar{"archivo_con_un_bit_cambiado",
                      {"--comprobar", "suelto/informe.pdf.k8v"},
                      [](const fs::path& r) { cambiar_byte(r / "suelto" / "informe.pdf.k8v", -20); },
                      CLAVE, 1, {NINGUNO_ABRE, SIN_CLAVE_UNO, "informe.pdf.k8v: Contrasena incorrecta o archivo danado."}},
        CasoComprobar{"archivo_con_la_cabecera_danada",
                      {"--comprobar", "suelto/informe.pdf.k8v"},
                      [](const fs::path& r) { cambiar_byte(r / "suelto" / "informe.pdf.k8v", 0); },
                      CLAVE, 1,
                      {"  ! 1 archivo(s) con problemas (1 danado(s), 0 no se abren con esta contrasena):\n",
                       "informe.pdf.k8v: El archivo no es un vault Velmora valido o esta danado.\n"}},
        CasoComprobar{"archivo_truncado",
                      {"--comprobar", "suelto/informe.pdf.k8v"},
                      [](const fs::path& r) {
                        const fs::path p = r / "suelto" / "informe.pdf.k8v";
                        fs::resize_file(p, fs::file_size(p) / 2);
                      },
                      CLAVE, 1, {NINGUNO_ABRE, SIN_CLAVE_UNO}},
        CasoComprobar{"archivo_con_otra_contrasena", {"--comprobar", "suelto/informe.pdf.k8v"}, {}, "otra clave", 1,
                      {NINGUNO_ABRE, SIN_CLAVE_UNO}},
        // A vault's container alone takes its key from the metadata file above it.
        CasoComprobar{"archivo_de_un_vault", {"--comprobar", "usb/docs/informe final.pdf.k8v"}, {}, CLAVE, 0, {UNO_ABRE}},
        CasoComprobar{"vault_intacto",
                      {"--comprobar", "usb", "--carpeta"},
                      {},
                      CLAVE, 0,
                      {"Derivando clave maestra (PBKDF2-SHA-512)...", "\n\n  OK \u00b7 3 archivo(s) se abren con esta contrasena.\n\n"}},
        // Once the password opened other containers, a tag that fails means damage.
        CasoComprobar{"vault_con_un_archivo_danado",
                      {"--comprobar", "usb", "--carpeta"},
                      [](const fs::path& r) { cambiar_byte(r / "usb" / "docs" / "informe final.pdf.k8v", -3); },
                      CLAVE, 1,
                      {"  OK \u00b7 2 archivo(s) se abren con esta contrasena.\n"
                       "  ! 1 archivo(s) con problemas (1 danado(s), 0 no se abren con esta contrasena):\n"
                       "      - docs/informe final.pdf.k8v: Contrasena incorrecta o archivo danado.\n"}},
        CasoComprobar{"vault_con_otra_contrasena", {"--comprobar", "usb"}, {}, "otra clave", 1,
                      {"  OK \u00b7 0 archivo(s) se abren con esta contrasena.\n"
                       "  ! 3 archivo(s) con problemas (0 danado(s), 3 no se abren con esta contrasena):\n"}},
        // A single-file container inside the vault opens with the password, as decryption
        // opens it; leftovers of a killed run are passed over, not removed.
        CasoComprobar{"vault_con_un_contenedor_suelto_y_restos",
                      {"--comprobar", "usb", "--carpeta"},
                      [](const fs::path& r) {
                        fs::copy_file(r / "suelto" / "informe.pdf.k8v", r / "usb" / "informe.pdf.k8v");
                        prueba::escribir(r / "usb" / ".velmora_tmp_resto", "resto");
                      },
                      CLAVE, 0, {"  OK \u00b7 4 archivo(s) se abren con esta contrasena.\n"}}),
    [](const ::testing::TestParamInfo<CasoComprobar>& i) { return std::string(i.param.nombre); });

// A stick mounted read-only is checked like any other. The mount is made in a mount namespace
// of the run's own, which needs the privilege to make one.
TEST(ComprobarSoloLectura, UnaCarpetaDeSoloLecturaSeCompruebaEntera) {
  if (std::system("unshare -m true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "sin permiso para montar en un espacio de montajes propio (unshare -m)";
  }
  CarpetaTemporal t;
  preparar(t.ruta());
  const auto antes = estado(t.ruta());
  prueba::Arranque a;
  a.entrada = CLAVE + "\n";
  a.programa = "/usr/bin/unshare";
  prueba::Proceso p({"-m", "sh", "-c",
                     "mount --bind -o ro \"$0\" \"$0\" && touch \"$0/x\" 2>/dev/null && exit 99; "
                     "exec \"$1\" --comprobar \"$0\" --carpeta",
                     (t / "usb").string(), VELMORA_BIN},
                    a);
  const Resultado r = p.terminar();
  EXPECT_EQ(r.estado, 0) << prueba::mostrar(r);
  EXPECT_NE(r.salida.find("  OK \u00b7 3 archivo(s) se abren con esta contrasena.\n"), std::string::npos) << r.salida;
  EXPECT_EQ(estado(t.ruta()), antes);
}

// ---- --extraer -----------------------------------------------------------------------------

struct CasoExtraer {
  const char* nombre;
  std::vector<std::string> rutas;  // "@" stands for the vault's absolute path
  std::string clave;
  int estado;
  std::map<std::string, std::string> destino;  // what the destination holds afterwards
  std::vector<std::string> lineas;
};

void PrintTo(const CasoExtraer& c, std::ostream* os) { *os << c.nombre; }

class Extraer : public ::testing::TestWithParam<CasoExtraer> {};

TEST_P(Extraer, SacaSoloLoPedidoYDejaElVaultComoEstaba) {
  const CasoExtraer& c = GetParam();
  CarpetaTemporal t;
  preparar(t.ruta());
  fs::create_directory(t / "destino");
  prueba::escribir(t / "destino" / "a.txt", "ya estaba");
  const auto vault_antes = estado(t / "usb");

  std::vector<std::string> args = {"-d", (t / "usb").string(), "--carpeta", "--extraer"};
  for (std::string ruta : c.rutas) {
    if (ruta.starts_with("@")) ruta = (t / "usb").string() + ruta.substr(1);
    args.push_back(ruta);
  }
  args.insert(args.end(), {"-o", (t / "destino").string()});
  const Resultado r = prueba::correr_con(args, c.clave);
  EXPECT_EQ(r.estado, c.estado) << prueba::mostrar(r);
  for (std::string l : c.lineas) {
    const std::size_t pos = l.find('@');
    if (pos != std::string::npos) l.replace(pos, 1, (t / "destino").string());
    EXPECT_NE(r.salida.find(l), std::string::npos) << l << "\n" << r.salida;
  }
  EXPECT_EQ(r.error, "");
  std::map<std::string, std::string> destino = {{"a.txt", "ya estaba"}};
  destino.insert(c.destino.begin(), c.destino.end());
  EXPECT_EQ(prueba::fotografiar(t / "destino"), prueba::Foto(destino.begin(), destino.end()));
  EXPECT_EQ(estado(t / "usb"), vault_antes);
}

INSTANTIATE_TEST_SUITE_P(
    Tabla, Extraer,
    ::testing::Values(
        // The folders on the way in the vault are kept under the destination.
        CasoExtraer{"uno",
                    {"docs/informe final.pdf.k8v"},
                    CLAVE, 0,
                    {{"docs", prueba::CARPETA}, {"docs/informe final.pdf", "tres"}},
                    {"\n\n  OK \u00b7 1 archivo(s) extraidos:\n      - docs/informe final.pdf.k8v -> @/docs/informe final.pdf\n\n"}},
        CasoExtraer{"sin_la_extension",
                    {"docs/informe final.pdf"},
                    CLAVE, 0,
                    {{"docs", prueba::CARPETA}, {"docs/informe final.pdf", "tres"}},
                    {"\n\n  OK \u00b7 1 archivo(s) extraidos:\n      - docs/informe final.pdf.k8v -> @/docs/informe final.pdf\n\n"}},
        CasoExtraer{"una_subcarpeta",
                    {"docs"},
                    CLAVE, 0,
                    {{"docs", prueba::CARPETA}, {"docs/informe final.pdf", "tres"}},
                    {"\n\n  OK \u00b7 1 archivo(s) extraidos:\n      - docs/informe final.pdf.k8v -> @/docs/informe final.pdf\n\n"}},
        // The whole vault, with one of its files named again: each comes out once.
        CasoExtraer{"todo",
                    {".", "a.txt"},
                    CLAVE, 0,
                    {{"a (1).txt", "uno"}, {".oculto", "dos"}, {"docs", prueba::CARPETA}, {"docs/informe final.pdf", "tres"}},
                    {"  OK \u00b7 3 archivo(s) extraidos:\n"}},
        CasoExtraer{"no_esta",
                    {"no-esta.txt", "docs/otro.pdf.k8v"},
                    CLAVE, 1,
                    {},
                    {"\n\n  OK \u00b7 0 archivo(s) extraidos.\n  ! 2 archivo(s) con problemas:\n"
                     "      - no-esta.txt: no existe en esta carpeta cifrada.\n"
                     "      - docs/otro.pdf.k8v: no existe en esta carpeta cifrada.\n"}},
        // By path relative to the vault and by absolute path inside it; a name taken at the
        // destination gives the next free name, and the file there stays.
        CasoExtraer{"dos_y_un_nombre_ocupado",
                    {"@/.oculto.k8v", "a.txt.k8v"},
                    CLAVE, 0,
                    {{".oculto", "dos"}, {"a (1).txt", "uno"}},
                    {"  OK \u00b7 2 archivo(s) extraidos:\n", "a.txt.k8v -> @/a (1).txt\n"}},
        CasoExtraer{"fuera_del_vault",
                    {"../suelto/informe.pdf.k8v", "@/.velmora_meta.bin", "no-esta.k8v", "a.txt.k8v"},
                    CLAVE, 1,
                    {{"a (1).txt", "uno"}},
                    {"  OK \u00b7 1 archivo(s) extraidos:\n",
                     "  ! 3 archivo(s) con problemas:\n"
                     "      - ../suelto/informe.pdf.k8v: no es un archivo cifrado de esta carpeta.\n"},
                    },
        // A name that the system refuses outright fails alone; the names around it come out.
        CasoExtraer{"un_nombre_demasiado_largo",
                    {"a.txt", std::string(300, 'x'), "docs"},
                    CLAVE, 1,
                    {{"a (1).txt", "uno"}, {"docs", prueba::CARPETA}, {"docs/informe final.pdf", "tres"}},
                    {"  OK \u00b7 2 archivo(s) extraidos:\n",
                     "  ! 1 archivo(s) con problemas:\n      - " + std::string(300, 'x') +
                         ": el nombre es demasiado largo para esta unidad"}},
        CasoExtraer{"otra_contrasena",
                    {"a.txt.k8v"},
                    "otra clave", 1,
                    {},
                    {"  OK \u00b7 0 archivo(s) extraidos.\n  ! 1 archivo(s) con problemas:\n"
                     "      - a.txt.k8v: Contrasena incorrecta o archivo danado.\n"}}),
    [](const ::testing::TestParamInfo<CasoExtraer>& i) { return std::string(i.param.nombre); });

// Taking files out into the vault itself (or a folder in it) would leave plaintext among its
// containers: refused before anything is read or written.
TEST(ExtraerDestino, DentroDelVaultSeRechaza) {
  CarpetaTemporal t;
  preparar(t.ruta());
  const auto antes = estado(t / "usb");
  for (const fs::path& destino : {t / "usb", t / "usb" / "docs"}) {
    const Resultado r = prueba::correr_con(
        {"-d", (t / "usb").string(), "--extraer", "a.txt.k8v", "-o", destino.string()}, CLAVE);
    EXPECT_EQ(r.estado, 1);
    EXPECT_EQ(r.salida, BANNER +
                            "\n  ! La carpeta de destino esta dentro de la carpeta cifrada; elige una carpeta fuera "
                            "de ella.\n\n");
  }
  EXPECT_EQ(estado(t / "usb"), antes);
}

// The refusal of a vault's container given alone keeps its text, and one line after it says
// how such a file does come out.
TEST(ExtraerPista, ElRechazoDeUnContenedorDeCarpetaSenalaExtraer) {
  CarpetaTemporal t;
  preparar(t.ruta());
  const Resultado r = prueba::correr({"-d", (t / "usb" / "a.txt.k8v").string()}, CLAVE + "\n");
  EXPECT_EQ(r.estado, 1);
  EXPECT_EQ(r.salida, BANNER +
                          "\n  ! Version de formato 4 no soportada.\n"
                          "  Es un archivo de una carpeta cifrada: sacalo con velmora -d CARPETA --carpeta --extraer RUTA\n\n");
}

}  // namespace
