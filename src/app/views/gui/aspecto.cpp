// The look of the window: the widget tree (one builder per card), the status line, the
// progress bar's place, and the style that keeps check boxes, focus marks and disabled
// buttons visible on the dark colours.
#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpacerItem>
#include <QStyleFactory>
#include <QStyleOption>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

#include "app/views/gui/comun.hpp"
#include "app/views/gui/gui.hpp"

namespace velmora::gui {

namespace {

using ventana::ANCHO_AVISO;
using ventana::ANCHO_ESTADO;
// Between DESCIFRAR and CIFRAR.
constexpr int ESPACIO_BOTONES = 6;

// A gap between the blocks of the main container. It gives way when the window is too short
// for everything (the smallest size with the bar, "Ver detalles" and the folder's note all
// shown), so that the gaps narrow instead of the widgets being cut; it never grows.
void hueco(QVBoxLayout* d, int alto) { d->addItem(new QSpacerItem(0, alto, QSizePolicy::Minimum, QSizePolicy::Maximum)); }

// A wrapped label at most `ancho` wide, at the left of the card's layout `d`. It lies in a
// row of its own: a vertical layout asks a child for its height at the layout's whole width
// but places it at the child's maximum width, so in a card wider than `ancho` the label would
// be given a line less than it shows and the rows above it would be squeezed. A row hands the
// label its own width in both.
void nota_en_fila(QVBoxLayout* d, QLabel* nota, int ancho) {
  nota->setWordWrap(true);
  nota->setMaximumWidth(ancho);
  auto* fila = new QHBoxLayout;
  fila->setContentsMargins(0, 0, 0, 0);
  fila->setSpacing(0);
  fila->addWidget(nota, 1);
  fila->addStretch(0);
  d->addLayout(fila);
}

const QString ETIQUETA_FONDO = QStringLiteral("QLabel { background-color: %1; color: %2; }");

// Entries: the border is there all the time in the entry's own colour, so that the focus
// ring takes no room of its own; the vertical padding is given less one pixel for it.
QString estilo_entrada(int relleno_vertical) {
  return QStringLiteral(
             "QLineEdit { background-color: %1; color: %2; border: 1px solid %1; padding: %3px 3px;"
             " lineedit-password-character: 8226; }"
             " QLineEdit:focus { border-color: %4; }"
             " QLineEdit:disabled { background-color: %5; color: %6; border-color: %7; }")
      .arg(COLOR_FONDO, COLOR_TEXTO)
      .arg(relleno_vertical - 1)
      .arg(COLOR_ACENTO, COLOR_PANEL, ventana::COLOR_APAGADO, COLOR_BORDE);
}

// Buttons: a two-pixel border in the button's own colour becomes the focus ring in the main
// text colour (it stands out on the card and on both button colours); the padding gives up
// those two pixels. That border is the only focus mark: the style's own dotted rectangle
// inside the button is switched off (outline), or the mark would be drawn twice, the second
// one against the text. A disabled button goes flat, in the window's background with dimmed
// text, so it no longer looks pressable.
QString estilo_boton(const QString& fondo, const QString& texto, const QString& bajo_puntero,
                     const QString& texto_bajo_puntero, int relleno_v, int relleno_h) {
  return QStringLiteral(
             "QPushButton { background-color: %1; color: %2; border: 2px solid %1; padding: %5px %6px;"
             " outline: none; }"
             " QPushButton:enabled:hover, QPushButton:enabled:pressed { background-color: %3; border-color: %3;"
             " color: %4; }"
             " QPushButton:focus { border-color: %7; }"
             " QPushButton:disabled { background-color: %8; border: 2px solid %9; color: %10; }")
      .arg(fondo, texto, bajo_puntero, texto_bajo_puntero)
      .arg(relleno_v - 2)
      .arg(relleno_h - 2)
      .arg(COLOR_TEXTO, COLOR_FONDO, COLOR_BORDE, COLOR_TENUE);
}

// Fusion draws check-box indicators and focus rectangles in shades of the background, which
// on these colours all but vanish. These two are drawn here in the palette's own colours.
class EstiloVelmora : public QProxyStyle {
 public:
  EstiloVelmora() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

