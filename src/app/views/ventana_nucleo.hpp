// What the window does without drawing anything, shared by every window of the program (the
// Qt one on Linux, the native one on Windows): its colours, texts and sizes, the input checks,
// the worker thread and its queue of records, the texts of results and failures, what closing
// while an operation runs means, and the window's state with its steps (EstadoVentana), each
// of which says what the window must show. A window only draws, reads its widgets, hands its
// events to those steps and applies what they say; nothing here knows any widget toolkit.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/controllers/file_ctrl.hpp"
#include "app/controllers/folder_ctrl.hpp"
#include "app/plataforma/memoria_segura.hpp"
#include "app/views/resultados.hpp"

namespace velmora::ventana {

// ---- Look ----------------------------------------------------------------------------------

inline constexpr const char* COLOR_FONDO = "#0d1117";
inline constexpr const char* COLOR_PANEL = "#161b22";
inline constexpr const char* COLOR_BORDE = "#30363d";
inline constexpr const char* COLOR_TEXTO = "#e6edf3";
inline constexpr const char* COLOR_TENUE = "#8b949e";
inline constexpr const char* COLOR_ACENTO = "#2f81f7";
inline constexpr const char* COLOR_OK = "#3fb950";
inline constexpr const char* COLOR_ERROR = "#f85149";
// A success with problems: a folder run in which some files failed.
inline constexpr const char* COLOR_AVISO = "#d29922";
// Text and borders of a control that waits (disabled): dimmer than every enabled text.
inline constexpr const char* COLOR_APAGADO = "#484f58";
// Written in place in one spot each: DESCIFRAR's text, and the two action buttons under the
// pointer.
inline constexpr const char* COLOR_BLANCO = "#ffffff";
inline constexpr const char* COLOR_DESC_PUNTERO = "#1f6feb";
inline constexpr const char* COLOR_CIF_PUNTERO = "#3d444d";

// Every text is drawn in this family, where it is installed.
inline constexpr const char* FUENTE = "Segoe UI";

// Sizes in pixels at 96 dots per inch; a window on a denser screen scales them.
inline constexpr int ANCHO_INICIAL = 620;
inline constexpr int ALTO_INICIAL = 560;
inline constexpr int ANCHO_MINIMO = 520;
inline constexpr int ALTO_MINIMO = 500;
// The status line wraps at this width even when the window is wider; the password warning
// never grows wider than its own.
inline constexpr int ANCHO_ESTADO = 560;
inline constexpr int ANCHO_AVISO = 520;

// How often the UI thread looks at the queue.
inline constexpr int INTERVALO_COLA_MS = 100;

// ---- Texts ---------------------------------------------------------------------------------

inline constexpr const char* TXT_TITULO = "VELMORA PORTABLE";
inline constexpr const char* TXT_SUBTITULO = "AES-256-GCM · PBKDF2-SHA-512 · 100% fuera de linea";
inline constexpr const char* TXT_TARJETA_ORIGEN = "1 · Elige que abrir o proteger";
inline constexpr const char* TXT_TARJETA_CLAVE = "2 · Escribe la contrasena";
inline constexpr const char* TXT_TARJETA_ACCION = "3 · Ejecuta la operacion";
inline constexpr const char* TXT_ARCHIVO = "Archivo";
inline constexpr const char* TXT_CARPETA = "Carpeta / USB";
inline constexpr const char* TXT_BORRAR = "Borrar el original al terminar";
inline constexpr const char* TXT_MOSTRAR = "Mostrar contrasena";
inline constexpr const char* TXT_AVISO_CLAVE =
    "Si pierdes la contrasena no hay forma de recuperar el archivo. Nadie puede reponerla.";
inline constexpr const char* TXT_DESCIFRAR = "DESCIFRAR";
inline constexpr const char* TXT_CIFRAR = "CIFRAR";
inline constexpr const char* TXT_LISTO = "Listo.";
inline constexpr const char* TXT_TRABAJANDO = "Trabajando...";
// A single file's percent, once its bytes go: what is done to it.
inline constexpr const char* TXT_CIFRANDO = "Cifrando...";
inline constexpr const char* TXT_DESCIFRANDO = "Descifrando...";
// Under the summary of a folder run with failures: opens the list of those files.
inline constexpr const char* TXT_VER_DETALLES = "Ver detalles";
inline constexpr const char* TITULO_DETALLES = "Archivos con problemas";
inline constexpr const char* TXT_ABRIR_CARPETA = "Abrir la carpeta";
// In the action card while an operation runs: asks it to stop at its next safe point.
inline constexpr const char* TXT_DETENER = "Detener";
inline constexpr const char* TXT_DETENIENDO = "Deteniendo en el siguiente punto seguro...";
inline constexpr const char* TXT_CANCELADA = "Operacion cancelada por el usuario.";
// Under the delete option while the path names a folder, where the option does not apply.
inline constexpr const char* TXT_BORRAR_CARPETA =
    "En una carpeta, cada archivo se reemplaza siempre por su version cifrada, y al descifrar por la original.";

inline constexpr const char* TITULO_CAJA = "Velmora";
// The buttons of a box, where the system would label them in its own language.
inline constexpr const char* TXT_BOTON_SI = "&Si";
inline constexpr const char* TXT_BOTON_NO = "&No";
inline constexpr const char* TXT_BOTON_ACEPTAR = "Aceptar";
inline constexpr const char* TITULO_ELEGIR_ARCHIVO = "Selecciona un archivo";
inline constexpr const char* TITULO_ELEGIR_CARPETA = "Selecciona una carpeta o unidad USB";
// The file chooser's two types, in this order: containers, then everything.
inline constexpr const char* TIPO_VAULT = "Vault Velmora";
inline constexpr const char* PATRON_VAULT = "*.k8v";
inline constexpr const char* TIPO_TODOS = "Todos los archivos";

inline constexpr const char* TITULO_CONFIRMAR = "Confirmar contrasena";
inline constexpr const char* TXT_CONFIRMAR =
    "Verifica que la contrasena sea correcta.\n\n"
    "Si esta mal escrita, el archivo quedara inservible y NO hay manera de recuperarlo.\n\n"
    "¿Continuar?";

// The confirmation's masked entry, when the password is masked: the user types it again there.
// Its label and its name for screen readers.
inline constexpr const char* TXT_REPETIR = "Escribe la contrasena otra vez:";
// The buttons of the boxes the window draws itself (the others are the toolkit's own).
inline constexpr const char* TXT_SI = "Si";
inline constexpr const char* TXT_NO = "No";

// A new password for a container or a vault: the link-style control beside the path, and its
// dialog (title, the three labels, which are also the entries' names for screen readers, and
// the button that starts the change).
inline constexpr const char* TXT_CAMBIAR = "Cambiar contrasena…";
inline constexpr const char* TITULO_CAMBIO = "Cambiar contrasena";
inline constexpr const char* TXT_CAMBIO =
    "Cada archivo se cifra de nuevo con la nueva contrasena, sin dejar nunca su contenido en el disco. "
    "Las copias hechas antes del cambio se siguen abriendo con la contrasena actual.";
inline constexpr const char* TXT_ACTUAL = "Contrasena actual:";
inline constexpr const char* TXT_NUEVA = "Nueva contrasena:";
inline constexpr const char* TXT_NUEVA_OTRA = "Repite la nueva contrasena:";
inline constexpr const char* TXT_ACEPTAR = "Aceptar";
inline constexpr const char* TXT_CANCELAR = "Cancelar";

// CIFRAR on a folder that is a vault already: instead of refusing, the window offers to
// encrypt only what is not encrypted yet, with the password typed.
inline constexpr const char* TITULO_ANADIR = "Cifrar lo que falta";
// The vault's own name for the question: `ruta` as typed.
std::string texto_anadir(std::string_view ruta);

// DESCIFRAR on one container of a folder vault (a folder above it has the vault's metadata
// file): instead of refusing it, the window offers to take that one file out of the vault,
// with the password typed, into a folder chosen then. The vault stays as it is.
inline constexpr const char* TITULO_EXTRAER = "Sacar un archivo de la carpeta cifrada";
// The offer: `archivo` as typed, `vault` the folder it belongs to.
std::string texto_extraer(std::string_view archivo, std::string_view vault);
// The folder chooser of where the file goes.
inline constexpr const char* TITULO_ELEGIR_DESTINO = "Elige donde dejar el archivo descifrado";
// The result: this, a line break, and the file written.
inline constexpr const char* TXT_EXTRAIDO = "Listo · Archivo extraido:";
// What a stop leaves.
inline constexpr const char* TXT_EXTRAER_DETENIDA = "La carpeta cifrada queda como estaba.";

// What the close question says instead when the operation ended while it was open.
inline constexpr const char* TXT_CERRAR_LIBRE =
    "La operacion ya termino: cerrar ahora no deja nada a medias.\n\n¿Cerrar de todos modos?";

// The confirmation before encrypting: the fixed text for a single file; for a folder, one
// that names it (`ruta`, as typed) and says that its files are replaced.
std::string texto_confirmar(std::string_view ruta, bool carpeta);

// What the close question says while an operation runs: what is running, and what stopping
// it leaves. `cifrando` for CIFRAR, `carpeta` when the path was a folder.
std::string texto_cerrar_ocupada(bool cifrando, bool carpeta);

// The window's title: name, version and author.
std::string titulo_ventana();

// ---- Starting -----------------------------------------------------------------------------

// Whether the program's arguments are a path given alone that opens the window: exactly one,
// not an option, naming a file or folder that exists, while the console is the program's own
// (`consola_propia`: on Windows, started from Explorer, "Abrir con" or a drop on the program).
// Started from a terminal, the same arguments stay the command line's.
bool ruta_sola_abre_ventana(const std::vector<std::string>& args, bool consola_propia);

// ---- Input checks --------------------------------------------------------------------------

// `texto` without the white space at its ends (Unicode's, not only ASCII's).
std::string_view sin_blancos(std::string_view texto);

// The path as typed, made ready to use: without the blanks at its ends nor, then, the double
// quotes around it that a path copied from a file manager brings (and the blanks inside those).
std::string_view ruta_limpia(std::string_view texto);

// Looks at a request before anything starts: `ruta` is the path as typed (UTF-8), `pwd` the
// password exactly as typed. Returns the text of the error box of the first check that fails,
// or none when the request may go on (to the confirmation question, when encrypting).
std::optional<std::string> revisar_entrada(std::string_view ruta, std::string_view pwd, bool cifrando);

// Where a chooser opens for the path typed now: that folder, or the folder of that file (or of
// a name not there yet, when its folder is); empty when none of them exists, and the chooser
// then opens where the system puts it.
std::string carpeta_para_elegir(std::string_view ruta_escrita);

// Whether the password typed again in the confirmation equals the one of the window, compared
// in a time that does not depend on where they differ. The confirmation's Si is enabled only
// while they are equal.
bool coinciden(std::string_view pwd, std::string_view repetida);

// What a path, as typed (UTF-8), takes, from one look at it (one test of its kind, one read of a
// folder's metadata file):
// - `cifrable`: a new password: a file that is not a container (".k8v"), or a folder that is not
//   a vault yet (no valid metadata file);
// - `cambiable`: a change of password: a container (".k8v") or a folder that is a vault.
struct Admite {
  bool cifrable = false;
  bool cambiable = false;
};
Admite admite(std::string_view ruta);

bool cifrable(std::string_view ruta);   // admite(ruta).cifrable
bool cambiable(std::string_view ruta);  // admite(ruta).cambiable

// Whether the dialog of a new password may be accepted: a current password, and a new one
// that passes the length rule and equals its second entry.
bool aceptar_cambio(std::string_view actual, std::string_view nueva, std::string_view repetida);

// The path a window was opened with (`velmora --gui RUTA`): none when it can be filled in,
// else the status line's text saying that nothing is there.
std::optional<std::string> revisar_ruta_inicial(std::string_view ruta);

// ---- The strength of a password -------------------------------------------------------------

// The line under the password entry while a new password is typed: how strong it is and how
// long guessing it would take (`texto`, in `color`), and what a screen reader is told of it
// (`nombre`, the strength word alone: the time says more about the password than the word).
struct LineaFuerza {
  std::string texto{};
  std::string nombre{};
  const char* color = COLOR_TENUE;
  bool operator==(const LineaFuerza&) const = default;
};

// The line for `pwd` (UTF-8, as typed); none when it is empty or the estimator is not there.
std::optional<LineaFuerza> linea_fuerza(std::string_view pwd);

// ---- The queue ---------------------------------------------------------------------------

// What a record of the worker says. Every operation puts zero or more of the first three and
// then exactly one "ok" or "error", which is its last.
enum class TipoMensaje {
  avance,          // a folder's files: hechos of total, nombre the file (or, with hechos -1, a
                   // step such as the key derivation, in its own words)
  fase,            // the long step after a group of files (nombre), with the files done once
                   // it is through (hechos of total, none for a single file)
  avance_archivo,  // the bytes of a single file: hechos of total
  avance_dentro,   // the bytes of the file a folder run is on, once it takes long: hechos of total
  ok,
  error,
};

// One record from the worker to the UI thread.
struct MensajeCola {
  TipoMensaje tipo = TipoMensaje::ok;
  long long hechos = 0;
  long long total = 0;
  std::string nombre{};
  // The status line's text at the end ("ok" or "error").
  std::string texto{};
  // An "ok" of a single file: the path it wrote, which the status line offers as a link to
  // its folder.
  std::string escrita{};
  // An "error": a longer text for its error box, when the status line's is not enough.
  std::string caja{};
  // The final record of a folder run: one line per file that failed (path and reason).
  std::vector<std::string> detalle{};
  // An "ok" of a folder run in which some files failed: a success with problems.
  bool aviso = false;
  // An "error" that means the password is wrong (or every container damaged), so the window
  // puts the user back in the password field.
  bool clave = false;
  // An "error" that is the user's own stop, shown without an error box.
  bool detenida = false;
};

// Unbounded first-in first-out queue between one writer thread and the UI thread. The writer
// never waits for the reader, and the reader never waits at all.
class ColaMensajes {
 public:
  void poner(MensajeCola m);
  // Everything queued now, in order, and nothing that comes after. A window takes one batch
  // per tick and goes back to its event loop: draining until the queue is empty could go on
  // as long as a fast run keeps writing (a folder of small files), and the window would paint
  // nothing meanwhile.
  std::deque<MensajeCola> tomar_lote();

