// The window's finish: the standard dialogs in Spanish and in the dark palette, check boxes,
// focus rings and disabled buttons that can be seen, the progress bar's style, drops, the
// question before closing during an operation, and the icon.
#include <QtTest>

#include <QFileDialog>
#include <QFileInfo>
#include <QTreeView>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QStyleOptionButton>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include <sys/time.h>

#include "apoyo.hpp"
#include "apoyo_ventana.hpp"

using namespace prueba_ventana;
namespace gui = velmora::gui;
namespace fs = std::filesystem;

namespace {

// Contrast ratio of two colours, as the WCAG defines it (1 to 21).
double contraste(const QColor& a, const QColor& b) {
  auto lum = [](const QColor& c) {
    auto canal = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * canal(c.redF()) + 0.7152 * canal(c.greenF()) + 0.0722 * canal(c.blueF());
  };
  const double x = lum(a), y = lum(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// The highest contrast against `fondo` among the pixels of `img` inside `zona`.
double contraste_maximo(const QImage& img, const QRect& zona, const QColor& fondo) {
  double m = 1.0;
  const QRect r = zona.intersected(img.rect());
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) m = std::max(m, contraste(img.pixelColor(x, y), fondo));
  }
  return m;
}

// Runs `responder` on the first modal dialog that opens, once it is on the screen.
template <class F>
void al_abrirse(F responder) {
  auto* t = new QTimer;
  t->setInterval(10);
  QObject::connect(t, &QTimer::timeout, [t, responder] {
    if (QWidget* d = QApplication::activeModalWidget(); d != nullptr && d->isVisible()) {
      t->stop();
      t->deleteLater();
      responder(d);
    }
  });
  t->start();
}

void mostrar_activa(Banco& b) {
  b.v.show();
  QVERIFY(QTest::qWaitForWindowExposed(&b.v));
  b.v.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&b.v));
}

// Drags `datos` over the window at `punto` (window coordinates) and drops it there, through
// the window system's entry point, as a file manager's drop arrives.
bool soltar(VentanaVelmora& v, const QPoint& punto, const QMimeData& datos) {
  QWindow* w = v.windowHandle();
  QDragEnterEvent entra(punto, Qt::CopyAction, &datos, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &entra);
  if (!entra.isAccepted()) return false;
  QDropEvent suelta(QPointF(punto), Qt::CopyAction, &datos, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &suelta);
  return suelta.isAccepted();
}

}  // namespace