  void drawPrimitive(PrimitiveElement elemento, const QStyleOption* op, QPainter* p,
                     const QWidget* w) const override {
    if (elemento == PE_IndicatorCheckBox) {
      _casilla(op, p);
      return;
    }
    if (elemento == PE_FrameFocusRect) {
      p->save();
      p->setRenderHint(QPainter::Antialiasing, false);
      p->setPen(QPen(QColor(COLOR_ACENTO), 1));
      p->setBrush(Qt::NoBrush);
      const QRect r = op->rect.adjusted(0, 0, -1, -1);
      p->drawRect(r);
      p->drawRect(r.adjusted(1, 1, -1, -1));
      p->restore();
      return;
    }
    QProxyStyle::drawPrimitive(elemento, op, p, w);
  }

 private:
  // A box with a light border on the indicator's own fill; checked, an accent box with a
  // white tick.
  static void _casilla(const QStyleOption* op, QPainter* p) {
    p->save();
    p->setRenderHint(QPainter::Antialiasing, true);
    const QRectF r = QRectF(op->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    const bool marcada = (op->state & QStyle::State_On) != 0;
    const bool activa = (op->state & QStyle::State_Enabled) != 0;
    p->setPen(QPen(QColor(marcada && activa ? COLOR_ACENTO : activa ? COLOR_TENUE : ventana::COLOR_APAGADO), 1));
    p->setBrush(marcada && activa ? QColor(COLOR_ACENTO) : op->palette.color(QPalette::Base));
    p->drawRoundedRect(r, 2, 2);
    if (marcada || (op->state & QStyle::State_NoChange)) {
      QPen trazo(activa ? QColor(Qt::white) : QColor(COLOR_TENUE), std::max(1.5, r.width() / 7.0));
      trazo.setCapStyle(Qt::RoundCap);
      trazo.setJoinStyle(Qt::RoundJoin);
      p->setPen(trazo);
      const QPointF o = r.topLeft();
      const qreal a = r.width(), h = r.height();
      const QPointF tick[] = {o + QPointF(a * 0.22, h * 0.52), o + QPointF(a * 0.42, h * 0.72),
                              o + QPointF(a * 0.78, h * 0.30)};
      p->drawPolyline(tick, 3);
    }
    p->restore();
  }
};

}  // namespace

QStyle* crear_estilo() { return new EstiloVelmora(); }

QPalette paleta_oscura() {
  QPalette p;
  const QColor fondo(COLOR_FONDO), panel(COLOR_PANEL), borde(COLOR_BORDE), texto(COLOR_TEXTO),
      tenue(COLOR_TENUE), acento(COLOR_ACENTO);
  p.setColor(QPalette::Window, panel);
  p.setColor(QPalette::WindowText, texto);
  p.setColor(QPalette::Base, fondo);
  p.setColor(QPalette::AlternateBase, panel);
  p.setColor(QPalette::Text, texto);
  p.setColor(QPalette::Button, borde);
  p.setColor(QPalette::ButtonText, texto);
  p.setColor(QPalette::BrightText, Qt::white);
  p.setColor(QPalette::Highlight, acento);
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::ToolTipBase, panel);
  p.setColor(QPalette::ToolTipText, texto);
  p.setColor(QPalette::PlaceholderText, tenue);
  p.setColor(QPalette::Link, acento);
  p.setColor(QPalette::Light, borde.lighter(130));
  p.setColor(QPalette::Midlight, borde);
  p.setColor(QPalette::Mid, borde);
  p.setColor(QPalette::Dark, fondo);
  p.setColor(QPalette::Shadow, Qt::black);
  for (const auto rol : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Disabled, rol, tenue);
  }
  p.setColor(QPalette::Disabled, QPalette::Button, panel);
  return p;
}

// ---- Construction ---------------------------------------------------------------------------

