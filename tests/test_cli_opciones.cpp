// The command line's options as scripts meet them: the help, every kind of usage error, and
// the spellings that are accepted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/views/cli.hpp"
#include "apoyo.hpp"
#include "proceso.hpp"

namespace {

using prueba::correr;

// Both the help on standard output and the usage errors on standard error are expected to begin
// with this text, so a new option in the synopsis is edited here once and reaches both
// expectations.
const std::string USO =
    "uso: velmora [-h] (-d RUTA | -c RUTA | --comprobar RUTA | --nueva-contrasena RUTA)\n"
    "             [--carpeta] [-o DIR] [--borrar] [--copia DESTINO] [--anadir]\n"
    "             [--extraer RUTA [RUTA ...]] [--gui]\n";

using prueba::BANNER;

// Built from USO while the globals are initialised, which happens in order of definition inside
// one source file, so USO has to stay above it. The tests compare the whole text for equality,
// down to the column padding, so rewording or realigning one line of the program's help means
// changing it here too.
const std::string AYUDA = USO +
                          "\n"
                          "Velmora Portable \u2014 descifra y cifra archivos del formato Velmora (.k8v) sin conexion.\n"
                          "\n"
                          "opciones:\n"
                          "  -h, --help            mostrar esta ayuda y salir\n"
                          "  --version             mostrar la version del programa y salir\n"
                          "  -d RUTA, --descifrar RUTA\n"
                          "                        archivo .k8v o carpeta a descifrar\n"
                          "  -c RUTA, --cifrar RUTA\n"
                          "                        archivo o carpeta a cifrar\n"
                          "  --carpeta             tratar la ruta como carpeta o USB completa\n"
                          "  -o DIR, --salida DIR  carpeta donde dejar el resultado (solo archivo suelto)\n"
                          "  --borrar              borrar el archivo de origen al terminar\n"
                          "  --copia DESTINO       escribir el resultado de la carpeta en DESTINO, con sus\n"
                          "                        subcarpetas, y dejar la carpeta dada como estaba\n"
                          "  --anadir              con -c CARPETA: en un vault que ya existe, cifrar solo\n"
                          "                        los archivos que aun no estan cifrados (los copiados\n"
                          "                        despues, o lo que dejo una operacion detenida), con su\n"
                          "                        misma contrasena; los .k8v que ya hay quedan igual\n"
                          "  --comprobar RUTA      comprobar que los .k8v se abren con la contrasena, sin\n"
                          "                        escribir nada (con --carpeta, toda una carpeta cifrada)\n"
                          "  --extraer RUTA [RUTA ...]\n"
                          "                        con -d CARPETA: descifrar solo esos archivos o\n"
                          "                        subcarpetas (con o sin .k8v) de la carpeta cifrada,\n"
                          "                        con sus carpetas, en la carpeta de -o o en la actual;\n"
                          "                        la carpeta cifrada queda como estaba\n"
                          "  --nueva-contrasena RUTA\n"
                          "                        cambiar la contrasena de un .k8v (con --carpeta, de toda\n"
                          "                        una carpeta cifrada): pide la actual y la nueva (o las\n"
                          "                        lee, en ese orden, de dos lineas de la entrada) y vuelve\n"
                          "                        a cifrar cada archivo con una clave nueva, sin escribir\n"
                          "                        nunca su contenido descifrado; tarda lo que descifrar y\n"
                          "                        cifrar de nuevo, y las copias anteriores al cambio se\n"
                          "                        siguen abriendo con la contrasena anterior\n"
                          "  --gui                 abrir la ventana grafica en lugar de la consola\n"
                          "\n"
                          "Ejemplos:\n"
                          "  velmora -d informe.pdf.k8v\n"
                          "  velmora -c informe.pdf --borrar\n"
                          "  velmora -d /media/usb --carpeta\n"
    "  velmora -c /media/usb --carpeta --anadir\n"
                          "  velmora --comprobar /media/usb --carpeta\n"
                          "  velmora --nueva-contrasena /media/usb --carpeta\n"
                          "  velmora -d /media/usb --carpeta --extraer docs/informe.pdf.k8v -o ~/Escritorio\n";

// In the tests below this message marks how far a run got: with an empty standard input it appears
// only once the arguments have been parsed and the paths accepted, so seeing it means that the
// spelling was understood.
const std::string SIN_ENTRADA = "  ! No se recibio ninguna contrasena por la entrada estandar.\n";

// The rows put the help first, last, in the middle and abbreviated. Comparing the whole output
// with AYUDA is what rules out a banner or a prompt, and the status 0 tells a requested help from
// the usage text of an error, which ends with 2.
TEST(Ayuda, SeImprimeEnteraSinBannerNiContrasenaYTerminaConCero) {
  // The vector type is written out because a range-for cannot deduce one from a bare list of
  // lists. The temporary is bound to the loop's range and lives until the loop ends, so the
  // reference to each row stays valid.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-h"}, {"--help"}, {"--he"}, {"-c", "informe.pdf", "-h"}, {"-d", "x", "--help", "--borrar"}}) {
    // Taking front() needs at least one argument in each row; an empty row added here would be
    // undefined behaviour.
    SCOPED_TRACE(args.front());
    // A password line waits on standard input, so a run that went past the help would not stop
    // merely for lack of one.
    const auto r = correr(args, "contrasena-que-no-se-lee\n");
    EXPECT_EQ(r.estado, 0);
    EXPECT_EQ(r.salida, AYUDA);
    EXPECT_EQ(r.error, "");
  }
}

