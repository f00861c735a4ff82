#include "app/views/cli.hpp"

#include <getopt.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/config.hpp"
#include "app/cancelacion.hpp"
#include "app/controllers/cambio_ctrl.hpp"
#include "app/controllers/consulta_ctrl.hpp"
#include "app/controllers/file_ctrl.hpp"
#include "app/controllers/folder_ctrl.hpp"
#include "app/errores.hpp"
#include "app/plataforma/archivo_io.hpp"
#include "app/plataforma/memoria_segura.hpp"
#include "app/models/fuerza.hpp"
#include "app/utf8.hpp"
#include "app/plataforma/consola.hpp"
#include "app/views/resultados.hpp"

namespace velmora::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view PROGRAMA = "velmora";
constexpr std::size_t ANCHO_PROGRESO = 78;  // the carriage return included: 77 visible columns
constexpr std::size_t CORTE_NOMBRE = 55;
constexpr std::size_t MAX_DETALLE = 10;

constexpr std::string_view TXT_CANCELADA = "\n  Operacion cancelada por el usuario.\n";
constexpr std::string_view TXT_SIN_ENTRADA = "  ! No se recibio ninguna contrasena por la entrada estandar.\n";
constexpr std::string_view TXT_VACIA = "  ! La contrasena no puede estar vacia.\n";
constexpr std::string_view TXT_NO_COINCIDEN = "  ! Las contrasenas no coinciden.\n";
constexpr std::string_view TXT_NO_UTF8 =
    "  ! La contrasena no es texto UTF-8 valido: con ella el archivo no se podria volver a abrir "
    "escribiendola. Enviala codificada en UTF-8.\n";
constexpr std::string_view TXT_CORTA = "  ! Usa al menos 8 caracteres. Mientras mas larga, mejor.\n";
constexpr std::string_view TXT_SIN_NUEVA =
    "  ! No se recibio la nueva contrasena por la entrada estandar: va en la segunda linea, despues de la "
    "actual.\n";

constexpr std::string_view USO =
    "uso: velmora [-h] (-d RUTA | -c RUTA | --comprobar RUTA | --nueva-contrasena RUTA)\n"
    "             [--carpeta] [-o DIR] [--borrar] [--copia DESTINO] [--anadir]\n"
    "             [--extraer RUTA [RUTA ...]] [--gui]\n";

// Shown after the refusal of a folder vault's container given alone.
constexpr std::string_view TXT_PISTA_EXTRAER =
    "  Es un archivo de una carpeta cifrada: sacalo con velmora -d CARPETA --carpeta --extraer RUTA\n";

// Ends the command with this exit status. Thrown rather than calling exit() so that the
// stack unwinds: the password is wiped and the terminal and the interrupt handler are
// restored on these paths too.
struct Terminar {
  int estado;
};

// ---- Output --------------------------------------------------------------------------------

// Once a stop was requested, the terminal may be gone (a closed window sends SIGHUP): the
// lines that tell what was done are still attempted, and a failure to show them must not
// turn the stop into an unexpected failure.
void _salida(std::string_view texto) {
  try {
    consola::escribir(consola::Flujo::salida, texto);
  } catch (const std::system_error&) {
    if (!consola::interrumpido()) throw;
  }
}

// 128 + the signal, as a shell reports a program that a signal ended: 130 for Ctrl-C.
int _estado_de_parada() {
  const int senal = consola::senal_de_parada();
  return 128 + (senal != 0 ? senal : 2);
}

// Progress is a courtesy: a reader that went away (a closed pipe) or a full terminal must
// never end the operation that it reports on.
void _salida_de_avance(std::string_view texto) noexcept {
  try {
    _salida(texto);
  } catch (const std::system_error&) {
  }
}

// ---- Options -------------------------------------------------------------------------------

struct Opciones {
  std::optional<std::string> descifrar;
  std::optional<std::string> cifrar;
  bool carpeta = false;
  std::optional<std::string> salida;
  bool borrar = false;
  bool anadir = false;  // -c CARPETA: only the files of the vault that are not encrypted yet
  std::optional<std::string> copia;  // a folder run that writes its result there instead of in place
  std::optional<std::string> comprobar;
  std::optional<std::string> nueva_contrasena;  // the container or vault that gets a new password
  std::vector<std::string> extraer;  // --extraer's value, then the free arguments that follow it
  bool gui = false;  // main acts on an exact --gui; an abbreviation is accepted and ignored
};

enum : int { OPC_CARPETA = 256, OPC_BORRAR, OPC_GUI, OPC_VERSION, OPC_COMPROBAR, OPC_EXTRAER, OPC_COPIA, OPC_ANADIR, OPC_NUEVA };

constexpr option LARGAS[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, OPC_VERSION},
    {"descifrar", required_argument, nullptr, 'd'},
    {"cifrar", required_argument, nullptr, 'c'},
    {"carpeta", no_argument, nullptr, OPC_CARPETA},
    {"salida", required_argument, nullptr, 'o'},
    {"borrar", no_argument, nullptr, OPC_BORRAR},
    {"anadir", no_argument, nullptr, OPC_ANADIR},
    {"comprobar", required_argument, nullptr, OPC_COMPROBAR},
    {"copia", required_argument, nullptr, OPC_COPIA},
    {"extraer", required_argument, nullptr, OPC_EXTRAER},
    {"gui", no_argument, nullptr, OPC_GUI},
    {"nueva-contrasena", required_argument, nullptr, OPC_NUEVA},
    {nullptr, 0, nullptr, 0},
};