void VentanaVelmora::_construir() {
  auto* raiz = new QVBoxLayout(this);
  raiz->setContentsMargins(0, 0, 0, 0);
  raiz->setSpacing(0);

  auto* contenedor = new QFrame(this);
  contenedor->setObjectName(QStringLiteral("contenedor"));
  contenedor->setStyleSheet(QStringLiteral("QFrame#contenedor { background-color: %1; border: none; }").arg(COLOR_FONDO));
  raiz->addWidget(contenedor, 1);
  disposicion_ = new QVBoxLayout(contenedor);
  disposicion_->setContentsMargins(24, 20, 24, 20);
  disposicion_->setSpacing(0);

  auto* titulo = new QLabel(u8(ventana::TXT_TITULO), contenedor);
  titulo->setObjectName(QStringLiteral("titulo"));
  titulo->setFont(fuente(17, true));
  titulo->setStyleSheet(ETIQUETA_FONDO.arg(COLOR_FONDO, COLOR_TEXTO));
  disposicion_->addWidget(titulo, 0, Qt::AlignLeft);

  auto* subtitulo = new QLabel(u8(ventana::TXT_SUBTITULO), contenedor);
  subtitulo->setObjectName(QStringLiteral("subtitulo"));
  subtitulo->setFont(fuente(9));
  subtitulo->setStyleSheet(ETIQUETA_FONDO.arg(COLOR_FONDO, COLOR_TENUE));
  disposicion_->addWidget(subtitulo, 0, Qt::AlignLeft);
  hueco(disposicion_, 16);

  _tarjeta_origen(contenedor);
  _tarjeta_clave(contenedor);
  _tarjeta_accion(contenedor);
  _zona_estado(contenedor);

  // Extra height stays empty below the widgets.
  disposicion_->addStretch(1);
  _pie(contenedor);
}

// The status line, the bar below it while an operation runs, and "Ver detalles".
void VentanaVelmora::_zona_estado(QWidget* contenedor) {
  // The bar exists from the start but is placed only while an operation runs.
  barra = new QProgressBar(contenedor);
  barra->setObjectName(QStringLiteral("barra"));
  barra->setRange(0, 100 * ESCALA_BARRA);
  barra->setValue(0);
  barra->setTextVisible(false);
  barra->setAccessibleName(QStringLiteral("Progreso"));
  barra->setFixedHeight(8);
  barra->setStyleSheet(QStringLiteral("QProgressBar { background-color: %1; border: 1px solid %2; border-radius: 3px; }"
                                      " QProgressBar::chunk { background-color: %3; border-radius: 2px; }")
                           .arg(COLOR_PANEL, COLOR_BORDE, COLOR_ACENTO));
  barra->hide();

  estado = new QLabel(contenedor);
  estado->setObjectName(QStringLiteral("estado"));
  estado->setFont(fuente(9));
  estado->setWordWrap(true);
  estado->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  estado->setTextFormat(Qt::PlainText);
  // A link in a result opens its folder through the hook, never by itself.
  estado->setOpenExternalLinks(false);
  connect(estado, &QLabel::linkActivated, this, [this](const QString& enlace) {
    proteger(this, [&] { abrir_carpeta(QUrl(enlace)); });
  });
  // A long text (a path without blanks) must wrap or be cut, never widen the window.
  QSizePolicy pe(QSizePolicy::Ignored, QSizePolicy::Preferred);
  pe.setHeightForWidth(true);
  estado->setSizePolicy(pe);
  // A result's link is reached with Tab and opened with Enter or Space (see eventFilter).
  estado->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  estado->setFocusPolicy(Qt::NoFocus);
  _mostrar(u8(ventana::TXT_LISTO), COLOR_TENUE);
  hueco(disposicion_, 12);
  disposicion_->addWidget(estado);
  estado->installEventFilter(this);

  // Under a folder run's summary when files failed: opens their list with the reasons.
  btn_detalles = new QPushButton(u8(ventana::TXT_VER_DETALLES), contenedor);
  btn_detalles->setObjectName(QStringLiteral("btn_detalles"));
  btn_detalles->setFont(fuente(9));
  btn_detalles->setCursor(Qt::PointingHandCursor);
  btn_detalles->setAccessibleName(u8(ventana::TXT_VER_DETALLES));
  btn_detalles->setStyleSheet(
      QStringLiteral("QPushButton { background-color: %1; color: %2; border: 1px solid %1; padding: 1px 2px;"
                     " text-decoration: underline; outline: none; }"
                     " QPushButton:focus { border-color: %2; }")
          .arg(COLOR_FONDO, COLOR_ACENTO));
  btn_detalles->hide();
  hueco(disposicion_, 4);
  disposicion_->addWidget(btn_detalles, 0, Qt::AlignLeft);
}