// The version, like the help, ends the command at once: nothing else on either stream, no
// password read, whatever else the list holds.
TEST(Version, UnaLineaEnLaSalidaSinBannerYTerminaConCero) {
  // The last row is the telling one: -d has no value, which alone is a usage error with status 2,
  // yet --version before it still ends the run with 0. The row with --v also requires that no
  // other option begin with v.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--version"}, {"--vers"}, {"--v"}, {"-c", "informe.pdf", "--version"}, {"--version", "-d"}}) {
    SCOPED_TRACE(args.front());
    const auto r = correr(args, "contrasena-que-no-se-lee\n");
    EXPECT_EQ(r.estado, 0);
    // The number is compared literally, so this line changes together with the program's version.
    EXPECT_EQ(r.salida, "velmora 1.0.0\n");
    EXPECT_EQ(r.error, "");
  }
  // A value joined to an option that takes none is refused even here, where the bare option would
  // end the run with success. The message gives the option's full name after the usage text.
  const auto r = correr({"--version=2"}, "");
  EXPECT_EQ(r.estado, 2);
  EXPECT_EQ(r.error, USO + "velmora: error: la opcion --version no admite valor\n");
}

// One row of the table below. The problem is stored without its prefix and without the final
// newline, because the test adds both, after USO, when it builds the expected error.
struct ErrorDeUso {
  std::vector<std::string> args;
  std::string problema;  // the second line of standard error, after "velmora: error: "
};

