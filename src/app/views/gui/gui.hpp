// The window for people who do not use a terminal: a title, three numbered cards (what to open
// or protect, the password, the action) and a status line. Each operation runs on a worker
// thread of its own that talks to the window only through the queue `cola`; the UI thread
// drains that queue every 100 ms and is the only thread that touches a widget.
#pragma once

#include <QIcon>
#include <QPalette>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/plataforma/memoria_segura.hpp"
#include "app/views/ventana_nucleo.hpp"

class QCheckBox;
class QFrame;
class QLabel;
class QMessageBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QCloseEvent;
class QDragEnterEvent;
class QDragLeaveEvent;
class QDragMoveEvent;
class QDropEvent;
class QEvent;
class QKeyEvent;
class QObject;
class QUrl;
class QSpacerItem;
class QVBoxLayout;

namespace velmora::gui {

// The colours, the queue and its records are the window core's (ventana_nucleo.hpp).
using ventana::COLOR_ACENTO;
using ventana::COLOR_BORDE;
using ventana::COLOR_ERROR;
using ventana::COLOR_FONDO;
using ventana::COLOR_OK;
using ventana::COLOR_PANEL;
using ventana::COLOR_TENUE;
using ventana::COLOR_TEXTO;
using ventana::ColaMensajes;
using ventana::INTERVALO_COLA_MS;
using ventana::MensajeCola;

// The bar holds whole numbers only; it counts hundredths of a percent so that a position such
// as 1 of 3 keeps its fraction (33.33 %).
inline constexpr int ESCALA_BARRA = 100;

// A validated request: what the worker receives, by value, when it starts.
struct Solicitud {
  QString ruta;
  Secreto pwd;
  bool borrar = false;
  ventana::Tarea tarea = nullptr;
  // One file of a vault: the request as the window core gave it back with its destination.
  std::optional<ventana::Pedido> extraccion;
};

class VentanaVelmora : public QWidget {
 public:
  using Tarea = ventana::Tarea;

  VentanaVelmora();
  ~VentanaVelmora() override;
  VentanaVelmora(const VentanaVelmora&) = delete;
  VentanaVelmora& operator=(const VentanaVelmora&) = delete;

  // The modal boxes and the choosers. They default to the toolkit's own; tests answer them
  // in their place. An empty result from a chooser means it was cancelled.
  std::function<void(const QString& titulo, const QString& texto)> caja_error;
  std::function<bool(const QString& titulo, const QString& texto)> caja_si_no;
  // The confirmation in which the password `pwd` (UTF-8) is typed again: what was typed there
  // when Si was pressed, none for No, Escape or closing it.
  std::function<std::optional<Secreto>(const QString& titulo, const QString& texto, std::string_view pwd)>
      caja_repetir;
  // The dialog of a new password for `ruta`: the current password and the new one when
  // Aceptar was pressed, none for Cancelar, Escape or closing it.
  std::function<std::optional<std::pair<Secreto, Secreto>>(const QString& ruta)> caja_cambio;
  std::function<QString(const QString& titulo, const QString& filtros)> selector_archivo;
  std::function<QString(const QString& titulo)> selector_carpeta;
  // Where a file taken out of a vault goes.
  std::function<QString(const QString& titulo)> selector_destino;
  // Opens a folder in the desktop's file manager (the link of a result path).
  std::function<void(const QUrl& carpeta)> abrir_carpeta;
  // Shows the failed files of a folder run ("Ver detalles"): a dialog with their list.
  std::function<void(const QStringList& lineas)> ver_detalles;
  // Gives the open close question a new text: the operation it warned about ended meanwhile.
  std::function<void(const QString& texto)> cambiar_pregunta;

  std::shared_ptr<ColaMensajes> cola;
  // The window's state and its steps; the window applies what each step says to show.
  ventana::EstadoVentana nucleo;
  QString ruta;                // follows the path entry both ways
  bool borrar_origen = false;  // follows "Borrar el original al terminar"
  QLineEdit* entrada = nullptr;
  QLineEdit* pwd = nullptr;
  bool ver_pwd = false;  // follows "Mostrar contrasena"
  QPushButton* btn_desc = nullptr;
  QPushButton* btn_cif = nullptr;
  QProgressBar* barra = nullptr;
  QLabel* estado = nullptr;
  QPushButton* btn_detalles = nullptr;  // "Ver detalles", under a summary with failures
  QPushButton* btn_detener = nullptr;   // "Detener", in the action card while an operation runs
  QCheckBox* chk_borrar = nullptr;      // "Borrar el original al terminar"
  QLabel* nota_borrar = nullptr;        // why the delete option does not apply to a folder
  QLabel* fuerza = nullptr;             // how strong the password typed is, while one is chosen
  QPushButton* btn_cambiar = nullptr;   // "Cambiar contrasena…", at the foot of the window

  // Fills the path entry with the path the window was opened with, or says on the status
  // line that nothing is there.
  void abrir_con_ruta(const QString& ruta_inicial);