// Card 1: what to open or protect.
void VentanaVelmora::_tarjeta_origen(QWidget* contenedor) {
  QFrame* tarjeta = _panel(contenedor, u8(ventana::TXT_TARJETA_ORIGEN));
  auto* d = static_cast<QVBoxLayout*>(tarjeta->layout());
  _fila_ruta(tarjeta);

  chk_borrar = new QCheckBox(u8(ventana::TXT_BORRAR), tarjeta);
  chk_borrar->setObjectName(QStringLiteral("chk_borrar"));
  chk_borrar->setFont(fuente(9));
  chk_borrar->setAccessibleName(u8(ventana::TXT_BORRAR));
  _colorear_casilla(chk_borrar, false);
  chk_borrar->installEventFilter(this);
  connect(chk_borrar, &QCheckBox::toggled, this, [this](bool v) { borrar_origen = v; });
  d->addWidget(chk_borrar, 0, Qt::AlignLeft);

  // Shown, with the option disabled, while the path names a folder.
  nota_borrar = new QLabel(u8(ventana::TXT_BORRAR_CARPETA), tarjeta);
  nota_borrar->setObjectName(QStringLiteral("nota_borrar"));
  nota_borrar->setFont(fuente(8));
  nota_borrar->setStyleSheet(ETIQUETA_FONDO.arg(COLOR_PANEL, COLOR_TENUE));
  // Its room is kept while it is hidden, so that nothing below moves when the path turns into
  // a folder or back.
  QSizePolicy sitio = nota_borrar->sizePolicy();
  sitio.setRetainSizeWhenHidden(true);
  nota_borrar->setSizePolicy(sitio);
  nota_borrar->hide();
  d->addSpacing(2);
  nota_en_fila(d, nota_borrar, ANCHO_AVISO);
}

// The path row of card 1: the entry and the two choosers.
void VentanaVelmora::_fila_ruta(QFrame* tarjeta) {
  auto* d = static_cast<QVBoxLayout*>(tarjeta->layout());
  auto* fila_ruta = new QFrame(tarjeta);
  fila_ruta->setObjectName(QStringLiteral("fila_ruta"));
  fila_ruta->setStyleSheet(QStringLiteral("QFrame#fila_ruta { background-color: %1; border: none; }").arg(COLOR_PANEL));
  d->addSpacing(6);
  d->addWidget(fila_ruta);
  d->addSpacing(8);
  auto* dr = new QHBoxLayout(fila_ruta);
  dr->setContentsMargins(0, 0, 0, 0);
  dr->setSpacing(0);

  entrada = new QLineEdit(fila_ruta);
  entrada->setObjectName(QStringLiteral("entrada"));
  entrada->setFont(fuente(10));
  entrada->setStyleSheet(estilo_entrada(6) + QStringLiteral(" QLineEdit[soltando=\"true\"] { border-color: %1; }")
                                                  .arg(COLOR_ACENTO));
  entrada->setAccessibleName(QStringLiteral("Ruta del archivo o la carpeta"));
  // A drop on the entry is a drop on the window: it takes the dropped path whole.
  entrada->setAcceptDrops(false);
  connect(entrada, &QLineEdit::textChanged, this, [this](const QString& t) { ruta = t; });
  dr->addWidget(entrada, 1);
  dr->addSpacing(8);

  const QString estilo_selector =
      estilo_boton(COLOR_BORDE, COLOR_TEXTO, COLOR_ACENTO, QStringLiteral("white"), 4, 12);
  auto selector = [&](const QString& texto, const QString& nombre, void (VentanaVelmora::*accion)()) {
    auto* b = new QPushButton(texto, fila_ruta);
    b->setObjectName(nombre);
    b->setAccessibleName(texto);
    b->setFont(fuente(9));
    b->setStyleSheet(estilo_selector);
    b->setCursor(Qt::PointingHandCursor);
    connect(b, &QPushButton::clicked, this, [this, accion] { proteger(this, [this, accion] { (this->*accion)(); }); });
    dr->addWidget(b);
  };
  selector(u8(ventana::TXT_ARCHIVO), QStringLiteral("btn_archivo"), &VentanaVelmora::_elegir_archivo);
  dr->addSpacing(6);
  selector(u8(ventana::TXT_CARPETA), QStringLiteral("btn_carpeta"), &VentanaVelmora::_elegir_carpeta);
  // The card's title names the path entry for screen readers.
  tarjeta->findChild<QLabel*>(QStringLiteral("titulo_tarjeta"))->setBuddy(entrada);
}

