// The window as people use it: where the focus goes, the delete option on a folder, stopping
// a run, the close question when the run ends under it, what a screen reader is told (and
// never told), and nothing cut at the smallest size.
#include <QtTest>

#include <QAccessible>
#include <QLayout>
#include <QMessageBox>

#include <memory>
#include <string>
#include <vector>

#include "apoyo.hpp"
#include "apoyo_ventana.hpp"
#include "app/views/ventana_nucleo.hpp"

using namespace prueba_ventana;
namespace fs = std::filesystem;
namespace gui = velmora::gui;
namespace ventana = velmora::ventana;
using gui::MensajeCola;

namespace {

QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

const char* const CLAVE = "caballo correcto bateria grapa";

// The accessibility events that leave the window, as a screen reader's bridge gets them.
struct Evento {
  QAccessible::Event tipo;
  QObject* objeto;
  QString texto;  // what it carries: inserted, removed or new text, or the new value
};
std::vector<Evento> eventos;

void grabar(QAccessibleEvent* e) {
  QString texto;
  switch (e->type()) {
    case QAccessible::TextInserted:
      texto = static_cast<QAccessibleTextInsertEvent*>(e)->textInserted();
      break;
    case QAccessible::TextRemoved:
      texto = static_cast<QAccessibleTextRemoveEvent*>(e)->textRemoved();
      break;
    case QAccessible::TextUpdated:
      texto = static_cast<QAccessibleTextUpdateEvent*>(e)->textRemoved() +
              static_cast<QAccessibleTextUpdateEvent*>(e)->textInserted();
      break;
    case QAccessible::ValueChanged:
      texto = static_cast<QAccessibleValueChangeEvent*>(e)->value().toString();
      break;
    default:
      break;
  }
  eventos.push_back({e->type(), e->object(), texto});
}

void mostrar_activa(Banco& b) {
  b.v.show();
  QVERIFY(QTest::qWaitForWindowExposed(&b.v));
  b.v.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&b.v));
}

// A task that ends at once with a wrong-password failure.
void tarea_clave_mal(std::shared_ptr<gui::ColaMensajes> cola, fs::path, velmora::Secreto, bool) {
  MensajeCola m{.tipo = velmora::ventana::TipoMensaje::error, .texto = "Contrasena incorrecta o archivo danado."};
  m.clave = true;
  cola->poner(m);
}

void tarea_ok(std::shared_ptr<gui::ColaMensajes> cola, fs::path, velmora::Secreto, bool) {
  cola->poner(velmora::ventana::MensajeCola{.tipo = velmora::ventana::TipoMensaje::ok, .texto = "Listo."});
}

// Every shown widget of the window lies inside its parent, a wrapped label has the height
// its text needs at its width, and a button or check button is wide enough for its text.
void comprobar_sin_recortes(QWidget& v, const char* estado) {
  for (QWidget* w : v.findChildren<QWidget*>()) {
    if (!w->isVisibleTo(&v) || w->parentWidget() == nullptr) continue;
    const QString donde = QStringLiteral("%1: %2").arg(QLatin1String(estado), w->objectName());
    QVERIFY2(w->parentWidget()->rect().contains(w->geometry()), qPrintable(donde));
    if (auto* e = qobject_cast<QLabel*>(w); e != nullptr && e->wordWrap()) {
      QVERIFY2(e->height() >= e->heightForWidth(e->width()), qPrintable(donde));
    }
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      QVERIFY2(b->width() >= b->minimumSizeHint().width() && b->height() >= b->minimumSizeHint().height(),
               qPrintable(donde));
    }
  }
}

}  // namespace

class PruebaUso : public QObject {
  Q_OBJECT

 private slots:
  // The recorder goes in before any window exists, so it sees the events as the window lets
  // them out.
  void initTestCase() {
    QAccessible::installUpdateHandler(grabar);
    gui::preparar_aplicacion();
  }

