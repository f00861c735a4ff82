// The password as the command line obtains it, and the single-file command around it: one
// line from a pipe for scripts, a no-echo prompt on a terminal (a pseudo-terminal of the
// test's own), the rules and their messages, interrupts, and the transcripts of success and
// failure on standard output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "app/plataforma/fuerza.hpp"
#include "apoyo.hpp"
#include "arbol.hpp"
#include "proceso.hpp"

namespace {

using prueba::Arranque;
using prueba::CarpetaTemporal;
using prueba::correr;
using prueba::Proceso;

using prueba::BANNER;
const std::string SIN_ENTRADA = "  ! No se recibio ninguna contrasena por la entrada estandar.\n";
const std::string VACIA = "  ! La contrasena no puede estar vacia.\n";
const std::string NO_COINCIDEN = "  ! Las contrasenas no coinciden.\n";
const std::string NO_UTF8 =
    "  ! La contrasena no es texto UTF-8 valido: con ella el archivo no se podria volver a abrir "
    "escribiendola. Enviala codificada en UTF-8.\n";
const std::string CORTA = "  ! Usa al menos 8 caracteres. Mientras mas larga, mejor.\n";
const std::string CANCELADA = "\n  Operacion cancelada por el usuario.\n\n";
const std::string PROMPT = "  Contrasena: ";
const std::string PROMPT_2 = "  Repite la contrasena: ";
const std::string MAL_PASSWORD =
    "\n  ! Contrasena incorrecta o archivo danado. Verifica la contrasena e intentalo de nuevo.\n\n";

Arranque en_terminal(const prueba::fs::path& carpeta = {}) {
  Arranque a;
  a.terminal = true;
  a.carpeta = carpeta;
  return a;
}

// A diagnostic of an unexpected failure: exactly one line on standard error.
void es_diagnostico(const std::string& error, const std::string& menciona) {
  EXPECT_TRUE(error.starts_with("velmora: error: ")) << error;
  EXPECT_EQ(error.find('\n'), error.size() - 1) << error;
  EXPECT_NE(error.find(menciona), std::string::npos) << error;
}

// ---- Standard input that is not a terminal --------------------------------------------------

struct Regla {
  const char* que;
  std::vector<std::string> args;
  std::optional<std::string> entrada;
  std::string mensaje;
};

TEST(PasswordPorEntrada, ReglasTerminanConSuMensajeYEstadoUnoSinDerivarClave) {
  const std::vector<Regla> casos = {
      {"entrada vacia", {"-c", "x"}, "", SIN_ENTRADA},
      {"sin entrada estandar", {"-d", "x"}, std::nullopt, SIN_ENTRADA},
      {"solo salto de linea", {"-d", "x"}, "\n", VACIA},
      {"solo CR LF", {"-c", "x"}, "\r\n", VACIA},
      {"varios CR y LF", {"-c", "x"}, "\r\r\n", VACIA},
      {"solo se lee la primera linea", {"-c", "x"}, "\n12345678\n", VACIA},
      {"siete caracteres", {"-c", "x"}, "1234567\n", CORTA},
      {"siete sin salto final", {"-c", "x"}, "1234567", CORTA},
      {"siete caracteres y ocho bytes", {"-c", "x"}, "\xc3\xb1" "abcdef\r\n", CORTA},
      {"carpeta: mismas reglas", {"-c", "d", "--carpeta"}, "corta\n", CORTA},
      // Latin-1 bytes: no typed password would give this key again.
      {"no es UTF-8 al cifrar", {"-c", "x"}, "contrase\xf1" "a1\n", NO_UTF8},
      {"no es UTF-8 y corta: UTF-8 primero", {"-c", "d", "--carpeta"}, "\xf1\n", NO_UTF8},
      {"no es UTF-8 al descifrar: se intenta", {"-d", "x"}, "contrase\xf1" "a1\n",
       "\n  ! El archivo no es un vault Velmora valido o esta danado.\n\n"},
  };
  // The sources must be there: they are checked before the password is read.
  CarpetaTemporal tmp;
  prueba::escribir(tmp / "x", "no es un contenedor");
  prueba::fs::create_directory(tmp / "d");
  prueba::escribir(tmp / "d" / "a.txt", "a");
  for (const Regla& c : casos) {
    SCOPED_TRACE(c.que);
    const auto r = correr(c.args, c.entrada, tmp.ruta());
    EXPECT_EQ(r.estado, 1);
    EXPECT_EQ(r.salida, BANNER + c.mensaje);
    EXPECT_EQ(r.error, "");
  }
}

TEST(PasswordPorEntrada, UnaLineaSinPromptQuitaSoloLosFinalesDeLineaYDejaElRestoSinLeer) {
  CarpetaTemporal tmp;
  prueba::escribir(tmp / "notas.txt", "contenido de prueba\n");
  // What follows the password line must still be there for the next reader (cat).
  Arranque a;
  a.programa = "/bin/sh";
  a.carpeta = tmp.ruta();
  a.entrada = "clave con blancos \t\r\r\nRESTO\n";
  Proceso p({"-c", "\"$0\" \"$@\"; cat", VELMORA_BIN, "-c", "notas.txt", "--borrar"}, a);
  const auto r = p.terminar();
  EXPECT_EQ(r.estado, 0);
  EXPECT_EQ(r.salida, BANNER + "  OK \u00b7 Archivo cifrado: " + (tmp / "notas.txt.k8v").string() + "\n\n" +
                          "RESTO\n");
  EXPECT_EQ(r.error, "");
  EXPECT_FALSE(prueba::fs::exists(tmp / "notas.txt"));

  // The blanks and the tab belong to the password; only the line end was removed.
  const auto sin_blancos = correr({"-d", "notas.txt.k8v"}, "clave con blancos\n", tmp.ruta());
  EXPECT_EQ(sin_blancos.estado, 1);
  EXPECT_EQ(sin_blancos.salida, BANNER + MAL_PASSWORD);
  EXPECT_FALSE(prueba::fs::exists(tmp / "notas.txt"));

  prueba::fs::create_directory(tmp / "sub");
  const auto exacta = correr({"-d", "notas.txt.k8v", "-o", "sub"}, "clave con blancos \t\n", tmp.ruta());
  EXPECT_EQ(exacta.estado, 0);
  EXPECT_EQ(exacta.salida, BANNER + "  OK \u00b7 Archivo recuperado: sub/notas.txt\n\n");
  EXPECT_EQ(prueba::leer(tmp / "sub" / "notas.txt"), "contenido de prueba\n");
}

TEST(ArchivoPorConsola, FallosEsperadosVanALaSalidaConEstadoUno) {
  CarpetaTemporal tmp;
  prueba::fs::create_directory(tmp / "otra");
  struct Caso {
    std::vector<std::string> args;
    std::string entrada;
    std::string texto;
  };
  const std::vector<Caso> casos = {
      // Decryption has no length rule: a 3-character password is tried.
      {{"-d", "nada.k8v"}, "abc\n", "No existe el archivo: nada.k8v"},
      {{"-c", ""}, "12345678\n", "No existe el archivo: "},
      {{"-c", "falta/informe.pdf", "-o", "otra"}, "12345678\n", "No existe el archivo: falta/informe.pdf"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.texto);
    const auto r = correr(c.args, c.entrada, tmp.ruta());
    EXPECT_EQ(r.estado, 1);
    EXPECT_EQ(r.salida, BANNER + "\n  ! " + c.texto + "\n\n");
    EXPECT_EQ(r.error, "");
  }
}

// A --borrar run prints exactly what any single-file run prints, in both directions: the
// result line and an empty line. What it did shows on disk: the source is gone.
TEST(ArchivoPorConsola, BorrarDaLaMismaSalidaYSeLlevaElOrigen) {
  CarpetaTemporal tmp;
  prueba::escribir(tmp / "carta.txt", "querida ana");
  const struct {
    std::vector<std::string> args;
    std::string resultado;
    const char* queda;
    const char* se_fue;
  } casos[] = {
      {{"-c", "carta.txt"}, "  OK \u00b7 Archivo cifrado: " + (tmp / "carta.txt.k8v").string(), "carta.txt", nullptr},
      {{"-d", "carta.txt.k8v", "-o", "sub"}, "  OK \u00b7 Archivo recuperado: sub/carta.txt", "carta.txt.k8v", nullptr},
      {{"-d", "carta.txt.k8v", "--borrar", "-o", "otra"}, "  OK \u00b7 Archivo recuperado: otra/carta.txt",
       "otra/carta.txt", "carta.txt.k8v"},
      {{"-c", "otra/carta.txt", "--borrar"}, "  OK \u00b7 Archivo cifrado: " + (tmp / "otra" / "carta.txt.k8v").string(),
       "otra/carta.txt.k8v", "otra/carta.txt"},
  };
  prueba::fs::create_directory(tmp / "sub");
  prueba::fs::create_directory(tmp / "otra");
  for (const auto& c : casos) {
    SCOPED_TRACE(c.args[1]);
    const auto r = correr(c.args, "clave de la carta\n", tmp.ruta());
    EXPECT_EQ(r.estado, 0);
    EXPECT_EQ(r.salida, BANNER + c.resultado + "\n\n");
    EXPECT_EQ(r.error, "");
    EXPECT_TRUE(prueba::fs::exists(tmp / c.queda));
    if (c.se_fue != nullptr) {
      EXPECT_FALSE(prueba::fs::exists(tmp / c.se_fue));
    }
  }
}

// A file or folder that the system refuses is a failure of the run like any other: one
// Spanish "  ! " line on standard output, nothing on standard error, status 1, and never the
// system's own English text.
TEST(ArchivoPorConsola, FalloDelSistemaEnEspanolEnLaSalida) {
  CarpetaTemporal tmp;
  const prueba::fs::path dir = prueba::fs::canonical(tmp.ruta());
  prueba::escribir(dir / "a.txt", "alfa");
  prueba::fs::create_directory(dir / "docs");
  prueba::escribir(dir / "docs" / "b.txt", "beta");
  const auto inyectado = [&](const char* errno_texto) {
    return prueba::entorno_inyector({{"VELMORA_FALLO_RAIZ", dir.string()},
                                     {"VELMORA_FALLO_TIPO", "renombrar"},
                                     {"VELMORA_FALLO_N", "1"},
                                     {"VELMORA_FALLO_ERRNO", errno_texto}});
  };
  const struct {
    const char* que;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> entorno;
    std::string linea;
  } casos[] = {
      {"copia bajo una carpeta que no existe",
       {"-c", (dir / "docs").string(), "--copia", (dir / "falta" / "nuevo").string()},
       {},
       "  ! No se pudo crear la carpeta '" + (dir / "falta" / "nuevo").string() + "': no existe"},
      {"sin espacio", {"-c", (dir / "a.txt").string()}, inyectado("ENOSPC"),
       "  ! No se pudo crear '" + (dir / "a.txt.k8v").string() + "': no queda espacio en la unidad"},
      // ENOTCONN: a reason with no words of its own is given by its number.
      {"motivo sin palabras", {"-c", (dir / "a.txt").string()}, inyectado("107"),
       "  ! No se pudo crear '" + (dir / "a.txt.k8v").string() + "': error del sistema numero 107"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    const auto r = prueba::correr_con(c.args, "clave de la carta", c.entorno);
    EXPECT_EQ(r.estado, 1);
    EXPECT_EQ(r.salida, BANNER + "\n" + c.linea + "\n\n");
    EXPECT_EQ(r.error, "");
  }
  EXPECT_EQ(prueba::leer(dir / "a.txt"), "alfa");
  EXPECT_FALSE(prueba::fs::exists(dir / "a.txt.k8v"));
}

// The destination is looked at before the password is asked for: at a terminal no prompt
// appears, and the diagnostic is Spanish. A file under that name is no folder either.
TEST(ArchivoPorConsola, CarpetaDeSalidaInexistenteSeDiceAntesDePedirLaContrasena) {
  CarpetaTemporal tmp;
  prueba::escribir(tmp / "informe.pdf", "pdf");
  prueba::escribir(tmp / "un-archivo", "x");
  for (const char* salida : {"no-existe", "un-archivo"}) {
    SCOPED_TRACE(salida);
    prueba::Proceso p({"-c", "informe.pdf", "-o", salida}, en_terminal(tmp.ruta()));
    const auto r = p.terminar();
    EXPECT_EQ(r.estado, 1);
    EXPECT_EQ(r.salida, BANNER);
    EXPECT_EQ(r.error, std::string("velmora: error: no existe la carpeta de destino: ") + salida + "\n");
    EXPECT_EQ(p.pantalla().find("Contrasena"), std::string::npos) << p.pantalla();
  }
  EXPECT_EQ(prueba::fotografiar(tmp.ruta()).size(), 2u);
}

// ---- At a terminal --------------------------------------------------------------------------

// What needs no password is checked before it is asked for: at a terminal no prompt appears,
// and standard output carries the same lines as ever, right after the banner.
TEST(PasswordEnTerminal, LoQueNoNecesitaContrasenaSeDiceAntesDelPrompt) {
  CarpetaTemporal tmp;
  const auto t = [&](const std::string& rel) { return (tmp / rel).string(); };
  prueba::escribir(tmp / "archivo.txt", "a");
  prueba::fs::create_symlink("archivo.txt", tmp / "enlace.txt");
  prueba::fs::create_directories(tmp / "vault");
  prueba::escribir(tmp / "vault" / ".velmora_meta.bin", "no importa lo que diga");
  prueba::fs::create_directories(tmp / "sin-meta");
  prueba::escribir(tmp / "sin-meta" / "a.txt.k8v", "a");
  prueba::fs::create_directories(tmp / "ocupada");
  prueba::escribir(tmp / "ocupada" / "a.txt", "a");
  // Another run holds this folder: the lock is taken here, as that run would.
  const int ocupada = ::open((tmp / "ocupada").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(ocupada, 0);
  ASSERT_EQ(::flock(ocupada, LOCK_EX | LOCK_NB), 0);
  const std::string OCUPADA =
      "Otra operacion de Velmora esta trabajando en '" + t("ocupada") + "'. Espera a que termine y vuelve a intentarlo.";
  const std::string SIN_META =
      "No se encontraron metadatos Velmora en esta ubicacion. Verifica que la carpeta o la USB haya sido cifrada con "
      "Velmora.";
  const struct {
    const char* que;
    std::vector<std::string> args;
    std::string texto;
  } casos[] = {
      {"cifrar: no existe", {"-c", t("no-esta.txt")}, "No existe el archivo: " + t("no-esta.txt")},
      {"descifrar: no existe", {"-d", t("no-esta.txt.k8v")}, "No existe el archivo: " + t("no-esta.txt.k8v")},
      {"--carpeta con un archivo", {"-c", t("archivo.txt"), "--carpeta"}, "No existe la carpeta: " + t("archivo.txt")},
      {"--borrar de un enlace", {"-c", t("enlace.txt"), "--borrar"},
       "Es un enlace simbolico: borrarlo solo quitaria el enlace y los datos quedarian en su destino. No se hizo nada."},
      {"ya es un vault", {"-c", t("vault")}, "Esta ubicacion ya tiene un vault Velmora activo. Desciframela primero antes de volver a cifrarla."},
      {"descifrar sin metadatos", {"-d", t("sin-meta")}, SIN_META},
      {"carpeta ocupada al cifrar", {"-c", t("ocupada")}, OCUPADA},
      {"carpeta ocupada al comprobar", {"--comprobar", t("ocupada"), "--carpeta"}, OCUPADA},
      {"comprobar: no existe", {"--comprobar", t("no-esta.k8v")}, "No existe el archivo: " + t("no-esta.k8v")},
      {"extraer sin metadatos", {"-d", t("sin-meta"), "--extraer", "a.txt.k8v", "-o", t("")}, SIN_META},
      {"extraer dentro del vault", {"-d", t("vault"), "--extraer", "a", "-o", t("vault")},
       "La carpeta de destino esta dentro de la carpeta cifrada; elige una carpeta fuera de ella."},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    Proceso p(c.args, en_terminal(tmp.ruta()));
    const auto r = p.terminar();
    EXPECT_EQ(r.estado, 1);
    EXPECT_EQ(r.salida, BANNER + "\n  ! " + c.texto + "\n\n");
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(p.pantalla(), "");
  }
  ::close(ocupada);
  EXPECT_EQ(prueba::leer(tmp / "archivo.txt"), "a");
  EXPECT_EQ(prueba::leer(tmp / "ocupada" / "a.txt"), "a");
}

TEST(PasswordEnTerminal, CifradoPideDosVecesSinEcoYDescifradoUnaSola) {
  CarpetaTemporal tmp;
  prueba::escribir(tmp / "informe.txt", "datos del informe");
  {
    Proceso p({"-c", "informe.txt"}, en_terminal(tmp.ruta()));
    p.esperar_terminal(PROMPT);
    p.teclear("secreto-1\n");
    p.esperar_terminal(PROMPT_2);
    p.teclear("secreto-1\n");
    const auto r = p.terminar();
    EXPECT_EQ(r.estado, 0);
    EXPECT_EQ(r.salida, BANNER + "  OK \u00b7 Archivo cifrado: " + (tmp / "informe.txt.k8v").string() + "\n\n");
    EXPECT_EQ(r.error, "");
    // Prompts on the terminal, the typed text never shown, each line ended after its Enter.
    EXPECT_EQ(p.pantalla(), PROMPT + "\r\n" + PROMPT_2 + "\r\n");
    EXPECT_TRUE(p.modos_terminal() & ECHO);
  }
  {
    Proceso p({"-d", "informe.txt.k8v"}, en_terminal(tmp.ruta()));
    p.esperar_terminal(PROMPT);
    p.teclear("secreto-2\n");
    const auto r = p.terminar();
    EXPECT_EQ(r.estado, 1);
    EXPECT_EQ(r.salida, BANNER + MAL_PASSWORD);
    EXPECT_EQ(p.pantalla(), PROMPT + "\r\n");
  }
  prueba::fs::create_directory(tmp / "claro");
  const auto r = correr({"-d", "informe.txt.k8v", "-o", "claro"}, "secreto-1\n", tmp.ruta());
  EXPECT_EQ(r.estado, 0);
  EXPECT_EQ(prueba::leer(tmp / "claro" / "informe.txt"), "datos del informe");
}

// A password easy to guess, typed at a terminal, gets one line that says so, and the file is
// encrypted all the same; a strong one gets none, and a piped one never does.
TEST(PasswordEnTerminal, UnaContrasenaFacilDeAdivinarSeAvisaYSeUsa) {
  if (!velmora::io::entropia_estimada("x")) GTEST_SKIP() << "this build has no estimator";
  const std::string AVISO =
      "  ! Esta contrasena es facil de adivinar (muy debil: se adivinaria en menos de un minuto). Una frase de "
      "varias palabras es mas segura.\n";
  const struct {
    const char* clave;
    bool avisa;
  } casos[] = {{"12345678", true}, {"password", true}, {"caballo grapa bateria correcta", false}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.clave);
    CarpetaTemporal tmp;
    prueba::escribir(tmp / "nota.txt", "x");
    Proceso p({"-c", "nota.txt"}, en_terminal(tmp.ruta()));
    p.esperar_terminal(PROMPT);
    p.teclear(std::string(c.clave) + "\n");
    p.esperar_terminal(PROMPT_2);
    p.teclear(std::string(c.clave) + "\n");
    const auto r = p.terminar();
    EXPECT_EQ(r.estado, 0);
    EXPECT_EQ(r.salida, BANNER + (c.avisa ? AVISO : "") + "  OK \u00b7 Archivo cifrado: " +
                            (tmp / "nota.txt.k8v").string() + "\n\n");
    EXPECT_TRUE(prueba::fs::exists(tmp / "nota.txt.k8v"));
  }
  CarpetaTemporal tmp;
  prueba::escribir(tmp / "nota.txt", "x");
  const auto r = correr({"-c", "nota.txt"}, "12345678\n", tmp.ruta());
  EXPECT_EQ(r.estado, 0);
  EXPECT_EQ(r.salida, BANNER + "  OK \u00b7 Archivo cifrado: " + (tmp / "nota.txt.k8v").string() + "\n\n");
}

// On a terminal a single file shows one progress line, its percent and, once it has gone for
// a few seconds, its speed and the time left, erased before the result line; through a pipe
// the transcript has no such line at all. The file reads from a slow stick.
TEST(PasswordEnTerminal, ArchivoGrandeMuestraSuAvanceYLoBorraAntesDelResultado) {
  CarpetaTemporal tmp;
  const prueba::fs::path carpeta = prueba::fs::canonical(tmp.ruta());
  const std::string datos = prueba::datos_variados(9'000'000, 3);
  prueba::escribir(carpeta / "grande.bin", datos);
  const auto lento = prueba::entorno_pendrive_lento(carpeta, carpeta / "cuenta");
  Arranque tubo;
  tubo.entrada = "secreto-largo\n";
  tubo.carpeta = tmp.ruta();
  tubo.entorno = lento;
  const auto c = Proceso({"-c", "grande.bin"}, tubo).terminar();
  ASSERT_EQ(c.estado, 0) << c.salida;
  EXPECT_EQ(c.salida, BANNER + "  OK \u00b7 Archivo cifrado: " + (tmp / "grande.bin.k8v").string() + "\n\n");

  Arranque a = en_terminal(tmp.ruta());
  a.salida_en_terminal = true;
  a.entorno = lento;
  Proceso p({"-d", "grande.bin.k8v"}, a);
  p.esperar_terminal(PROMPT);
  p.teclear("secreto-largo\n");
  const auto r = p.terminar();
  EXPECT_EQ(r.estado, 0);
  const std::string& pantalla = p.pantalla();
  const std::string borrado = "\r" + std::string(77, ' ') + "\r";
  const std::size_t linea = pantalla.find("\r  Descifrando  100 %");
  const std::size_t ritmo = pantalla.find(" MB/s \u00b7 quedan ");
  const std::size_t fin = pantalla.find(borrado + "  OK \u00b7 Archivo recuperado: ");
  ASSERT_NE(linea, std::string::npos) << pantalla;
  ASSERT_NE(ritmo, std::string::npos) << pantalla;
  ASSERT_NE(fin, std::string::npos) << pantalla;
  EXPECT_LT(ritmo, linea);
  EXPECT_LT(linea, fin);
  // At its end the line says no more than that.
  EXPECT_EQ(pantalla.substr(linea, pantalla.find('\r', linea + 1) - linea).find_last_not_of(' '),
            std::string("\r  Descifrando  100 %").size() - 1);
  EXPECT_EQ(prueba::leer(tmp / "grande (1).bin"), datos);
}

// Ctrl-C while a single file is being encrypted: the run stops, says that the original is as
// it was, and leaves nothing beside it. The file is sparse, so that it is large without
// filling the disk, and the stop comes once its progress line shows.
TEST(PasswordEnTerminal, CtrlCDuranteUnArchivoDiceQueElOriginalQuedaComoEstaba) {
  CarpetaTemporal tmp;
  const prueba::fs::path grande = tmp / "grande.bin";
  prueba::escribir(grande, "x");
  prueba::fs::resize_file(grande, std::uintmax_t{2} << 30);
  Arranque a = en_terminal(tmp.ruta());
  a.salida_en_terminal = true;
  Proceso p({"-c", "grande.bin"}, a);
  p.esperar_terminal(PROMPT);
  p.teclear("secreto-largo\n");
  p.esperar_terminal(PROMPT_2);
  p.teclear("secreto-largo\n");
  p.esperar_terminal("Cifrando  ");
  p.teclear("\x03");
  const auto r = p.terminar();
  EXPECT_EQ(r.estado, 130);
  EXPECT_NE(p.pantalla().find("\r\n  Operacion cancelada por el usuario.\r\n  El original queda como estaba.\r\n\r\n"),
            std::string::npos)
      << p.pantalla();
  EXPECT_EQ(prueba::fs::file_size(grande), std::uintmax_t{2} << 30);
  std::vector<std::string> quedan;
  for (const auto& e : prueba::fs::directory_iterator(tmp.ruta())) quedan.push_back(e.path().filename().string());
  EXPECT_EQ(quedan, std::vector<std::string>{"grande.bin"});
}

TEST(PasswordEnTerminal, ReglasEnSuOrden) {
  struct Caso {
    const char* que;
    const char* opcion;
    std::vector<std::string> lineas;  // one per prompt shown
    std::string mensaje;
  };
  const std::vector<Caso> casos = {
      // Both entries are compared before the length rule applies.
      {"cortas y distintas: no coinciden", "-c", {"abcde\n", "abcdf\n"}, NO_COINCIDEN},
      {"corta y larga: no coinciden", "-c", {"abc\n", "abcdefghij\n"}, NO_COINCIDEN},
      {"corta dos veces", "-c", {"abcde\n", "abcde\n"}, CORTA},
      {"siete caracteres, nueve bytes", "-c", {"\xc3\xb1" "and\xc3\xba" "12\n", "\xc3\xb1" "and\xc3\xba" "12\n"}, CORTA},
      {"distintas", "-c", {"secreto-1\n", "secreto-2\n"}, NO_COINCIDEN},
      {"vacia al cifrar: sin segunda lectura", "-c", {"\n"}, VACIA},
      {"no es UTF-8", "-c", {"contrase\xf1" "a1\n", "contrase\xf1" "a1\n"}, NO_UTF8},
      {"vacia al descifrar", "-d", {"\n"}, VACIA},
  };
  CarpetaTemporal tmp;
  prueba::escribir(tmp / "no-importa.txt", "x");
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.que);
    Proceso p({c.opcion, "no-importa.txt"}, en_terminal(tmp.ruta()));
    std::string esperada;
    for (std::size_t i = 0; i < c.lineas.size(); ++i) {
      const std::string& prompt = i == 0 ? PROMPT : PROMPT_2;
      p.esperar_terminal(prompt);
      p.teclear(c.lineas[i]);
      esperada += prompt + "\r\n";
    }
    const auto r = p.terminar();
    EXPECT_EQ(r.estado, 1);
    EXPECT_EQ(r.salida, BANNER + c.mensaje);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(p.pantalla(), esperada);
  }
}

