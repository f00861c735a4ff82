// The window for people who do not use a terminal: a title, three numbered cards (what to open
// or protect, the password, the action) and a status line. Each operation runs on a worker
// thread of its own that talks to the window only through the queue `cola`; the UI thread
// drains that queue every 100 ms and is the only thread that touches a widget.
#pragma once

#include <QIcon>
#include <QPalette>
#include <QString>
#include <QWidget>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/controllers/file_ctrl.hpp"
#include "app/models/memoria_segura.hpp"

class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QCloseEvent;
class QDragEnterEvent;
class QDropEvent;
class QEvent;
class QObject;
class QUrl;
class QSpacerItem;
class QVBoxLayout;

namespace velmora::gui {

inline constexpr const char* COLOR_FONDO = "#0d1117";
inline constexpr const char* COLOR_PANEL = "#161b22";
inline constexpr const char* COLOR_BORDE = "#30363d";
inline constexpr const char* COLOR_TEXTO = "#e6edf3";
inline constexpr const char* COLOR_TENUE = "#8b949e";
inline constexpr const char* COLOR_ACENTO = "#2f81f7";
inline constexpr const char* COLOR_OK = "#3fb950";
inline constexpr const char* COLOR_ERROR = "#f85149";

// How often the UI thread looks at the queue.
inline constexpr int INTERVALO_COLA_MS = 100;

// The bar holds whole numbers only; it counts hundredths of a percent so that a position such
// as 1 of 3 keeps its fraction (33.33 %).
inline constexpr int ESCALA_BARRA = 100;

// One record from the worker: "avance" with hechos, total and nombre (a folder's files),
// "avance_archivo" with hechos and total (the bytes of a single file), or "ok" / "error" with
// the text to show. Every operation ends with exactly one "ok" or "error". An "ok" of a single
// file carries in `nombre` the path it wrote, which the status line offers as a link to its
// folder; an "error" may carry in `caja` a longer text for its error box.
struct MensajeCola {
  std::string tipo;
  long long hechos = 0;
  long long total = 0;
  std::string nombre;
  std::string texto;
  std::string caja{};
};

// The text of the error box of a folder run in which no file succeeded: the summary, and when
// every failure was the authentication failure (and there was at least one), a sentence that
// says the password is probably wrong.
std::string texto_caja_carpeta(const std::string& resumen, const std::vector<std::string>& detalle);

// Unbounded first-in first-out queue between one writer thread and the UI thread. The writer
// never waits for the reader, and the reader never waits at all.
class ColaMensajes {
 public:
  void poner(MensajeCola m);
  std::optional<MensajeCola> tomar();

 private:
  std::mutex mutex_;
  std::deque<MensajeCola> mensajes_;
};

// A validated request: what the worker receives, by value, when it starts.
struct Solicitud {
  QString ruta;
  Secreto pwd;
  bool borrar = false;
};

class VentanaVelmora : public QWidget {
 public:
  // A worker task. It gets its own handle on the queue and its own copies of the request, and
  // reads nothing else of the window, so it is safe even after the window is gone.
  using Tarea = void (*)(std::shared_ptr<ColaMensajes> cola, std::filesystem::path ruta, Secreto pwd,
                         bool borrar);

  VentanaVelmora();
  ~VentanaVelmora() override;
  VentanaVelmora(const VentanaVelmora&) = delete;
  VentanaVelmora& operator=(const VentanaVelmora&) = delete;

  // The modal boxes and the choosers. They default to the toolkit's own; tests answer them
  // in their place. An empty result from a chooser means it was cancelled.
  std::function<void(const QString& titulo, const QString& texto)> caja_error;
  std::function<bool(const QString& titulo, const QString& texto)> caja_si_no;
  std::function<QString(const QString& titulo, const QString& filtros)> selector_archivo;
  std::function<QString(const QString& titulo)> selector_carpeta;
  // Opens a folder in the desktop's file manager (the link of a result path).
  std::function<void(const QUrl& carpeta)> abrir_carpeta;

