// The output-name rule under both rule sets, name splitting and the walk's exclusions.
#include <gtest/gtest.h>

#include "app/models/nombres.hpp"

namespace {

using namespace velmora::nombres;
using namespace std::string_literals;

// The fields are std::string so that an input with an embedded NUL, written with the s suffix,
// keeps the bytes after it; a plain C string would end there and the case would test something
// else.
struct CasoNombre {
  std::string entrada;
  // The order of the steps shows in the results: the NUL byte in "nu\0l.txt" is dropped before the
  // device check, so the name becomes "nul.txt" and then "nul_.txt". For "PRN  .x.y" the part
  // before the first dot loses its blanks, matches a device, and gets the underscore: "PRN_.x.y".
  std::string windows;  // the name under the Windows rules
  // Not always the input unchanged: these rules also keep only what follows the last slash or
  // backslash, drop NUL bytes, and turn an empty result into "recuperado.bin".
  std::string otros;    // the name under the rules of every other system
};

// clang-format off
const CasoNombre CASOS_NOMBRE[] = {
    {"informe.pdf",       "informe.pdf",       "informe.pdf"},
    {"informe:04.txt",    "informe_04.txt",    "informe:04.txt"},
    {"a<b>c\"d|e?f*g",    "a_b_c_d_e_f_g",     "a<b>c\"d|e?f*g"},
    {"tab\tuno",          "tab_uno",           "tab\tuno"},
    {"x\x1f" "y",         "x_y",               "x\x1f" "y"},
    {"aux.txt",           "aux_.txt",          "aux.txt"},
    {"NUL",               "NUL_",              "NUL"},
    {"con.txt",           "con_.txt",          "con.txt"},
    {"Lpt9.log",          "Lpt9_.log",         "Lpt9.log"},
    // A device name is the part before the first dot, without trailing blanks.
    {"com1.tar.gz",       "com1_.tar.gz",      "com1.tar.gz"},
    {"aux.a.b",           "aux_.a.b",          "aux.a.b"},
    {"nul.tar.gz",        "nul_.tar.gz",       "nul.tar.gz"},
    {"con .txt",          "con_.txt",          "con .txt"},
    {"PRN  .x.y",         "PRN_.x.y",          "PRN  .x.y"},
    {"lpt9",              "lpt9_",             "lpt9"},
    {"nul.",              "nul_",              "nul."},
    {"com10",             "com10",             "com10"},
    {"com10.txt",         "com10.txt",         "com10.txt"},
    {"console.txt",       "console.txt",       "console.txt"},
    {"mi con.txt",        "mi con.txt",        "mi con.txt"},
    {".con",              ".con",              ".con"},
    {"  .txt",            "  .txt",            "  .txt"},
    {"notas. .",          "notas",             "notas. ."},
    {"...",               "recuperado.bin",    "..."},
    {"..",                "recuperado.bin",    ".."},
    {".",                 "recuperado.bin",    "."},
    {"",                  "recuperado.bin",    "recuperado.bin"},
    {"../../x.txt",       "x.txt",             "x.txt"},
    {"a\\b.txt",          "b.txt",             "b.txt"},
    {"dir/",              "recuperado.bin",    "recuperado.bin"},
    {"nu\0l.txt"s,        "nul_.txt",          "nul.txt"},
    {"\0"s,               "recuperado.bin",    "recuperado.bin"},
    {"año nuevo?.png",    "año nuevo_.png",    "año nuevo?.png"},
    {" espacio ",         " espacio",          " espacio "},
};
// clang-format on

TEST(NombreSeguro, AmbasReglas) {
  // The flag picks the rule set explicitly, so both columns are checked on whatever system runs
  // the test.
  for (const CasoNombre& c : CASOS_NOMBRE) {
    EXPECT_EQ(nombre_seguro(c.entrada, true), c.windows) << "Windows: '" << c.entrada << "'";
    EXPECT_EQ(nombre_seguro(c.entrada, false), c.otros) << "otros: '" << c.entrada << "'";
  }
}

// Without the flag the build's platform chooses the rules; the colon tells them apart, since only
// the Windows rules replace it.
TEST(NombreSeguro, SinIndicacionDecideElSistema) {
#ifdef _WIN32
  EXPECT_EQ(nombre_seguro("informe:04.txt"), "informe_04.txt");
#else
  EXPECT_EQ(nombre_seguro("informe:04.txt"), "informe:04.txt");
#endif
}

// The split is at the last dot, but leading dots belong to the base: "..a.b" gives "..a" and ".b",
// while ".profile" has no extension. In each case base plus extension gives back the whole name.
TEST(DividirNombre, BaseYExtension) {
  const std::pair<std::string, std::pair<std::string, std::string>> casos[] = {
      {"informe.pdf.k8v", {"informe.pdf", ".k8v"}},
      {"informe.pdf", {"informe", ".pdf"}},
      {".profile", {".profile", ""}},
      {"..", {"..", ""}},
      {"..a.b", {"..a", ".b"}},
      {"sin_punto", {"sin_punto", ""}},
      {"final.", {"final", "."}},
      {"", {"", ""}},
  };
  for (const auto& [nombre, esperado] : casos) EXPECT_EQ(dividir_nombre(nombre), esperado) << nombre;
}

TEST(SeExcluye, SinImportarMayusculas) {
  // Each listed entry must match as it is spelled in the list itself.
  for (std::string_view nombre : EXCLUIDOS) EXPECT_TRUE(se_excluye(nombre)) << nombre;
  // Other spellings of case must match too, and ".trash-" works as a prefix, which lets
  // ".Trash-1001" through with any suffix.
  for (const char* nombre : {"Thumbs.db", "THUMBS.DB", "System Volume Information", "$RECYCLE.BIN",
                             ".Trash-1001", ".trash-", ".DS_Store", "Desktop.INI", "LOST+FOUND"}) {
    EXPECT_TRUE(se_excluye(nombre)) << nombre;
  }
  // Apart from that prefix the whole name has to match, so extra text before or after it, or a
  // missing hyphen, keeps the file in the walk.
  for (const char* nombre : {"thumbs.db.k8v", "mis thumbs.db", ".trash", ".trashes2", "recycler.txt",
                             "informe.pdf", ".velmora_meta.bin", ""}) {
    EXPECT_FALSE(se_excluye(nombre)) << nombre;
  }
}

TEST(DobleApple, NombreYPrimerosBytes) {
  const std::string magia("\x00\x05\x16\x07", 4);
  const struct {
    std::string_view nombre;
    std::string inicio;
    bool es;
  } casos[] = {
      {"._foto.jpg", magia + "resto", true},
      {"._.DS_Store", magia, true},
      {"._foto.jpg", "\x00\x05\x16\x08", false},     // another magic
      {"._foto.jpg", magia.substr(0, 3), false},       // cut short
      {"._foto.jpg", "", false},
      {"._", magia, false},                             // nothing after the prefix
      {"foto.jpg", magia, false},
      {"x._foto", magia, false},
      {"_.foto", magia, false},
  };
  for (const auto& c : casos) EXPECT_EQ(es_doble_apple(c.nombre, c.inicio), c.es) << c.nombre;
  EXPECT_TRUE(nombre_doble_apple("._a"));
  EXPECT_FALSE(nombre_doble_apple("._"));
  EXPECT_FALSE(nombre_doble_apple(".a"));
}

}  // namespace
