// The window at every size a person gives it, from the smallest to a maximised one on a large
// screen: no line of text is cut, in any state that adds a line or a control; what stretches
// spans the window, the rest keeps its natural width; everything stays stacked at the top,
// where it is while a run or a result adds lines under the cards.
// Run at scale 1 and at scale 2 (QT_SCALE_FACTOR=2), as on a 200 % screen.
#include <QtTest>

#include <QAbstractButton>
#include <QLayout>
#include <QProgressBar>

#include <string>

#include "apoyo.hpp"
#include "apoyo_ventana.hpp"
#include "app/views/ventana_nucleo.hpp"

using namespace prueba_ventana;
namespace fs = std::filesystem;
namespace gui = velmora::gui;
namespace ventana = velmora::ventana;

namespace {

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

QPoint en(QWidget& v, const QWidget* w) { return w->mapTo(&v, QPoint(0, 0)); }
int abajo(QWidget& v, const QWidget* w) { return en(v, w).y() + w->height(); }
int derecha(QWidget& v, const QWidget* w) { return en(v, w).x() + w->width(); }

template <class T = QWidget>
T* hijo(QWidget& v, const char* nombre) {
  return v.findChild<T*>(QString::fromLatin1(nombre));
}

// The tops of the title, the three cards and the status line, each less the heights of the
// cards above it: what a state adds below a block leaves this figure as it was; the password
// entry emptied after a run (its strength line gone) moves only what lies below card 2.
QList<int> alturas(VentanaVelmora& v) {
  QList<int> y;
  int encima = 0;
  for (const char* n : {"titulo", "tarjeta_1", "tarjeta_2", "tarjeta_3", "estado"}) {
    const QWidget* w = hijo(v, n);
    y << en(v, w).y() - encima;
    if (QByteArray(n).startsWith("tarjeta_")) encima += w->height();
  }
  return y;
}

// Whether everything shown fits the window's height with every gap at its full size.
bool cabe(VentanaVelmora& v) {
  QLayout* d = hijo(v, "contenedor")->layout();
  const int alto = d->hasHeightForWidth() ? d->heightForWidth(v.width()) : d->sizeHint().height();
  return alto <= v.height();
}

// The layout at any size: the cards, the status line and the two entries span the main
// container less its 24 px on either side (the entries the inner width of their cards, the path
// entry beside the choosers), the action buttons share their card's inner width; the title,
// the subtitle, the choosers and the check buttons keep their natural width. Everything is
// stacked from the container's top padding down: the title at 20 px whatever the height, and,
// where the window is tall enough, every gap at its full size, the spare height below.
void a_lo_ancho_y_arriba(VentanaVelmora& v, const QString& donde) {
  auto* contenedor = hijo(v, "contenedor");
  QCOMPARE(contenedor->geometry(), v.rect());
  const int interior = v.width() - 48;
  for (const char* n : {"tarjeta_1", "tarjeta_2", "tarjeta_3", "estado"}) {
    const QWidget* w = hijo(v, n);
    QVERIFY2(en(v, w).x() == 24 && w->width() == interior,
             qPrintable(donde + QStringLiteral(": %1 en x %2, %3 de ancho")
                                    .arg(QLatin1String(n))
                                    .arg(en(v, w).x())
                                    .arg(w->width())));
  }
  // Inside a card: its 1 px border and its 16 px padding on either side.
  const auto dentro = [&](const char* tarjeta, const QWidget* izquierdo, const QWidget* derecho) {
    const QWidget* t = hijo(v, tarjeta);
    QVERIFY2(en(v, izquierdo).x() == en(v, t).x() + 17 && derecha(v, derecho) == derecha(v, t) - 17,
             qPrintable(donde + QStringLiteral(": %1 de %2 a %3 en %4")
                                    .arg(izquierdo->objectName() + QLatin1Char('/') + derecho->objectName())
                                    .arg(en(v, izquierdo).x())
                                    .arg(derecha(v, derecho))
                                    .arg(QLatin1String(tarjeta))));
  };
  dentro("tarjeta_1", v.entrada, hijo(v, "btn_carpeta"));
  QCOMPARE(en(v, hijo(v, "btn_archivo")).x() - derecha(v, v.entrada), 8);
  dentro("tarjeta_2", v.pwd, v.pwd);
  dentro("tarjeta_3", v.btn_desc, v.btn_detener->isVisible() ? v.btn_detener : v.btn_cif);
  const int dif_natural = v.btn_desc->sizeHint().width() - v.btn_cif->sizeHint().width();
  QVERIFY2(std::abs(v.btn_desc->width() - v.btn_cif->width() - dif_natural) <= 1,
           qPrintable(donde + QStringLiteral(": DESCIFRAR de %1, CIFRAR de %2")
                                  .arg(v.btn_desc->width())
                                  .arg(v.btn_cif->width())));
  for (const char* n : {"titulo", "subtitulo", "btn_archivo", "btn_carpeta", "chk_borrar", "chk_ver"}) {
    const QWidget* w = hijo(v, n);
    QVERIFY2(w->width() == w->sizeHint().width(), qPrintable(donde + QStringLiteral(": %1 de %2 y no %3")
                                                                          .arg(QLatin1String(n))
                                                                          .arg(w->width())
                                                                          .arg(w->sizeHint().width())));
  }

  QCOMPARE(en(v, hijo(v, "titulo")), QPoint(24, 20));
  const QList<int> huecos = {en(v, hijo(v, "tarjeta_1")).y() - abajo(v, hijo(v, "subtitulo")),
                             en(v, hijo(v, "tarjeta_2")).y() - abajo(v, hijo(v, "tarjeta_1")),
                             en(v, hijo(v, "tarjeta_3")).y() - abajo(v, hijo(v, "tarjeta_2")),
                             en(v, v.estado).y() - abajo(v, hijo(v, "tarjeta_3"))};
  const QList<int> completos = {16, 12, 12, 24};
  for (int i = 0; i < huecos.size(); ++i) {
    const QString quien = donde + QStringLiteral(": hueco %1 de %2").arg(i).arg(huecos[i]);
    if (cabe(v)) {
      QVERIFY2(huecos[i] == completos[i], qPrintable(quien));
    } else {
      QVERIFY2(huecos[i] >= 0 && huecos[i] <= completos[i], qPrintable(quien));
    }
  }
}

}  // namespace