// Status 2 is kept for a command line that could not be understood; a run that was understood and
// then failed ends with 1, as the tests further down expect. The empty standard output shows that
// the banner is not printed before the arguments have been accepted.
TEST(ErroresDeUso, UsoYProblemaEnErrorEstadoDosYNadaEnLaSalida) {
  // Some rows differ only in a detail that matters. With "-c --borrar" the next option is not
  // swallowed as a path, so -c lacks its value. After "--", "-b" is a stray argument, while "-x"
  // without it is an unknown option. "--c" fits four names and "--co" only two, listed in the
  // order the message must use, so a new option beginning with c can change these rows.
  const std::vector<ErrorDeUso> casos = {
      {{"--borrar"}, "falta la ruta: usa -d/--descifrar, -c/--cifrar, --comprobar o --nueva-contrasena"},
      {{"--gu"}, "falta la ruta: usa -d/--descifrar, -c/--cifrar, --comprobar o --nueva-contrasena"},
      {{"--carpeta", "-o", "dir"}, "falta la ruta: usa -d/--descifrar, -c/--cifrar, --comprobar o --nueva-contrasena"},
      {{"-d", "a", "-c", "b"}, "las opciones -d/--descifrar y -c/--cifrar no se pueden usar juntas"},
      {{"--cifrar=a", "--desc", "b"}, "las opciones -d/--descifrar y -c/--cifrar no se pueden usar juntas"},
      {{"-c"}, "la opcion -c/--cifrar necesita un valor"},
      {{"--descifrar"}, "la opcion -d/--descifrar necesita un valor"},
      {{"-c", "a", "--sal"}, "la opcion -o/--salida necesita un valor"},
      {{"-c", "--borrar"}, "la opcion -c/--cifrar necesita un valor"},
      {{"-o", "-c", "a"}, "la opcion -o/--salida necesita un valor"},
      {{"informe.pdf"}, "argumentos no reconocidos: informe.pdf"},
      {{"-c", "a", "b", "c"}, "argumentos no reconocidos: b c"},
      {{"-c", "a", "--", "-b"}, "argumentos no reconocidos: -b"},
      {{"--c", "informe.pdf"}, "la opcion --c es ambigua (puede ser --cifrar, --carpeta, --comprobar o --copia)"},
      {{"--c=informe.pdf"}, "la opcion --c es ambigua (puede ser --cifrar, --carpeta, --comprobar o --copia)"},
      {{"-c", "a", "--co", "b"}, "la opcion --co es ambigua (puede ser --comprobar o --copia)"},
      {{"--zz", "-c", "a"}, "opcion desconocida: --zz"},
      {{"--cifrarr=a"}, "opcion desconocida: --cifrarr"},
      {{"-x", "-c", "a"}, "opcion desconocida: -x"},
      {{"-c", "a", "--bor=si"}, "la opcion --borrar no admite valor"},
      {{"-c", "a", "--carpeta=no"}, "la opcion --carpeta no admite valor"},
      {{"--help=1"}, "la opcion -h/--help no admite valor"},
      {{"--comprobar", "a", "-d", "b"}, "la opcion --comprobar no se puede usar con -d/--descifrar ni con -c/--cifrar"},
      {{"--comprobar", "a", "-o", "dir"}, "la opcion --comprobar no escribe nada: no admite -o/--salida ni --borrar"},
      {{"--compro", "a", "--borrar"}, "la opcion --comprobar no escribe nada: no admite -o/--salida ni --borrar"},
      {{"--comprobar", "--carpeta"}, "la opcion --comprobar necesita un valor"},
      {{"-c", "a", "--extraer", "b"}, "la opcion --extraer solo sirve con -d/--descifrar"},
      {{"-d", "v", "--extraer", "b", "--borrar"}, "la opcion --extraer deja la carpeta cifrada como estaba: no admite --borrar"},
      {{"-d", "v", "--extraer"}, "la opcion --extraer necesita un valor"},
      {{"-d", "v", "b.k8v"}, "argumentos no reconocidos: b.k8v"},
      {{"-c", "a", "--copia"}, "la opcion --copia necesita un valor"},
      {{"-c", "a", "--copia", ""}, "la opcion --copia necesita una carpeta"},
      {{"--comprobar", "a", "--copia", "b"}, "la opcion --copia no se puede usar con --comprobar"},
      {{"-d", "v", "--copia", "b", "--extraer", "x"},
       "la opcion --copia no se puede usar con --extraer, que deja sus archivos en -o"},
      {{"--nueva-contrasena"}, "la opcion --nueva-contrasena necesita un valor"},
      {{"--nueva-contrasena", "--carpeta"}, "la opcion --nueva-contrasena necesita un valor"},
      {{"--nueva-contrasena", "a", "-d", "b"},
       "la opcion --nueva-contrasena no se puede usar con -d/--descifrar, -c/--cifrar ni --comprobar"},
      {{"--nu", "a", "--comprobar", "b"},
       "la opcion --nueva-contrasena no se puede usar con -d/--descifrar, -c/--cifrar ni --comprobar"},
      {{"--nueva-contrasena", "a", "-o", "dir"},
       "la opcion --nueva-contrasena cambia los archivos en su sitio: no admite -o/--salida, --borrar, --copia, "
       "--anadir ni --extraer"},
      {{"--nueva-contrasena", "a", "--borrar"},
       "la opcion --nueva-contrasena cambia los archivos en su sitio: no admite -o/--salida, --borrar, --copia, "
       "--anadir ni --extraer"},
      {{"--nueva-contrasena", "a", "--carpeta", "--anadir"},
       "la opcion --nueva-contrasena cambia los archivos en su sitio: no admite -o/--salida, --borrar, --copia, "
       "--anadir ni --extraer"},
      {{"--nueva-contrasena", "a", "--copia", "b"},
       "la opcion --nueva-contrasena cambia los archivos en su sitio: no admite -o/--salida, --borrar, --copia, "
       "--anadir ni --extraer"},
  };
  for (const ErrorDeUso& c : casos) {
    // The trace joins the whole command because many rows begin with the same option, and the
    // first argument alone would not tell which one failed.
    std::string linea;
    for (const std::string& a : c.args) linea += a + " ";
    SCOPED_TRACE(linea);
    const auto r = correr(c.args, "contrasena1\n");
    EXPECT_EQ(r.estado, 2);
    EXPECT_EQ(r.salida, "");
    // The whole stream is compared, so a second diagnostic after the first would fail the row:
    // only one problem is reported per run, even where the command has several.
    EXPECT_EQ(r.error, USO + "velmora: error: " + c.problema + "\n");
  }
}