std::string _ayuda() {
  std::string t(USO);
  t += "\n";
  t += config::APP_NOMBRE;
  t += " \u2014 descifra y cifra archivos del formato Velmora (.k8v) sin conexion.\n";
  t +=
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
      "  --gui                 abrir la ventana grafica en lugar de la consola\n";
#ifdef _WIN32
  t +=
      "\n"
      "Ejemplos:\n"
      "  velmora -d informe.pdf.k8v\n"
      "  velmora -c informe.pdf --borrar\n"
      "  velmora -d E:\\ --carpeta\n"
      "  velmora -c E:\\ --carpeta --anadir\n"
      "  velmora --comprobar E:\\ --carpeta\n"
      "  velmora --nueva-contrasena E:\\ --carpeta\n"
      "  velmora -d E:\\ --carpeta --extraer docs\\informe.pdf.k8v -o C:\\Users\\Public\\Documents\n";
#else
  t +=
      "\n"
      "Ejemplos:\n"
      "  velmora -d informe.pdf.k8v\n"
      "  velmora -c informe.pdf --borrar\n"
      "  velmora -d /media/usb --carpeta\n"
      "  velmora -c /media/usb --carpeta --anadir\n"
      "  velmora --comprobar /media/usb --carpeta\n"
      "  velmora --nueva-contrasena /media/usb --carpeta\n"
      "  velmora -d /media/usb --carpeta --extraer docs/informe.pdf.k8v -o ~/Escritorio\n";
#endif
  return t;
}

// How an option is named in a usage error: both forms when it has two.
std::string _nombre_opcion(int valor) {
  for (const option& o : LARGAS) {
    if (o.name != nullptr && o.val == valor) {
      std::string n = "--" + std::string(o.name);
      return valor < 256 ? "-" + std::string(1, static_cast<char>(valor)) + "/" + n : n;
    }
  }
  return "-" + std::string(1, static_cast<char>(valor));
}

[[noreturn]] void _error_de_uso(const std::string& problema) {
  std::string t(USO);
  t += PROGRAMA;
  t += ": error: ";
  t += problema;
  t += "\n";
  try {
    consola::escribir(consola::Flujo::error, t);
  } catch (const std::system_error&) {
    // Nowhere left to say it; the status still tells.
  }
  throw Terminar{2};
}

// A long option that matched nothing or more than one name: which, and why.
[[noreturn]] void _error_opcion_larga(std::string_view argumento) {
  const std::string_view nombre = argumento.substr(2, argumento.find('=') - 2);
  std::vector<std::string> candidatas;
  for (const option& o : LARGAS) {
    if (o.name != nullptr && std::string_view(o.name).starts_with(nombre)) {
      candidatas.push_back("--" + std::string(o.name));
    }
  }
  if (candidatas.size() > 1) {
    std::string lista;
    for (std::size_t i = 0; i < candidatas.size(); ++i) {
      lista += i == 0 ? "" : i + 1 == candidatas.size() ? " o " : ", ";
      lista += candidatas[i];
    }
    _error_de_uso("la opcion --" + std::string(nombre) + " es ambigua (puede ser " + lista + ")");
  }
  _error_de_uso("opcion desconocida: " + std::string(argumento.substr(0, argumento.find('='))));
}

// A path given to an option that holds a double quote, which no Windows name may hold: the
// quoting rules of Windows read \" as a quote that belongs to the argument, so
// "E:\Mi carpeta\" reaches the program as E:\Mi carpeta" (and swallows the arguments after it).
// Said in one line, with the form that works, before anything else happens.
void _comillas_de_windows([[maybe_unused]] const Opciones& op) {
#ifdef _WIN32
  std::vector<const std::string*> rutas;
  for (const auto* o : {&op.descifrar, &op.cifrar, &op.salida, &op.copia, &op.comprobar, &op.nueva_contrasena}) {
    if (*o) rutas.push_back(&**o);
  }
  for (const std::string& e : op.extraer) rutas.push_back(&e);
  for (const std::string* r : rutas) {
    const std::size_t comilla = r->find('"');
    if (comilla == std::string::npos) continue;
    const std::string querida = r->substr(0, comilla) + "\\";
    _error_de_uso("la ruta " + utf8::a_la_vista(*r) +
                  " lleva una comilla: en Windows una \\ justo antes de las comillas de cierre las vuelve parte "
                  "de la ruta; escribela con la \\ final doble: \"" +
                  utf8::a_la_vista(querida) + "\\\"");
  }
#endif
}