 private:
  std::mutex mutex_;
  std::deque<MensajeCola> mensajes_;
};

// ---- The worker ----------------------------------------------------------------------------

// A worker task. It gets its own handle on the queue and its own copies of the request, and
// reads nothing of the window, so it is safe even after the window is gone.
using Tarea = void (*)(std::shared_ptr<ColaMensajes> cola, std::filesystem::path ruta, Secreto pwd, bool borrar);

// The two operations. A path that is a folder (looked at now, on the worker thread) is done
// as a folder, anything else as a single file; `borrar` reaches single files only.
void tarea_descifrar(std::shared_ptr<ColaMensajes> cola, std::filesystem::path ruta, Secreto pwd, bool borrar);
void tarea_cifrar(std::shared_ptr<ColaMensajes> cola, std::filesystem::path ruta, Secreto pwd, bool borrar);
// Adding to the vault that the folder `ruta` is: only its files not yet encrypted, once the
// password has opened one of its containers.
void tarea_anadir(std::shared_ptr<ColaMensajes> cola, std::filesystem::path ruta, Secreto pwd, bool borrar);

// Takes the container `ruta` out of the vault `vault` into the folder `destino`, as the command
// line's extraction does: decrypted under its stored name, in the folders that lead to it in
// the vault, the vault left as it is. Its "ok" names the file written.
void tarea_extraer(std::shared_ptr<ColaMensajes> cola, std::filesystem::path ruta, std::filesystem::path vault,
                   std::filesystem::path destino, Secreto pwd);

// A new password for `ruta` (a container, or a folder that is a vault).
void tarea_cambiar(std::shared_ptr<ColaMensajes> cola, std::filesystem::path ruta, Secreto actual, Secreto nueva);

// Starts `tarea` on a new worker thread. When no thread can be started the operation ends
// at once, through the queue like any other.
void lanzar(Tarea tarea, std::shared_ptr<ColaMensajes> cola, std::filesystem::path ruta, Secreto pwd, bool borrar);

// The same for taking one file out of a vault.
void lanzar_extraccion(std::shared_ptr<ColaMensajes> cola, std::filesystem::path ruta, std::filesystem::path vault,
                       std::filesystem::path destino, Secreto pwd);

// The same for a change of password.
void lanzar_cambio(std::shared_ptr<ColaMensajes> cola, std::filesystem::path ruta, Secreto actual, Secreto nueva);

// Worker thread: the progress callback of the folder operations.
void avance(ColaMensajes& cola, long long hechos, long long total, const std::string& nombre);
// Worker thread: the progress of one file, in bytes, at most a thousand records per file.
file_ctrl::ProgresoBytes avance_archivo(ColaMensajes& cola);
// Worker thread: the bytes of the file a folder run is on, sent only once that file has
// taken longer than `plazo` (a folder of small files sends none), then at most a thousand
// records per file.
folder_ctrl::ProgresoBytes avance_dentro(ColaMensajes& cola,
                                         std::chrono::steady_clock::duration plazo = std::chrono::seconds(2));

// Worker thread: runs one operation and puts its final record, whatever happens. An
// operation may leave the kind empty ("ok" then) or make it "error" itself. A stop request
// ends it with the cancellation text, followed by `al_detener` (what the stop leaves) when
// given.
void concluir(ColaMensajes& cola, const std::function<MensajeCola()>& operacion, const std::string& al_detener = {});
// The same for an operation whose whole result is the text of its "ok" record.
void concluir(ColaMensajes& cola, const std::function<std::string()>& operacion);

// The error box of a folder run in which no file succeeded: the summary, and when every
// failure was a container that did not open (and there was at least one), a sentence that
// says the password is probably wrong.
std::string texto_caja_carpeta(const std::string& resumen, const folder_ctrl::ResumenCarpeta& r);

// Asks the running operation to stop at its next safe point, without waiting ("Detener").
void pedir_parada();

// Whether a worker thread is still inside its operation.
bool hay_trabajadores();
// Asks the running operation to stop at its next safe point and waits up to `plazo` for it;
// true when no worker is left.
bool parar_trabajadores(std::chrono::milliseconds plazo);
// Waits for every worker to return (the window is gone by then).
void esperar_trabajadores();

// ---- What a record changes on the screen ---------------------------------------------------

// What the UI thread does with one record. Fields left empty change nothing.
struct Cambio {
  std::optional<double> barra;        // the bar's new value, a percentage (with its fraction)
  std::optional<std::string> estado;  // the status line's new text, its colour unchanged
  // The operation's end: the window goes idle, shows `texto` in `color` and, when `caja` is
  // set, then an error box with it. `ruta` is the file a single-file operation wrote.
  bool fin = false;
  std::string texto;
  const char* color = COLOR_TENUE;
  std::string ruta;
  std::optional<std::string> caja;
  std::vector<std::string> detalle;  // the failed files of a folder run, for "Ver detalles"
  bool clave = false;                // the end was a wrong password
};
// `trabajando` starts the line of a single file's percent.
Cambio interpretar(const MensajeCola& m, const char* trabajando = TXT_TRABAJANDO);


// A result with a written file shown as a link: the text before its last line, the last line
// (the path, which is the link), and the folder the link opens.
struct Enlace {
  std::string cabeza;
  std::string ultima;
  std::filesystem::path carpeta;
};
Enlace partir_resultado(const std::string& texto, const std::string& ruta);

// ---- The controls in each state -------------------------------------------------------------

// The controls that can hold the keyboard focus, the same in every window.
enum class Control {
  ninguno, ruta, archivo, carpeta, borrar, pwd, ver, descifrar, cifrar, detener, estado, detalles, cambiar
};
// Every control but none, for a window's search of the control a widget is.
inline constexpr Control CONTROLES[] = {Control::ruta,    Control::archivo, Control::carpeta,   Control::borrar,
                                        Control::pwd,     Control::ver,     Control::descifrar, Control::cifrar,
                                        Control::detener, Control::estado,  Control::detalles,
                                        Control::cambiar};

// What decides how the controls look: whether an operation runs, whether its stop was asked,
// whether the path names a folder now, and what the status line offers.
struct Situacion {
  bool trabajando = false;
  bool deteniendo = false;
  bool carpeta = false;
  bool enlace = false;    // the status line holds a result's link to its folder
  bool detalles = false;  // "Ver detalles" is offered
  bool cambiable = false;  // the path typed now takes a change of password (see cambiable())
};

// How the controls are drawn in one situation. The delete option is always cleared after an
// operation, whatever it was, so that it never carries over to the next one.
struct Controles {
  bool acciones = true;     // DESCIFRAR and CIFRAR enabled
  bool edicion = true;      // the path entry, the choosers, the password and its toggle enabled
  bool detener = false;     // "Detener" shown (and enabled)
  bool borrar = true;       // the delete option enabled
  std::string nota_borrar;  // the line under the delete option; empty: none
  bool barra = false;       // the progress bar placed, below the status line
  bool detalles = false;    // "Ver detalles" shown, under the status line
  bool cambiar = false;     // "Cambiar contrasena…" enabled
  bool operator==(const Controles&) const = default;
};
Controles controles(const Situacion& s);

// Whether `c` is shown and enabled, so that it can take the focus.
bool enfocable(Control c, const Situacion& s);

// Where the focus goes. At start: the path, or the password when the window opened with a
// path. When an operation starts (`s` is the new situation): it stays where it was unless
// that control is no longer enabled, then it goes to "Detener". When it ends: to the
// password after a wrong password; else it stays where the user left it, unless that was
// "Detener" or is gone, then back where it was when the operation started (the path if that
// is gone too). After a box: back where it was, or, if that control is gone, to the path
// ("Detener" while an operation runs).
Control foco_inicial(bool con_ruta);
Control foco_al_empezar(Control actual, const Situacion& s);
Control foco_al_terminar(Control actual, Control al_empezar, bool clave, const Situacion& s);
Control foco_tras_caja(Control antes, const Situacion& s);

// ---- Closing -----------------------------------------------------------------------------

// A question to the user, answered yes (true) or anything else.
using Pregunta = std::function<bool(const std::string& titulo, const std::string& texto)>;

// Whether a close request goes ahead: always when idle (no operation in `en_curso`); while an
// operation runs, only when the user answers yes to a question that names it, since closing
// would leave it half done.
struct EnCurso {
  bool cifrando = false;
  bool carpeta = false;
  bool cambio = false;  // a change of password
};
bool cerrar_permitido(const std::optional<EnCurso>& en_curso, const Pregunta& preguntar);

// ---- The window's state and its steps ------------------------------------------------------

// The status line: its text, its colour and, for a single file's result, the file it wrote
// (the text's last line, that path, is then a link to the file's folder).
struct Estado {
  std::string texto{};
  const char* color = COLOR_TENUE;
  std::string ruta{};
};

// What a screen reader is told at once, whatever has the focus: the end of an operation (its
// result, its error or the user's stop) and the stop asked for. `texto` is the status line's;
// `urgente` for an error, which interrupts what the reader is saying.
struct Anuncio {
  std::string texto{};
  bool urgente = false;
};

// A box that the window opens, modal, once it has shown the rest: an error box, or a yes/no
// question.
struct Caja {
  std::string titulo{};
  std::string texto{};
  bool pregunta = false;
  // A question with a masked entry (labelled TXT_REPETIR) in which the password is typed
  // again; its Si is enabled only while the two are equal. No is its default, Escape is No.
  bool repetir = false;
};

// Whether the answer to a box lets the request go on: Si to a question (a window's No, Escape
// and closing the box are all `si` false) and, in the box that has the password typed again,
// the two passwords equal, whatever enabled the button.
bool confirmada(const Caja& caja, bool si, std::string_view pwd, std::string_view repetida = {});

// What a window must show after one step of its state. The controls come whole, as the
// situation has them; every other field left empty changes nothing. A window applies the
// fields in one order: what `controles` turns on (enables or shows), then the status line,
// then the focus, then what `controles` turns off, so that a focused control is never
// disabled or hidden under the focus (the toolkit would move it on its own); the rest after.
struct Vista {
  Controles controles{};
  Control foco = Control::ninguno;       // where the focus goes; none: it stays
  std::optional<Estado> estado{};        // the status line's new text, colour and link
  std::optional<double> barra{};         // the bar's new value, a percentage
  std::optional<std::string> entrada{};  // the path entry's new text
  bool desmarcar_borrar = false;         // the delete option is cleared
  bool vaciar_pwd = false;               // the password entry is emptied
  std::optional<std::string> pregunta{};  // the open close question's new text
  // The strength line's new content; an empty text hides it.
  std::optional<LineaFuerza> fuerza{};
  std::optional<Anuncio> anuncio{};      // told to screen readers once the status line shows it
  std::optional<Caja> caja{};            // a box to open, last
};

// What an action button asks for: a box first (an error box that ends the request, the
// confirmation before encrypting, or on a vault the question whether to add to it), and
// whether the operation may start (after a yes, when the box is a question) on `ruta`, the
// path without the blanks at its ends, with `tarea`.
//
// DESCIFRAR on one container of a folder vault asks in two steps: the box offers to take the
// file out (`vault` is then set, and `empezar` false); after its yes the window opens its
// folder chooser titled TITULO_ELEGIR_DESTINO and hands what was chosen to
// EstadoVentana::elegir_destino, which gives the request back ready to start, with
// `destino`, or with the box that refuses the folder. The window then starts it with
// empezar_extraccion and lanzar_extraccion instead of `tarea`.
struct Pedido {
  std::optional<Caja> caja{};
  bool empezar = false;
  std::string ruta{};
  Tarea tarea = nullptr;
  std::optional<std::filesystem::path> vault{};  // the vault that the container `ruta` belongs to
  std::filesystem::path destino{};               // where its file goes, once chosen
};

// The state of one window and its steps, the same for every window. A window turns its
// widgets' events into these steps and applies the Vista each returns; it keeps no state of
// its own but what it draws. Everything runs on the UI thread.
//
// The fields are the state itself. Only the steps change them; a window reads them, and its
// tests may set them to stage a situation.
class EstadoVentana {
 public:
  bool trabajando = false;
  bool deteniendo = false;  // "Detener" was pressed; the run has not ended yet
  bool carpeta = false;     // the path typed now names a folder
  bool cifrable = false;    // the path typed now takes a new password (see cifrable())
  bool cambiable = false;   // the path typed now takes a change of password (see cambiable())
  EnCurso en_curso;         // what the running operation is, for the close question
  // The last run's result: the file it wrote (for the link) and its failed files (for
  // "Ver detalles"), as they are shown.
  std::string ruta_resultado;
  std::vector<std::string> detalle;
  // The clock that speed and the time left are measured with; tests set their own.
  std::chrono::steady_clock::time_point (*reloj)() = &std::chrono::steady_clock::now;