  std::shared_ptr<ColaMensajes> cola;
  bool trabajando = false;
  QString ruta;                // follows the path entry both ways
  bool borrar_origen = false;  // follows "Borrar el original al terminar"
  QLineEdit* entrada = nullptr;
  QLineEdit* pwd = nullptr;
  bool ver_pwd = false;  // follows "Mostrar contrasena"
  QPushButton* btn_desc = nullptr;
  QPushButton* btn_cif = nullptr;
  QProgressBar* barra = nullptr;
  QLabel* estado = nullptr;

  // The operations below run on the UI thread unless told otherwise. They are public so that
  // the window's tests can drive them one by one.
  void _construir();
  QFrame* _panel(QWidget* padre, const QString& titulo);
  // One builder per card, each adding its card to the main container.
  void _tarjeta_origen(QWidget* contenedor);
  void _tarjeta_clave(QWidget* contenedor);
  void _tarjeta_accion(QWidget* contenedor);
  void _alternar_pwd();
  void _elegir_archivo();
  void _elegir_carpeta();
  std::optional<Solicitud> _validar(bool cifrando);
  void _descifrar();
  void _cifrar();
  void _mostrar(const QString& texto, const char* color);
  // As _mostrar, with the text's last line, the path `ruta`, shown as a link to its folder.
  void _mostrar_con_enlace(const QString& texto, const char* color, const QString& ruta);

  void _lanzar(Tarea tarea, const QString& ruta_pedida, Secreto clave, bool borrar);
  // Worker thread: the progress callback of the folder operations.
  static void _avance(ColaMensajes& cola, long long hechos, long long total, const std::string& nombre);
  // Worker thread: the progress of one file, in bytes.
  static file_ctrl::ProgresoBytes _avance_archivo(ColaMensajes& cola);
  // Worker thread: the two operations.
  static void _tarea_descifrar(std::shared_ptr<ColaMensajes> cola, std::filesystem::path ruta,
                               Secreto clave, bool borrar);
  static void _tarea_cifrar(std::shared_ptr<ColaMensajes> cola, std::filesystem::path ruta,
                            Secreto clave, bool borrar);
  // Worker thread: runs one operation and puts its final record, whatever happens.
  static void _concluir(ColaMensajes& cola, const std::function<MensajeCola()>& operacion);
  // The same for an operation whose whole result is the text of its "ok" record.
  static void _concluir(ColaMensajes& cola, const std::function<std::string()>& operacion);
  void _revisar_cola();
  void _atender(const MensajeCola& m);
  void _terminar(const QString& texto, const char* color, const QString& ruta_resultado = QString());

  // Whether a worker thread is still inside its operation, and a wait for all of them. The
  // program's end uses the first (a running worker must not meet the process's own clean-up);
  // tests use the second.
  static bool _hay_trabajadores();
  // Asks the running operation to stop at its next safe point and waits up to `plazo` for it;
  // true when no worker is left.
  static bool _parar_trabajadores(std::chrono::milliseconds plazo);
  static void _esperar_trabajadores();

 protected:
  // Keeps two details of the layout as the window changes size (see the definition).
  bool eventFilter(QObject* objeto, QEvent* e) override;
  // A file or folder dropped anywhere on the window fills the path entry.
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dropEvent(QDropEvent* e) override;
  // Closing while an operation runs asks first: it would leave the operation half done.
  void closeEvent(QCloseEvent* e) override;

 private:
  void _colocar_barra();
  void _quitar_barra();
  void _vaciar_pwd();
  void _colorear_casilla(QWidget* casilla, bool activa);

  QVBoxLayout* disposicion_ = nullptr;  // the main container's
  QSpacerItem* hueco_barra_ = nullptr;  // the gap above the bar while it is placed
  QString color_estado_;
};

// The style every window of the program uses, whatever the desktop's theme: the colours
// above are drawn the same everywhere, the standard dialogs take the window's dark palette
// and read in Spanish, and the application carries its icon. Needs the application object.
void preparar_aplicacion();

// The application's icon (drawn from the SVG built into the module).
QIcon icono_aplicacion();

// The dark palette of the standard dialogs, from the colours above.
QPalette paleta_oscura();

// Opens the window and runs its event loop until it is closed; returns 0. Throws
// std::runtime_error when no window can be opened (no display).
int ejecutar();

}  // namespace velmora::gui