Opciones _parsear(const std::vector<std::string>& args) {
  // getopt_long reorders the pointers, never the strings.
  std::string programa(PROGRAMA);
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(programa.data());
  std::vector<std::string> copia(args);
  for (std::string& a : copia) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(argv.size() - 1);

  Opciones op;
  // 0 makes glibc start over completely, so the command can run more than once per process.
  optind = 0;
  opterr = 0;
  for (;;) {
    const int r = ::getopt_long(argc, argv.data(), ":hd:c:o:", LARGAS, nullptr);
    if (r == -1) break;
    switch (r) {
      case 'h':
        _salida(_ayuda());
        throw Terminar{0};
      case OPC_VERSION:
        _salida(std::string(PROGRAMA) + " " + std::string(config::APP_VERSION) + "\n");
        throw Terminar{0};
      case 'd':
      case 'c':
      case 'o':
      case OPC_COMPROBAR:
      case OPC_COPIA:
      case OPC_NUEVA:
      case OPC_EXTRAER: {
        // A value given as the next argument may not look like an option: '-c --borrar'
        // means the path was forgotten, not a file called '--borrar'. Joined values
        // ('--cifrar=-x', '-c-x') are taken as they are.
        const bool aparte = optarg == argv[static_cast<std::size_t>(optind) - 1];
        if (aparte && optarg[0] == '-' && optarg[1] != '\0') {
          _error_de_uso("la opcion " + _nombre_opcion(r) + " necesita un valor");
        }
        if (r == OPC_EXTRAER) {
          op.extraer.emplace_back(optarg);
        } else {
          (r == 'd'           ? op.descifrar
           : r == 'c'         ? op.cifrar
           : r == 'o'         ? op.salida
           : r == OPC_COPIA   ? op.copia
           : r == OPC_NUEVA   ? op.nueva_contrasena
                              : op.comprobar) = std::string(optarg);
        }
        break;
      }
      case OPC_CARPETA:
        op.carpeta = true;
        break;
      case OPC_BORRAR:
        op.borrar = true;
        break;
      case OPC_ANADIR:
        op.anadir = true;
        break;
      case OPC_GUI:
        op.gui = true;
        break;
      case ':':
        _error_de_uso("la opcion " + _nombre_opcion(optopt) + " necesita un valor");
      default: {  // '?'
        const std::string_view arg = argv[static_cast<std::size_t>(optind) - 1];
        if (optopt == 0) _error_opcion_larga(arg);
        for (const option& o : LARGAS) {
          // One of ours refused: a flag given a value ('--borrar=si').
          if (o.name != nullptr && o.val == optopt) {
            _error_de_uso("la opcion " + _nombre_opcion(optopt) + " no admite valor");
          }
        }
        _error_de_uso("opcion desconocida: -" + std::string(1, static_cast<char>(optopt)));
      }
    }
  }
  // More containers to take out may follow --extraer's own value as plain arguments.
  if (!op.extraer.empty()) {
    for (int i = optind; i < argc; ++i) op.extraer.emplace_back(argv[static_cast<std::size_t>(i)]);
    optind = argc;
  }
  _comillas_de_windows(op);
  if (optind < argc) {
    std::string sobran;
    for (int i = optind; i < argc; ++i) {
      if (i > optind) sobran += " ";
      sobran += argv[static_cast<std::size_t>(i)];
    }
    _error_de_uso("argumentos no reconocidos: " + sobran);
  }
  if (op.nueva_contrasena) {
    if (op.descifrar || op.cifrar || op.comprobar) {
      _error_de_uso("la opcion --nueva-contrasena no se puede usar con -d/--descifrar, -c/--cifrar ni --comprobar");
    }
    if (op.salida || op.borrar || op.copia || op.anadir || !op.extraer.empty()) {
      _error_de_uso(
          "la opcion --nueva-contrasena cambia los archivos en su sitio: no admite -o/--salida, --borrar, "
          "--copia, --anadir ni --extraer");
    }
    return op;
  }
  if (op.descifrar && op.cifrar) {
    _error_de_uso("las opciones -d/--descifrar y -c/--cifrar no se pueden usar juntas");
  }
  if (op.comprobar && (op.descifrar || op.cifrar)) {
    _error_de_uso("la opcion --comprobar no se puede usar con -d/--descifrar ni con -c/--cifrar");
  }
  if (!op.descifrar && !op.cifrar && !op.comprobar) {
    _error_de_uso("falta la ruta: usa -d/--descifrar, -c/--cifrar, --comprobar o --nueva-contrasena");
  }
  if (op.comprobar && (op.salida || op.borrar)) {
    _error_de_uso("la opcion --comprobar no escribe nada: no admite -o/--salida ni --borrar");
  }
  if (!op.extraer.empty() && !op.descifrar) {
    _error_de_uso("la opcion --extraer solo sirve con -d/--descifrar");
  }
  if (op.anadir && !op.cifrar) {
    _error_de_uso("la opcion --anadir solo sirve con -c/--cifrar y una carpeta");
  }
  if (!op.extraer.empty() && op.borrar) {
    _error_de_uso("la opcion --extraer deja la carpeta cifrada como estaba: no admite --borrar");
  }
  if (op.copia && (op.comprobar || !op.extraer.empty())) {
    _error_de_uso(op.comprobar ? "la opcion --copia no se puede usar con --comprobar"
                               : "la opcion --copia no se puede usar con --extraer, que deja sus archivos en -o");
  }
  // An empty destination would be no copy at all: the run would replace the originals.
  if (op.copia && op.copia->empty()) _error_de_uso("la opcion --copia necesita una carpeta");
  return op;
}

bool _parar() { return consola::interrumpido(); }

// A failure's text as a sentence: its first letter in capitals.
std::string _frase(std::string t) {
  if (!t.empty() && t[0] >= 'a' && t[0] <= 'z') t[0] = static_cast<char>(t[0] - 'a' + 'A');
  return t;
}

// One line from a pipe or file, byte by byte: whatever follows the line stays unread for
// whoever reads standard input next.
Secreto _leer_de_entrada(std::string_view sin_entrada = TXT_SIN_ENTRADA) {
  Secreto linea;
  const int n = consola::leer_linea_de_entrada(linea);
  // EBADF before anything was read: the process has no standard input at all.
  if (n < 0 && !(errno == EBADF && linea.vacio())) {
    throw std::system_error(errno, std::generic_category(), "no se pudo leer la contrasena de la entrada estandar");
  }
  if (n <= 0 && linea.vacio()) {
    _salida(sin_entrada);
    throw Terminar{1};
  }
  // Only line ends go; blanks and tabs are part of the password.
  while (!linea.vacio() && (linea.ver().back() == '\r' || linea.ver().back() == '\n')) {
    linea.quitar_ultimo();
  }
  return linea;
}

bool _entrada_es_terminal() { return consola::entrada_es_terminal(); }

// ---- The command ---------------------------------------------------------------------------

Secreto _leer_password(std::string_view mensaje, std::string_view sin_entrada = TXT_SIN_ENTRADA) {
  return _entrada_es_terminal() ? consola::leer_de_terminal(mensaje) : _leer_de_entrada(sin_entrada);
}

// The prompts of a password being chosen: for encryption, and for a new password.
struct Preguntas {
  std::string_view primera = "  Contrasena: ";
  std::string_view repetida = "  Repite la contrasena: ";
  std::string_view sin_entrada = TXT_SIN_ENTRADA;
};

