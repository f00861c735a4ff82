// The window itself: its construction, the commands of its buttons and choosers, input
// validation, drops and the close request.
#include <QAbstractButton>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QHBoxLayout>
#include <QDropEvent>
#include <QKeyEvent>
#include <QListWidget>
#include <QStyle>
#include <QVBoxLayout>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QMessageBox>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <string>
#include <string_view>

#include "app/views/gui/comun.hpp"
#include "app/views/gui/gui.hpp"

namespace velmora::gui {

namespace {

// The local path that a drop carries: its first URL, when that is a local file or folder.
QString ruta_soltada(const QMimeData* datos) {
  if (datos == nullptr || !datos->hasUrls() || datos->urls().isEmpty()) return {};
  const QUrl url = datos->urls().first();
  return url.isLocalFile() ? url.toLocalFile() : QString();
}

// The toolkit's own choosers, not the desktop's: they take the application's palette and
// its Spanish translation like every other dialog of the program.
constexpr QFileDialog::Options OPCIONES_SELECTOR = QFileDialog::DontUseNativeDialog;

// The chooser's list as its model gives it, with the dates written in the program's language.
// The file system model writes them in the desktop's own (QLocale::system(), which the
// program cannot change), so under an English desktop they would read "1/4/27 11:46 AM" beside
// Spanish column names.
class FechasEnEspanol : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;

  QVariant data(const QModelIndex& indice, int rol) const override {
    constexpr int COLUMNA_FECHA = 3;  // Nombre, Tamano, Tipo, Ultima modificacion
    if (rol == Qt::DisplayRole && indice.column() == COLUMNA_FECHA) {
      if (const auto* modelo = qobject_cast<const QFileSystemModel*>(sourceModel())) {
        return QLocale().toString(modelo->lastModified(mapToSource(indice)), QLocale::ShortFormat);
      }
    }
    return QIdentityProxyModel::data(indice, rol);
  }
};

// A chooser of one existing file (filters given) or of a folder (`carpetas`), opened in
// `carpeta`: the chosen path, or empty when it was cancelled.
QString elegir(QWidget* padre, const QString& titulo, const QString& carpeta, const QString& filtros, bool carpetas) {
  QFileDialog d(padre, titulo, carpeta, filtros);
  d.setOptions(OPCIONES_SELECTOR | (carpetas ? QFileDialog::ShowDirsOnly : QFileDialog::Options()));
  d.setFileMode(carpetas ? QFileDialog::Directory : QFileDialog::ExistingFile);
  d.setAcceptMode(QFileDialog::AcceptOpen);
  d.setProxyModel(new FechasEnEspanol(&d));
  if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return {};
  return d.selectedFiles().constFirst();
}

std::string_view vista_utf8(const QByteArray& utf8) { return {utf8.constData(), static_cast<std::size_t>(utf8.size())}; }

}  // namespace