// Accepted spellings get past the parser: the banner is printed, the paths are checked and
// the password is asked for, which an empty standard input then ends (no key is derived).
TEST(Opciones, PrefijosValoresUnidosYGuiAbreviadaSeAceptan) {
  const std::string NO_ARCHIVO = "\n  ! No existe el archivo: \n\n";
  const std::string NO_CARPETA = "\n  ! No existe la carpeta: x\n\n";
  // Each message is evidence of how the row was read. In the row with --carp, x is a regular file,
  // so the complaint about a missing folder shows that the prefix became --carpeta. In "-c a -c b"
  // only b exists, so reaching the password shows that the last value wins. "-" is an ordinary
  // file name here, and "--cifrar=-raro" passes a name that starts with a dash.
  const std::vector<std::pair<std::vector<std::string>, std::string>> casos = {
      {{"--cif", "informe.pdf"}, SIN_ENTRADA},
      {{"--desc=informe.pdf.k8v"}, SIN_ENTRADA},
      {{"-cinforme.pdf"}, SIN_ENTRADA},
      {{"--gu", "-c", "informe.pdf"}, SIN_ENTRADA},
      {{"--g", "-d", "x"}, SIN_ENTRADA},
      {{"-d", "x", "--carp", "--bor", "--sal", "destino"}, NO_CARPETA},
      {{"-oDIR", "-d", "x"}, SIN_ENTRADA},
      {{"--salida=DIR", "-c", "x"}, SIN_ENTRADA},
      {{"-c", ""}, NO_ARCHIVO},
      {{"-c", "-"}, SIN_ENTRADA},
      {{"--cifrar=-raro"}, SIN_ENTRADA},
      {{"-c", "a", "-c", "b"}, SIN_ENTRADA},
  };
  // The destination folder and the sources are looked at before the password: they must be
  // there.
  prueba::CarpetaTemporal tmp;
  // DIR must exist for "-oDIR" and "--salida=DIR" to get as far as the password. The folder
  // "destino" of another row is not created, and that row still expects the complaint about its
  // source.
  prueba::fs::create_directory(tmp / "DIR");
  // There is no file called "a" among these; creating one would take away what the repeated -c row
  // proves.
  for (const char* n : {"informe.pdf", "informe.pdf.k8v", "x", "-", "-raro", "b"}) prueba::escribir(tmp / n, "x");
  for (const auto& [args, mensaje] : casos) {
    SCOPED_TRACE(args.front());
    // The command runs inside the temporary folder, since the rows name their files by relative
    // paths.
    const auto r = correr(args, "", tmp.ruta());
    // Status 1 rather than 2 is the sign that the parser accepted the list and the run stopped
    // later.
    EXPECT_EQ(r.estado, 1);
    EXPECT_EQ(r.salida, BANNER + mensaje);
    EXPECT_EQ(r.error, "");
  }
}