Secreto _pedir_password(bool confirmar, const Preguntas& preguntas = {}) {
  Secreto pwd = _leer_password(preguntas.primera, preguntas.sin_entrada);
  if (pwd.vacio()) {
    _salida(TXT_VACIA);
    throw Terminar{1};
  }
  if (!confirmar) return pwd;
  // At a terminal both entries are compared first: a typing error is told as such, whatever
  // the length of what was typed.
  if (_entrada_es_terminal()) {
    const Secreto otra = _leer_password(preguntas.repetida);
    if (otra.ver() != pwd.ver()) {
      _salida(TXT_NO_COINCIDEN);
      throw Terminar{1};
    }
  }
  // The key is made from the password's UTF-8 bytes, and that is what the prompt, the window
  // and the companion application all produce from the same typed text. Other bytes (a pipe
  // fed in Latin-1) would seal files that no typed password opens again. Decryption still
  // tries whatever it is given, for files sealed that way before.
  if (!utf8::es_valido(pwd.ver())) {
    _salida(TXT_NO_UTF8);
    throw Terminar{1};
  }
  if (utf8::contar_caracteres(pwd.ver()) < config::MIN_CARACTERES) {
    _salida(TXT_CORTA);
    throw Terminar{1};
  }
  // Someone typing it is told when it is easy to guess, and goes on: nothing is refused beyond
  // the length rule. A script's piped password gets no line, and its transcript stays as it was.
  if (_entrada_es_terminal()) {
    if (const std::optional<fuerza::Estimacion> e = fuerza::estimar(pwd.ver())) _salida(fuerza::aviso_consola(*e));
  }
  return pwd;
}

std::string _banner() {
  std::string t = "\n  ";
  t += config::APP_NOMBRE;
  t += " v";
  t += config::APP_VERSION;
  t += " \u2014 ";
  t += config::APP_AUTOR;
  t += "\n  AES-256-GCM \u00b7 PBKDF2-SHA-512 \u00b7 100% fuera de linea\n\n";
  return t;
}

// The columns that a progress text may fill after its carriage return: ANCHO_PROGRESO less
// that return, or one less than the terminal's width where the terminal is narrower, so that
// no rewrite ever wraps and pours lines into the scrollback.
std::size_t _columnas_de_avance() {
  const int ancho = consola::ancho_de_salida();
  if (ancho <= 1) return ANCHO_PROGRESO - 1;
  return std::min(ANCHO_PROGRESO - 1, static_cast<std::size_t>(ancho - 1));
}

// `texto` in at most `n` characters: when it is longer, its middle gives way to "...", so the
// start of a path and its file name both stay in sight.
std::string _acortar_en_medio(std::string_view texto, std::size_t n) {
  const std::size_t largo = utf8::contar_caracteres(texto);
  if (largo <= n) return std::string(texto);
  if (n <= 3) return std::string(utf8::primeros_caracteres(texto, n));
  const std::size_t cabeza = (n - 3 + 1) / 2;
  const std::size_t cola = n - 3 - cabeza;
  std::string t(utf8::primeros_caracteres(texto, cabeza));
  t += "...";
  t += texto.substr(utf8::primeros_caracteres(texto, largo - cola).size());
  return t;
}

// A progress text ("\r" and what follows it) padded with blanks to `columnas`, so that a
// shorter text leaves nothing of a longer one behind. A longer one is written whole where the
// full width is there, and cut on a narrower terminal.
std::string _rellenar(std::string t, std::size_t columnas) {
  const std::size_t largo = utf8::contar_caracteres(t);
  if (largo > columnas + 1 && columnas + 1 < ANCHO_PROGRESO) {
    t = std::string(utf8::primeros_caracteres(t, columnas + 1));
  }
  if (largo < columnas + 1) t.append(columnas + 1 - largo, ' ');
  return t;
}

void _progreso(long long hechos, long long total, const std::string& nombre) {
  const std::size_t columnas = _columnas_de_avance();
  std::string t = "\r  ";
  if (hechos < 0) {
    t += nombre;
  } else {
    t += "[" + std::to_string(hechos + 1) + "/" + std::to_string(total) + "] ";
    const std::string visto = utf8::a_la_vista(nombre);
    const std::size_t usadas = utf8::contar_caracteres(t) - 1;
    if (columnas + 1 >= ANCHO_PROGRESO) {
      t += utf8::primeros_caracteres(visto, CORTE_NOMBRE);
    } else {
      // Too narrow for the usual cut: the name gives way in its middle, so both the start of
      // its path and its file name stay in sight.
      t += _acortar_en_medio(visto, std::min(CORTE_NOMBRE, columnas > usadas ? columnas - usadas : 0));
    }
  }
  _salida_de_avance(_rellenar(std::move(t), columnas));
}

// `base` (a progress text, its carriage return first) followed by `cola` when both fit in
// `columnas` visible columns; `base` alone when they do not.
std::string _con_cola(std::string base, std::string_view cola, std::size_t columnas) {
  if (utf8::contar_caracteres(base) - 1 + utf8::contar_caracteres(cola) <= columnas) base += cola;
  return base;
}

constexpr std::chrono::milliseconds INTERVALO_AVANCE{100};

// The progress line of one large file, on a terminal only: its percent, and once it has gone
// for a few seconds its speed and the time left, at most about ten times a second, erased
// before anything else is written. Scripts reading a pipe or a file see exactly the lines
// they always saw.
class LineaDeAvance {
 public:
  LineaDeAvance(std::string_view accion, bool activa) : accion_(accion), activa_(activa) {}
  ~LineaDeAvance() { borrar(); }
  LineaDeAvance(const LineaDeAvance&) = delete;
  LineaDeAvance& operator=(const LineaDeAvance&) = delete;

  void operator()(std::uint64_t hechos, std::uint64_t total) {
    if (!activa_) return;
    const auto ahora = std::chrono::steady_clock::now();
    const auto h = static_cast<long long>(hechos);
    if (!inicio_) inicio_ = resultados::InicioRitmo{ahora, h};
    if (ultima_ && ahora - *ultima_ < INTERVALO_AVANCE && hechos < total) return;
    ultima_ = ahora;
    const unsigned porcentaje = total == 0 ? 100u : static_cast<unsigned>(hechos * 100 / total);
    char cifra[16];
    std::snprintf(cifra, sizeof cifra, "%3u %%", porcentaje);
    // At its end a file has nothing left to tell but that it is done.
    const std::string ritmo =
        hechos < total ? resultados::ritmo(inicio_, ahora, h, static_cast<long long>(total), true) : std::string();
    const std::size_t columnas = _columnas_de_avance();
    _salida_de_avance(_rellenar(_con_cola("\r  " + accion_ + "  " + cifra, ritmo, columnas), columnas));
    mostrada_ = true;
  }