VentanaVelmora::VentanaVelmora() : QWidget(nullptr) {
  setObjectName(QStringLiteral("VentanaVelmora"));
  setWindowTitle(u8(ventana::titulo_ventana()));
  setWindowIcon(icono_aplicacion());
  resize(ventana::ANCHO_INICIAL, ventana::ALTO_INICIAL);
  setMinimumSize(ventana::ANCHO_MINIMO, ventana::ALTO_MINIMO);
  QPalette p = palette();
  p.setColor(QPalette::Window, QColor(COLOR_FONDO));
  setPalette(p);
  setAutoFillBackground(true);
  setAcceptDrops(true);

  caja_error = [this](const QString& titulo, const QString& texto) {
    QMessageBox::critical(this, titulo, texto);
  };
  caja_si_no = [this](const QString& titulo, const QString& texto) { return _pregunta_no_por_defecto(titulo, texto); };
  caja_repetir = [this](const QString& titulo, const QString& texto, std::string_view clave) {
    return _pregunta_repetir(titulo, texto, clave);
  };
  caja_cambio = [this](const QString& ruta_cambio) { return _dialogo_cambio(ruta_cambio); };
  // Both open in the typed path's folder, where there is one.
  const auto donde = [this] { return u8(ventana::carpeta_para_elegir(vista_utf8(entrada->text().toUtf8()))); };
  selector_archivo = [this, donde](const QString& titulo, const QString& filtros) {
    return elegir(this, titulo, donde(), filtros, false);
  };
  selector_carpeta = [this, donde](const QString& titulo) {
    return elegir(this, titulo, donde(), QString(), true);
  };
  // Out of the vault, so not where the typed path is: the user's own folder.
  selector_destino = [this](const QString& titulo) {
    return elegir(this, titulo, QDir::homePath(), QString(), true);
  };
  abrir_carpeta = [](const QUrl& carpeta) { QDesktopServices::openUrl(carpeta); };
  ver_detalles = [this](const QStringList& lineas) { _mostrar_detalles(lineas); };
  cambiar_pregunta = [this](const QString& texto) {
    if (caja_abierta_ != nullptr) caja_abierta_->setText(texto);
  };

  preparar_accesibilidad();
  cola = std::make_shared<ColaMensajes>();
  ruta.clear();
  borrar_origen = false;
  _construir();
  // The path's kind decides the delete option's form; looked at on every change of the path.
  connect(entrada, &QLineEdit::textChanged, this, [this](const QString& t) {
    if (const auto v = nucleo.cambiar_ruta(vista_utf8(t.toUtf8()), _foco())) _aplicar(*v);
  });
  // The strength line follows the password as it is typed.
  connect(pwd, &QLineEdit::textChanged, this, [this](const QString& t) {
    QByteArray utf8 = t.toUtf8();
    const auto v = nucleo.cambiar_pwd(vista_utf8(utf8));
    velmora::borrar_memoria(utf8.data(), static_cast<std::size_t>(utf8.size()));
    if (v) _aplicar(*v);
  });
  connect(btn_detalles, &QPushButton::clicked, this, [this] {
    QStringList lineas;
    for (const std::string& l : nucleo.detalle) lineas << u8(l);
    ver_detalles(lineas);
  });
  _aplicar(nucleo.abrir(std::nullopt));
  QTimer::singleShot(INTERVALO_COLA_MS, this, [this] { _revisar_cola(); });
}

// A running worker holds its own handle on the queue, so the window may go first.
VentanaVelmora::~VentanaVelmora() {
  if (pwd != nullptr) disconnect(pwd, nullptr, this, nullptr);
  vaciar_entrada(pwd);
}

// Both questions (the password confirmation and closing while busy) guard against losing
// something: a reflex Enter or Escape answers No.
bool VentanaVelmora::_pregunta_no_por_defecto(const QString& titulo, const QString& texto) {
  QMessageBox caja(QMessageBox::Question, titulo, texto, QMessageBox::Yes | QMessageBox::No, this);
  caja.setDefaultButton(QMessageBox::No);
  caja.setEscapeButton(QMessageBox::No);
  QMessageBox* previa = caja_abierta_;
  caja_abierta_ = &caja;
  const bool si = caja.exec() == QMessageBox::Yes;
  caja_abierta_ = previa;
  return si;
}