  void foco_al_abrir_y_con_ruta() {
    prueba::CarpetaTemporal t;
    prueba::escribir(t / "a.k8v", "x");
    {
      Banco b;
      mostrar_activa(b);
      QTRY_VERIFY(b.v.entrada->hasFocus());
    }
    Banco b;
    b.v.abrir_con_ruta(q(t / "a.k8v"));
    mostrar_activa(b);
    QTRY_VERIFY(b.v.pwd->hasFocus());
    QVERIFY(!b.v.entrada->hasSelectedText());
  }

  // Pressed from the keyboard, the action button gives the focus to "Detener" while the run
  // lasts, and gets it back after; a wrong password puts it in the password field, leaving the
  // path unselected.
  void foco_durante_y_despues() {
    Banco b;
    mostrar_activa(b);
    b.v.entrada->setText(u("/media/usb/informe.pdf.k8v"));
    b.v.btn_desc->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(b.v.btn_desc->hasFocus());
    b.v._lanzar(&tarea_ok, u("/"), velmora::Secreto("x"), false);
    QVERIFY(b.v.btn_detener->isVisible() && b.v.btn_detener->hasFocus());
    QVERIFY(esperar_reposo(b.v));
    QVERIFY(!b.v.btn_detener->isVisible());
    QVERIFY(b.v.btn_desc->hasFocus());

    b.v._lanzar(&tarea_clave_mal, u("/"), velmora::Secreto("x"), false);
    QVERIFY(esperar_reposo(b.v));
    QCOMPARE(b.errores.size(), 1U);
    QVERIFY(b.v.pwd->hasFocus());
    QVERIFY(!b.v.entrada->hasSelectedText());
    QCOMPARE(b.v.entrada->text(), u("/media/usb/informe.pdf.k8v"));
  }

  // On a folder the option does not apply: disabled and cleared, with a line saying why.
  void opcion_borrar_en_carpeta() {
    prueba::CarpetaTemporal t;
    fs::create_directory(t / "fotos");
    prueba::escribir(t / "informe.txt", "datos");
    Banco b;
    mostrar_activa(b);
    QCheckBox* opcion = b.casilla("chk_borrar");
    QLabel* nota = b.w<QLabel>("nota_borrar");
    b.v.entrada->setText(q(t / "informe.txt"));
    opcion->setChecked(true);
    QVERIFY(opcion->isEnabled() && !nota->isVisible());
    b.v.entrada->setText(u("  ") + q(t / "fotos") + u(" "));
    QVERIFY(!opcion->isEnabled() && !opcion->isChecked() && !b.v.borrar_origen);
    QVERIFY(nota->isVisible());
    QCOMPARE(nota->text(), u(ventana::TXT_BORRAR_CARPETA));
    b.v.entrada->setText(q(t / "informe.txt"));
    QVERIFY(opcion->isEnabled() && !nota->isVisible());

    // The folder's confirmation names it.
    b.v.entrada->setText(q(t / "fotos"));
    b.v.pwd->setText(u(CLAVE));
    b.respuesta = false;
    b.v._cifrar();
    QCOMPARE(b.preguntas.size(), 1U);
    QVERIFY2(b.preguntas[0].texto.contains(u("carpeta \"") + q(t / "fotos") + u("\"")), qPrintable(b.preguntas[0].texto));
  }