  // Once all of the file was read: the long step under way, in place of the figures.
  void fase(std::string_view texto) {
    if (!activa_) return;
    _salida_de_avance(_rellenar("\r  " + accion_ + "  " + std::string(texto), _columnas_de_avance()));
    mostrada_ = true;
  }

  void borrar() noexcept {
    if (!mostrada_) return;
    mostrada_ = false;
    _salida_de_avance("\r" + std::string(_columnas_de_avance(), ' ') + "\r");
  }

 private:
  std::string accion_;
  bool activa_;
  bool mostrada_ = false;
  std::optional<resultados::InicioRitmo> inicio_;
  std::optional<std::chrono::steady_clock::time_point> ultima_;
};

// The progress of a folder run. Through a pipe or into a file it is _progreso's line and
// nothing else. On a terminal the same line also tells, once the run has gone for a few
// seconds, how long is left by its files; and while one file takes longer than
// PLAZO_DENTRO, that file's own percent, speed and time left, after its name. The figures
// give way before the name is cut further than its middle, and the line never wraps.
class AvanceDeCarpeta {
 public:
  static constexpr std::chrono::seconds PLAZO_DENTRO{2};

  explicit AvanceDeCarpeta(bool terminal) : terminal_(terminal) {}

  // The progress callback of the folder operations.
  void archivo(long long hechos, long long total, const std::string& nombre) {
    if (!terminal_ || hechos < 0) {
      _progreso(hechos, total, nombre);
      return;
    }
    cabeza_ = "\r  [" + std::to_string(hechos + 1) + "/" + std::to_string(total) + "] ";
    visto_ = std::string(utf8::primeros_caracteres(utf8::a_la_vista(nombre), CORTE_NOMBRE));
    dentro_ = {};
    const std::string ritmo = resultados::ritmo(ritmo_, std::chrono::steady_clock::now(), hechos, total, false);
    if (ritmo.empty() || !_mostrar(ritmo, {})) _progreso(hechos, total, nombre);
  }

  // The bytes of the file the run is on, from 0 for each file.
  void bytes(std::uint64_t hechos, std::uint64_t total) {
    if (!terminal_ || cabeza_.empty() || total == 0) return;
    const auto ahora = std::chrono::steady_clock::now();
    const auto h = static_cast<long long>(hechos);
    // A count that goes back, or another size, is the next file (of a run that gave no name
    // between them).
    if (!dentro_.inicio || static_cast<long long>(total) != dentro_.total || h < dentro_.hechos) {
      dentro_ = {};
      dentro_.inicio = resultados::InicioRitmo{ahora, h};
      dentro_.total = static_cast<long long>(total);
    }
    dentro_.hechos = h;
    if (ahora - dentro_.inicio->cuando < PLAZO_DENTRO || hechos >= total) return;
    if (dentro_.ultima && ahora - *dentro_.ultima < INTERVALO_AVANCE) return;
    dentro_.ultima = ahora;
    const std::string por_ciento = " \u00b7 " + std::to_string(hechos * 100 / total) + " %";
    std::optional<resultados::InicioRitmo> desde = dentro_.inicio;
    const std::string ritmo = resultados::ritmo(desde, ahora, h, dentro_.total, true);
    if (!_mostrar(por_ciento, ritmo)) _mostrar(por_ciento, {});
  }

 private:
  // The fewest characters of a name that are worth showing beside the figures.
  static constexpr std::size_t NOMBRE_MINIMO = 12;

  // Writes the line with `cola` and then `resto` after the name, when they fit beside at least
  // NOMBRE_MINIMO characters of it; false, and nothing written, when they do not.
  bool _mostrar(std::string_view cola, std::string_view resto) {
    const std::size_t columnas = _columnas_de_avance();
    const std::string figuras = std::string(cola) + std::string(resto);
    const std::size_t ocupadas = utf8::contar_caracteres(cabeza_) - 1 + utf8::contar_caracteres(figuras);
    const std::size_t largo = utf8::contar_caracteres(visto_);
    if (ocupadas + std::min(largo, NOMBRE_MINIMO) > columnas) return false;
    _salida_de_avance(_rellenar(cabeza_ + _acortar_en_medio(visto_, columnas - ocupadas) + figuras, columnas));
    return true;
  }

  struct Dentro {
    std::optional<resultados::InicioRitmo> inicio;
    long long hechos = 0, total = 0;
    std::optional<std::chrono::steady_clock::time_point> ultima;
  };

  bool terminal_;
  std::string cabeza_;  // "\r  [k/n] " of the file the run is on
  std::string visto_;   // its name as shown: escaped, cut as _progreso cuts it
  std::optional<resultados::InicioRitmo> ritmo_;
  Dentro dentro_;
};

