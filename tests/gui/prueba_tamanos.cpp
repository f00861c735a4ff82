// The window at every size a person gives it, from the smallest to a maximised one on a large
// screen: no line of text is cut, in any state that adds a line or a control, and the column
// of cards stays in the middle of the window when the window is larger than the column needs,
// and where it is while a run or a result adds lines under the cards.
// Run at scale 1 and at scale 2 (QT_SCALE_FACTOR=2), as on a 200 % screen.
#include <QtTest>

#include <QAbstractButton>
#include <QLayout>
#include <QProgressBar>

#include <optional>
#include <string>

#include "apoyo.hpp"
#include "apoyo_ventana.hpp"
#include "app/views/ventana_nucleo.hpp"

using namespace prueba_ventana;
namespace fs = std::filesystem;
namespace gui = velmora::gui;
namespace ventana = velmora::ventana;

namespace {

QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

// What the window shows, one state after another, each adding lines or controls.
enum class Estado { reposo, archivo, carpeta, trabajando, resultado, detalles, error };

const char* nombre(Estado e) {
  switch (e) {
    case Estado::reposo: return "reposo";
    case Estado::archivo: return "archivo";
    case Estado::carpeta: return "carpeta";
    case Estado::trabajando: return "trabajando";
    case Estado::resultado: return "resultado";
    case Estado::detalles: return "detalles";
    case Estado::error: return "error";
  }
  return "?";
}

// Every shown widget lies inside its parent and gets at least the height its content needs:
// a word-wrapped label the height of its text at its width, any other label, entry or button
// its size hint's height (the entries' and buttons' hints already hold their padding), and a
// button or check button the width of its text.
void sin_recortes(QWidget& v, const QString& donde) {
  for (QWidget* w : v.findChildren<QWidget*>()) {
    if (!w->isVisibleTo(&v) || w->parentWidget() == nullptr || w->isWindow()) continue;
    const QString quien = donde + QStringLiteral(": ") + w->objectName() + QStringLiteral(" (%1 x %2)")
                                                                                 .arg(w->width())
                                                                                 .arg(w->height());
    QVERIFY2(w->parentWidget()->rect().contains(w->geometry()), qPrintable(quien));
    if (auto* e = qobject_cast<QLabel*>(w)) {
      const int necesita = e->wordWrap() ? e->heightForWidth(e->width()) : e->sizeHint().height();
      QVERIFY2(e->height() >= necesita, qPrintable(quien + QStringLiteral(" < %1").arg(necesita)));
      if (!e->wordWrap() && e->sizePolicy().horizontalPolicy() != QSizePolicy::Ignored) {
        QVERIFY2(e->width() >= e->sizeHint().width(), qPrintable(quien));
      }
    } else if (qobject_cast<QLineEdit*>(w) != nullptr || qobject_cast<QAbstractButton*>(w) != nullptr) {
      QVERIFY2(w->height() >= w->sizeHint().height(), qPrintable(quien + QStringLiteral(" < %1").arg(w->sizeHint().height())));
      if (qobject_cast<QAbstractButton*>(w) != nullptr) {
        QVERIFY2(w->width() >= w->minimumSizeHint().width(), qPrintable(quien));
      }
    }
  }
}

// Where the column (the title, the cards, the status line and the foot) lies in the window.
QRect lugar_columna(VentanaVelmora& v) {
  auto* columna = v.findChild<QWidget*>(QStringLiteral("columna"));
  if (columna == nullptr) return {};
  return {columna->mapTo(&v, QPoint(0, 0)), columna->size()};
}

// The column is in the middle of the window's width, and its cards fill it. At rest (`arriba`
// unset) it is in the middle of the height too, to the pixel that an odd spare height leaves
// over; in a state that adds lines below, it stays where it was at rest, `arriba`, unless
// that would cut its foot, and then it rises only as far as needed.
void centrada(VentanaVelmora& v, const QString& donde, std::optional<int> arriba) {
  const QRect c = lugar_columna(v);
  const QString quien = donde + QStringLiteral(": columna en %1,%2 %3 x %4")
                                    .arg(c.x())
                                    .arg(c.y())
                                    .arg(c.width())
                                    .arg(c.height());
  QVERIFY2(!c.isNull(), "falta la columna");
  QVERIFY2(std::abs(c.left() - (v.width() - 1 - c.right())) <= 1, qPrintable(quien));
  QVERIFY2(c.top() >= 0 && c.bottom() < v.height(), qPrintable(quien));
  if (!arriba) {
    QVERIFY2(std::abs(c.top() - (v.height() - 1 - c.bottom())) <= 1, qPrintable(quien));
  } else if (*arriba + c.height() <= v.height()) {
    QVERIFY2(c.top() == *arriba, qPrintable(quien + QStringLiteral(", en reposo en %1").arg(*arriba)));
  } else {
    QVERIFY2(c.bottom() == v.height() - 1, qPrintable(quien));
  }
  for (const char* t : {"tarjeta_1", "tarjeta_2", "tarjeta_3"}) {
    auto* tarjeta = v.findChild<QWidget*>(QString::fromLatin1(t));
    QCOMPARE(tarjeta->width(), c.width() - 48);
  }
}

}  // namespace