  // The operations below run on the UI thread unless told otherwise. They are public so that
  // the window's tests can drive them one by one.
  void _construir();
  QFrame* _panel(QWidget* padre, const QString& titulo);
  // One builder per card, each adding its card to the main container.
  void _tarjeta_origen(QWidget* contenedor);
  void _tarjeta_clave(QWidget* contenedor);
  void _tarjeta_accion(QWidget* contenedor);
  // The path row of card 1; the status line with what goes under it.
  void _fila_ruta(QFrame* tarjeta);
  void _zona_estado(QWidget* contenedor);
  // The window's foot: "Cambiar contrasena…".
  void _pie(QWidget* contenedor);
  // "Cambiar contrasena…": its dialog, then the run on the worker.
  void _cambiar();
  // The dialog of a new password (the default of caja_cambio).
  std::optional<std::pair<Secreto, Secreto>> _dialogo_cambio(const QString& ruta_cambio);
  void _alternar_pwd();
  void _elegir_archivo();
  void _elegir_carpeta();
  std::optional<Solicitud> _validar(bool cifrando);
  void _descifrar();
  void _cifrar();
  // "Detener": asks the running operation to stop at its next safe point.
  void _detener();
  // Shows what a step of the window's state says to show (see ventana::Vista).
  void _aplicar(const ventana::Vista& v);
  // The widget of a control and back, and moving the focus to one.
  QWidget* _widget(ventana::Control c) const;
  ventana::Control _control(const QWidget* w) const;
  ventana::Control _foco() const;
  void _enfocar(ventana::Control c);
  // An error box, or a question answered yes (true) or not; the focus then returns where it
  // was.
  // `pwd` is the password that the confirmation's entry must repeat.
  bool _caja(const ventana::Caja& caja, std::string_view pwd = {});
  // The confirmation in which `pwd` is typed again (the default of caja_repetir).
  std::optional<Secreto> _pregunta_repetir(const QString& titulo, const QString& texto, std::string_view pwd);
  void _mostrar(const QString& texto, const char* color);
  // As _mostrar, with the text's last line, the path `ruta`, shown as a link to its folder.
  void _mostrar_con_enlace(const QString& texto, const char* color, const QString& ruta);

  void _lanzar(Tarea tarea, const QString& ruta_pedida, Secreto clave, bool borrar);
  // One file out of a vault, `p` as elegir_destino of the window core gave it back.
  void _lanzar_extraccion(const ventana::Pedido& p, Secreto clave);
  void _revisar_cola();
  void _atender(const MensajeCola& m);
  void _terminar(const QString& texto, const char* color, const QString& ruta_resultado = QString(),
                 const QStringList& detalle = QStringList(), bool clave = false);
  // Whether the status line holds a result with a link, and opening its folder.
  bool resultado_con_enlace() const { return !resultado_ruta_.isEmpty(); }
  void _abrir_resultado();
  // The dialog behind "Ver detalles".
  void _mostrar_detalles(const QStringList& lineas);

 protected:
  // Keeps two details of the layout as the window changes size (see the definition).
  bool eventFilter(QObject* objeto, QEvent* e) override;
  // A file or folder dropped anywhere on the window fills the path entry.
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dragMoveEvent(QDragMoveEvent* e) override;
  void dragLeaveEvent(QDragLeaveEvent* e) override;
  void dropEvent(QDropEvent* e) override;
  // Closing while an operation runs asks first: it would leave the operation half done.
  void closeEvent(QCloseEvent* e) override;
  // Enter presses what the window core says; Escape never closes the window.
  void keyPressEvent(QKeyEvent* e) override;

 private:
  // Sets what `c` turns on (`encender`) or off, and leaves the rest.
  void _encender(const ventana::Controles& c, bool encender);
  void _colocar_barra();
  void _quitar_barra();
  void _vaciar_pwd();
  void _colorear_casilla(QWidget* casilla, bool activa);
  // The path entry's mark while a usable path is dragged over the window.
  void _marcar_soltar(bool activa);
  // Draws the result kept below with its path cut in the middle to the line's width.
  void _dibujar_resultado();
  bool _pregunta_no_por_defecto(const QString& titulo, const QString& texto);
  void _mostrar_fuerza(const ventana::LineaFuerza& linea);

  QVBoxLayout* disposicion_ = nullptr;  // the main container's
  QSpacerItem* hueco_barra_ = nullptr;  // the gap above the bar while it is placed
  QString color_estado_;
  // The result shown with a link: its text, colour and written path, drawn again when the
  // status line changes width.
  QString resultado_texto_;
  const char* resultado_color_ = nullptr;
  QString resultado_ruta_;
  QUrl resultado_carpeta_;
  QMessageBox* caja_abierta_ = nullptr;  // the yes/no box being shown
};

// Makes the window readable by screen readers: the window is a frame, the status line
// exposes its text and offers its link as a press action, and nothing typed into a masked
// entry leaves the window in the accessibility events. Needs the application object; once is
// enough, and the window calls it itself.
void preparar_accesibilidad();

// Tells screen readers `texto` at once, as coming from `origen` (the status line), whatever
// has the focus; `urgente` interrupts what they are saying. Nothing when no reader listens.
void anunciar(QWidget* origen, const QString& texto, bool urgente);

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
// With `ruta`, the window opens with it in its path entry (or says that nothing is there).
int ejecutar(const std::optional<QString>& ruta = std::nullopt);

}  // namespace velmora::gui
