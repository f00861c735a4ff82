// What screen readers are told about the window, through the toolkit's accessibility
// interfaces: the window itself, the status line and what it announces, the cards and their
// headings, the progress bar, and the password entry's events.
#include <QAccessible>
#include <QAccessibleWidget>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QtGlobal>

#include <memory>

#if defined(VELMORA_ATSPI) && QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariantMap>
#endif

#include "app/views/gui/comun.hpp"
#include "app/views/gui/gui.hpp"

namespace velmora::gui {

namespace {

// The status line: its text as the window shows it (the window keeps its accessible name
// equal to that text, and every change of it is announced as a name change), the hint of
// its link, and, while it holds a result with a link, a press action that opens the folder,
// as a click does.
class EstadoAccesible : public QAccessibleWidget {
 public:
  explicit EstadoAccesible(QLabel* etiqueta) : QAccessibleWidget(etiqueta, QAccessible::StatusBar) {}

  QString text(QAccessible::Text t) const override {
    const auto* e = static_cast<const QLabel*>(widget());
    if (t == QAccessible::Name) return e->accessibleName().isEmpty() ? e->text() : e->accessibleName();
    return QAccessibleWidget::text(t);
  }

  QStringList actionNames() const override {
    QStringList nombres = QAccessibleWidget::actionNames();
    if (ventana() != nullptr && ventana()->resultado_con_enlace()) nombres.prepend(pressAction());
    return nombres;
  }

  void doAction(const QString& accion) override {
    if (accion == pressAction()) {
      if (auto* v = ventana()) v->_abrir_resultado();
      return;
    }
    QAccessibleWidget::doAction(accion);
  }

 private:
  VentanaVelmora* ventana() const { return dynamic_cast<VentanaVelmora*>(widget()->window()); }
};

// A card's title: a heading, read as its text, that labels the control it was given as buddy.
class TituloAccesible : public QAccessibleWidget {
 public:
  explicit TituloAccesible(QLabel* etiqueta) : QAccessibleWidget(etiqueta, QAccessible::Heading) {}

  QString text(QAccessible::Text t) const override {
    const auto* e = static_cast<const QLabel*>(widget());
    if (t == QAccessible::Name && e->accessibleName().isEmpty()) return e->text();
    return QAccessibleWidget::text(t);
  }

  QList<std::pair<QAccessibleInterface*, QAccessible::Relation>> relations(
      QAccessible::Relation filtro) const override {
    auto r = QAccessibleWidget::relations(filtro);
    const auto* e = static_cast<const QLabel*>(widget());
    if ((filtro & QAccessible::Labelled) != 0 && e->buddy() != nullptr) {
      if (QAccessibleInterface* b = QAccessible::queryAccessibleInterface(e->buddy())) r.append({b, QAccessible::Labelled});
    }
    return r;
  }
};

// A card: a group named by its title.
class TarjetaAccesible : public QAccessibleWidget {
 public:
  explicit TarjetaAccesible(QFrame* tarjeta) : QAccessibleWidget(tarjeta, QAccessible::Grouping) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) {
      if (const QLabel* titulo = _titulo()) return titulo->text();
    }
    return QAccessibleWidget::text(t);
  }

  QList<std::pair<QAccessibleInterface*, QAccessible::Relation>> relations(
      QAccessible::Relation filtro) const override {
    auto r = QAccessibleWidget::relations(filtro);
    if ((filtro & QAccessible::Label) != 0) {
      if (QLabel* titulo = _titulo()) {
        if (QAccessibleInterface* i = QAccessible::queryAccessibleInterface(titulo)) r.append({i, QAccessible::Label});
      }
    }
    return r;
  }

 private:
  QLabel* _titulo() const {
    return widget()->findChild<QLabel*>(QStringLiteral("titulo_tarjeta"), Qt::FindDirectChildrenOnly);
  }
};

