/*
 * Builds a Qt window that encrypts or decrypts a file or folder, with the work done on a
 * background thread. A button click goes through _validar, which turns the widgets' contents into
 * a Solicitud, and _lanzar, which locks the buttons and starts the task. A folder task posts
 * "avance" records as it goes, and both tasks end with one "ok" or "error" on a mutex-guarded
 * queue. A timer on the UI thread drains it through _revisar_cola, and _atender moves the bar or
 * calls _terminar to unlock the window. ejecutar must create QApplication before the window.
 */
#include "app/views/gui/gui.hpp"

#include <openssl/crypto.h>

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QRegularExpression>
#include <QPushButton>
#include <QSpacerItem>
#include <QStyleFactory>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/config.hpp"
#include "app/controllers/file_ctrl.hpp"
#include "app/controllers/folder_ctrl.hpp"
#include "app/errores.hpp"
#include "app/models/utf8.hpp"

namespace velmora::gui {

namespace fs = std::filesystem;

namespace {

// The status line wraps at this width even when the window is wider.
constexpr int ANCHO_ESTADO = 560;
// The password warning never grows wider than this.
constexpr int ANCHO_AVISO = 520;
// Applies to encryption alone: _validar lets a shorter password through when decrypting, as long
// as it is not empty.
constexpr std::size_t MIN_CARACTERES_CIFRADO = 8;
// Between DESCIFRAR and CIFRAR.
constexpr int ESPACIO_BOTONES = 6;

const char* const TITULO_CAJA = "Velmora";

// Both overloads read their input as UTF-8, so literals with "·" or "¿" and texts that come from
// the queue reach the widgets through the same decoding.
QString u8(const char* texto) { return QString::fromUtf8(texto); }
QString u8(const std::string& texto) { return QString::fromStdString(texto); }

// "Segoe UI" where it is installed; elsewhere the platform's own sans-serif face.
QFont fuente(int puntos, bool negrita = false) {
  QFont f(QStringLiteral("Segoe UI"), puntos, negrita ? QFont::Bold : QFont::Normal);
  f.setStyleHint(QFont::SansSerif);
  return f;
}

// Goes through the file system's own encoding, so the bytes handed to std::filesystem are those Qt
// itself would use to open the file.
fs::path ruta_nativa(const QString& ruta) { return fs::path(QFile::encodeName(ruta).toStdString()); }

// The inverse of ruta_nativa. Progress names take this way back to the screen, since they are path
// bytes and not necessarily plain UTF-8 text.
QString texto_de_ruta(const fs::path& ruta) { return QFile::decodeName(QByteArray::fromStdString(ruta.native())); }

// A widget command must never let a failure escape into the event loop: it is shown instead.
template <class F>
void proteger(VentanaVelmora* v, F&& orden) {
  try {
    orden();
  } catch (const std::exception& e) {
    // The box is reached through the window's replaceable caja_error, so a substitute installed
    // there also receives these failures.
    v->caja_error(u8(TITULO_CAJA), u8("Error inesperado: ") + u8(e.what()));
  }
}

// ---- Worker threads -------------------------------------------------------------------------

// Each worker's thread handle and whether it is past its operation. Only the UI thread uses
// the list. It is never destroyed, so no joinable thread meets a destructor at exit.
struct Trabajador {
  std::thread hilo;
  // Written by the worker and read by the UI thread, hence atomic. It turns true after the task's
  // body has returned, so a join that follows has next to nothing to wait for.
  std::atomic<bool> terminado{false};
};

std::vector<std::unique_ptr<Trabajador>>& trabajadores() {
  static auto* lista = new std::vector<std::unique_ptr<Trabajador>>();
  return *lista;
}

// Joins the workers that are done; their threads are at most returning.
void recoger_terminados() {
  // Runs before each new worker starts, which keeps finished entries from piling up. Workers still
  // busy are skipped, so starting an operation does not block the UI thread on an older one.
  auto& lista = trabajadores();
  for (auto it = lista.begin(); it != lista.end();) {
    // This acquire pairs with the release store at the end of the worker: once true is read here,
    // what the task wrote before it is visible too.
    if ((*it)->terminado.load(std::memory_order_acquire)) {
      // The join has to come before the erase, because destroying a std::thread that is still
      // joinable ends the process. erase returns the next position, so the loop advances the
      // iterator itself only in the other branch.
      if ((*it)->hilo.joinable()) (*it)->hilo.join();
      it = lista.erase(it);
    } else {
      ++it;
    }
  }
}

// Takes ownership of the callable and runs it once on a new thread. The callable is forwarded into
// the thread, not copied, so it may hold move-only captures. It throws if the thread cannot be
// created, and the list is then as it was before the entry was added.
template <class F>
void arrancar_trabajador(F&& cuerpo) {
  recoger_terminados();
  // The entry is in the list before its thread exists, so a running thread always has one.
  auto& lista = trabajadores();
  // Entries are held by pointer, so the address of `terminado` given to the thread stays valid
  // when the vector grows or other entries are erased.
  lista.push_back(std::make_unique<Trabajador>());
  Trabajador& t = *lista.back();
  try {
    t.hilo = std::thread([cuerpo = std::forward<F>(cuerpo), fin = &t.terminado]() mutable {
      cuerpo();
      fin->store(true, std::memory_order_release);
    });
  } catch (...) {
    // The failed entry holds no thread, so it can be destroyed without a join. Left in the list,
    // it would count as a worker that never finishes.
    lista.pop_back();
    throw;
  }
}

// Gives an empty text for 0, so a run without failures reads cleanly; 3 gives "  Atencion: 3 con
// problemas.", whose leading blanks separate it from the sentence it is appended to.
std::string sufijo_problemas(long long errores) {
  if (errores == 0) return {};
  return "  Atencion: " + std::to_string(errores) + " con problemas.";
}

// ---- Opening the window ---------------------------------------------------------------------

QtMessageHandler manejador_previo = nullptr;

// While the toolkit starts, a fatal message (for instance, a display that cannot be reached)
// would abort the process. It ends the program as a handled failure instead.
void mensaje_al_arrancar(QtMsgType tipo, const QMessageLogContext& contexto, const QString& texto) {
  // Warnings and other non-fatal messages keep going to the handler that was in place before; with
  // none, they are dropped.
  if (tipo != QtFatalMsg) {
    if (manejador_previo != nullptr) manejador_previo(tipo, contexto, texto);
    return;
  }
  // Only the first line is reported, which keeps the output to one error line even when the
  // toolkit's text spans several.
  const QString primera = texto.section(QLatin1Char('\n'), 0, 0);
  // std::_Exit flushes no streams and runs no destructors or exit handlers, so both streams are
  // flushed by hand around the message. Output still buffered would otherwise be lost.
  std::fflush(stdout);
  std::fprintf(stderr, "velmora: error: no se pudo abrir la ventana: %s\n", primera.toLocal8Bit().constData());
  std::fflush(stderr);
  std::_Exit(1);
}

// Must run before QApplication is constructed: a failed connection there is fatal, whereas this
// exception can be caught and reported by the caller.
void comprobar_pantalla() {
#if defined(__unix__) && !defined(__APPLE__)
  // An explicit QT_QPA_PLATFORM skips the check, because a platform such as "offscreen" needs no
  // display. Otherwise one of the two display variables is enough to go on; it may still point to
  // a display that does not answer, which mensaje_al_arrancar handles.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    throw std::runtime_error(
        "no hay ninguna pantalla grafica a la que conectarse (DISPLAY y WAYLAND_DISPLAY estan vacias)");
  }
#endif
}

}  // namespace