class PruebaAcabado : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { gui::preparar_aplicacion(); }

  // The toolkit's own yes/no box, as the window opens it: Spanish buttons on the dark palette.
  void caja_si_no_en_espanol_y_oscura() {
    VentanaVelmora v;
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    QStringList botones;
    QColor fondo;
    al_abrirse([&](QWidget* d) {
      auto* caja = qobject_cast<QMessageBox*>(d);
      if (caja == nullptr) return d->close();
      for (QAbstractButton* boton : caja->buttons()) botones << boton->text().remove(QLatin1Char('&'));
      fondo = caja->grab().toImage().pixelColor(3, 3);
      caja->button(QMessageBox::No)->click();
      return true;
    });
    QVERIFY(!v.caja_si_no(u("Velmora"), u("¿Seguro?")));
    botones.sort();
    QCOMPARE(botones, QStringList({u("No"), u("Sí")}));
    QCOMPARE(fondo.name(), QString(gui::COLOR_PANEL));
  }

  // The file chooser is the toolkit's own (no desktop dialog that ignores the palette), in
  // Spanish and dark, whatever the desktop's language (also run under LANG=C and
  // LANG=en_US.UTF-8): its buttons, its column names, the kind of a folder in its list, and
  // its dates, day first and on the 24-hour clock.
  void selector_de_archivos_en_espanol_y_oscuro() {
    prueba::CarpetaTemporal t;
    fs::create_directory(t / "Documentos");
    { std::FILE* f = std::fopen((t / "informe.pdf.k8v").c_str(), "wb"); std::fclose(f); }
    // Both last changed on 5 March 2026 at 14:07, local time.
    std::tm hora{};
    hora.tm_year = 2026 - 1900;
    hora.tm_mon = 2;
    hora.tm_mday = 5;
    hora.tm_hour = 14;
    hora.tm_min = 7;
    hora.tm_isdst = -1;
    const timeval veces[2] = {{std::mktime(&hora), 0}, {std::mktime(&hora), 0}};
    for (const char* n : {"Documentos", "informe.pdf.k8v"}) QCOMPARE(::utimes((t / n).c_str(), veces), 0);
    VentanaVelmora v;
    v.entrada->setText(QString::fromStdString((t / "informe.pdf.k8v").string()));
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    QStringList botones, columnas, filas;
    QColor fondo;
    bool no_nativo = false;
    al_abrirse([&](QWidget* d) {
      auto* dialogo = qobject_cast<QFileDialog*>(d);
      if (dialogo == nullptr) return d->close();
      no_nativo = dialogo->testOption(QFileDialog::DontUseNativeDialog);
      for (QPushButton* b : dialogo->findChildren<QPushButton*>()) botones << b->text().remove(QLatin1Char('&'));
      fondo = dialogo->grab().toImage().pixelColor(2, 2);
      auto* lista = dialogo->findChild<QTreeView*>(QStringLiteral("treeView"));
      if (lista != nullptr) {
        // The list fills in from a thread of its own.
        QAbstractItemModel* m = lista->model();
        if (!QTest::qWaitFor([&] { return m->rowCount(lista->rootIndex()) == 2; }, 5000)) {
          dialogo->reject();
          return true;
        }
        for (int c = 0; c < m->columnCount(lista->rootIndex()); ++c) columnas << m->headerData(c, Qt::Horizontal).toString();
        for (int r = 0; r < m->rowCount(lista->rootIndex()); ++r) {
          QStringList celdas;
          for (int c = 0; c < m->columnCount(lista->rootIndex()); ++c) {
            celdas << m->index(r, c, lista->rootIndex()).data().toString();
          }
          filas << celdas.join(u(" | "));
        }
      }
      dialogo->reject();
      return true;
    });
    QCOMPARE(v.selector_archivo(u("Selecciona un archivo"), u("Vault Velmora (*.k8v)")), QString());
    QVERIFY(no_nativo);
    QVERIFY2(botones.contains(u("Cancelar")) && botones.contains(u("Abrir")), qPrintable(botones.join(u(", "))));
    QCOMPARE(fondo.name(), QString(gui::COLOR_PANEL));
    QCOMPARE(columnas, QStringList({u("Nombre"), u("Tamaño"), u("Tipo"), u("Última modificación")}));
    filas.sort();
    QCOMPARE(filas.size(), 2);
    QCOMPARE(filas[0], u("Documentos |  | Carpeta | 5/3/26 14:07"));
    QVERIFY2(filas[1].startsWith(u("informe.pdf.k8v | 0 bytes | ")) && filas[1].endsWith(u(" | 5/3/26 14:07")),
             qPrintable(filas[1]));
  }

  // The check boxes' indicators stand out from the card by 3:1 or more, checked or not.
  void casillas_visibles() {
    Banco b;
    mostrar_activa(b);
    for (const char* nombre : {"chk_borrar", "chk_ver"}) {
      for (bool marcada : {false, true}) {
        QCheckBox* c = b.casilla(nombre);
        c->setChecked(marcada);
        QStyleOptionButton op;
        op.initFrom(c);
        const QRect indicador = c->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &op, c);
        const double r = contraste_maximo(imagen(c), indicador, QColor(gui::COLOR_PANEL));
        QVERIFY2(r >= 3.0, qPrintable(u("%1 %2: %3").arg(nombre).arg(marcada).arg(r)));
      }
    }
  }

  // Keyboard focus draws a ring that stands out from the card by 3:1 or more.
  void anillos_de_foco_data() {
    QTest::addColumn<QString>("nombre");
    for (const char* n : {"chk_borrar", "chk_ver", "entrada", "pwd", "btn_archivo", "btn_carpeta", "btn_desc", "btn_cif"}) {
      QTest::newRow(n) << u(n);
    }
  }

  void anillos_de_foco() {
    QFETCH(QString, nombre);
    Banco b;
    mostrar_activa(b);
    QWidget* w = b.v.findChild<QWidget*>(nombre);
    QVERIFY(w != nullptr);
    b.v.setFocus();
    // Around the widget, so that a ring drawn just outside it counts too.
    const QRect zona(w->mapTo(&b.v, QPoint(-3, -3)), w->size() + QSize(6, 6));
    const QImage sin_foco = b.v.grab(zona).toImage();
    w->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(w->hasFocus());
    const QImage con_foco = b.v.grab(zona).toImage();
    QCOMPARE(con_foco.size(), sin_foco.size());
    int cambiados = 0;
    double maximo = 1.0;
    for (int y = 0; y < con_foco.height(); ++y) {
      for (int x = 0; x < con_foco.width(); ++x) {
        if (con_foco.pixel(x, y) == sin_foco.pixel(x, y)) continue;
        ++cambiados;
        maximo = std::max(maximo, contraste(con_foco.pixelColor(x, y), QColor(gui::COLOR_PANEL)));
      }
    }
    QVERIFY2(cambiados > 0, "focus changes nothing on the screen");
    QVERIFY2(maximo >= 3.0, qPrintable(QString::number(maximo)));
  }

  // A disabled action button no longer looks like the enabled one, and its text still reads
  // at 3:1 or more against its own background.
  void botones_desactivados() {
    Banco b;
    mostrar_activa(b);
    for (QPushButton* boton : {b.v.btn_desc, b.v.btn_cif}) {
      const QColor activo = pixel(boton, {boton->width() / 2, 4});
      boton->setEnabled(false);
      const QImage img = imagen(boton);
      const QColor fondo = img.pixelColor(boton->width() / 2, 4);
      QVERIFY2(fondo != activo, qPrintable(fondo.name()));
      const double r = contraste_maximo(img, img.rect().adjusted(3, 3, -3, -3), fondo);
      QVERIFY2(r >= 3.0, qPrintable(boton->objectName() + u(": ") + QString::number(r)));
      boton->setEnabled(true);
    }
  }

  // The bar in the window's colours: accent for the done part, card colour for the rest.
  void barra_con_estilo() {
    Banco b;
    mostrar_activa(b);
    b.v._lanzar([](auto, auto, auto, auto) {}, u("/"), velmora::Secreto(), false);
    velmora::ventana::esperar_trabajadores();
    QVERIFY(b.v.barra->isVisible());
    b.v.barra->setValue(50 * gui::ESCALA_BARRA);
    QVERIFY(!b.v.barra->isTextVisible());
    const QImage img = imagen(b.v.barra);
    const int medio = img.height() / 2;
    QCOMPARE(img.pixelColor(img.width() / 4, medio).name(), QString(gui::COLOR_ACENTO));
    QCOMPARE(img.pixelColor(img.width() * 3 / 4, medio).name(), QString(gui::COLOR_PANEL));
    b.v._terminar(u("Listo."), gui::COLOR_TENUE);
  }

  // A file or folder dropped anywhere on the window fills the path entry; what is not a
  // local path is refused and changes nothing.
  void soltar_en_la_ventana() {
    prueba::CarpetaTemporal t;
    prueba::escribir(t / "informe.pdf", "x");
    Banco b;
    mostrar_activa(b);
    b.v.entrada->setText(u("escrito a mano"));
    const QString archivo = QString::fromStdString((t / "informe.pdf").string());
    const QString carpeta = QString::fromStdString(t.ruta().string());

    QMimeData ajeno;
    ajeno.setUrls({QUrl(u("https://ejemplo.org/a.pdf"))});
    QVERIFY(!soltar(b.v, b.v.entrada->mapTo(&b.v, QPoint(5, 5)), ajeno));
    QCOMPARE(b.v.entrada->text(), u("escrito a mano"));

    QMimeData uno;
    uno.setUrls({QUrl::fromLocalFile(archivo)});
    QVERIFY(soltar(b.v, b.v.entrada->mapTo(&b.v, QPoint(5, 5)), uno));
    QCOMPARE(b.v.entrada->text(), archivo);

    QMimeData otro;
    otro.setUrls({QUrl::fromLocalFile(carpeta)});
    QVERIFY(soltar(b.v, b.v.btn_cif->mapTo(&b.v, QPoint(5, 5)), otro));
    QCOMPARE(b.v.entrada->text(), carpeta);
    QCOMPARE(b.v.ruta, carpeta);
    QVERIFY(soltar(b.v, b.v.estado->mapTo(&b.v, QPoint(2, 2)), uno));
    QCOMPARE(b.v.entrada->text(), archivo);
  }

  // Closing while an operation runs asks first; no keeps the window, yes closes it. Idle, it
  // closes without a question.
  void cerrar_ocupada_pregunta() {
    Banco b;
    mostrar_activa(b);
    b.v.nucleo.trabajando = true;
    b.respuesta = false;
    QVERIFY(!b.v.close());
    QVERIFY(b.v.isVisible());
    QCOMPARE(b.preguntas.size(), 1U);
    QCOMPARE(b.preguntas[0].titulo, u("Velmora"));
    QVERIFY2(b.preguntas[0].texto.endsWith(u("¿Cerrar de todos modos?")), qPrintable(b.preguntas[0].texto));
    b.respuesta = true;
    QVERIFY(b.v.close());
    QCOMPARE(b.preguntas.size(), 2U);

    b.v.nucleo.trabajando = false;
    b.v.show();
    QVERIFY(b.v.close());
    QCOMPARE(b.preguntas.size(), 2U);
  }

  // The toolkit's box behind both questions: No is its default, so a reflex Enter keeps the
  // work (or the password unconfirmed) instead of abandoning it.
  void pregunta_con_no_por_defecto() {
    VentanaVelmora v;
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    bool no_por_defecto = false;
    al_abrirse([&](QWidget* d) {
      auto* caja = qobject_cast<QMessageBox*>(d);
      if (caja == nullptr) return d->close();
      no_por_defecto = caja->defaultButton() == caja->button(QMessageBox::No);
      QTest::keyClick(caja, Qt::Key_Return);
      return true;
    });
    QVERIFY(!v.caja_si_no(u("Velmora"), u("¿Cerrar de todos modos?")));
    QVERIFY(no_por_defecto);
  }

  // The close question names what runs.
  void cerrar_nombra_lo_que_corre() {
    Banco b;
    mostrar_activa(b);
    b.respuesta = false;
    b.v.nucleo.trabajando = true;
    b.v.nucleo.en_curso = {false, true};
    QVERIFY(!b.v.close());
    QVERIFY2(b.preguntas.at(0).texto.startsWith(u("Se esta descifrando una carpeta.")), qPrintable(b.preguntas[0].texto));
    b.v.nucleo.en_curso = {true, false};
    QVERIFY(!b.v.close());
    QVERIFY2(b.preguntas.at(1).texto.startsWith(u("Se esta cifrando un archivo.")), qPrintable(b.preguntas[1].texto));
    b.v.nucleo.trabajando = false;
  }

  // A folder run with failures keeps its summary line, and "Ver detalles" under it opens the
  // list of the failed files with their reasons; the next run hides it again.
  void lista_de_detalles() {
    Banco b;
    mostrar_activa(b);
    QVERIFY(!b.v.btn_detalles->isVisible());
    const QString resumen = u("Listo · 1 archivo(s) recuperados.  Atencion: 1 con problemas.");
    velmora::ventana::MensajeCola fin{.tipo = velmora::ventana::TipoMensaje::ok, .texto = resumen.toStdString()};
    fin.detalle = {"docs/a.pdf.k8v: Contrasena incorrecta o archivo danado."};
    b.v._lanzar([](auto, auto, auto, auto) {}, u("/"), velmora::Secreto(), false);
    velmora::ventana::esperar_trabajadores();
    b.v._atender(fin);
    QCOMPARE(b.v.estado->text(), resumen);
    QTRY_VERIFY(b.v.btn_detalles->isVisible());
    QStringList vistas;
    al_abrirse([&](QWidget* d) {
      if (auto* lista = d->findChild<QListWidget*>(u("lista_detalles"))) {
        for (int i = 0; i < lista->count(); ++i) vistas << lista->item(i)->text();
      }
      d->close();
    });
    b.v.btn_detalles->setFocus(Qt::TabFocusReason);
    QTest::keyClick(b.v.btn_detalles, Qt::Key_Space);
    QCOMPARE(vistas, QStringList({u("docs/a.pdf.k8v: Contrasena incorrecta o archivo danado.")}));
    b.v._lanzar([](auto, auto, auto, auto) {}, u("/"), velmora::Secreto(), false);
    velmora::ventana::esperar_trabajadores();
    QVERIFY(!b.v.btn_detalles->isVisible());
    b.v._terminar(u("Listo."), gui::COLOR_TENUE);
    QVERIFY(!b.v.btn_detalles->isVisible());
  }

  // Every control has a name for screen readers, and the cards' titles label their fields.
  void nombres_accesibles() {
    Banco b;
    QList<QWidget*> controles;
    for (auto* x : b.v.findChildren<QLineEdit*>()) controles << x;
    for (auto* x : b.v.findChildren<QAbstractButton*>()) controles << x;
    for (auto* x : b.v.findChildren<QProgressBar*>()) controles << x;
    QCOMPARE(controles.size(), 2 + 9 + 1);
    for (QWidget* c : controles) QVERIFY2(!c->accessibleName().isEmpty(), qPrintable(c->objectName()));
    // A button is called what it says.
    for (auto* x : b.v.findChildren<QAbstractButton*>()) QCOMPARE(x->accessibleName(), x->text());
    QCOMPARE(b.v.entrada->accessibleName(), u("Ruta del archivo o la carpeta"));
    QCOMPARE(b.v.pwd->accessibleName(), u("Contrasena"));
    QCOMPARE(b.w<QFrame>("tarjeta_1")->findChild<QLabel*>(u("titulo_tarjeta"))->buddy(), b.v.entrada);
    QCOMPARE(b.w<QFrame>("tarjeta_2")->findChild<QLabel*>(u("titulo_tarjeta"))->buddy(), b.v.pwd);
  }

  // A long path in the result is cut in the middle, keeping the start of the path and the
  // file's name, within the status line's width; the tooltip holds it whole. The link is
  // reached with Tab and opened with Enter or Space.
  void resultado_largo_recortado_y_enlace_con_teclado() {
    Banco b;
    mostrar_activa(b);
    const QString ruta = u("/media/usb/") + QString(u("carpeta-con-un-nombre-largo/")).repeated(8) + u("informe final.pdf.k8v");
    b.v._terminar(u("Listo · Archivo cifrado:\n") + ruta, gui::COLOR_OK, ruta);
    const QStringList lineas = texto_visible(b.v.estado).split(QLatin1Char('\n'));
    QCOMPARE(lineas.size(), 2);
    QCOMPARE(lineas[0], u("Listo · Archivo cifrado:"));
    QVERIFY2(lineas[1].contains(QChar(0x2026)), qPrintable(lineas[1]));
    QVERIFY2(lineas[1].startsWith(u("/media/usb/")) && lineas[1].endsWith(u("informe final.pdf.k8v")), qPrintable(lineas[1]));
    QVERIFY(b.v.estado->fontMetrics().horizontalAdvance(lineas[1]) <= velmora::ventana::ANCHO_ESTADO);
    QCOMPARE(b.v.estado->toolTip(), ruta);

    QVERIFY(b.v.estado->focusPolicy() & Qt::TabFocus);
    b.v.btn_cif->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(b.v.btn_cif->hasFocus());
    QTest::keyClick(&b.v, Qt::Key_Tab);
    QTRY_VERIFY(b.v.estado->hasFocus());
    QTest::keyClick(b.v.estado, Qt::Key_Space);
    QTest::keyClick(b.v.estado, Qt::Key_Return);
    const QUrl carpeta = QUrl::fromLocalFile(QFileInfo(ruta).path());
    QCOMPARE(b.abiertas, std::vector<QUrl>({carpeta, carpeta}));
    // A plain status again: no link to reach.
    b.v._terminar(u("Listo."), gui::COLOR_TENUE);
    QCOMPARE(b.v.estado->focusPolicy(), Qt::NoFocus);
    QCOMPARE(b.v.estado->toolTip(), QString());
  }

  // A drag offering a move is taken as a copy, and the path entry is marked while it is over
  // the window.
  void soltar_como_copia_y_marca() {
    prueba::CarpetaTemporal t;
    prueba::escribir(t / "a.k8v", "x");
    Banco b;
    mostrar_activa(b);
    QMimeData datos;
    datos.setUrls({QUrl::fromLocalFile(QString::fromStdString((t / "a.k8v").string()))});
    QDragEnterEvent entra(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, &datos, Qt::LeftButton, Qt::NoModifier);
    entra.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(&b.v, &entra);
    QVERIFY(entra.isAccepted());
    QCOMPARE(entra.dropAction(), Qt::CopyAction);
    QVERIFY(b.v.entrada->property("soltando").toBool());
    QDragLeaveEvent sale;
    QApplication::sendEvent(&b.v, &sale);
    QVERIFY(!b.v.entrada->property("soltando").toBool());
    QApplication::sendEvent(&b.v, &entra);
    QDropEvent suelta(QPointF(5, 5), Qt::CopyAction | Qt::MoveAction, &datos, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&b.v, &suelta);
    QVERIFY(suelta.isAccepted());
    QCOMPARE(suelta.dropAction(), Qt::CopyAction);
    QVERIFY(!b.v.entrada->property("soltando").toBool());
  }

  // The window carries the application's icon: the padlock of the SVG, in the accent colour.
  void icono() {
    VentanaVelmora v;
    QVERIFY(!v.windowIcon().isNull());
    const QImage img = v.windowIcon().pixmap(64, 64).toImage();
    QCOMPARE(img.size(), QSize(64, 64));
    QCOMPARE(img.pixelColor(20, 50).name(), QString(gui::COLOR_ACENTO));
    QCOMPARE(img.pixelColor(8, 32).name(), QString(gui::COLOR_FONDO));
  }
};

QTEST_MAIN(PruebaAcabado)
#include "prueba_acabado.moc"