// Every prefix that scripts may rely on still names exactly one option, whatever options
// were added since: each row shows, before any password, which option the prefix became.
TEST(Opciones, LosPrefijosDeSiempreSiguenSinAmbiguedad) {
  const std::string NO_CARPETA = "\n  ! No existe la carpeta: x\n\n";
  // This refusal comes up only if the run means to delete its source, so it identifies --borrar
  // from "--bor" and "--b".
  const std::string ENLACE =
      "\n  ! Es un enlace simbolico: borrarlo solo quitaria el enlace y los datos quedarian en su destino. No se hizo "
      "nada.\n\n";
  // The two streams are separate columns because a missing destination folder is reported on
  // standard error, without the usage text, while standard output holds just the banner. That
  // message identifies --salida. In "--n=x --ca" both prefixes are tested at once: x is taken as
  // the path to change, then refused because it is not a folder.
  const struct {
    std::vector<std::string> args;
    std::string salida;  // after the banner
    std::string error;
  } casos[] = {
      {{"--desc", "x"}, SIN_ENTRADA, ""},  // read as a file to decrypt: the password is asked
      {{"--de", "x"}, SIN_ENTRADA, ""},
      {{"--d", "x"}, SIN_ENTRADA, ""},
      {{"--cif", "x"}, SIN_ENTRADA, ""},
      {{"-d", "x", "--carp"}, NO_CARPETA, ""},
      {{"-d", "x", "--ca"}, NO_CARPETA, ""},
      {{"-c", "x", "--sal", "falta"}, "", "velmora: error: no existe la carpeta de destino: falta\n"},
      {{"-c", "x", "--s", "falta"}, "", "velmora: error: no existe la carpeta de destino: falta\n"},
      {{"-c", "enlace", "--bor"}, ENLACE, ""},
      {{"-c", "enlace", "--b"}, ENLACE, ""},
      {{"--g", "-d", "x"}, SIN_ENTRADA, ""},
      // The option that changes a password takes none of them, and its own prefixes work.
      {{"--nueva-contrasena", "x"}, SIN_ENTRADA, ""},
      {{"--n", "x"}, SIN_ENTRADA, ""},
      {{"--n=x", "--ca"}, NO_CARPETA, ""},
  };
  prueba::CarpetaTemporal tmp;
  // One regular file serves both readings: as a file it is accepted and the password is asked for,
  // as a folder it is refused.
  prueba::escribir(tmp / "x", "x");
  // A relative target is resolved from the link's own folder, so the link leads to the existing x
  // and the refusal cannot come from a broken link.
  prueba::fs::create_symlink("x", tmp / "enlace");
  for (const auto& c : casos) {
    std::string linea;
    for (const std::string& a : c.args) linea += a + " ";
    SCOPED_TRACE(linea);
    const auto r = correr(c.args, "", tmp.ruta());
    EXPECT_EQ(r.estado, 1);
    EXPECT_EQ(r.salida, BANNER + c.salida);
    EXPECT_EQ(r.error, c.error);
  }
  // This prefix stays out of the table because it ends with status 0 and prints no banner, unlike
  // the rows above.
  const auto h = correr({"--h"}, "");
  EXPECT_EQ(h.estado, 0);
  EXPECT_EQ(h.salida, AYUDA);
}

}  // namespace