  // "Detener" on a real folder run: the run stops at its next safe point, the folder keeps its
  // files as they were, and the status line says so, without an error box.
  void detener() {
    prueba::CarpetaTemporal t;
    const fs::path c = t / "fotos";
    fs::create_directory(c);
    for (int i = 0; i < 20; ++i) prueba::escribir(c / ("f" + std::to_string(i) + ".txt"), std::string(1000, 'x'));
    Banco b;
    mostrar_activa(b);
    b.v.entrada->setText(q(c));
    b.v.pwd->setText(u(CLAVE));
    b.v.btn_cif->setFocus(Qt::TabFocusReason);
    QTest::keyClick(b.v.btn_cif, Qt::Key_Space);
    QVERIFY(b.v.nucleo.trabajando);
    QVERIFY(b.v.btn_detener->hasFocus());
    QTest::keyClick(b.v.btn_detener, Qt::Key_Space);
    QCOMPARE(b.v.estado->text(), u(ventana::TXT_DETENIENDO));
    QVERIFY(esperar_reposo(b.v));
    QVERIFY(b.errores.empty());
    QCOMPARE(b.v.estado->text(), u("Operacion cancelada por el usuario.\nLo ya cifrado queda cifrado: para recuperar la "
                                   "carpeta entera, descifrala despues con la misma contrasena."));
    QCOMPARE(color_texto(b.v.estado).name(), QString(gui::COLOR_TENUE));
    QVERIFY(!b.v.btn_detener->isVisible() && b.v.btn_cif->isEnabled());
    QVERIFY(b.v.btn_cif->hasFocus());
    // Stopped while its key was derived: nothing of the folder was touched.
    for (int i = 0; i < 20; ++i) QVERIFY(fs::exists(c / ("f" + std::to_string(i) + ".txt")));
    QVERIFY(!fs::exists(c / "f0.txt.k8v"));
  }

  // The real close question, open when the run ends: its text then says that nothing runs.
  void pregunta_de_cierre_sigue_la_operacion() {
    VentanaVelmora v;
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    v._lanzar(&tarea_ok, u("/"), velmora::Secreto("x"), false);
    QStringList textos;
    QTimer reloj;
    reloj.setInterval(20);
    QObject::connect(&reloj, &QTimer::timeout, [&] {
      auto* caja = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (caja == nullptr) return;
      if (textos.isEmpty()) textos << caja->text();
      if (!v.nucleo.trabajando) {
        textos << caja->text();
        caja->button(QMessageBox::No)->click();
      }
    });
    reloj.start();
    v.close();
    QVERIFY(v.isVisible());
    QCOMPARE(textos.size(), 2);
    QVERIFY(textos[0].startsWith(u("Se esta descifrando")));
    QCOMPARE(textos[1], u(ventana::TXT_CERRAR_LIBRE));
  }

  // The events a line entry sends as text is typed, erased and replaced, passed through the
  // window's handler as the toolkit passes them (the headless platform has no bridge that
  // would turn accessibility on): from the password entry they come out with no typed
  // character in them, from the path entry unchanged.
  void contrasena_nunca_en_los_eventos() {
    Banco b;
    const QAccessible::UpdateHandler cadena = QAccessible::installUpdateHandler(nullptr);
    QAccessible::installUpdateHandler(cadena);
    QVERIFY(cadena != nullptr && cadena != &grabar);
    const QString clave = u("Zq7#wXy9");
    for (QLineEdit* e : {b.v.pwd, b.v.entrada}) {
      e->setText(clave);
      eventos.clear();
      QAccessibleTextInsertEvent inserta(e, 0, clave);
      QAccessibleTextRemoveEvent quita(e, 2, clave.mid(2, 3));
      QAccessibleTextUpdateEvent cambia(e, 0, clave, u("K") + clave);
      QAccessibleValueChangeEvent valor(e, clave);
      QAccessibleTextCursorEvent cursor(e, 3);
      for (QAccessibleEvent* x : std::initializer_list<QAccessibleEvent*>{&inserta, &quita, &cambia, &valor, &cursor}) {
        cadena(x);
      }
      QCOMPARE(eventos.size(), 5U);
      for (const Evento& r : eventos) {
        QCOMPARE(r.objeto, e);
        if (e == b.v.pwd) {
          for (const QChar c : clave + u("K")) QVERIFY2(!r.texto.contains(c), qPrintable(r.texto));
        }
      }
      QCOMPARE(eventos[0].tipo, QAccessible::TextInserted);
      QCOMPARE(eventos[0].texto.size(), clave.size());  // the length is no secret: it is on the screen
      if (e == b.v.entrada) {
        QCOMPARE(eventos[0].texto, clave);
        QCOMPARE(eventos[2].texto, clave + u("K") + clave);
      }
    }
    // Nor does the entry's own interface hand out the text while it is masked.
    b.v.pwd->setText(clave);
    QAccessibleInterface* i = QAccessible::queryAccessibleInterface(b.v.pwd);
    QVERIFY(!i->text(QAccessible::Value).contains(u("Z")));
    QVERIFY(i->textInterface() == nullptr || !i->textInterface()->text(0, 8).contains(u("Z")));
    QCOMPARE(i->text(QAccessible::Name), u("Contrasena"));
  }