class PruebaTamanos : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { gui::preparar_aplicacion(); }

  void sin_recortes_y_centrada_data() {
    QTest::addColumn<QSize>("tamano");
    // The smallest, the first, the width where the path row used to lose its descenders, a
    // laptop's and a desktop's screen maximised, and a 4K one.
    for (const QSize t : {QSize(520, 500), QSize(620, 560), QSize(700, 560), QSize(760, 500), QSize(1000, 800),
                          QSize(1366, 768), QSize(1920, 1080), QSize(3840, 2160)}) {
      QTest::newRow(qPrintable(QStringLiteral("%1x%2").arg(t.width()).arg(t.height()))) << t;
    }
  }

  void sin_recortes_y_centrada() {
    QFETCH(QSize, tamano);
    prueba::CarpetaTemporal t;
    fs::create_directory(t / "Fotos de las vacaciones");
    { std::FILE* f = std::fopen((t / "informe.pdf").c_str(), "wb"); std::fclose(f); }
    Banco b;
    b.v.resize(tamano);
    b.v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&b.v));
    QTRY_COMPARE(b.v.size(), tamano);
    int arriba = 0;
    for (const Estado e : {Estado::reposo, Estado::archivo, Estado::carpeta, Estado::trabajando, Estado::resultado,
                           Estado::detalles, Estado::error}) {
      switch (e) {
        case Estado::reposo: break;
        case Estado::archivo:
          b.v.entrada->setText(q(t / "informe.pdf"));
          b.v.pwd->setText(u("caballo correcto bateria grapa"));
          break;
        case Estado::carpeta: b.v.entrada->setText(q(t / "Fotos de las vacaciones")); break;
        case Estado::trabajando:
          b.v._lanzar([](auto, auto, auto, auto) {}, b.v.entrada->text(), velmora::Secreto("x"), false);
          velmora::ventana::esperar_trabajadores();
          b.v._atender(ventana::MensajeCola{.tipo = ventana::TipoMensaje::avance, .hechos = 2, .total = 3,
                                            .nombre = "sub/video de la boda.mkv"});
          break;
        case Estado::resultado:
          b.v._terminar(u("Listo · Archivo cifrado:\n") + q(t / "un nombre de archivo bastante largo.pdf.k8v"),
                        gui::COLOR_OK, q(t / "un nombre de archivo bastante largo.pdf.k8v"));
          break;
        case Estado::detalles:
          b.v._terminar(u("Listo · 16 archivo(s) cifrados con AES-256-GCM.  Atencion: 4 con problemas."),
                        ventana::COLOR_AVISO, QString(), {u("fotos/a.jpg: Permiso denegado")});
          break;
        case Estado::error:
          b.v._terminar(u("Contrasena incorrecta o archivo danado (la autenticacion fallo)."), gui::COLOR_ERROR);
          break;
      }
      QTest::qWait(30);
      const QString donde = QStringLiteral("%1 x %2, %3").arg(tamano.width()).arg(tamano.height()).arg(nombre(e));
      sin_recortes(b.v, donde);
      if (QTest::currentTestFailed()) return;
      centrada(b.v, donde, e == Estado::reposo ? std::nullopt : std::optional<int>(arriba));
      if (e == Estado::reposo) arriba = lugar_columna(b.v).top();
      if (QTest::currentTestFailed()) return;
    }
  }

  // One window made smaller and larger again, as a person drags it or leaves the maximised
  // state: the room above the column follows every size, so it neither holds the window
  // taller than it is nor stays where the previous size had it.
  void de_un_tamano_a_otro() {
    prueba::CarpetaTemporal t;
    fs::create_directory(t / "Fotos");
    Banco b;
    b.v.entrada->setText(q(t / "Fotos"));
    b.v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&b.v));
    for (const QSize tamano : {QSize(1920, 1080), QSize(520, 500), QSize(1000, 800), QSize(620, 560),
                               QSize(3840, 2160), QSize(520, 500)}) {
      b.v.resize(tamano);
      QTRY_COMPARE(b.v.size(), tamano);
      QTest::qWait(30);
      const QString donde = QStringLiteral("%1 x %2").arg(tamano.width()).arg(tamano.height());
      sin_recortes(b.v, donde);
      if (QTest::currentTestFailed()) return;
      centrada(b.v, donde, std::nullopt);
      if (QTest::currentTestFailed()) return;
    }
  }
};

QTEST_MAIN(PruebaTamanos)
#include "prueba_tamanos.moc"