// The exit status of the folder run: 1 when it failed as a whole.
int _rama_carpeta(const Opciones& op, folder_ctrl::Preparada preparada, std::string_view pwd, bool es_cifrado,
                  const Parada& parar) {
  std::optional<fs::path> destino;
  if (op.copia) destino = io::ruta_dada(*op.copia);
  // After each group of files, on a terminal only, the line names the long step under way
  // (forcing the outputs, reading them back, overwriting the originals), so that it never sits
  // still for the seconds they take; a pipe or a file gets exactly the lines it always got.
  folder_ctrl::ProgresoFase fase;
  if (consola::salida_es_terminal()) {
    fase = [](std::string_view texto, long long hechos, long long total) {
      _salida_de_avance(_rellenar("\r  [" + std::to_string(hechos) + "/" + std::to_string(total) + "] " +
                                      std::string(texto),
                                  _columnas_de_avance()));
    };
  }
  AvanceDeCarpeta avance(consola::salida_es_terminal());
  const folder_ctrl::Progreso progreso = [&avance](long long hechos, long long total, const std::string& nombre) {
    avance.archivo(hechos, total, nombre);
  };
  const folder_ctrl::ProgresoBytes bytes = [&avance](std::uint64_t hechos, std::uint64_t total) {
    avance.bytes(hechos, total);
  };
  const folder_ctrl::ResumenCarpeta r =
      es_cifrado ? folder_ctrl::cifrar_carpeta(std::move(preparada), pwd, progreso, parar, fase, bytes)
                 : folder_ctrl::descifrar_carpeta(std::move(preparada), pwd, progreso, parar, fase, bytes);
  std::string t = "\n\n  OK \u00b7 " + resultados::resumen_carpeta(r, es_cifrado) + "\n";
  // A copy says where it went; the folder given stays as it was.
  if (destino) t += "  Carpeta de destino: " + utf8::a_la_vista(io::utf8_de_ruta(*destino)) + "\n";
  if (const std::string propios = resultados::linea_propios(r); !propios.empty()) t += "  " + propios + "\n";
  if (const std::string carpetas = resultados::linea_carpetas_programa(r); !carpetas.empty()) t += "  " + carpetas + "\n";
  if (const std::string ya = resultados::linea_ya_cifrados(r); !ya.empty()) t += "  " + ya + "\n";
  if (const std::string vaults = resultados::linea_vaults_internos(r); !vaults.empty()) {
    t += "  " + vaults + " Los archivos nuevos de un vault se cifran con --anadir en su carpeta.\n";
  }
  if (const std::string renombrados = resultados::linea_renombrados(r); !renombrados.empty()) {
    t += "  " + renombrados + "\n";
    for (std::size_t i = 0; i < r.renombrados.size() && i < MAX_DETALLE; ++i) {
      t += "      - " + utf8::a_la_vista(r.renombrados[i]) + "\n";
    }
    if (r.renombrados.size() > MAX_DETALLE) {
      t += "      (y " + std::to_string(r.renombrados.size() - MAX_DETALLE) + " mas)\n";
    }
  }
  if (r.errores != 0) {
    t += "  ! " + std::to_string(r.errores) + " archivo(s) con problemas:\n";
    for (std::size_t i = 0; i < r.detalle.size() && i < MAX_DETALLE; ++i) {
      t += "      - " + utf8::a_la_vista(r.detalle[i]) + "\n";
    }
  }
  _salida(t);
  return resultados::fallo_todo(r, es_cifrado) ? 1 : 0;
}

// Returns the exit status: 1 when the output is good but something after it went wrong (the
// source changed while it was read, or could not be destroyed).
int _rama_archivo(file_ctrl::Preparado preparado, std::string_view pwd, bool es_cifrado,
                  const Parada& parar) {
  file_ctrl::Resultado r;
  {
    LineaDeAvance linea(es_cifrado ? "Cifrando" : "Descifrando", consola::salida_es_terminal());
    const file_ctrl::ProgresoBytes avance = std::ref(linea);
    const fases::AvanceFase fase = [&linea](fases::Fase f, std::size_t) { linea.fase(fases::texto_fase(f)); };
    r = es_cifrado ? file_ctrl::cifrar(std::move(preparado), pwd, parar, avance, fase)
                   : file_ctrl::descifrar(std::move(preparado), pwd, parar, avance, fase);
  }
  std::string t = "  OK \u00b7 ";
  t += resultados::archivo_hecho(es_cifrado);
  t += " " + utf8::a_la_vista(io::utf8_de_ruta(r.ruta)) + "\n";
  if (r.aviso) t += "  ! " + *r.aviso + "\n";
  _salida(t);
  return r.aviso ? 1 : 0;
}

// The lines of a check's summary: how many opened, and what became of the others.
std::string _resumen_comprobacion(const consulta_ctrl::ResumenComprobacion& r) {
  std::string t = "  OK \u00b7 " + std::to_string(r.abiertos) + " archivo(s) se abren con esta contrasena.\n";
  if (r.problemas() == 0) return t;
  t += "  ! " + std::to_string(r.problemas()) + " archivo(s) con problemas (" + std::to_string(r.danados) +
       " danado(s), " + std::to_string(r.sin_clave) + " no se abren con esta contrasena";
  if (r.sin_leer != 0) t += ", " + std::to_string(r.sin_leer) + " sin poder leerse";
  t += "):\n";
  for (std::size_t i = 0; i < r.detalle.size() && i < MAX_DETALLE; ++i) {
    t += "      - " + utf8::a_la_vista(r.detalle[i]) + "\n";
  }
  return t;
}

// Status 0 only when every container opened.
int _rama_comprobar(const fs::path& ruta, std::optional<consulta_ctrl::Preparada> vault, std::string_view pwd,
                    const Parada& parar) {
  consulta_ctrl::ResumenComprobacion r;
  if (vault) {
    r = consulta_ctrl::comprobar_carpeta(std::move(*vault), pwd, _progreso, parar);
    _salida("\n\n");
  } else {
    LineaDeAvance linea("Comprobando", consola::salida_es_terminal());
    r = consulta_ctrl::comprobar_archivo(ruta, pwd, parar, std::ref(linea));
  }
  _salida(_resumen_comprobacion(r));
  return r.problemas() == 0 && r.abiertos > 0 ? 0 : 1;
}