class PruebaTamanos : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { gui::preparar_aplicacion(); }

  void sin_recortes_y_a_lo_ancho_data() {
    QTest::addColumn<QSize>("tamano");
    // The smallest, the first, the width where the path row used to lose its descenders, a
    // laptop's and a desktop's screen maximised, and a 4K one.
    for (const QSize t : {QSize(520, 500), QSize(620, 560), QSize(700, 560), QSize(760, 500), QSize(1000, 800),
                          QSize(1366, 768), QSize(1920, 1080), QSize(3840, 2160)}) {
      QTest::newRow(qPrintable(QStringLiteral("%1x%2").arg(t.width()).arg(t.height()))) << t;
    }
  }

  void sin_recortes_y_a_lo_ancho() {
    QFETCH(QSize, tamano);
    prueba::CarpetaTemporal t;
    fs::create_directory(t / "Fotos de las vacaciones");
    { std::FILE* f = std::fopen((t / "informe.pdf").c_str(), "wb"); std::fclose(f); }
    Banco b;
    b.v.resize(tamano);
    b.v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&b.v));
    QTRY_COMPARE(b.v.size(), tamano);
    QList<int> antes_de_correr;  // empty where the folder's state did not fit the height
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
      a_lo_ancho_y_arriba(b.v, donde);
      if (QTest::currentTestFailed()) return;
      // A run, its result and an error add lines below the cards, never above them.
      if (e == Estado::carpeta && cabe(b.v)) antes_de_correr = alturas(b.v);
      if (e > Estado::carpeta && !antes_de_correr.isEmpty() && cabe(b.v)) {
        QVERIFY2(alturas(b.v) == antes_de_correr, qPrintable(donde));
      }
    }
  }

  // One window made smaller and larger again, as a person drags it or leaves the maximised
  // state: the layout follows every size, and nothing keeps the place or width a previous
  // size gave it.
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
      a_lo_ancho_y_arriba(b.v, donde);
      if (QTest::currentTestFailed()) return;
    }
  }
};

QTEST_MAIN(PruebaTamanos)
#include "prueba_tamanos.moc"