// Card 2: the password.
void VentanaVelmora::_tarjeta_clave(QWidget* contenedor) {
  QFrame* tarjeta = _panel(contenedor, u8(ventana::TXT_TARJETA_CLAVE));
  auto* d = static_cast<QVBoxLayout*>(tarjeta->layout());
  pwd = new QLineEdit(tarjeta);
  pwd->setObjectName(QStringLiteral("pwd"));
  pwd->setFont(fuente(11));
  pwd->setEchoMode(QLineEdit::Password);
  pwd->setStyleSheet(estilo_entrada(7));
  pwd->setAcceptDrops(false);
  pwd->setAccessibleName(QStringLiteral("Contrasena"));
  pwd->setProperty(PROPIEDAD_SECRETA, true);
  pwd->setAccessibleDescription(u8(ventana::TXT_AVISO_CLAVE));
  tarjeta->findChild<QLabel*>(QStringLiteral("titulo_tarjeta"))->setBuddy(pwd);
  // The entry reads its masking character (the "•" of the sheet) only when told that its
  // style changed, and the sheet answers only once the entry is polished; a sheet set under
  // an already styled parent sends no such notice by itself.
  pwd->ensurePolished();
  QEvent cambio(QEvent::StyleChange);
  QApplication::sendEvent(pwd, &cambio);
  d->addSpacing(6);
  d->addWidget(pwd);

  // How strong the password is, while one is chosen; hidden, it takes no room. Screen readers
  // get only its strength word as its name: the rest would tell them more about the password.
  fuerza = new QLabel(tarjeta);
  fuerza->setObjectName(QStringLiteral("fuerza"));
  fuerza->setFont(fuente(8));
  fuerza->setTextFormat(Qt::PlainText);
  fuerza->setContentsMargins(0, 4, 0, 0);
  fuerza->setStyleSheet(ETIQUETA_FONDO.arg(COLOR_PANEL, COLOR_TENUE));
  fuerza->setAccessibleName(QStringLiteral(" "));
  fuerza->hide();
  d->addWidget(fuerza);
  d->addSpacing(6);

  ver_pwd = false;
  // Check buttons take their colours from the palette, not from a style sheet: a sheet that
  // fills the indicator replaces the style's check mark, and one that only colours the
  // button fills the indicator with the button's background. The button itself is not
  // filled, so the card's background shows through it; the text colour under the pointer is
  // switched by eventFilter.
  auto* chk_ver = new QCheckBox(u8(ventana::TXT_MOSTRAR), tarjeta);
  chk_ver->setObjectName(QStringLiteral("chk_ver"));
  chk_ver->setFont(fuente(9));
  chk_ver->setAccessibleName(u8(ventana::TXT_MOSTRAR));
  _colorear_casilla(chk_ver, false);
  chk_ver->installEventFilter(this);
  connect(chk_ver, &QCheckBox::toggled, this, [this](bool v) {
    ver_pwd = v;
    _alternar_pwd();
  });
  d->addWidget(chk_ver, 0, Qt::AlignLeft);

  auto* aviso = new QLabel(
      u8(ventana::TXT_AVISO_CLAVE), tarjeta);
  aviso->setObjectName(QStringLiteral("aviso"));
  aviso->setFont(fuente(8));
  aviso->setStyleSheet(ETIQUETA_FONDO.arg(COLOR_PANEL, COLOR_TENUE));
  aviso->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  d->addSpacing(4);
  nota_en_fila(d, aviso, ANCHO_AVISO);
}

