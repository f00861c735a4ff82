// A new password for a container or a vault: the link-style control at the window's foot, its
// dialog (the current password, the new one twice, and the new one's strength), and the run,
// which goes on the worker like the other operations. The rules are the window core's.
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <string_view>
#include <utility>

#include "app/utf8.hpp"
#include "app/views/gui/comun.hpp"
#include "app/views/gui/gui.hpp"

namespace velmora::gui {

namespace {

// The view owns nothing, so the array must outlive it. A temporary passed as the argument lasts to
// the end of the full expression, which is long enough for a call such as
// pedir_cambio(vista_utf8(...)) but not for a view kept in a variable.
std::string_view vista_utf8(const QByteArray& utf8) { return {utf8.constData(), static_cast<std::size_t>(utf8.size())}; }

// An entry's text as a secret; the toolkit's UTF-8 copy is overwritten.
Secreto leer_secreto(const QLineEdit* e) {
  QByteArray utf8 = e->text().toUtf8();
  Secreto s(vista_utf8(utf8));
  // Comes after `s` is built, because the view given to its constructor points into this same
  // buffer.
  velmora::borrar_memoria(utf8.data(), static_cast<std::size_t>(utf8.size()));
  return s;
}

}  // namespace

void VentanaVelmora::_pie(QWidget* contenedor) {
  btn_cambiar = new QPushButton(u8(ventana::TXT_CAMBIAR), contenedor);
  btn_cambiar->setObjectName(QStringLiteral("btn_cambiar"));
  btn_cambiar->setFont(fuente(9));
  btn_cambiar->setCursor(Qt::PointingHandCursor);
  btn_cambiar->setAccessibleName(u8(ventana::TXT_CAMBIAR));
  // At rest the border has the background's colour, so it takes its pixel without being seen;
  // focus then changes only the colour and the text does not shift.
  btn_cambiar->setStyleSheet(
      QStringLiteral("QPushButton { background-color: %1; color: %2; border: 1px solid %1; padding: 1px 2px;"
                     " text-decoration: underline; outline: none; }"
                     " QPushButton:focus { border-color: %2; }"
                     " QPushButton:disabled { color: %3; text-decoration: none; }")
          .arg(COLOR_FONDO, COLOR_ACENTO, COLOR_TENUE));
  btn_cambiar->setEnabled(false);
  // `proteger` turns a std::exception thrown anywhere in `_cambiar` into an error box instead of
  // letting it reach the event loop.
  connect(btn_cambiar, &QPushButton::clicked, this, [this] { proteger(this, [this] { _cambiar(); }); });
  disposicion_->addWidget(btn_cambiar, 0, Qt::AlignRight);
}

void VentanaVelmora::_cambiar() {
  const ventana::Pedido p = nucleo.pedir_cambio(vista_utf8(entrada->text().toUtf8()));
  if (!p.empezar) return;
  // Read before the dialog opens, since a modal dialog takes the focus; `tras_caja` needs the
  // control that had it.
  const ventana::Control antes = _foco();
  // The answer holds the current password and the new one, without the repetition. That is why the
  // check below passes the new one twice. The dialog gets the path in its display form, while the
  // run uses `p.ruta` itself.
  std::optional<std::pair<Secreto, Secreto>> claves = caja_cambio(u8(utf8::a_la_vista(p.ruta)));
  // Applied before the answer is looked at, so a cancelled dialog goes through this step too.
  _aplicar(nucleo.tras_caja(antes));
  // Whatever answered the dialog, the rule holds.
  if (!claves || !ventana::aceptar_cambio(claves->first.ver(), claves->second.ver(), claves->second.ver())) return;
  const std::filesystem::path ruta_io = ruta_nativa(u8(p.ruta));
  _aplicar(nucleo.empezar_cambio(ruta_io, _foco()));
  // Both secrets are moved out, so `claves` must not be read after this call.
  ventana::lanzar_cambio(cola, ruta_io, std::move(claves->first), std::move(claves->second));
}

// The three entries are masked, and reach screen readers by their labels only. Aceptar is
// enabled only while the window core's rule allows it; Escape and Cancelar change nothing.
std::optional<std::pair<Secreto, Secreto>> VentanaVelmora::_dialogo_cambio(const QString& ruta_cambio) {
  QDialog caja(this);
  caja.setObjectName(QStringLiteral("cambio_contrasena"));
  caja.setWindowTitle(u8(ventana::TITULO_CAMBIO));
  auto* d = new QVBoxLayout(&caja);
  d->setSpacing(6);
  auto* nombre = new QLabel(ruta_cambio, &caja);
  nombre->setObjectName(QStringLiteral("ruta_cambio"));
  // Without this, QLabel guesses the format, and a path containing something like <b> could be
  // drawn as markup.
  nombre->setTextFormat(Qt::PlainText);
  nombre->setWordWrap(true);
  d->addWidget(nombre);
  auto* explicacion = new QLabel(u8(ventana::TXT_CAMBIO), &caja);
  explicacion->setTextFormat(Qt::PlainText);
  explicacion->setWordWrap(true);
  explicacion->setMinimumWidth(380);
  d->addWidget(explicacion);
  d->addSpacing(6);
  // Rows appear in the order of the calls, so the strength line, added between the second and
  // third calls, sits under the new password. The captures are by reference: call it only within
  // this function.
  const auto campo = [&](const char* etiqueta_texto, const char* nombre_objeto) {
    auto* etiqueta = new QLabel(u8(etiqueta_texto), &caja);
    d->addWidget(etiqueta);
    auto* e = new QLineEdit(&caja);
    e->setObjectName(QString::fromLatin1(nombre_objeto));
    e->setEchoMode(QLineEdit::Password);
    e->setAcceptDrops(false);
    e->setProperty(PROPIEDAD_SECRETA, true);
    e->setAccessibleName(u8(etiqueta_texto));
    e->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 8226; }"));
    etiqueta->setBuddy(e);
    d->addWidget(e);
    return e;
  };
  QLineEdit* actual = campo(ventana::TXT_ACTUAL, "pwd_actual");
  QLineEdit* nueva = campo(ventana::TXT_NUEVA, "pwd_nueva");
  auto* linea = new QLabel(&caja);
  linea->setObjectName(QStringLiteral("fuerza_cambio"));
  linea->setFont(fuente(8));
  linea->setTextFormat(Qt::PlainText);
  // With an empty accessible name Qt offers the label's text as its name; a space is not empty and
  // prevents that until a strength supplies one.
  linea->setAccessibleName(QStringLiteral(" "));
  linea->hide();
  d->addWidget(linea);
  QLineEdit* otra = campo(ventana::TXT_NUEVA_OTRA, "pwd_nueva_otra");
  auto* botones = new QDialogButtonBox(&caja);
  QPushButton* aceptar = botones->addButton(u8(ventana::TXT_ACEPTAR), QDialogButtonBox::AcceptRole);
  QPushButton* cancelar = botones->addButton(u8(ventana::TXT_CANCELAR), QDialogButtonBox::RejectRole);
  aceptar->setObjectName(QStringLiteral("aceptar"));
  cancelar->setObjectName(QStringLiteral("cancelar"));
  aceptar->setDefault(true);
  aceptar->setEnabled(false);
  d->addSpacing(6);
  d->addWidget(botones);
  // The rule depends on all three entries, so a change in any of them reads them all again. The
  // pointers are captured by value because each connection keeps its own copy of the lambda.
  const auto revisar = [actual, nueva, otra, aceptar] {
    const Secreto a = leer_secreto(actual);
    const Secreto n = leer_secreto(nueva);
    const Secreto o = leer_secreto(otra);
    aceptar->setEnabled(ventana::aceptar_cambio(a.ver(), n.ver(), o.ver()));
  };
  connect(actual, &QLineEdit::textChanged, &caja, revisar);
  connect(otra, &QLineEdit::textChanged, &caja, revisar);
  connect(nueva, &QLineEdit::textChanged, &caja, [revisar, nueva, linea] {
    revisar();
    const std::optional<ventana::LineaFuerza> f = ventana::linea_fuerza(leer_secreto(nueva).ver());
    if (!f) {
      linea->hide();
      linea->clear();
      return;
    }
    // Set only when it differs, so typing on within the same strength does not announce a new name
    // at every key.
    if (linea->accessibleName() != u8(f->nombre)) linea->setAccessibleName(u8(f->nombre));
    linea->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(QString::fromLatin1(f->color)));
    linea->setText(u8(f->texto));
    linea->show();
  });
  connect(botones, &QDialogButtonBox::accepted, &caja, [&caja, aceptar] {
    // The button's state is checked again here, so the dialog is accepted only while the rule last
    // evaluated allows it, however the signal was raised.
    if (aceptar->isEnabled()) caja.accept();
  });
  connect(botones, &QDialogButtonBox::rejected, &caja, &QDialog::reject);
  actual->setFocus(Qt::OtherFocusReason);
  std::optional<std::pair<Secreto, Secreto>> respuesta;
  if (caja.exec() == QDialog::Accepted) {
    Secreto n = leer_secreto(nueva);
    // Judges the entries as they stand once the dialog has closed; if the rule fails, the answer
    // stays empty, just as for Cancelar.
    if (ventana::aceptar_cambio(leer_secreto(actual).ver(), n.ver(), leer_secreto(otra).ver())) {
      respuesta.emplace(leer_secreto(actual), std::move(n));
    }
  }
  // Reached on acceptance and on cancelling alike, and only after the answer has been read, since
  // emptying the entries first would lose it.
  vaciar_entrada(actual);
  vaciar_entrada(nueva);
  vaciar_entrada(otra);
  return respuesta;
}

}  // namespace velmora::gui