// How far a bar is, in whole percents ("52 %").
QString porcentaje(const QProgressBar* b) {
  const long long ancho = static_cast<long long>(b->maximum()) - b->minimum();
  if (ancho <= 0) return QString();
  return QStringLiteral("%1 %").arg((static_cast<long long>(b->value()) - b->minimum()) * 100 / ancho);
}

// The progress bar shows how far the work is and takes no input. The toolkit's own interface
// for it has a value, and the desktop's bridge offers "increase" and "decrease" on everything
// that has one; this one has none. How far the work is reads as its description, which
// follows the bar in whole percents (the bar moves in hundredths of one).
class BarraAccesible : public QAccessibleWidget {
 public:
  explicit BarraAccesible(QProgressBar* barra) : QAccessibleWidget(barra, QAccessible::ProgressBar) {
    barra->setProperty(DICHO, porcentaje(barra));
    QObject::connect(barra, &QProgressBar::valueChanged, barra, [barra] {
      const QString ahora = porcentaje(barra);
      if (barra->property(DICHO).toString() == ahora) return;
      barra->setProperty(DICHO, ahora);
      QAccessibleEvent e(barra, QAccessible::DescriptionChanged);
      QAccessible::updateAccessibility(&e);
    });
  }

  QString text(QAccessible::Text t) const override {
    const auto* b = static_cast<const QProgressBar*>(widget());
    if (t == QAccessible::Description && b->accessibleDescription().isEmpty()) return porcentaje(b);
    return QAccessibleWidget::text(t);
  }

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.readOnly = true;
    return s;
  }

 private:
  static constexpr const char* DICHO = "velmora_porcentaje_dicho";
};

// The window's own interfaces. A widget is known by its name, which it must have before its
// first accessibility event (a label's first text is one): the interface made then stays.
QAccessibleInterface* fabrica(const QString& clase, QObject* objeto) {
  Q_UNUSED(clase);
  if (auto* v = dynamic_cast<VentanaVelmora*>(objeto)) return new QAccessibleWidget(v, QAccessible::Window);
  auto* w = qobject_cast<QWidget*>(objeto);
  if (w == nullptr || dynamic_cast<VentanaVelmora*>(w->window()) == nullptr) return nullptr;
  const QString nombre = w->objectName();
  auto* etiqueta = qobject_cast<QLabel*>(w);
  if (etiqueta != nullptr && nombre == QLatin1String("estado")) return new EstadoAccesible(etiqueta);
  if (etiqueta != nullptr && nombre == QLatin1String("titulo_tarjeta")) return new TituloAccesible(etiqueta);
  auto* marco = qobject_cast<QFrame*>(w);
  if (marco != nullptr && etiqueta == nullptr && nombre.startsWith(QLatin1String("tarjeta_"))) {
    return new TarjetaAccesible(marco);
  }
  if (auto* barra = qobject_cast<QProgressBar*>(w)) return new BarraAccesible(barra);
  return nullptr;
}

// A value change of the bar is for an interface with a value, which the bar's has not; the
// bridge would only complain of it. What a reader gets instead is its description's change.
bool es_barra(QObject* o) {
  auto* w = qobject_cast<QProgressBar*>(o);
  return w != nullptr && dynamic_cast<VentanaVelmora*>(w->window()) != nullptr;
}

// A password entry (marked by the window) sends its text events with the typed characters in
// them, and the desktop's bridge repeats them to every listener. They leave the window with
// each character replaced by the masking one; whatever handled the events before gets them so.
QAccessible::UpdateHandler handler_previo = nullptr;

bool es_secreta(QObject* o) { return o != nullptr && o->property(PROPIEDAD_SECRETA).toBool(); }

QString tapar(const QString& texto) { return QString(texto.size(), QChar(0x2022)); }

void al_actualizar(QAccessibleEvent* e);