  // The status line reads as what it shows, and every change of it is announced; a result's
  // link is a press action that opens the folder. The window is a frame.
  void estado_y_ventana_para_lectores() {
    Banco b;
    mostrar_activa(b);
    QCOMPARE(QAccessible::queryAccessibleInterface(&b.v)->role(), QAccessible::Window);
    QAccessibleInterface* i = QAccessible::queryAccessibleInterface(b.v.estado);
    QCOMPARE(i->role(), QAccessible::StatusBar);
    QCOMPARE(i->text(QAccessible::Name), u("Listo."));
    const QString texto = u("Listo · Archivo cifrado:\n/media/usb/informe.pdf.k8v");
    b.v._terminar(texto, gui::COLOR_OK, u("/media/usb/informe.pdf.k8v"));
    QCOMPARE(i->text(QAccessible::Name), texto);
    QCOMPARE(i->text(QAccessible::Name), texto_visible(b.v.estado));
    QAccessibleActionInterface* a = i->actionInterface();
    QVERIFY(a != nullptr);
    QVERIFY(a->actionNames().contains(QAccessibleActionInterface::pressAction()));
    a->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(b.abiertas, std::vector<QUrl>({QUrl::fromLocalFile(u("/media/usb"))}));
    b.v._terminar(u("Listo."), gui::COLOR_TENUE);
    QVERIFY(!a->actionNames().contains(QAccessibleActionInterface::pressAction()));
  }

  // At the smallest size, in every state that adds a line or a control.
  void tamano_minimo_sin_recortes() {
    prueba::CarpetaTemporal t;
    fs::create_directory(t / "fotos");
    Banco b;
    b.v.resize(ventana::ANCHO_MINIMO, ventana::ALTO_MINIMO);
    mostrar_activa(b);
    QCOMPARE(b.v.size(), QSize(ventana::ANCHO_MINIMO, ventana::ALTO_MINIMO));
    auto asentar = [&] { QTest::qWait(50); };
    asentar();
    comprobar_sin_recortes(b.v, "reposo");
    b.v.entrada->setText(q(t / "fotos"));
    asentar();
    comprobar_sin_recortes(b.v, "carpeta");
    b.v._lanzar([](auto, auto, auto, auto) {}, q(t / "fotos"), velmora::Secreto("x"), false);
    velmora::ventana::esperar_trabajadores();
    asentar();
    comprobar_sin_recortes(b.v, "trabajando");
    b.v._terminar(u("Listo · 2 archivo(s) cifrados con AES-256-GCM.  Atencion: 1 con problemas."), gui::COLOR_OK,
                  QString(), {u("fotos/a.jpg: Permiso denegado")});
    asentar();
    QVERIFY(b.v.btn_detalles->isVisible());
    comprobar_sin_recortes(b.v, "detalles");
    b.v._terminar(u("Listo · Archivo cifrado:\n") + q(t / "fotos") + u("/un nombre bastante largo.pdf.k8v"),
                  gui::COLOR_OK, q(t / "fotos") + u("/un nombre bastante largo.pdf.k8v"));
    asentar();
    comprobar_sin_recortes(b.v, "enlace");
  }
};

QTEST_MAIN(PruebaUso)
#include "prueba_uso.moc"