// Status 0 only when every named container came out.
int _rama_extraer(const Opciones& op, consulta_ctrl::Preparada vault, std::string_view pwd, const Parada& parar) {
  const consulta_ctrl::ResumenExtraccion r =
      consulta_ctrl::extraer(std::move(vault), op.extraer, pwd, _progreso, parar);
  // The colon announces the list, and only a list.
  std::string t = "\n\n  OK \u00b7 " + std::to_string(r.extraidos.size()) + " archivo(s) extraidos" +
                  (r.extraidos.empty() ? ".\n" : ":\n");
  for (const consulta_ctrl::Extraido& e : r.extraidos) {
    t += "      - " + utf8::a_la_vista(e.pedido) + " -> " + utf8::a_la_vista(io::utf8_de_ruta(e.salida)) + "\n";
  }
  if (r.errores != 0) {
    t += "  ! " + std::to_string(r.errores) + " archivo(s) con problemas:\n";
    for (std::size_t i = 0; i < r.detalle.size() && i < MAX_DETALLE; ++i) {
      t += "      - " + utf8::a_la_vista(r.detalle[i]) + "\n";
    }
  }
  _salida(t);
  return r.errores == 0 ? 0 : 1;
}

std::string _palabra(const std::string& ruta);

// The current password, then the new one under the rules of encryption (twice at a terminal,
// the length rule, the strength line); from a pipe, two lines in that order.
std::pair<Secreto, Secreto> _pedir_cambio() {
  Secreto actual = _leer_password("  Contrasena actual: ");
  if (actual.vacio()) {
    _salida(TXT_VACIA);
    throw Terminar{1};
  }
  Secreto nueva = _pedir_password(true, {"  Nueva contrasena: ", "  Repite la nueva contrasena: ", TXT_SIN_NUEVA});
  return {std::move(actual), std::move(nueva)};
}

// Status 0 only when every container has the new password and the change is finished.
int _rama_nueva(const Opciones& op, cambio_ctrl::Preparado preparado, std::string_view actual, std::string_view nueva,
                const Parada& parar) {
  const bool carpeta = preparado.es_carpeta();
  cambio_ctrl::ResumenCambio r;
  std::string t;
  if (carpeta) {
    r = cambio_ctrl::cambiar(std::move(preparado), actual, nueva, _progreso, parar);
    t = "\n\n  OK \u00b7 " + resultados::resumen_cambio(r) + "\n";
    if (const std::string ya = resultados::linea_ya_cambiados(r); !ya.empty()) t += "  " + ya + "\n";
  } else {
    LineaDeAvance linea("Cambiando la contrasena", consola::salida_es_terminal());
    r = cambio_ctrl::cambiar(std::move(preparado), actual, nueva, {}, parar, std::ref(linea));
    linea.borrar();
    t = "  OK \u00b7 Contrasena cambiada: " + utf8::a_la_vista(io::utf8_de_ruta(io::absoluta(io::ruta_dada(*op.nueva_contrasena)))) + "\n";
  }
  if (const std::string vaults = resultados::linea_vaults_internos(r); !vaults.empty()) t += "  " + vaults + "\n";
  for (const std::string& a : r.avisos) t += "  ! " + utf8::a_la_vista(a) + "\n";
  if (r.errores != 0) {
    t += "  ! " + std::to_string(r.errores) + " archivo(s) con problemas";
    if (r.sin_abrir != 0) t += " (" + std::to_string(r.sin_abrir) + " no se abren con la contrasena actual; quedaron como estaban)";
    t += ":\n";
    for (std::size_t i = 0; i < r.detalle.size() && i < MAX_DETALLE; ++i) {
      t += "      - " + utf8::a_la_vista(r.detalle[i]) + "\n";
    }
  }
  if (!r.terminado) {
    t += "  ! El cambio de contrasena no termino. Resuelve los problemas y vuelve a ejecutar: " + std::string(PROGRAMA) +
         " --nueva-contrasena " + _palabra(*op.nueva_contrasena) + " --carpeta\n";
  }
  _salida(t);
  return resultados::cambio_completo(r) ? 0 : 1;
}

// `ruta` as one word of a command typed into this system's shell, shown escaped.
std::string _palabra(const std::string& ruta) {
#ifdef _WIN32
  const bool sencilla = !ruta.empty() && ruta.find_first_of(" \t&()[]{}^=;!'+,`~%\"") == std::string::npos;
  return utf8::a_la_vista(sencilla ? ruta : "\"" + ruta + "\"");
#else
  const bool sencilla =
      !ruta.empty() && ruta.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789@%+=:,./_-") ==
                           std::string::npos;
  if (sencilla) return utf8::a_la_vista(ruta);
  std::string t = "'";
  for (const char c : ruta) t += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return utf8::a_la_vista(t + "'");
#endif
}

// What a stop leaves, and the command that finishes or undoes the run, in one line; empty when
// a stop leaves nothing to do (a check writes nothing).
std::string _al_detener(const Opciones& op, bool es_cifrado, bool es_comprobacion, bool es_extraccion,
                        bool modo_carpeta) {
  if (es_comprobacion) return {};
  if (op.nueva_contrasena) {
    if (!modo_carpeta) return "El archivo queda con su contrasena anterior.";
    return "Lo ya cambiado queda con la nueva contrasena, y el resto con la anterior. Para terminar: " +
           std::string(PROGRAMA) + " --nueva-contrasena " + _palabra(*op.nueva_contrasena) + " --carpeta";
  }
  if (es_extraccion) {
    return "La carpeta cifrada queda como estaba; lo ya extraido queda en " +
           (op.salida && !op.salida->empty() ? _palabra(*op.salida) : std::string("la carpeta actual")) + ".";
  }
  if (!modo_carpeta) return "El original queda como estaba.";
  const std::string carpeta = _palabra(es_cifrado ? *op.cifrar : *op.descifrar);
  if (op.copia) {
    // The same command finishes a stopped copy.
    return "La carpeta " + carpeta + " queda como estaba; lo ya escrito queda en " + _palabra(*op.copia) +
           ". Para terminar, vuelve a ejecutar la misma orden.";
  }
  const std::string orden = std::string(PROGRAMA) + " ";
  if (es_cifrado) {
    return "Lo ya cifrado queda cifrado. Para terminar: " + orden + "-c " + carpeta +
           " --carpeta --anadir \u00b7 para deshacerlo: " + orden + "-d " + carpeta + " --carpeta";
  }
  return "Lo ya descifrado queda descifrado. Para terminar: " + orden + "-d " + carpeta + " --carpeta";
}

