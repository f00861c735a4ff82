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
#include "app/models/fuerza.hpp"
#include "app/views/ventana_nucleo.hpp"

using namespace prueba_ventana;
namespace fs = std::filesystem;
namespace gui = velmora::gui;
namespace ventana = velmora::ventana;
using gui::MensajeCola;

namespace {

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

  // What a screen reader finds of the cards and the bar: each card a group named by its
  // title, the title a heading that still labels the control after it, and a bar that tells
  // how far the work is but offers nothing to set.
  void tarjetas_y_barra_para_lectores() {
    Banco b;
    mostrar_activa(b);
    const struct {
      const char* tarjeta;
      const char* titulo;
      QWidget* etiquetada;
    } casos[] = {{"tarjeta_1", ventana::TXT_TARJETA_ORIGEN, b.v.entrada},
                 {"tarjeta_2", ventana::TXT_TARJETA_CLAVE, b.v.pwd},
                 {"tarjeta_3", ventana::TXT_TARJETA_ACCION, b.v.btn_desc}};
    for (const auto& c : casos) {
      QAccessibleInterface* tarjeta = QAccessible::queryAccessibleInterface(b.w<QFrame>(c.tarjeta));
      auto* etiqueta = b.w<QFrame>(c.tarjeta)->findChild<QLabel*>(u("titulo_tarjeta"));
      QAccessibleInterface* titulo = QAccessible::queryAccessibleInterface(etiqueta);
      QCOMPARE(tarjeta->role(), QAccessible::Grouping);
      QCOMPARE(tarjeta->text(QAccessible::Name), u(c.titulo));
      QCOMPARE(titulo->role(), QAccessible::Heading);
      QCOMPARE(titulo->text(QAccessible::Name), u(c.titulo));
      QVERIFY(tarjeta->relations(QAccessible::Label).contains({titulo, QAccessible::Label}));
      QVERIFY(titulo->relations(QAccessible::Labelled)
                  .contains({QAccessible::queryAccessibleInterface(c.etiquetada), QAccessible::Labelled}));
    }
    QAccessibleInterface* barra = QAccessible::queryAccessibleInterface(b.v.barra);
    QCOMPARE(barra->role(), QAccessible::ProgressBar);
    QCOMPARE(barra->text(QAccessible::Name), u("Progreso"));
    QVERIFY(barra->valueInterface() == nullptr);
    QVERIFY(barra->actionInterface() == nullptr || barra->actionInterface()->actionNames().isEmpty());
    QVERIFY(barra->state().readOnly);
    // Its description follows it in whole percents (it moves in hundredths of one).
    for (const auto& [valor, dicho] : {std::pair{0, "0 %"}, {5299, "52 %"}, {10000, "100 %"}}) {
      b.v.barra->setValue(valor);
      QCOMPARE(barra->text(QAccessible::Description), u(dicho));
    }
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
    const QPoint clave = b.v.pwd->mapTo(&b.v, QPoint(0, 0));
    b.v.entrada->setText(u("  ") + q(t / "fotos") + u(" "));
    QVERIFY(!opcion->isEnabled() && !opcion->isChecked() && !b.v.borrar_origen);
    QVERIFY(nota->isVisible());
    // The line had its room already: nothing below moves.
    QCOMPARE(b.v.pwd->mapTo(&b.v, QPoint(0, 0)), clave);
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

  // Enter presses the focused button and, in the password field, the action that fits the
  // path; Escape leaves the window open.
  void enter_y_escape() {
    prueba::CarpetaTemporal t;
    prueba::escribir(t / "a.txt", "datos");
    prueba::escribir(t / "b.k8v", "no es un contenedor");
    Banco b;
    mostrar_activa(b);
    b.respuesta = false;
    const struct {
      fs::path ruta;
      const char* pwd;
      QWidget* foco;
      const char* caja;  // the box that shows which action ran
    } casos[] = {
        {t / "a.txt", "corta", b.v.pwd, "Usa una contrasena de al menos 8"},              // CIFRAR
        {t / "b.k8v", "corta", b.v.pwd, "El archivo no es un vault Velmora valido"},      // DESCIFRAR
        {t / "b.k8v", CLAVE, b.v.btn_cif, "Verifica que la contrasena sea correcta."},  // the button itself
    };
    for (const auto& c : casos) {
      b.errores.clear();
      b.preguntas.clear();
      b.v.entrada->setText(q(c.ruta));
      b.v.pwd->setText(u(c.pwd));
      c.foco->setFocus(Qt::TabFocusReason);
      QTRY_VERIFY(c.foco->hasFocus());
      QTest::keyClick(c.foco, Qt::Key_Return);
      QVERIFY(esperar_reposo(b.v));
      QStringList vistas;
      for (const auto& x : b.errores) vistas << x.texto;
      for (const auto& x : b.preguntas) vistas << x.texto;
      QCOMPARE(vistas.size(), 1);
      QVERIFY2(vistas[0].contains(u(c.caja)), qPrintable(vistas[0]));
    }
    QTest::keyClick(b.v.pwd, Qt::Key_Escape);
    QTest::keyClick(b.v.entrada, Qt::Key_Escape);
    QVERIFY(b.v.isVisible());
  }

  // While a run goes only "Detener" is live, and what waits looks it; after a failure, a new
  // path takes the red line away.
  void durante_una_operacion_solo_detener() {
    prueba::CarpetaTemporal t;
    prueba::escribir(t / "a.txt", "datos");
    Banco b;
    mostrar_activa(b);
    b.v.entrada->setText(q(t / "a.txt"));
    b.v.pwd->setText(u("clave"));
    const auto brillo = [](QWidget* w) {
      const QImage i = imagen(w);
      int mayor = 0;
      for (int y = 0; y < i.height(); ++y) {
        for (int x = 0; x < i.width(); ++x) mayor = std::max(mayor, QColor(i.pixel(x, y)).lightness());
      }
      return mayor;
    };
    const std::vector<QWidget*> esperan = {b.v.entrada, b.w<QPushButton>("btn_archivo"), b.w<QPushButton>("btn_carpeta"),
                                           b.casilla("chk_borrar"), b.v.pwd, b.casilla("chk_ver")};
    std::vector<int> antes;
    for (QWidget* w : esperan) antes.push_back(brillo(w));
    b.v.entrada->setFocus();
    b.v._aplicar(b.v.nucleo.empezar(false, t / "a.txt", b.v._foco()));
    QVERIFY(b.v.btn_detener->isEnabled() && b.v.btn_detener->hasFocus());
    for (std::size_t i = 0; i < esperan.size(); ++i) {
      QVERIFY2(!esperan[i]->isEnabled(), qPrintable(esperan[i]->objectName()));
      QVERIFY2(brillo(esperan[i]) < antes[i], qPrintable(esperan[i]->objectName()));
    }
    b.v._terminar(u("No se pudo leer el archivo."), gui::COLOR_ERROR);
    for (QWidget* w : esperan) QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
    QCOMPARE(color_texto(b.v.estado).name(), QString(gui::COLOR_ERROR));
    b.v.entrada->setText(q(t / "a.tx"));
    QCOMPARE(b.v.estado->text(), u(ventana::TXT_LISTO));
    QCOMPARE(color_texto(b.v.estado).name(), QString(gui::COLOR_TENUE));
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
    QCOMPARE(b.v.estado->text(), u("Operacion cancelada por el usuario.\nLo ya cifrado queda cifrado. Para terminar, pulsa "
                                   "CIFRAR otra vez con la misma contrasena: se cifraran solo los archivos que faltan."));
    QCOMPARE(color_texto(b.v.estado).name(), QString(gui::COLOR_TENUE));
    QVERIFY(!b.v.btn_detener->isVisible() && b.v.btn_cif->isEnabled());
    QVERIFY(b.v.btn_cif->hasFocus());
    // Stopped while its key was derived: nothing of the folder was touched.
    for (int i = 0; i < 20; ++i) QVERIFY(fs::exists(c / ("f" + std::to_string(i) + ".txt")));
    QVERIFY(!fs::exists(c / "f0.txt.k8v"));
    // Doing what the line says finishes the run: the same password, CIFRAR, and yes to the
    // question that comes (adding to the vault, when the stop left one).
    b.v.pwd->setText(u(CLAVE));
    QTest::keyClick(b.v.btn_cif, Qt::Key_Space);
    QVERIFY(esperar_reposo(b.v));
    QVERIFY2(b.errores.empty(), qPrintable(b.errores.empty() ? QString() : b.errores[0].texto));
    for (int i = 0; i < 20; ++i) {
      QVERIFY(!fs::exists(c / ("f" + std::to_string(i) + ".txt")));
      QVERIFY(fs::exists(c / ("f" + std::to_string(i) + ".txt.k8v")));
    }
    // Now the folder is a vault: CIFRAR asks whether to add what is missing, No by default.
    prueba::escribir(c / "nuevo.txt", "nuevo");
    b.v.pwd->setText(u(CLAVE));
    b.preguntas.clear();
    b.respuesta = false;
    QTest::keyClick(b.v.btn_cif, Qt::Key_Space);
    QCOMPARE(b.preguntas.size(), 1U);
    QCOMPARE(b.preguntas[0].titulo, u(ventana::TITULO_ANADIR));
    QCOMPARE(b.preguntas[0].texto, QString::fromStdString(ventana::texto_anadir(q(c).toStdString())));
    QVERIFY(!b.v.nucleo.trabajando);
    QCOMPARE(b.v.pwd->text(), u(CLAVE));
    b.respuesta = true;
    QTest::keyClick(b.v.btn_cif, Qt::Key_Space);
    QVERIFY(esperar_reposo(b.v));
    QCOMPARE(b.v.estado->text(), u("Listo · 1 archivo(s) cifrados con AES-256-GCM."));
    QVERIFY(fs::exists(c / "nuevo.txt.k8v") && !fs::exists(c / "nuevo.txt"));
  }

  // The confirmation of a masked password, driven from the keyboard: the password is typed
  // again in its masked entry, Si is enabled only while the two are equal, Enter and Escape
  // answer No, and the focus goes back to CIFRAR. Nothing typed there reaches a screen
  // reader's events. With the password shown, the confirmation is the plain question.
  void confirmar_repitiendo_con_el_teclado() {
    prueba::CarpetaTemporal t;
    prueba::escribir(t / "a.txt", "datos");
    Banco b;
    b.v.caja_repetir = [&b](const QString& ti, const QString& x, std::string_view p) {
      return b.v._pregunta_repetir(ti, x, p);
    };
    mostrar_activa(b);
    b.v.entrada->setText(q(t / "a.txt"));
    enum Fin { enter, escape, si };
    const struct {
      const char* caso;
      QString tecleo;
      Fin fin;
    } rondas[] = {
        {"distinta, Enter", u("caballo correcto"), enter},
        {"distinta, Si", u("caballo correcto bateria grapA"), si},
        {"igual, Escape", u(CLAVE), escape},
        {"igual, Enter", u(CLAVE), enter},
        {"igual, Si", u(CLAVE), si},
    };
    for (const auto& r : rondas) {
      b.v.pwd->setText(u(CLAVE));
      b.v.btn_cif->setFocus(Qt::TabFocusReason);
      struct {
        QString titulo, texto, nombre;
        bool foco = false, si_al_abrir = true, no_por_defecto = false, si_al_final = false;
      } visto;
      eventos.clear();
      QTimer::singleShot(0, [&] {
        auto* caja = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (caja == nullptr) return;
        // The headless platform does not activate a new dialog as a desktop does: the focus
        // is read, and keys are sent, as the dialog has them.
        auto* repetida = caja->findChild<QLineEdit*>(QStringLiteral("pwd_repetida"));
        auto* boton_si = caja->findChild<QPushButton*>(QStringLiteral("si"));
        auto* boton_no = caja->findChild<QPushButton*>(QStringLiteral("no"));
        visto.titulo = caja->windowTitle();
        visto.texto = caja->findChild<QLabel*>(QStringLiteral("texto_confirmar"))->text();
        visto.foco = caja->focusWidget() == repetida;
        visto.si_al_abrir = boton_si->isEnabled();
        visto.no_por_defecto = boton_no->isDefault();
        QTest::keyClicks(repetida, r.tecleo);
        // The events that typing there sends, as the toolkit passes them on (the headless
        // platform has no bridge that would turn accessibility on).
        const QAccessible::UpdateHandler cadena = QAccessible::installUpdateHandler(nullptr);
        QAccessible::installUpdateHandler(cadena);
        QAccessibleTextInsertEvent inserta(repetida, 0, r.tecleo);
        QAccessibleValueChangeEvent valor(repetida, r.tecleo);
        cadena(&inserta);
        cadena(&valor);
        visto.si_al_final = boton_si->isEnabled();
        visto.nombre = QAccessible::queryAccessibleInterface(repetida)->text(QAccessible::Name);
        if (r.fin == si) {
          for (int i = 0; i < 4 && caja->focusWidget() != boton_si; ++i) QTest::keyClick(caja->focusWidget(), Qt::Key_Tab);
          QTest::keyClick(caja->focusWidget(), Qt::Key_Space);
          // A disabled Si cannot be reached: the box is still open, and Escape closes it.
          if (QApplication::activeModalWidget() == caja) QTest::keyClick(caja, Qt::Key_Escape);
        } else {
          QTest::keyClick(repetida, r.fin == enter ? Qt::Key_Return : Qt::Key_Escape);
        }
      });
      QTest::keyClick(b.v.btn_cif, Qt::Key_Space);
      const bool iguales = r.tecleo == u(CLAVE);
      QCOMPARE(visto.titulo, u(ventana::TITULO_CONFIRMAR));
      QCOMPARE(visto.texto, u(ventana::TXT_CONFIRMAR));
      QVERIFY2(visto.foco, r.caso);
      QVERIFY2(!visto.si_al_abrir, r.caso);
      QVERIFY2(visto.no_por_defecto, r.caso);
      QCOMPARE(visto.si_al_final, iguales);
      QCOMPARE(visto.nombre, u(ventana::TXT_REPETIR));
      QCOMPARE(eventos.size(), 2U);
      for (const Evento& e : eventos) {
        for (const QChar c : r.tecleo) {
          if (c != QLatin1Char(' ')) QVERIFY2(!e.texto.contains(c), qPrintable(e.texto));
        }
      }
      const bool empieza = iguales && r.fin == si;
      QCOMPARE(b.v.nucleo.trabajando || fs::exists(t / "a.txt.k8v"), empieza);
      if (!empieza) {
        QVERIFY2(b.v.focusWidget() == b.v.btn_cif, r.caso);
        QCOMPARE(b.v.pwd->text(), u(CLAVE));
      }
    }
    QVERIFY(esperar_reposo(b.v));
    QVERIFY(fs::exists(t / "a.txt.k8v"));
    QVERIFY(b.preguntas.empty());

    // Shown in clear, it is the plain question.
    b.casilla("chk_ver")->setChecked(true);
    prueba::escribir(t / "b.txt", "datos");
    b.v.entrada->setText(q(t / "b.txt"));
    b.v.pwd->setText(u(CLAVE));
    b.respuesta = false;
    QTest::keyClick(b.v.btn_cif, Qt::Key_Space);
    QCOMPARE(b.preguntas.size(), 1U);
    QCOMPARE(b.preguntas[0].titulo, u(ventana::TITULO_CONFIRMAR));
    QCOMPARE(b.preguntas[0].texto, u(ventana::TXT_CONFIRMAR));
  }

  // The strength line, as the password is typed: shown for a file to encrypt, in the words
  // of the estimate; for screen readers its name is the strength word alone. Hidden for a container, and once the password is gone.
  void linea_de_fuerza() {
    if (!velmora::fuerza::estimar("x")) QSKIP("sin estimador");
    prueba::CarpetaTemporal t;
    prueba::escribir(t / "a.txt", "datos");
    prueba::escribir(t / "a.txt.k8v", "K8VL");
    Banco b;
    mostrar_activa(b);
    QLabel* linea = b.w<QLabel>("fuerza");
    QVERIFY(!linea->isVisible());
    b.v.entrada->setText(q(t / "a.txt"));
    b.v.pwd->setFocus();
    QTest::keyClicks(b.v.pwd, u("12345678"));
    const QString debil = QString::fromStdString(ventana::linea_fuerza("12345678")->texto);
    QVERIFY(linea->isVisible());
    QCOMPARE(linea->text(), debil);
    QCOMPARE(nombre_color(color_texto(linea)), QString(gui::COLOR_ERROR));
    QAccessibleInterface* i = QAccessible::queryAccessibleInterface(linea);
    QCOMPARE(i->text(QAccessible::Name), u("Fuerza: muy debil"));
    for (const auto t : {QAccessible::Description, QAccessible::Value, QAccessible::Help}) {
      QVERIFY(!i->text(t).contains(u("adivinaria")));
    }
    // It follows every key.
    QTest::keyClicks(b.v.pwd, u(" caballo correcto bateria"));
    QVERIFY(linea->text() != debil);
    QCOMPARE(linea->text(), QString::fromStdString(ventana::linea_fuerza("12345678 caballo correcto bateria")->texto));
    b.v.entrada->setText(q(t / "a.txt.k8v"));
    QVERIFY(!linea->isVisible());
    b.v.entrada->setText(q(t / "a.txt"));
    QVERIFY(linea->isVisible());
    b.v._terminar(u("Listo."), gui::COLOR_OK);
    QVERIFY(!linea->isVisible());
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
    // A password typed for the folder: its strength line is one more line in its card.
    b.v.pwd->setText(u(CLAVE));
    asentar();
    QVERIFY(!velmora::fuerza::estimar("x") || b.w<QLabel>("fuerza")->isVisible());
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