// The confirmation of a masked password: the question's own text, and an entry in which the
// password is typed again. Si is enabled only while the two are equal; No is the default, so
// Enter and Escape both answer No. The entry is masked, and its text reaches screen readers
// as masking characters only, as the password entry's does.
std::optional<Secreto> VentanaVelmora::_pregunta_repetir(const QString& titulo, const QString& texto,
                                                         std::string_view clave) {
  QDialog caja(this);
  caja.setObjectName(QStringLiteral("confirmar_repetir"));
  caja.setWindowTitle(titulo);
  auto* d = new QVBoxLayout(&caja);
  d->setSpacing(10);
  auto* fila = new QHBoxLayout();
  auto* icono = new QLabel(&caja);
  icono->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
  icono->setAlignment(Qt::AlignTop);
  fila->addWidget(icono);
  auto* mensaje = new QLabel(texto, &caja);
  mensaje->setObjectName(QStringLiteral("texto_confirmar"));
  mensaje->setTextFormat(Qt::PlainText);
  mensaje->setWordWrap(true);
  mensaje->setMinimumWidth(360);
  fila->addWidget(mensaje, 1);
  d->addLayout(fila);
  auto* etiqueta = new QLabel(u8(ventana::TXT_REPETIR), &caja);
  d->addWidget(etiqueta);
  auto* repetida = new QLineEdit(&caja);
  repetida->setObjectName(QStringLiteral("pwd_repetida"));
  repetida->setEchoMode(QLineEdit::Password);
  repetida->setAcceptDrops(false);
  repetida->setProperty(PROPIEDAD_SECRETA, true);
  repetida->setAccessibleName(u8(ventana::TXT_REPETIR));
  repetida->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 8226; }"));
  etiqueta->setBuddy(repetida);
  d->addWidget(repetida);
  auto* botones = new QDialogButtonBox(QDialogButtonBox::Yes | QDialogButtonBox::No, &caja);
  QPushButton* si = botones->button(QDialogButtonBox::Yes);
  QPushButton* no = botones->button(QDialogButtonBox::No);
  si->setObjectName(QStringLiteral("si"));
  no->setObjectName(QStringLiteral("no"));
  si->setAutoDefault(false);
  no->setAutoDefault(true);
  no->setDefault(true);
  si->setEnabled(false);
  d->addWidget(botones);
  const auto leer = [repetida] {
    QByteArray utf8 = repetida->text().toUtf8();
    Secreto s(vista_utf8(utf8));
    velmora::borrar_memoria(utf8.data(), static_cast<std::size_t>(utf8.size()));
    return s;
  };
  connect(repetida, &QLineEdit::textChanged, &caja,
          [&, leer] { si->setEnabled(ventana::coinciden(clave, leer().ver())); });
  connect(botones, &QDialogButtonBox::accepted, &caja, &QDialog::accept);
  connect(botones, &QDialogButtonBox::rejected, &caja, &QDialog::reject);
  repetida->setFocus(Qt::OtherFocusReason);
  std::optional<Secreto> respuesta;
  if (caja.exec() == QDialog::Accepted) respuesta = leer();
  vaciar_entrada(repetida);
  return respuesta;
}

void VentanaVelmora::_mostrar_detalles(const QStringList& lineas) {
  QDialog dialogo(this);
  dialogo.setObjectName(QStringLiteral("detalles"));
  dialogo.setWindowTitle(u8(ventana::TITULO_DETALLES));
  dialogo.resize(560, 320);
  auto* d = new QVBoxLayout(&dialogo);
  auto* lista = new QListWidget(&dialogo);
  lista->setObjectName(QStringLiteral("lista_detalles"));
  lista->setAccessibleName(u8(ventana::TITULO_DETALLES));
  lista->addItems(lineas);
  lista->setWordWrap(true);
  d->addWidget(lista);
  auto* botones = new QDialogButtonBox(QDialogButtonBox::Close, &dialogo);
  connect(botones, &QDialogButtonBox::rejected, &dialogo, &QDialog::reject);
  d->addWidget(botones);
  lista->setFocus();
  dialogo.exec();
}

void VentanaVelmora::abrir_con_ruta(const QString& ruta_inicial) { _aplicar(nucleo.abrir(ruta_inicial.toStdString())); }

// ---- Commands -------------------------------------------------------------------------------

void VentanaVelmora::_alternar_pwd() { pwd->setEchoMode(ver_pwd ? QLineEdit::Normal : QLineEdit::Password); }

void VentanaVelmora::_elegir_archivo() {
#ifdef _WIN32
  const QString todos = QStringLiteral(" (*.*)");
#else
  // Here "*.*" would hide every name without a dot; "*" is what "all files" means.
  const QString todos = QStringLiteral(" (*)");
#endif
  const QString filtros = u8(ventana::TIPO_VAULT) + QStringLiteral(" (") + u8(ventana::PATRON_VAULT) +
                          QStringLiteral(");;") + u8(ventana::TIPO_TODOS) + todos;
  const QString elegido = selector_archivo(u8(ventana::TITULO_ELEGIR_ARCHIVO), filtros);
  if (!elegido.isEmpty()) entrada->setText(elegido);
}