namespace {

// The parser keeps global state between calls; each command must start from a clean slate.
TEST(Opciones, EjecutarVariasVecesEnElMismoProcesoAnalizaCadaListaDesdeCero) {
  // Errors and helps alternate, so an error state, an unread argument or a half-read option left
  // by one call would spoil the next. Each row ends in the parser: one that went further would
  // read its password from the standard input of the test program itself.
  const std::vector<std::pair<std::vector<std::string>, int>> casos = {
      {{"-x", "-c", "a", "b"}, 2}, {{"-h"}, 0}, {{"--c", "x", "--bor"}, 2}, {{"--help"}, 0}, {{"-c"}, 2}, {{"-h"}, 0},
  };
  for (const auto& [args, estado] : casos) {
    SCOPED_TRACE(args.front());
    // GoogleTest allows one capture per stream at a time, so each of these two calls needs its
    // matching GetCaptured call before the next round.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // This check has to be a non-fatal one: an ASSERT would leave the function with both streams
    // still captured.
    EXPECT_EQ(velmora::cli::ejecutar(args), estado);
    const std::string salida = testing::internal::GetCapturedStdout();
    const std::string error = testing::internal::GetCapturedStderr();
    // The expected status also selects the expected output: 0 means the full help and a silent
    // error stream, 2 the reverse. The wording of the errors is left to the table of usage errors.
    EXPECT_EQ(salida, estado == 0 ? AYUDA : "");
    EXPECT_EQ(error.empty(), estado == 0);
  }
}

}  // namespace

namespace {

// The window is wanted with no arguments or an exact --gui anywhere. A copy of the program
// without the window's module beside it shows what happens then: the notice, status 1, and
// the other arguments ignored. An abbreviation of --gui is an ordinary option.
TEST(Entrada, VentanaSinArgumentosOConGuiExactoYConsolaEnLosDemasCasos) {
  prueba::CarpetaTemporal tmp;
  const prueba::fs::path solo = tmp / "velmora";
  // The program is copied alone into an empty folder, which is what leaves it without the module;
  // running VELMORA_BIN in place could find it and open a window.
  prueba::fs::copy_file(VELMORA_BIN, solo);
  prueba::escribir(tmp / "informe.pdf", "pdf");
  // Two rows would end differently if the ordinary parser saw them first: "--c" is ambiguous and
  // would give status 2, and "-h" would print the help with status 0. Getting the notice and
  // status 1 shows that an exact --gui decides before the rest is parsed.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"--gui"}, {"-c", "informe.pdf", "--gui"}, {"--gui", "--c", "x"}, {"-h", "--gui"}}) {
    // The first row has no arguments, so front() must not be reached for it.
    SCOPED_TRACE(args.empty() ? "(nada)" : args.front());
    prueba::Arranque a;
    a.programa = solo;
    a.carpeta = tmp.ruta();
    // A usable password is supplied so that a run which wrongly went on to encrypt informe.pdf
    // could really do so, and the checks after the loop would notice it.
    a.entrada = "contrasena-larga\n";
    prueba::Proceso p(args, a);
    const auto r = p.terminar();
    EXPECT_EQ(r.estado, 1);
    // Only the start of the notice is fixed here, so the advice that follows it can change without
    // touching the test.
    EXPECT_TRUE(r.salida.starts_with("\n  Este equipo no tiene la libreria grafica")) << r.salida;
    EXPECT_EQ(r.error, "");
  }
  // The runs share one folder, so looking once after the loop covers them together: the source
  // must be intact and no container may have appeared beside it.
  EXPECT_EQ(prueba::leer(tmp / "informe.pdf"), "pdf");
  EXPECT_FALSE(prueba::fs::exists(tmp / "informe.pdf.k8v"));

  // The same lone copy is used again, now with "--gu". Reaching the password step instead of the
  // notice shows that an abbreviation does not ask for the window and that the console works
  // without the module.
  prueba::Arranque a;
  a.programa = solo;
  a.carpeta = tmp.ruta();
  // With nothing to read, the run ends at the password step, before informe.pdf could be
  // encrypted.
  a.entrada = "";
  prueba::Proceso p({"--gu", "-c", "informe.pdf"}, a);
  const auto r = p.terminar();
  EXPECT_EQ(r.estado, 1);
  EXPECT_EQ(r.salida, BANNER + SIN_ENTRADA);
}

}  // namespace