TEST(PasswordEnTerminal, CtrlCCancelaConCientoTreintaYDevuelveElEco) {
  struct Caso {
    const char* que;
    const char* opcion;
    std::vector<std::string> antes;  // lines typed before the Ctrl-C, one per prompt
  };
  const std::vector<Caso> casos = {
      {"primer prompt al descifrar", "-d", {}},
      {"primer prompt al cifrar, a media linea", "-c", {}},
      {"segundo prompt", "-c", {"secreto-1\n"}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.que);
    CarpetaTemporal tmp;
    prueba::escribir(tmp / "a.txt", "a");
    Proceso p({c.opcion, "a.txt"}, en_terminal(tmp.ruta()));
    p.esperar_terminal(PROMPT);
    for (const std::string& l : c.antes) {
      p.teclear(l);
      p.esperar_terminal(PROMPT_2);
    }
    p.teclear("sec");
    p.teclear("\x03");
    const auto r = p.terminar();
    EXPECT_EQ(r.estado, 130);
    EXPECT_EQ(r.salida, BANNER + CANCELADA);
    EXPECT_EQ(r.error, "");
    EXPECT_TRUE(p.modos_terminal() & ECHO);
    // Nothing ran: the folder holds only the source.
    EXPECT_EQ(std::distance(prueba::fs::directory_iterator(tmp.ruta()), prueba::fs::directory_iterator()), 1);
  }
}