int _comando(const std::vector<std::string>& args) {
  // Progress lines ignore the failed writes to a reader that went away.
  consola::ignorar_tubo_roto();
  const Opciones op = _parsear(args);
  // Adding belongs to a folder's vault: a single file has nothing to add to.
  if (op.anadir && !op.carpeta && !io::es_carpeta(io::ruta_dada(*op.cifrar))) {
    _error_de_uso("la opcion --anadir solo sirve con -c/--cifrar y una carpeta");
  }
  _salida(_banner());

  const bool es_cifrado = op.cifrar.has_value();
  const bool es_comprobacion = op.comprobar.has_value();
  const bool es_extraccion = !op.extraer.empty();
  const bool es_cambio = op.nueva_contrasena.has_value();
  const fs::path ruta = io::ruta_dada(es_cambio         ? *op.nueva_contrasena
                                      : es_cifrado      ? *op.cifrar
                                      : es_comprobacion ? *op.comprobar
                                                        : *op.descifrar);
  // A copy and an extraction are folder runs whatever the path is.
  const bool modo_carpeta = op.carpeta || es_extraccion || op.copia || io::es_carpeta(ruta);
  // A destination that is not there is found before the password is asked for, not after.
  if (op.salida && !op.salida->empty() && (!modo_carpeta || es_extraccion) &&
      !io::es_carpeta(io::ruta_dada(*op.salida))) {
    throw std::runtime_error("no existe la carpeta de destino: " + *op.salida);
  }

  consola::GuardiaInterrupcion guardia;
  const Parada parar = _parar;
  // Once the operation runs, a stop is followed by what it left and what to do next.
  std::string al_detener;
  try {
    // Everything that needs no password is checked, and the folders are held, before the
    // password is asked: a missing file, a folder in use or a vault in the wrong state is
    // said at once, not after the password was typed twice.
    std::optional<fs::path> salida;
    if (op.salida) salida = io::ruta_dada(*op.salida);
    std::optional<file_ctrl::Preparado> archivo;
    std::optional<folder_ctrl::Preparada> carpeta;
    std::optional<consulta_ctrl::Preparada> vault;
    std::optional<cambio_ctrl::Preparado> cambio;
    if (es_cambio) {
      cambio.emplace(ruta, modo_carpeta);
    } else if (es_comprobacion) {
      if (modo_carpeta) {
        vault.emplace(consulta_ctrl::preparar_comprobacion(ruta));
      } else {
        consulta_ctrl::revisar_archivo(ruta);
      }
    } else if (es_extraccion) {
      vault.emplace(consulta_ctrl::preparar_extraccion(ruta, salida));
    } else if (modo_carpeta) {
      std::optional<fs::path> destino;
      if (op.copia) destino = io::ruta_dada(*op.copia);
      carpeta.emplace(op.anadir      ? folder_ctrl::preparar_anadido(ruta, destino)
                      : es_cifrado ? folder_ctrl::preparar_cifrado(ruta, destino)
                                   : folder_ctrl::preparar_descifrado(ruta, destino));
    } else {
      archivo.emplace(ruta, salida, op.borrar);
    }

    if (es_cambio) {
      const auto [actual, nueva] = _pedir_cambio();
      comprobar_parada(parar);
      al_detener = _al_detener(op, es_cifrado, es_comprobacion, es_extraccion, modo_carpeta);
      const int estado = _rama_nueva(op, std::move(*cambio), actual.ver(), nueva.ver(), parar);
      _salida("\n");
      return estado;
    }
    const Secreto pwd = _pedir_password(es_cifrado);
    comprobar_parada(parar);
    al_detener = _al_detener(op, es_cifrado, es_comprobacion, es_extraccion, modo_carpeta);
    int estado = 0;
    if (es_comprobacion) {
      estado = _rama_comprobar(ruta, std::move(vault), pwd.ver(), parar);
    } else if (es_extraccion) {
      estado = _rama_extraer(op, std::move(*vault), pwd.ver(), parar);
    } else if (modo_carpeta) {
      estado = _rama_carpeta(op, std::move(*carpeta), pwd.ver(), es_cifrado, parar);
    } else {
      estado = _rama_archivo(std::move(*archivo), pwd.ver(), es_cifrado, parar);
    }
    _salida("\n");
    // A request to stop that came after the last safe point (while a source was being zeroed,
    // or the output forced to the device) let the run finish: its result line is out, and the
    // work it reports is done, so the status is that of the work.
    return estado;
  } catch (const ErrorVelmora& e) {
    // Its sentence may hold a path as it was given or found: shown escaped like every name.
    std::string t = "\n  ! " + utf8::a_la_vista(e.what()) + "\n";
    // A folder vault's container given alone is refused with the engine's own sentence; the
    // user also learns how such a file does come out.
    if (!modo_carpeta && !es_cifrado && !es_comprobacion && !es_cambio && e.tipo() == TipoError::contenedor_de_carpeta) {
      t += TXT_PISTA_EXTRAER;
    }
    _salida(t + "\n");
    return 1;
  } catch (const std::system_error& e) {
    // A file or folder that the system refused: said like every other failure of the run, in
    // Spanish, and the status is that of a handled failure.
    _salida("\n  ! " + utf8::a_la_vista(_frase(io::explicar(e))) + "\n\n");
    return 1;
  } catch (const OperacionCancelada&) {
    _salida(std::string(TXT_CANCELADA) + (al_detener.empty() ? "" : "  " + al_detener + "\n") + "\n");
    return _estado_de_parada();
  }
}

}  // namespace

int ejecutar(const std::vector<std::string>& args) {
  try {
    return _comando(args);
  } catch (const Terminar& t) {
    return t.estado;
  }
}

std::optional<std::string> ruta_para_ventana(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--gui") continue;
    if (i + 1 < args.size() && !args[i + 1].starts_with("-")) return args[i + 1];
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace velmora::cli