  Situacion situacion() const;
  // The controls as they are now, and nothing else.
  Vista vista() const;

  // The window opens: the focus on the path, or with `ruta_inicial` (`velmora --gui RUTA`)
  // that path in its entry and the focus on the password, or the status line saying that
  // nothing is there.
  Vista abrir(const std::optional<std::string>& ruta_inicial);
  // The path entry's text changed: none when that changes nothing shown. What the path is
  // (a folder or not) is taken only once it names something on disk, so that a path being
  // typed does not move the controls at every partial name; an error on the status line,
  // which was about the path before, goes.
  std::optional<Vista> cambiar_ruta(std::string_view escrita, Control foco);
  // Enter, pressed with the focus on `foco` and `ruta_escrita` in the path entry: the button
  // it presses. A focused button is pressed itself; in the password field, the action that
  // fits the path: DESCIFRAR for a container (".k8v") or a folder that is a vault, CIFRAR for
  // anything else. None elsewhere, or when that control is not live now.
  Control al_pulsar_enter(Control foco, std::string_view ruta_escrita) const;
  // The password entry's text changed (UTF-8, as typed): the strength line follows it while
  // the path takes a new password. None when that changes nothing shown.
  std::optional<Vista> cambiar_pwd(std::string_view pwd);
  // DESCIFRAR or CIFRAR was pressed with these entries (UTF-8; the password as typed, shown in
  // clear when `visible`, which spares the confirmation its second entry).
  Pedido pedir(bool cifrando, std::string_view ruta_escrita, std::string_view pwd, bool visible) const;
  // The folder chosen for the file that `p` (a request on one container of a vault) offered to
  // take out, UTF-8; empty when the chooser was cancelled, which ends the request. A folder
  // inside the vault is refused with an error box; the password then stays as typed.
  Pedido elegir_destino(Pedido p, std::string_view elegida) const;
  // "Cambiar contrasena…" was pressed with this path: whether its dialog opens, on `ruta`
  // (`empezar`), with no box and no task (the dialog itself is the request).
  Pedido pedir_cambio(std::string_view ruta_escrita) const;
  // A box closed: the focus goes back to `antes`, where it was when the box opened.
  Vista tras_caja(Control antes) const;
  // The request goes: the window starts the worker once it has applied this.
  Vista empezar(bool cifrando, const std::filesystem::path& ruta, Control foco);
  // The file of a vault goes (`p` from elegir_destino): the window starts lanzar_extraccion
  // once it has applied this. Its run shows as a single file's decryption, with the key's
  // derivation first; its result's link is the file written.
  Vista empezar_extraccion(const Pedido& p, Control foco);
  // The dialog of a new password was accepted: the window starts lanzar_cambio once it has
  // applied this.
  Vista empezar_cambio(const std::filesystem::path& ruta, Control foco);
  // One record from the queue, taken with the focus at `foco`.
  Vista atender(const MensajeCola& m, Control foco);
  // The operation ended with `fin`.
  Vista terminar(Estado fin, std::vector<std::string> detalle_fin, bool clave, Control foco);
  // "Detener": none when there is nothing to stop, or the stop was already asked.
  std::optional<Vista> detener();
  // A close request: whether the window may close (see cerrar_permitido). While the question
  // is open the operation may end; that end then gives the question its new text.
  bool cerrar(const Pregunta& preguntar);

