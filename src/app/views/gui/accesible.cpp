// What screen readers are told about the window, through the toolkit's accessibility
// interfaces: the window itself, the status line, and the password entry's events.
#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QLineEdit>

#include <memory>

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

QAccessibleInterface* fabrica(const QString& clase, QObject* objeto) {
  Q_UNUSED(clase);
  if (auto* v = dynamic_cast<VentanaVelmora*>(objeto)) return new QAccessibleWidget(v, QAccessible::Window);
  auto* etiqueta = qobject_cast<QLabel*>(objeto);
  if (etiqueta != nullptr && etiqueta->objectName() == QLatin1String("estado") &&
      dynamic_cast<VentanaVelmora*>(etiqueta->window()) != nullptr) {
    return new EstadoAccesible(etiqueta);
  }
  return nullptr;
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

void preparar_accesibilidad() {
  static bool hecho = false;
  if (hecho) return;
  hecho = true;
  QAccessible::installFactory(fabrica);
  handler_previo = QAccessible::installUpdateHandler(al_actualizar);
}

}  // namespace velmora::gui