void reenviar(QAccessibleEvent* e) {
  if (handler_previo != nullptr) {
    handler_previo(e);
    return;
  }
  // Without a handler before this one, the toolkit's own path (the platform bridge) is taken
  // by sending the event again with none installed.
  QAccessible::installUpdateHandler(nullptr);
  QAccessible::updateAccessibility(e);
  QAccessible::installUpdateHandler(al_actualizar);
}

void al_actualizar(QAccessibleEvent* e) {
  if (e->type() == QAccessible::ValueChanged && es_barra(e->object())) return;
  if (!es_secreta(e->object())) {
    reenviar(e);
    return;
  }
  std::unique_ptr<QAccessibleEvent> tapado;
  switch (e->type()) {
    case QAccessible::TextInserted: {
      const auto* t = static_cast<QAccessibleTextInsertEvent*>(e);
      tapado = std::make_unique<QAccessibleTextInsertEvent>(e->object(), t->changePosition(), tapar(t->textInserted()));
      break;
    }
    case QAccessible::TextRemoved: {
      const auto* t = static_cast<QAccessibleTextRemoveEvent*>(e);
      tapado = std::make_unique<QAccessibleTextRemoveEvent>(e->object(), t->changePosition(), tapar(t->textRemoved()));
      break;
    }
    case QAccessible::TextUpdated: {
      const auto* t = static_cast<QAccessibleTextUpdateEvent*>(e);
      tapado = std::make_unique<QAccessibleTextUpdateEvent>(e->object(), t->changePosition(), tapar(t->textRemoved()),
                                                            tapar(t->textInserted()));
      break;
    }
    case QAccessible::ValueChanged: {
      const auto* t = static_cast<QAccessibleValueChangeEvent*>(e);
      tapado = std::make_unique<QAccessibleValueChangeEvent>(e->object(), tapar(t->value().toString()));
      break;
    }
    default:
      break;
  }
  reenviar(tapado ? tapado.get() : e);
}

}  // namespace

void anunciar(QWidget* origen, const QString& texto, bool urgente) {
  if (origen == nullptr || texto.isEmpty() || !QAccessible::isActive()) return;
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
  QAccessibleAnnouncementEvent e(origen, texto);
  e.setPoliteness(urgente ? QAccessible::AnnouncementPoliteness::Assertive : QAccessible::AnnouncementPoliteness::Polite);
  QAccessible::updateAccessibility(&e);
#elif defined(VELMORA_ATSPI)
  // This Qt's bridge to the desktop's accessibility bus sends no announcement of its own. The
  // window sends the bus's one ("Announcement", of the objects' events) itself, from the
  // bridge's own connection and for the bridge's object of `origen`, so that a reader takes
  // it as coming from that object of this application; without that connection (no bus, or
  // a bridge that names it otherwise) nothing is sent.
  QDBusConnection bus(QStringLiteral("a11y"));
  QAccessibleInterface* i = QAccessible::queryAccessibleInterface(origen);
  if (!bus.isConnected() || i == nullptr) return;
  const QString ruta = QStringLiteral("/org/a11y/atspi/accessible/") + QString::number(QAccessible::uniqueId(i));
  QDBusMessage senal =
      QDBusMessage::createSignal(ruta, QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("Announcement"));
  // The arguments of every event of the bus: a detail, two numbers (here how polite: 1 waits
  // for the reader, 2 interrupts it), the text, and no further properties.
  constexpr int EDUCADO = 1, URGENTE = 2;
  senal << QString() << (urgente ? URGENTE : EDUCADO) << 0 << QVariant::fromValue(QDBusVariant(texto))
        << QVariant::fromValue(QVariantMap());
  bus.send(senal);
#else
  Q_UNUSED(urgente);
#endif
}

void preparar_accesibilidad() {
  static bool hecho = false;
  if (hecho) return;
  hecho = true;
  QAccessible::installFactory(fabrica);
  handler_previo = QAccessible::installUpdateHandler(al_actualizar);
}

}  // namespace velmora::gui