void VentanaVelmora::_elegir_carpeta() {
  const QString elegida = selector_carpeta(u8(ventana::TITULO_ELEGIR_CARPETA));
  if (!elegida.isEmpty()) entrada->setText(elegida);
}

std::optional<Solicitud> VentanaVelmora::_validar(bool cifrando) {
  if (nucleo.trabajando) return std::nullopt;
  Secreto clave;
  {
    QByteArray utf8 = pwd->text().toUtf8();
    clave = Secreto(vista_utf8(utf8));
    velmora::borrar_memoria(utf8.data(), static_cast<std::size_t>(utf8.size()));
  }
  ventana::Pedido p = nucleo.pedir(cifrando, vista_utf8(entrada->text().toUtf8()), clave.ver(), ver_pwd);
  if (p.caja && !_caja(*p.caja, clave.ver())) return std::nullopt;
  if (p.vault && !p.empezar) {
    const ventana::Control antes = _foco();
    const QString destino = selector_destino(u8(ventana::TITULO_ELEGIR_DESTINO));
    _aplicar(nucleo.tras_caja(antes));
    p = nucleo.elegir_destino(std::move(p), vista_utf8(destino.toUtf8()));
    if (p.caja) _caja(*p.caja);
    if (!p.empezar) return std::nullopt;
    return Solicitud{u8(p.ruta), std::move(clave), false, nullptr, std::move(p)};
  }
  if (!p.empezar) return std::nullopt;
  // The delete option as it stands after the confirmation.
  return Solicitud{u8(p.ruta), std::move(clave), borrar_origen, p.tarea, std::nullopt};
}

bool VentanaVelmora::_caja(const ventana::Caja& caja, std::string_view clave) {
  const ventana::Control antes = _foco();
  bool si = false;
  if (caja.repetir) {
    const std::optional<Secreto> repetida = caja_repetir(u8(caja.titulo), u8(caja.texto), clave);
    si = repetida && ventana::confirmada(caja, true, clave, repetida->ver());
  } else if (caja.pregunta) {
    si = caja_si_no(u8(caja.titulo), u8(caja.texto));
  } else {
    caja_error(u8(caja.titulo), u8(caja.texto));
  }
  _aplicar(nucleo.tras_caja(antes));
  return si;
}

// ---- The controls ---------------------------------------------------------------------------

QWidget* VentanaVelmora::_widget(ventana::Control c) const {
  using ventana::Control;
  switch (c) {
    case Control::ruta: return entrada;
    case Control::archivo: return findChild<QWidget*>(QStringLiteral("btn_archivo"));
    case Control::carpeta: return findChild<QWidget*>(QStringLiteral("btn_carpeta"));
    case Control::borrar: return chk_borrar;
    case Control::pwd: return pwd;
    case Control::ver: return findChild<QWidget*>(QStringLiteral("chk_ver"));
    case Control::descifrar: return btn_desc;
    case Control::cifrar: return btn_cif;
    case Control::detener: return btn_detener;
    case Control::estado: return estado;
    case Control::detalles: return btn_detalles;
    case Control::cambiar: return btn_cambiar;
    case Control::ninguno: break;
  }
  return nullptr;
}

ventana::Control VentanaVelmora::_control(const QWidget* w) const {
  for (const ventana::Control c : ventana::CONTROLES) {
    if (w != nullptr && _widget(c) == w) return c;
  }
  return ventana::Control::ninguno;
}

// The control that has the focus inside the window, or had it last while a box was open.
ventana::Control VentanaVelmora::_foco() const { return _control(focusWidget()); }

// Set without a Tab reason, so that an entry that gets it keeps its text unselected.
void VentanaVelmora::_enfocar(ventana::Control c) {
  if (QWidget* w = _widget(c)) w->setFocus(Qt::OtherFocusReason);
}