// Card 3: the action.
void VentanaVelmora::_tarjeta_accion(QWidget* contenedor) {
  QFrame* tarjeta = _panel(contenedor, u8(ventana::TXT_TARJETA_ACCION));
  auto* d = static_cast<QVBoxLayout*>(tarjeta->layout());
  auto* fila_botones = new QFrame(tarjeta);
  fila_botones->setObjectName(QStringLiteral("fila_botones"));
  fila_botones->setStyleSheet(
      QStringLiteral("QFrame#fila_botones { background-color: %1; border: none; }").arg(COLOR_PANEL));
  d->addSpacing(8);
  d->addWidget(fila_botones);
  d->addSpacing(4);
  auto* db = new QHBoxLayout(fila_botones);
  db->setContentsMargins(0, 0, 0, 0);
  db->setSpacing(0);

  auto accion = [&](const QString& texto, const QString& nombre, const QString& estilo, void (VentanaVelmora::*orden)()) {
    auto* b = new QPushButton(texto, fila_botones);
    b->setObjectName(nombre);
    b->setFont(fuente(11, true));
    b->setStyleSheet(estilo);
    b->setAccessibleName(texto);
    b->setCursor(Qt::PointingHandCursor);
    connect(b, &QPushButton::clicked, this, [this, orden] { proteger(this, [this, orden] { (this->*orden)(); }); });
    return b;
  };
  btn_desc = accion(u8(ventana::TXT_DESCIFRAR), QStringLiteral("btn_desc"),
                    estilo_boton(COLOR_ACENTO, QStringLiteral("white"), QString::fromLatin1(ventana::COLOR_DESC_PUNTERO), QStringLiteral("white"), 9, 12),
                    &VentanaVelmora::_descifrar);
  db->addWidget(btn_desc, 1);
  db->addSpacing(ESPACIO_BOTONES);
  btn_cif = accion(u8(ventana::TXT_CIFRAR), QStringLiteral("btn_cif"),
                   estilo_boton(COLOR_BORDE, COLOR_TEXTO, QString::fromLatin1(ventana::COLOR_CIF_PUNTERO), COLOR_TEXTO, 9, 12),
                   &VentanaVelmora::_cifrar);
  db->addWidget(btn_cif, 1);
  // Only while an operation runs, at its natural width beside the two (disabled) actions; its
  // gap is its own margin, so that nothing is left over while it is hidden.
  btn_detener = accion(u8(ventana::TXT_DETENER), QStringLiteral("btn_detener"),
                       estilo_boton(COLOR_BORDE, COLOR_TEXTO, QString::fromLatin1(ventana::COLOR_CIF_PUNTERO), COLOR_TEXTO, 9, 12) +
                           QStringLiteral(" QPushButton { margin-left: %1px; }").arg(ESPACIO_BOTONES),
                       &VentanaVelmora::_detener);
  btn_detener->hide();
  db->addWidget(btn_detener);
  fila_botones->installEventFilter(this);
  tarjeta->findChild<QLabel*>(QStringLiteral("titulo_tarjeta"))->setBuddy(btn_desc);
}

QFrame* VentanaVelmora::_panel(QWidget* padre, const QString& titulo) {
  const auto previas = padre->findChildren<QFrame*>(QRegularExpression(QStringLiteral("^tarjeta_")),
                                                   Qt::FindDirectChildrenOnly);
  const QString nombre = QStringLiteral("tarjeta_%1").arg(previas.size() + 1);

  auto* tarjeta = new QFrame(padre);
  tarjeta->setObjectName(nombre);
  tarjeta->setStyleSheet(
      QStringLiteral("QFrame#%1 { background-color: %2; border: 1px solid %3; }").arg(nombre, COLOR_PANEL, COLOR_BORDE));
  auto* d = new QVBoxLayout(tarjeta);
  d->setContentsMargins(16, 12, 16, 12);
  d->setSpacing(0);

  // Named before it gets its text: the text is its first accessibility event, and screen
  // readers know it as a heading by its name (see accesible.cpp).
  auto* etiqueta = new QLabel(tarjeta);
  etiqueta->setObjectName(QStringLiteral("titulo_tarjeta"));
  etiqueta->setText(titulo);
  etiqueta->setFont(fuente(10, true));
  etiqueta->setStyleSheet(QStringLiteral("QLabel { background-color: %1; color: %2; border: none; }")
                              .arg(COLOR_PANEL, COLOR_TEXTO));
  d->addWidget(etiqueta, 0, Qt::AlignLeft);

  auto* disposicion = static_cast<QVBoxLayout*>(padre->layout());
  disposicion->addWidget(tarjeta);
  hueco(disposicion, 12);
  return tarjeta;
}