// ---- The queue ------------------------------------------------------------------------------

void ColaMensajes::poner(MensajeCola m) {
  // The lock covers just the insertion, so a worker reporting progress holds up the UI thread for
  // a moment at most. Records leave in the order they came in, which keeps an operation's final
  // record behind its progress.
  std::lock_guard<std::mutex> cerrojo(mutex_);
  mensajes_.push_back(std::move(m));
}

// Returns at once with nullopt when the queue is empty instead of waiting, since it is called from
// the UI thread, which must get back to its events.
std::optional<MensajeCola> ColaMensajes::tomar() {
  std::lock_guard<std::mutex> cerrojo(mutex_);
  if (mensajes_.empty()) return std::nullopt;
  MensajeCola m = std::move(mensajes_.front());
  mensajes_.pop_front();
  return m;
}

// ---- Construction ---------------------------------------------------------------------------

VentanaVelmora::VentanaVelmora() : QWidget(nullptr) {
  setObjectName(QStringLiteral("VentanaVelmora"));
  setWindowTitle(u8(std::string(config::APP_NOMBRE) + " v" + std::string(config::APP_VERSION) + " — " +
                    std::string(config::APP_AUTOR)));
  resize(620, 560);
  setMinimumSize(520, 500);
  QPalette p = palette();
  p.setColor(QPalette::Window, QColor(COLOR_FONDO));
  setPalette(p);
  setAutoFillBackground(true);

  // The boxes and choosers are stored as functions, and the commands call them through these
  // members. Replacing one after construction is therefore enough to answer it without a modal
  // dialog.
  caja_error = [this](const QString& titulo, const QString& texto) {
    QMessageBox::critical(this, titulo, texto);
  };
  caja_si_no = [this](const QString& titulo, const QString& texto) {
    return QMessageBox::question(this, titulo, texto, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  };
  selector_archivo = [this](const QString& titulo, const QString& filtros) {
    return QFileDialog::getOpenFileName(this, titulo, QString(), filtros);
  };
  selector_carpeta = [this](const QString& titulo) { return QFileDialog::getExistingDirectory(this, titulo); };

  cola = std::make_shared<ColaMensajes>();
  trabajando = false;
  ruta.clear();
  borrar_origen = false;
  _construir();
  // A single shot, not a repeating timer: _revisar_cola arms the next one when it has finished.
  // While it sits in a modal error box, no second drain can start from the nested event loop.
  QTimer::singleShot(INTERVALO_COLA_MS, this, [this] { _revisar_cola(); });
}

// A running worker holds its own handle on the queue, so the window may go first.
VentanaVelmora::~VentanaVelmora() { _vaciar_pwd(); }

// Creates the widgets from top to bottom and stores in members those that other methods need. The
// order matters: the container's layout must exist before _panel is called, and both action
// buttons before the event filter that measures them is installed on their row.
void VentanaVelmora::_construir() {
  auto* raiz = new QVBoxLayout(this);
  raiz->setContentsMargins(0, 0, 0, 0);
  raiz->setSpacing(0);

  auto* contenedor = new QFrame(this);
  contenedor->setObjectName(QStringLiteral("contenedor"));
  // The sheet selects by object name because a plain QFrame rule would also reach the frames and
  // labels inside the container. The cards and rows below are styled the same way.
  contenedor->setStyleSheet(QStringLiteral("QFrame#contenedor { background-color: %1; border: none; }").arg(COLOR_FONDO));
  raiz->addWidget(contenedor, 1);
  disposicion_ = new QVBoxLayout(contenedor);
  disposicion_->setContentsMargins(24, 20, 24, 20);
  disposicion_->setSpacing(0);

  const QString etiqueta_fondo = QStringLiteral("QLabel { background-color: %1; color: %2; }");

  auto* titulo = new QLabel(QStringLiteral("VELMORA PORTABLE"), contenedor);
  titulo->setObjectName(QStringLiteral("titulo"));
  titulo->setFont(fuente(17, true));
  titulo->setStyleSheet(etiqueta_fondo.arg(COLOR_FONDO, COLOR_TEXTO));
  disposicion_->addWidget(titulo, 0, Qt::AlignLeft);

  auto* subtitulo = new QLabel(u8("AES-256-GCM · PBKDF2-SHA-512 · 100% fuera de linea"), contenedor);
  subtitulo->setObjectName(QStringLiteral("subtitulo"));
  subtitulo->setFont(fuente(9));
  subtitulo->setStyleSheet(etiqueta_fondo.arg(COLOR_FONDO, COLOR_TENUE));
  disposicion_->addWidget(subtitulo, 0, Qt::AlignLeft);
  disposicion_->addSpacing(16);

  // The first two places are filled here and %3 stays open for the vertical padding, which each
  // entry supplies: arg(6) gives "padding: 6px 4px" for the path and arg(7) gives "padding: 7px
  // 4px" for the password.
  const QString estilo_entrada = QStringLiteral(
                                     "QLineEdit { background-color: %1; color: %2; border: none; padding: %3px 4px;"
                                     " lineedit-password-character: 8226; }")
                                     .arg(COLOR_FONDO, COLOR_TEXTO);
  const QString estilo_selector =
      QStringLiteral(
          "QPushButton { background-color: %1; color: %2; border: none; padding: 4px 12px; }"
          " QPushButton:hover, QPushButton:pressed { background-color: %3; color: white; }")
          .arg(COLOR_BORDE, COLOR_TEXTO, COLOR_ACENTO);
  // Check buttons take their colours from the palette, not from a style sheet: a sheet that
  // fills the indicator replaces the style's check mark, and one that only colours the
  // button fills the indicator with the button's background. The button itself is not
  // filled, so the card's background shows through it; the text colour under the pointer is
  // switched by eventFilter.
  auto casilla = [&](const QString& texto, const QString& nombre, QWidget* padre) {
    auto* c = new QCheckBox(texto, padre);
    c->setObjectName(nombre);
    c->setFont(fuente(9));
    // Starts in the dim colour of a box without the pointer over it; from then on the filter
    // installed on the next line switches it on Enter and Leave.
    _colorear_casilla(c, false);
    c->installEventFilter(this);
    return c;
  };

  // Card 1: what to open or protect.
  QFrame* tarjeta1 = _panel(contenedor, QStringLiteral("1 · Elige que abrir o proteger"));
  // The cast holds because _panel gives each card a QVBoxLayout. Changing the layout type there
  // would break the three casts in this method.
  auto* d1 = static_cast<QVBoxLayout*>(tarjeta1->layout());
  auto* fila_ruta = new QFrame(tarjeta1);
  fila_ruta->setObjectName(QStringLiteral("fila_ruta"));
  fila_ruta->setStyleSheet(QStringLiteral("QFrame#fila_ruta { background-color: %1; border: none; }").arg(COLOR_PANEL));
  d1->addSpacing(6);
  d1->addWidget(fila_ruta);
  d1->addSpacing(8);
  auto* dr = new QHBoxLayout(fila_ruta);
  dr->setContentsMargins(0, 0, 0, 0);
  dr->setSpacing(0);

  entrada = new QLineEdit(fila_ruta);
  entrada->setObjectName(QStringLiteral("entrada"));
  entrada->setFont(fuente(10));
  entrada->setStyleSheet(estilo_entrada.arg(6));
  // textChanged is emitted for setText as well as for typing, so the choosers only have to fill
  // the entry and `ruta` follows.
  connect(entrada, &QLineEdit::textChanged, this, [this](const QString& t) { ruta = t; });
  dr->addWidget(entrada, 1);
  dr->addSpacing(8);

  auto selector = [&](const QString& texto, const QString& nombre, void (VentanaVelmora::*accion)()) {
    auto* b = new QPushButton(texto, fila_ruta);
    b->setObjectName(nombre);
    b->setFont(fuente(9));
    b->setStyleSheet(estilo_selector);
    b->setCursor(Qt::PointingHandCursor);
    // The command runs inside proteger because an exception leaving a slot would travel into Qt's
    // event loop, which does not support it. The action buttons do the same.
    connect(b, &QPushButton::clicked, this, [this, accion] { proteger(this, [this, accion] { (this->*accion)(); }); });
    dr->addWidget(b);
  };
  selector(QStringLiteral("Archivo"), QStringLiteral("btn_archivo"), &VentanaVelmora::_elegir_archivo);
  dr->addSpacing(6);
  selector(QStringLiteral("Carpeta / USB"), QStringLiteral("btn_carpeta"), &VentanaVelmora::_elegir_carpeta);

  auto* chk_borrar = casilla(QStringLiteral("Borrar el original al terminar"), QStringLiteral("chk_borrar"), tarjeta1);
  connect(chk_borrar, &QCheckBox::toggled, this, [this](bool v) { borrar_origen = v; });
  d1->addWidget(chk_borrar, 0, Qt::AlignLeft);

  // Card 2: the password.
  QFrame* tarjeta2 = _panel(contenedor, QStringLiteral("2 · Escribe la contrasena"));
  auto* d2 = static_cast<QVBoxLayout*>(tarjeta2->layout());
  pwd = new QLineEdit(tarjeta2);
  pwd->setObjectName(QStringLiteral("pwd"));
  pwd->setFont(fuente(11));
  pwd->setEchoMode(QLineEdit::Password);
  pwd->setStyleSheet(estilo_entrada.arg(7));
  // The entry reads its masking character (the "•" of the sheet) only when told that its
  // style changed, and the sheet answers only once the entry is polished; a sheet set under
  // an already styled parent sends no such notice by itself.
  pwd->ensurePolished();
  QEvent cambio(QEvent::StyleChange);
  QApplication::sendEvent(pwd, &cambio);
  d2->addSpacing(6);
  d2->addWidget(pwd);
  d2->addSpacing(6);

  ver_pwd = false;
  auto* chk_ver = casilla(QStringLiteral("Mostrar contrasena"), QStringLiteral("chk_ver"), tarjeta2);
  connect(chk_ver, &QCheckBox::toggled, this, [this](bool v) {
    // The flag is set before the call because _alternar_pwd takes the echo mode from it.
    ver_pwd = v;
    _alternar_pwd();
  });
  d2->addWidget(chk_ver, 0, Qt::AlignLeft);

  auto* aviso = new QLabel(
      QStringLiteral("Si pierdes la contrasena no hay forma de recuperar el archivo. Nadie puede reponerla."), tarjeta2);
  aviso->setObjectName(QStringLiteral("aviso"));
  aviso->setFont(fuente(8));
  aviso->setStyleSheet(etiqueta_fondo.arg(COLOR_PANEL, COLOR_TENUE));
  aviso->setWordWrap(true);
  aviso->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  aviso->setMaximumWidth(ANCHO_AVISO);
  d2->addSpacing(4);
  d2->addWidget(aviso);

  // Card 3: the action.
  QFrame* tarjeta3 = _panel(contenedor, QStringLiteral("3 · Ejecuta la operacion"));
  auto* d3 = static_cast<QVBoxLayout*>(tarjeta3->layout());
  auto* fila_botones = new QFrame(tarjeta3);
  fila_botones->setObjectName(QStringLiteral("fila_botones"));
  fila_botones->setStyleSheet(
      QStringLiteral("QFrame#fila_botones { background-color: %1; border: none; }").arg(COLOR_PANEL));
  d3->addSpacing(8);
  d3->addWidget(fila_botones);
  d3->addSpacing(4);
  auto* db = new QHBoxLayout(fila_botones);
  db->setContentsMargins(0, 0, 0, 0);
  db->setSpacing(0);

  const QString estilo_accion = QStringLiteral(
      "QPushButton { background-color: %1; color: %2; border: none; padding: 9px 12px; }"
      " QPushButton:enabled:hover, QPushButton:enabled:pressed { background-color: %3; }"
      " QPushButton:disabled { color: %4; }");
  btn_desc = new QPushButton(QStringLiteral("DESCIFRAR"), fila_botones);
  btn_desc->setObjectName(QStringLiteral("btn_desc"));
  btn_desc->setFont(fuente(11, true));
  btn_desc->setStyleSheet(estilo_accion.arg(COLOR_ACENTO, QStringLiteral("white"), QStringLiteral("#1f6feb"), COLOR_TENUE));
  btn_desc->setCursor(Qt::PointingHandCursor);
  connect(btn_desc, &QPushButton::clicked, this, [this] { proteger(this, [this] { _descifrar(); }); });
  db->addWidget(btn_desc, 1);
  // This gap is item 1 of the row's layout, which leaves the buttons at items 0 and 2. eventFilter
  // sets their stretch by those indexes, so an item added or moved here has to be matched there.
  db->addSpacing(ESPACIO_BOTONES);

  btn_cif = new QPushButton(QStringLiteral("CIFRAR"), fila_botones);
  btn_cif->setObjectName(QStringLiteral("btn_cif"));
  btn_cif->setFont(fuente(11, true));
  btn_cif->setStyleSheet(estilo_accion.arg(COLOR_BORDE, COLOR_TEXTO, QStringLiteral("#3d444d"), COLOR_TENUE));
  btn_cif->setCursor(Qt::PointingHandCursor);
  connect(btn_cif, &QPushButton::clicked, this, [this] { proteger(this, [this] { _cifrar(); }); });
  db->addWidget(btn_cif, 1);
  fila_botones->installEventFilter(this);

  // The bar exists from the start but is placed only while an operation runs.
  barra = new QProgressBar(contenedor);
  barra->setObjectName(QStringLiteral("barra"));
  // The range is 0 to 10000, so the value 3333 stands for 33.33 %.
  barra->setRange(0, 100 * ESCALA_BARRA);
  barra->setValue(0);
  // Until _colocar_barra inserts it, the bar is a child of the container but not part of its
  // layout, so it takes no space.
  barra->hide();

  estado = new QLabel(contenedor);
  estado->setObjectName(QStringLiteral("estado"));
  estado->setFont(fuente(9));
  estado->setWordWrap(true);
  estado->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // A long text (a path without blanks) must wrap or be cut, never widen the window.
  QSizePolicy pe(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // The ignored horizontal size keeps a long text from imposing its width, while height-for-width
  // lets the layout give the wrapped lines the height they need at the current width.
  pe.setHeightForWidth(true);
  estado->setSizePolicy(pe);
  // `color_estado_` is still empty at this point, so this first call also sets the label's style
  // sheet.
  _mostrar(QStringLiteral("Listo."), COLOR_TENUE);
  disposicion_->addSpacing(12);
  disposicion_->addWidget(estado);
  estado->installEventFilter(this);

  // Extra height stays empty below the widgets.
  disposicion_->addStretch(1);
}

// Adds a titled card at the end of the parent's layout and returns it with an empty vertical
// layout below the title. The parent must already have a QVBoxLayout, as it is cast to one without
// a check.
QFrame* VentanaVelmora::_panel(QWidget* padre, const QString& titulo) {
  // Cards are numbered by counting the ones already there: with none the name is "tarjeta_1", with
  // two it is "tarjeta_3". The name filter is needed because QLabel derives from QFrame, so the
  // title labels would be counted as well.
  const auto previas = padre->findChildren<QFrame*>(QRegularExpression(QStringLiteral("^tarjeta_")),
                                                   Qt::FindDirectChildrenOnly);
  const QString nombre = QStringLiteral("tarjeta_%1").arg(previas.size() + 1);

  auto* tarjeta = new QFrame(padre);
  tarjeta->setObjectName(nombre);
  // The unique name in the selector confines the border to the card; labels and rows inside it
  // would otherwise be framed too.
  tarjeta->setStyleSheet(
      QStringLiteral("QFrame#%1 { background-color: %2; border: 1px solid %3; }").arg(nombre, COLOR_PANEL, COLOR_BORDE));
  auto* d = new QVBoxLayout(tarjeta);
  d->setContentsMargins(16, 12, 16, 12);
  d->setSpacing(0);

  auto* etiqueta = new QLabel(titulo, tarjeta);
  etiqueta->setObjectName(QStringLiteral("titulo_tarjeta"));
  etiqueta->setFont(fuente(10, true));
  etiqueta->setStyleSheet(QStringLiteral("QLabel { background-color: %1; color: %2; border: none; }")
                              .arg(COLOR_PANEL, COLOR_TEXTO));
  d->addWidget(etiqueta, 0, Qt::AlignLeft);

  auto* disposicion = static_cast<QVBoxLayout*>(padre->layout());
  disposicion->addWidget(tarjeta);
  disposicion->addSpacing(12);
  return tarjeta;
}

// ---- Commands -------------------------------------------------------------------------------

void VentanaVelmora::_alternar_pwd() { pwd->setEchoMode(ver_pwd ? QLineEdit::Normal : QLineEdit::Password); }

void VentanaVelmora::_elegir_archivo() {
#ifdef _WIN32
  const QString todos = QStringLiteral("Todos los archivos (*.*)");
#else
  // Here "*.*" would hide every name without a dot; "*" is what "all files" means.
  const QString todos = QStringLiteral("Todos los archivos (*)");
#endif
  // The vault filter comes first and is therefore the one initially selected; ";;" separates the
  // filters. A cancelled chooser returns an empty text, and the path already in the entry is kept.
  const QString elegido =
      selector_archivo(QStringLiteral("Selecciona un archivo"), QStringLiteral("Vault Velmora (*.k8v);;") + todos);
  if (!elegido.isEmpty()) entrada->setText(elegido);
}

void VentanaVelmora::_elegir_carpeta() {
  const QString elegida = selector_carpeta(QStringLiteral("Selecciona una carpeta o unidad USB"));
  if (!elegida.isEmpty()) entrada->setText(elegida);
}

// Turns the widgets' current contents into a request, or returns nullopt once the user has been
// told what is missing. The checks go from the path to the password and end with the confirmation,
// so the question is asked only about a request that is otherwise complete.
std::optional<Solicitud> VentanaVelmora::_validar(bool cifrando) {
  // Returns without a message: while an operation runs, its buttons are disabled and the status
  // line already shows it.
  if (trabajando) return std::nullopt;

  Solicitud s;
  s.ruta = entrada->text().trimmed();
  {
    QByteArray utf8 = pwd->text().toUtf8();
    s.pwd = Secreto(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    // Wipes the temporary UTF-8 bytes before the array frees them, so this copy of the password
    // does not linger in released memory. The block also ends the array's life before a dialog can
    // open.
    OPENSSL_cleanse(utf8.data(), static_cast<std::size_t>(utf8.size()));
  }

  std::error_code ec;
  // With an error code, exists() returns false instead of throwing when the path cannot be
  // examined, so an unreadable location gets the same message as a missing one. The empty path is
  // tested first.
  if (s.ruta.isEmpty() || !fs::exists(ruta_nativa(s.ruta), ec)) {
    caja_error(u8(TITULO_CAJA), QStringLiteral("Elige un archivo o una carpeta valida."));
    return std::nullopt;
  }
  if (s.pwd.vacio()) {
    caja_error(u8(TITULO_CAJA), QStringLiteral("Escribe la contrasena."));
    return std::nullopt;
  }
  if (cifrando) {
    // The limit is compared with the result of utf8::contar_caracteres, not with the byte length:
    // "señales" takes 8 bytes in UTF-8 for 7 characters. A result of 7 is refused and 8 is
    // accepted.
    if (utf8::contar_caracteres(s.pwd.ver()) < MIN_CARACTERES_CIFRADO) {
      caja_error(u8(TITULO_CAJA), QStringLiteral("Usa una contrasena de al menos 8 caracteres.\n"
                                                 "Mientras mas larga, mas dificil de adivinar."));
      return std::nullopt;
    }
    if (!caja_si_no(QStringLiteral("Confirmar contrasena"),
                    u8("Verifica que la contrasena sea correcta.\n\n"
                       "Si esta mal escrita, el archivo quedara inservible y NO hay manera de recuperarlo.\n\n"
                       "¿Continuar?"))) {
      return std::nullopt;
    }
  }
  // Read after the confirmation and carried by value, so ticking or clearing the box during the
  // operation does not affect it.
  s.borrar = borrar_origen;
  return s;
}

void VentanaVelmora::_descifrar() {
  // An empty result means _validar has already dealt with the user, so nothing is started. The
  // password is moved on into the task, not duplicated.
  if (auto s = _validar(false)) _lanzar(&VentanaVelmora::_tarea_descifrar, s->ruta, std::move(s->pwd), s->borrar);
}

void VentanaVelmora::_cifrar() {
  if (auto s = _validar(true)) _lanzar(&VentanaVelmora::_tarea_cifrar, s->ruta, std::move(s->pwd), s->borrar);
}

void VentanaVelmora::_mostrar(const QString& texto, const char* color) {
  estado->setText(texto);
  const QString c = QString::fromLatin1(color);
  // The sheet is replaced only when the colour changes, because setting one makes Qt work out the
  // widget's style again even if the text is identical.
  if (c != color_estado_) {
    color_estado_ = c;
    estado->setStyleSheet(QStringLiteral("QLabel { background-color: %1; color: %2; }").arg(COLOR_FONDO, c));
  }
}

// ---- Operations -----------------------------------------------------------------------------

void VentanaVelmora::_lanzar(Tarea tarea, const QString& ruta_pedida, Secreto clave, bool borrar) {
  // Locks the window before the thread exists, so a record that arrives early finds the bar in
  // place and a second request is turned away by _validar. _terminar undoes these steps.
  trabajando = true;
  btn_desc->setEnabled(false);
  btn_cif->setEnabled(false);
  _colocar_barra();
  barra->setValue(0);
  _mostrar(QStringLiteral("Trabajando..."), COLOR_TENUE);

  try {
    // The worker receives its own values and no pointer to the window: a shared handle on the
    // queue, the path already converted, and the password moved in. The lambda is mutable because
    // it moves them on to the task, which works since it runs once.
    arrancar_trabajador([tarea, c = cola, r = ruta_nativa(ruta_pedida), k = std::move(clave), borrar]() mutable {
      tarea(std::move(c), std::move(r), std::move(k), borrar);
    });
  } catch (const std::exception& e) {
    // No thread: the operation ends here, through the queue like any other.
    cola->poner({"error", 0, 0, {}, std::string("Error inesperado: ") + e.what()});
  }
}

// Runs on the worker's thread, so it only posts a record and leaves the widgets to _atender.
void VentanaVelmora::_avance(ColaMensajes& cola, long long hechos, long long total, const std::string& nombre) {
  cola.poner({"avance", hechos, total, nombre, {}});
}

// Runs the operation and posts one closing record whatever the outcome. The window stays locked
// until that record arrives, which is why even an exception of unknown type is turned into text
// here. ErrorVelmora is caught first so that its message goes out as written, without the "Error
// inesperado" prefix.
void VentanaVelmora::_concluir(ColaMensajes& cola, const std::function<std::string()>& operacion) {
  MensajeCola fin;
  try {
    fin.texto = operacion();
    fin.tipo = "ok";
  } catch (const ErrorVelmora& e) {
    fin.tipo = "error";
    fin.texto = e.what();
  } catch (const std::exception& e) {
    fin.tipo = "error";
    fin.texto = std::string("Error inesperado: ") + e.what();
  } catch (...) {
    fin.tipo = "error";
    fin.texto = "Error inesperado: fallo desconocido";
  }
  cola.poner(std::move(fin));
}

void VentanaVelmora::_tarea_descifrar(std::shared_ptr<ColaMensajes> cola, fs::path ruta, Secreto clave,
                                      bool borrar) {
  _concluir(*cola, [&]() -> std::string {
    std::error_code ec;
    // A path that cannot be examined counts as not being a directory and takes the file branch,
    // whose own failure is then reported by _concluir.
    if (fs::is_directory(ruta, ec)) {
      const auto r = folder_ctrl::descifrar_carpeta(
          ruta, clave.ver(), [&cola](long long h, long long t, const std::string& n) { _avance(*cola, h, t, n); });
      return "Listo · " + std::to_string(r.descifrados) + " archivo(s) recuperados." + sufijo_problemas(r.errores);
    }
    const auto r = file_ctrl::descifrar(ruta, clave.ver(), std::nullopt, borrar);
    // The file has been recovered, but a warning came with it. Throwing sends the path and the
    // warning as an "error" record, so they appear in the error colour and in a box instead of
    // passing as a plain success.
    if (r.aviso) throw ErrorVelmora("Archivo recuperado: " + r.ruta.string() + "\n" + *r.aviso);
    return "Listo · Archivo recuperado:\n" + r.ruta.string();
  });
  // Reached on success and on failure alike, because _concluir swallows the operation's
  // exceptions. The key is needed until the operation returns and is cleared before the thread
  // ends.
  clave.limpiar();
}

// Mirrors _tarea_descifrar: same choice between folder and file, same treatment of a warning as an
// error record, same clearing of the key at the end.
void VentanaVelmora::_tarea_cifrar(std::shared_ptr<ColaMensajes> cola, fs::path ruta, Secreto clave, bool borrar) {
  _concluir(*cola, [&]() -> std::string {
    std::error_code ec;
    if (fs::is_directory(ruta, ec)) {
      const auto r = folder_ctrl::cifrar_carpeta(
          ruta, clave.ver(), [&cola](long long h, long long t, const std::string& n) { _avance(*cola, h, t, n); });
      return "Listo · " + std::to_string(r.cifrados) + " archivo(s) cifrados con AES-256-GCM." +
             sufijo_problemas(r.errores);
    }
    const auto r = file_ctrl::cifrar(ruta, clave.ver(), std::nullopt, borrar);
    if (r.aviso) throw ErrorVelmora("Archivo cifrado: " + r.ruta.string() + "\n" + *r.aviso);
    return "Listo · Archivo cifrado:\n" + r.ruta.string();
  });
  clave.limpiar();
}

void VentanaVelmora::_revisar_cola() {
  // Takes all that is waiting in one pass, so a burst of progress records does not lag behind by
  // one timer interval each.
  while (auto m = cola->tomar()) {
    try {
      _atender(*m);
    } catch (const std::exception& e) {
      // A failure while showing one record is written to stderr and the loop goes on. If it
      // escaped, the timer below would not be armed again and the window would stop receiving
      // records.
      std::fprintf(stderr, "velmora: error: %s\n", e.what());
    }
  }
  QTimer::singleShot(INTERVALO_COLA_MS, this, [this] { _revisar_cola(); });
}

void VentanaVelmora::_atender(const MensajeCola& m) {
  if (m.tipo == "avance") {
    // The fraction needs a positive total. Records outside these ranges carry a bare text in
    // `nombre`, shown as it is without moving the bar.
    if (m.hechos >= 0 && m.total > 0) {
      const double porcentaje = static_cast<double>(m.hechos) / static_cast<double>(m.total) * 100.0;
      // With hechos = 1 and total = 3 the percentage is 33.33, the bar gets lround(3333.33) = 3333
      // and the label reads "[2/3]": the bar counts finished items and the label names the one in
      // hand.
      barra->setValue(static_cast<int>(std::lround(porcentaje * ESCALA_BARRA)));
      // The name is appended after the arg() calls, so a "%1" inside a file name is not taken for
      // a placeholder. The text is set directly because the colour stays that of the running
      // state.
      estado->setText(QStringLiteral("[%1/%2]  ").arg(m.hechos + 1).arg(m.total) + texto_de_ruta(m.nombre));
    } else {
      estado->setText(u8(m.nombre));
    }
  } else if (m.tipo == "ok") {
    _terminar(u8(m.texto), COLOR_OK);
  } else if (m.tipo == "error") {
    const QString texto = u8(m.texto);
    // The window is restored before the box opens, as the box blocks here until it is dismissed.
    // The status line keeps the same text afterwards.
    _terminar(texto, COLOR_ERROR);
    caja_error(u8(TITULO_CAJA), texto);
  }
}

// Brings the window back from the state set by _lanzar. The password entry is emptied after a
// failure too, so a new attempt requires typing it again.
void VentanaVelmora::_terminar(const QString& texto, const char* color) {
  trabajando = false;
  btn_desc->setEnabled(true);
  btn_cif->setEnabled(true);
  _quitar_barra();
  _vaciar_pwd();
  _mostrar(texto, color);
}

// Looks at the flags without joining, so it returns at once. A worker counts as busy until its
// task's body has returned, which is slightly after its final record was posted.
bool VentanaVelmora::_hay_trabajadores() {
  const auto& lista = trabajadores();
  return std::any_of(lista.begin(), lista.end(),
                     [](const auto& t) { return !t->terminado.load(std::memory_order_acquire); });
}

void VentanaVelmora::_esperar_trabajadores() {
  for (auto& t : trabajadores()) {
    // Blocks until the thread ends, however long its operation takes. The list is cleared only
    // after the joins, since clearing it earlier would destroy joinable threads.
    if (t->hilo.joinable()) t->hilo.join();
  }
  trabajadores().clear();
}

// ---- Helpers of the window ------------------------------------------------------------------

void VentanaVelmora::_colorear_casilla(QWidget* casilla, bool activa) {
  QPalette p = casilla->palette();
  const QColor texto(activa ? COLOR_TEXTO : COLOR_TENUE);
  p.setColor(QPalette::Window, QColor(COLOR_PANEL));
  p.setColor(QPalette::Base, QColor(COLOR_FONDO));
  // Caption and check mark use different palette roles, so both are set to keep them in the same
  // colour. Base is the fill of the indicator.
  p.setColor(QPalette::WindowText, texto);
  p.setColor(QPalette::Text, texto);
  casilla->setPalette(p);
}

// Observes events without consuming them: each path ends in the base implementation, so the
// widgets still handle them normally.
bool VentanaVelmora::eventFilter(QObject* objeto, QEvent* e) {
  if (auto* casilla = qobject_cast<QCheckBox*>(objeto)) {
    if (e->type() == QEvent::Enter || e->type() == QEvent::Leave) {
      _colorear_casilla(casilla, e->type() == QEvent::Enter);
    }
    return QWidget::eventFilter(objeto, e);
  }
  if (e->type() == QEvent::Resize) {
    if (objeto == estado) {
      // The status line spans the window, but its text wraps at ANCHO_ESTADO.
      const int sobra = std::max(0, estado->width() - ANCHO_ESTADO);
      // Changing the margins triggers another layout pass, so they are touched only when the value
      // differs; this keeps a resize from feeding itself.
      if (estado->contentsMargins().right() != sobra) estado->setContentsMargins(0, 0, sobra, 0);
    } else if (objeto == btn_desc->parentWidget()) {
      // The action buttons split the row's spare width in two equal halves, each on top of
      // its own natural width (the layout alone would make the two buttons equally wide).
      // Stretch factors that add up to the row's width give each button exactly its share.
      auto* fila = static_cast<QHBoxLayout*>(btn_desc->parentWidget()->layout());
      const int natural_desc = btn_desc->sizeHint().width();
      const int natural_cif = btn_cif->sizeHint().width();
      // In a row 401 wide with natural widths 120 and 90, 185 is left after the gap of 6. The
      // halves are 92 and 93, giving stretches 212 and 183, which add up to the 395 available.
      // When the row is too narrow, 0 is used and the stretches are the natural widths.
      const int libre =
          std::max(0, btn_desc->parentWidget()->width() - natural_desc - natural_cif - ESPACIO_BOTONES);
      const int mitad = libre / 2;
      // The second button receives libre - mitad, so the odd pixel is not lost. As with the
      // margins, an unchanged stretch is left alone to avoid another layout pass.
      if (fila->stretch(0) != natural_desc + mitad) fila->setStretch(0, natural_desc + mitad);
      if (fila->stretch(2) != natural_cif + libre - mitad) fila->setStretch(2, natural_cif + libre - mitad);
    }
  }
  return QWidget::eventFilter(objeto, e);
}

void VentanaVelmora::_colocar_barra() {
  // A non-null gap means the bar is already placed, so a repeated call does not insert it twice.
  if (hueco_barra_ != nullptr) return;
  const int i = disposicion_->indexOf(estado);
  hueco_barra_ = new QSpacerItem(0, 10, QSizePolicy::Minimum, QSizePolicy::Fixed);
  // The gap goes right after the status line and the bar after the gap, both ahead of the stretch
  // that fills the rest. The layout owns the gap while it is inserted.
  disposicion_->insertItem(i + 1, hueco_barra_);
  disposicion_->insertWidget(i + 2, barra);
  barra->show();
}

void VentanaVelmora::_quitar_barra() {
  if (hueco_barra_ == nullptr) return;
  disposicion_->removeWidget(barra);
  barra->hide();
  // removeItem hands ownership back without deleting, so the gap is freed here, after it has left
  // the layout. The null pointer then records that the bar is not placed; the bar itself remains a
  // child of the container for the next run.
  disposicion_->removeItem(hueco_barra_);
  delete hueco_barra_;
  hueco_barra_ = nullptr;
}

// Overwrites the entry's own copy of the password before letting it go, then empties the
// entry; setting the text also drops the entry's undo history, which holds the typed
// characters one by one. The copy is the entry's buffer itself, shared with `actual` (taking
// a reference does not copy it); its spare room is overwritten too, since characters erased
// while typing stay there. A text that lives in read-only memory has no buffer to overwrite.
void VentanaVelmora::_vaciar_pwd() {
  // The destructor calls this as well. The entry is still alive then, because QWidget deletes its
  // children after the derived destructor's body has run.
  if (pwd == nullptr) return;
  QString actual = pwd->text();
  auto& datos = actual.data_ptr();
  if (datos.isMutable()) {
    // Counted in UTF-16 units and converted to bytes below: 10 characters with room for 6 more
    // make 16 units, or 32 bytes.
    const auto largo = static_cast<std::size_t>(datos.size + datos.freeSpaceAtEnd());
    if (largo > 0) OPENSSL_cleanse(datos.data(), largo * sizeof(char16_t));
  }
  pwd->setText(QString());
}

// ---- The program's window -------------------------------------------------------------------

void preparar_aplicacion() {
  // create() returns null if the style is not available, and the application then keeps its
  // default one. QApplication takes ownership of the style it is given.
  if (QStyle* estilo = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(estilo);
}

int ejecutar() {
  comprobar_pantalla();
  // QApplication keeps a reference to argc and uses argv for its whole life, so they are locals
  // declared before it and outlive it.
  int argc = 1;
  char nombre[] = "velmora";
  char* argv[] = {nombre, nullptr};
  manejador_previo = qInstallMessageHandler(mensaje_al_arrancar);
  QApplication app(argc, argv);
  // The special handler covers only the construction of QApplication; from here on, messages go to
  // the previous handler again.
  qInstallMessageHandler(manejador_previo);
  preparar_aplicacion();

  // Declared after `app`, so it is destroyed before it: widgets may not outlive the application
  // object.
  VentanaVelmora ventana;
  ventana.show();
  QApplication::exec();
  return 0;
}

}  // namespace velmora::gui