 private:
  // The speed and time left after a progress line, measured from the run's first record of
  // progress (the key derivation before it is no part of the pace).
  std::string _ritmo(long long hechos, long long total, bool bytes);

  // The strength line shown now, and the one of the password typed now (shown while the path
  // takes a new password). Neither holds the password.
  std::optional<LineaFuerza> fuerza_mostrada_;
  std::optional<LineaFuerza> fuerza_;
  std::optional<Vista> _seguir_fuerza();
  // Sets `cifrable` and `cambiable` from one look at the path.
  void _mirar(std::string_view ruta);

  const char* color_estado_ = COLOR_TENUE;
  Control foco_al_empezar_ = Control::ninguno;
  // The running operation's path, looked at again when it ends.
  std::optional<std::filesystem::path> ruta_en_curso_;
  std::optional<resultados::InicioRitmo> inicio_ritmo_;
  // The last line of a folder run's files and where its bar stands: the bytes of a large file
  // are shown after it, and move the bar within that file's share.
  std::string linea_carpeta_;
  long long hechos_carpeta_ = 0, total_carpeta_ = 0;
  bool preguntando_cierre_ = false;
};

// After the event loop ended: asks a running worker to stop at its next safe point, which
// drops its unpublished output, and returns `estado`. A worker busy for longer than `plazo` (a key
// derivation, a sync of a slow drive) is a background thread: the program then ends at once
// with `estado`, without the process's exit clean-up (library destructors, the crypto
// library's own), which would pull the ground from under it. Whatever it leaves is a hidden
// temporary file that the next run removes.
int salir_de_la_ventana(int estado, std::chrono::milliseconds plazo = std::chrono::seconds(2));

}  // namespace velmora::ventana