// ---- The status line ------------------------------------------------------------------------

void VentanaVelmora::_mostrar(const QString& texto, const char* color) {
  resultado_ruta_.clear();
  estado->setToolTip(QString());
  estado->setAccessibleDescription(QString());
  estado->setFocusPolicy(Qt::NoFocus);
  estado->setTextFormat(Qt::PlainText);
  estado->setText(texto);
  estado->setAccessibleName(texto);
  const QString c = QString::fromLatin1(color);
  if (c != color_estado_) {
    color_estado_ = c;
    estado->setStyleSheet(ETIQUETA_FONDO.arg(COLOR_FONDO, c));
  }
}

void VentanaVelmora::_mostrar_con_enlace(const QString& texto, const char* color, const QString& ruta_resultado) {
  _mostrar(texto, color);
  resultado_texto_ = texto;
  resultado_color_ = color;
  resultado_ruta_ = ruta_resultado;
  const ventana::Enlace e = ventana::partir_resultado(texto.toStdString(), ruta_resultado.toStdString());
  resultado_carpeta_ = QUrl::fromLocalFile(texto_de_ruta(e.carpeta));
  // The whole path is one tooltip away; the line itself may show it cut in the middle.
  estado->setToolTip(u8(e.ultima));
  estado->setAccessibleDescription(u8(ventana::TXT_ABRIR_CARPETA));
  estado->setFocusPolicy(Qt::TabFocus);
  _dibujar_resultado();
}

// The text reads the same; only its last line, the path, becomes a link to its folder, in
// the status colour and underlined, cut in the middle ("…") when it is wider than the line,
// so that the folder and the name both stay in sight. With the keyboard focus on it, the
// link is drawn on the border colour.
void VentanaVelmora::_abrir_resultado() {
  if (resultado_ruta_.isEmpty()) return;
  proteger(this, [&] { abrir_carpeta(resultado_carpeta_); });
}

void VentanaVelmora::_dibujar_resultado() {
  if (resultado_ruta_.isEmpty()) return;
  const ventana::Enlace e = ventana::partir_resultado(resultado_texto_.toStdString(), resultado_ruta_.toStdString());
  const int ancho = std::min(estado->width(), ANCHO_ESTADO) - estado->contentsMargins().left() - 2;
  const QString ruta = estado->fontMetrics().elidedText(u8(e.ultima), Qt::ElideMiddle, std::max(ancho, 40));
  QString html = u8(e.cabeza).toHtmlEscaped();
  if (resultado_texto_.contains(QLatin1Char('\n'))) html += QStringLiteral("<br>");
  const QString fondo = estado->hasFocus() ? QStringLiteral(" background-color: %1;").arg(COLOR_BORDE) : QString();
  html += QStringLiteral("<a href=\"%1\" style=\"color: %2; text-decoration: underline;%3\">%4</a>")
              .arg(resultado_carpeta_.toString().toHtmlEscaped(), QString::fromLatin1(resultado_color_), fondo,
                   ruta.toHtmlEscaped());
  estado->setTextFormat(Qt::RichText);
  estado->setText(html);
}

// The strength line: its text in its colour, and its strength word alone for screen readers
// (set before the text, so that the text itself is never announced as the line's name).
void VentanaVelmora::_mostrar_fuerza(const ventana::LineaFuerza& linea) {
  if (linea.texto.empty()) {
    fuerza->hide();
    fuerza->clear();
    return;
  }
  const QString nombre = u8(linea.nombre);
  if (fuerza->accessibleName() != nombre) fuerza->setAccessibleName(nombre);
  fuerza->setStyleSheet(ETIQUETA_FONDO.arg(COLOR_PANEL, QString::fromLatin1(linea.color)));
  fuerza->setText(u8(linea.texto));
  fuerza->show();
}