// Every signal that asks a program to end (kill, the terminal closing, Ctrl-\) stops the
// prompt as Ctrl-C does: the echo comes back and the status is 128 + the signal.
TEST(PasswordEnTerminal, CadaSenalDeParadaCancelaConSuEstadoYDevuelveElEco) {
  for (const int senal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(senal));
    CarpetaTemporal tmp;
    prueba::escribir(tmp / "a.txt", "a");
    Proceso p({"-c", "a.txt"}, en_terminal(tmp.ruta()));
    p.esperar_terminal(PROMPT);
    p.teclear("sec");
    p.senal(senal);
    const auto r = p.terminar();
    EXPECT_EQ(r.estado, 128 + senal);
    EXPECT_EQ(r.salida, BANNER + CANCELADA);
    EXPECT_EQ(r.error, "");
    EXPECT_TRUE(p.modos_terminal() & ECHO);
    EXPECT_EQ(std::distance(prueba::fs::directory_iterator(tmp.ruta()), prueba::fs::directory_iterator()), 1);
  }
}

TEST(PasswordEnTerminal, FinDeEntradaEnElPromptEsUnFalloInesperado) {
  CarpetaTemporal tmp;
  prueba::escribir(tmp / "a.txt", "a");
  Proceso p({"-c", "a.txt"}, en_terminal(tmp.ruta()));
  p.esperar_terminal(PROMPT);
  p.teclear("\x04");
  const auto r = p.terminar();
  EXPECT_EQ(r.estado, 1);
  EXPECT_EQ(r.salida, BANNER);
  es_diagnostico(r.error, "contrasena");
  EXPECT_TRUE(p.modos_terminal() & ECHO);
}

}  // namespace