void VentanaVelmora::_descifrar() {
  auto s = _validar(false);
  if (!s) return;
  if (s->extraccion) {
    _lanzar_extraccion(*s->extraccion, std::move(s->pwd));
    return;
  }
  _lanzar(s->tarea, s->ruta, std::move(s->pwd), s->borrar);
}

void VentanaVelmora::_cifrar() {
  if (auto s = _validar(true)) _lanzar(s->tarea, s->ruta, std::move(s->pwd), s->borrar);
}

// ---- Drops and closing ----------------------------------------------------------------------

// A drop only reads the path: it is taken as a copy, so a file manager never removes what
// was dragged. While a usable path is over the window, the path entry is marked.
void VentanaVelmora::dragEnterEvent(QDragEnterEvent* e) {
  // While a run goes the path waits for its end, dropped or typed.
  if (!nucleo.vista().controles.edicion || ruta_soltada(e->mimeData()).isEmpty()) return;
  e->setDropAction(Qt::CopyAction);
  e->accept();
  _marcar_soltar(true);
}

void VentanaVelmora::dragMoveEvent(QDragMoveEvent* e) {
  if (ruta_soltada(e->mimeData()).isEmpty()) return;
  e->setDropAction(Qt::CopyAction);
  e->accept();
}

void VentanaVelmora::dragLeaveEvent(QDragLeaveEvent* e) {
  _marcar_soltar(false);
  QWidget::dragLeaveEvent(e);
}

void VentanaVelmora::dropEvent(QDropEvent* e) {
  _marcar_soltar(false);
  const QString soltada = ruta_soltada(e->mimeData());
  if (!nucleo.vista().controles.edicion || soltada.isEmpty()) return;
  entrada->setText(soltada);
  e->setDropAction(Qt::CopyAction);
  e->accept();
}

void VentanaVelmora::_marcar_soltar(bool activa) {
  if (entrada->property("soltando").toBool() == activa) return;
  entrada->setProperty("soltando", activa);
  // A dynamic property reaches the style sheet only when the widget is styled again.
  entrada->style()->unpolish(entrada);
  entrada->style()->polish(entrada);
  entrada->update();
}

// The entries and check buttons leave Enter and Escape to the window; the result's link takes
// its own Enter.
void VentanaVelmora::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: {
      const ventana::Control c = nucleo.al_pulsar_enter(_foco(), vista_utf8(entrada->text().toUtf8()));
      if (auto* boton = qobject_cast<QAbstractButton*>(_widget(c))) boton->click();
      e->accept();
      return;
    }
    case Qt::Key_Escape:
      e->accept();
      return;
    default:
      QWidget::keyPressEvent(e);
  }
}

void VentanaVelmora::closeEvent(QCloseEvent* e) {
  const ventana::Control antes = _foco();
  const bool cerrar = nucleo.cerrar([this](const std::string& titulo, const std::string& texto) {
    return caja_si_no(u8(titulo), u8(texto));
  });
  _aplicar(nucleo.tras_caja(antes));
  if (!cerrar) {
    e->ignore();
    return;
  }
  QWidget::closeEvent(e);
}

void VentanaVelmora::_vaciar_pwd() { vaciar_entrada(pwd); }

// Overwrites an entry's own copy of a password before letting it go, then empties the entry;
// setting the text also drops the entry's undo history, which holds the typed characters one
// by one. The copy is the entry's buffer itself, shared with `actual` (taking a reference
// does not copy it); its spare room is overwritten too, since characters erased while typing
// stay there. A text that lives in read-only memory has no buffer to overwrite.
void vaciar_entrada(QLineEdit* entrada) {
  if (entrada == nullptr) return;
  QString actual = entrada->text();
  auto& datos = actual.data_ptr();
  if (datos.isMutable()) {
    const auto largo = static_cast<std::size_t>(datos.size + datos.freeSpaceAtEnd());
    if (largo > 0) velmora::borrar_memoria(datos.data(), largo * sizeof(char16_t));
  }
  entrada->setText(QString());
}

}  // namespace velmora::gui