// ---- Helpers of the look --------------------------------------------------------------------

void VentanaVelmora::_colorear_casilla(QWidget* casilla, bool activa) {
  QPalette p = casilla->palette();
  const QColor texto(activa ? COLOR_TEXTO : COLOR_TENUE);
  p.setColor(QPalette::Window, QColor(COLOR_PANEL));
  p.setColor(QPalette::Base, QColor(COLOR_FONDO));
  p.setColor(QPalette::WindowText, texto);
  p.setColor(QPalette::Text, texto);
  // A check button that waits is dimmed, label and box.
  p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(ventana::COLOR_APAGADO));
  p.setColor(QPalette::Disabled, QPalette::Text, QColor(ventana::COLOR_APAGADO));
  casilla->setPalette(p);
}

bool VentanaVelmora::eventFilter(QObject* objeto, QEvent* e) {
  if (auto* casilla = qobject_cast<QCheckBox*>(objeto)) {
    if (e->type() == QEvent::Enter || e->type() == QEvent::Leave) {
      _colorear_casilla(casilla, e->type() == QEvent::Enter);
    }
    return QWidget::eventFilter(objeto, e);
  }
  if (objeto == estado && !resultado_ruta_.isEmpty()) {
    if (e->type() == QEvent::KeyPress) {
      const int tecla = static_cast<QKeyEvent*>(e)->key();
      if (tecla == Qt::Key_Return || tecla == Qt::Key_Enter || tecla == Qt::Key_Space) {
        _abrir_resultado();
        return true;
      }
    } else if (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut) {
      _dibujar_resultado();
    }
  }
  if (objeto == estado && e->type() == QEvent::Resize) {
    // The status line spans the window, but its text wraps at ANCHO_ESTADO.
    const int sobra = std::max(0, estado->width() - ANCHO_ESTADO);
    if (estado->contentsMargins().right() != sobra) estado->setContentsMargins(0, 0, sobra, 0);
    _dibujar_resultado();
  } else if (objeto == btn_desc->parentWidget() &&
             (e->type() == QEvent::Resize || e->type() == QEvent::LayoutRequest)) {
    // The action buttons split the row's spare width in two equal halves, each on top of its
    // own natural width (the layout alone would make the two buttons equally wide), also
    // while "Detener" takes its part of the row. Stretch factors that add up to the row's
    // width give each button exactly its share.
    auto* fila = static_cast<QHBoxLayout*>(btn_desc->parentWidget()->layout());
    const int natural_desc = btn_desc->sizeHint().width();
    const int natural_cif = btn_cif->sizeHint().width();
    const int detener = btn_detener->isVisibleTo(btn_desc->parentWidget()) ? btn_detener->sizeHint().width() : 0;
    const int libre =
        std::max(0, btn_desc->parentWidget()->width() - natural_desc - natural_cif - ESPACIO_BOTONES - detener);
    const int mitad = libre / 2;
    if (fila->stretch(0) != natural_desc + mitad) fila->setStretch(0, natural_desc + mitad);
    if (fila->stretch(2) != natural_cif + libre - mitad) fila->setStretch(2, natural_cif + libre - mitad);
  }
  return QWidget::eventFilter(objeto, e);
}

void VentanaVelmora::_colocar_barra() {
  if (hueco_barra_ != nullptr) return;
  const int i = disposicion_->indexOf(estado);
  hueco_barra_ = new QSpacerItem(0, 10, QSizePolicy::Minimum, QSizePolicy::Maximum);
  disposicion_->insertItem(i + 1, hueco_barra_);
  disposicion_->insertWidget(i + 2, barra);
  barra->show();
}

void VentanaVelmora::_quitar_barra() {
  if (hueco_barra_ == nullptr) return;
  disposicion_->removeWidget(barra);
  barra->hide();
  disposicion_->removeItem(hueco_barra_);
  delete hueco_barra_;
  hueco_barra_ = nullptr;
}

}  // namespace velmora::gui
