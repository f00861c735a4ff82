// A new password from the window: the control at its foot, enabled for a container or a vault
// only; its dialog driven with the keyboard (Aceptar only for a current password and a new one
// long enough and typed the same twice, Enter and Escape); and the run on the worker, with
// "Detener" while it goes and the result on the status line.
#include <QtTest>

#include <QDialog>

#include <memory>
#include <string>

#include "apoyo.hpp"
#include "apoyo_ventana.hpp"
#include "app/models/fuerza.hpp"
#include "app/views/ventana_nucleo.hpp"

using namespace prueba_ventana;
namespace fs = std::filesystem;
namespace ventana = velmora::ventana;

namespace {

const char* const CLAVE = "caballo correcto bateria grapa";
const char* const NUEVA = "otra frase bastante larga";

// Runs one task of the window core to its end; its final record.
ventana::MensajeCola correr(ventana::Tarea tarea, const fs::path& ruta, const char* clave) {
  auto cola = std::make_shared<ventana::ColaMensajes>();
  ventana::lanzar(tarea, cola, ruta, velmora::Secreto(clave), false);
  ventana::esperar_trabajadores();
  return cola->tomar_lote().back();
}

}  // namespace

class PruebaCambio : public QObject {
  Q_OBJECT

 private slots:
  void habilitado_segun_la_ruta() {
    Banco b;
    prueba::CarpetaTemporal t;
    prueba::escribir(t / "a.txt", "datos");
    fs::create_directories(t / "vault");
    prueba::escribir(t / "vault" / "x.txt", "x");
    fs::create_directories(t / "llana");
    QCOMPARE(correr(ventana::tarea_cifrar, t / "vault", CLAVE).tipo, ventana::TipoMensaje::ok);
    QPushButton* boton = b.boton("btn_cambiar");
    QCOMPARE(boton->text(), u(ventana::TXT_CAMBIAR));
    const struct {
      fs::path ruta;
      bool habilitado;
    } casos[] = {{t / "a.txt", false}, {t / "vault", true}, {t / "llana", false}, {t / "no-esta.k8v", false}};
    for (const auto& c : casos) {
      b.v.entrada->setText(q(c.ruta));
      QVERIFY2(boton->isEnabled() == c.habilitado, qPrintable(q(c.ruta)));
    }
    // Outside the three cards, below them all.
    b.v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&b.v));
    for (const char* tarjeta : {"btn_desc", "btn_cif", "estado"}) {
      QVERIFY(boton->mapTo(&b.v, QPoint(0, 0)).y() > b.v.findChild<QWidget*>(tarjeta)->mapTo(&b.v, QPoint(0, 0)).y());
    }
  }

  void dialogo_con_el_teclado() {
    Banco b;
    b.v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&b.v));
    prueba::CarpetaTemporal t;
    prueba::escribir(t / "a.txt", "contenido");
    QCOMPARE(correr(ventana::tarea_cifrar, t / "a.txt", CLAVE).tipo, ventana::TipoMensaje::ok);
    const fs::path contenedor = t / "a.txt.k8v";
    const std::string antes = prueba::leer(contenedor);
    b.v.entrada->setText(q(contenedor));
    QPushButton* boton = b.boton("btn_cambiar");
    QVERIFY(boton->isEnabled());

    enum Fin { enter, escape };
    const struct {
      const char* caso;
      const char* actual;
      const char* nueva;
      const char* otra;
      Fin fin;
      bool aceptar;  // Aceptar enabled once all is typed
    } rondas[] = {
        {"distintas, Enter", CLAVE, NUEVA, "otra frase bastante largA", enter, false},
        {"corta, Enter", CLAVE, "corta", "corta", enter, false},
        {"sin la actual, Enter", "", NUEVA, NUEVA, enter, false},
        {"iguales, Escape", CLAVE, NUEVA, NUEVA, escape, true},
        {"iguales, Enter", CLAVE, NUEVA, NUEVA, enter, true},
    };
    for (const auto& r : rondas) {
      struct {
        QString titulo;
        bool foco_actual = false, aceptar_al_abrir = true, aceptar_al_final = false, fuerza = false;
        QString nombres;
      } visto;
      QTimer::singleShot(0, [&] {
        auto* caja = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (caja == nullptr) return;
        auto* aceptar = caja->findChild<QPushButton*>(QStringLiteral("aceptar"));
        visto.titulo = caja->windowTitle();
        visto.foco_actual = caja->focusWidget() == caja->findChild<QLineEdit*>(QStringLiteral("pwd_actual"));
        visto.aceptar_al_abrir = aceptar->isEnabled();
        // Field after field with Tab, as a person goes.
        for (const char* texto : {r.actual, r.nueva, r.otra}) {
          auto* campo = qobject_cast<QLineEdit*>(caja->focusWidget());
          QVERIFY(campo != nullptr);
          QCOMPARE(campo->echoMode(), QLineEdit::Password);
          visto.nombres += campo->accessibleName() + u("|");
          QTest::keyClicks(campo, u(texto));
          QTest::keyClick(campo, Qt::Key_Tab);
        }
        visto.aceptar_al_final = aceptar->isEnabled();
        visto.fuerza = caja->findChild<QLabel*>(QStringLiteral("fuerza_cambio"))->isVisibleTo(caja);
        auto* ultimo = caja->findChild<QLineEdit*>(QStringLiteral("pwd_nueva_otra"));
        ultimo->setFocus();
        QTest::keyClick(ultimo, r.fin == enter ? Qt::Key_Return : Qt::Key_Escape);
        // Enter with Aceptar disabled leaves the dialog open; Escape closes it.
        if (QApplication::activeModalWidget() == caja) QTest::keyClick(caja, Qt::Key_Escape);
      });
      boton->setFocus(Qt::TabFocusReason);
      // Space or Enter presses it, as any button of the window.
      QTest::keyClick(boton, r.fin == enter ? Qt::Key_Return : Qt::Key_Space);
      QCOMPARE(visto.titulo, u(ventana::TITULO_CAMBIO));
      QVERIFY2(visto.foco_actual, r.caso);
      QVERIFY2(!visto.aceptar_al_abrir, r.caso);
      QVERIFY2(visto.aceptar_al_final == r.aceptar, r.caso);
      QCOMPARE(visto.nombres,
               u(ventana::TXT_ACTUAL) + u("|") + u(ventana::TXT_NUEVA) + u("|") + u(ventana::TXT_NUEVA_OTRA) + u("|"));
      if (velmora::fuerza::estimar("x")) QVERIFY2(visto.fuerza, r.caso);
      const bool empieza = r.aceptar && r.fin == enter;
      QVERIFY2(b.v.nucleo.trabajando == empieza, r.caso);
      if (!empieza) {
        QCOMPARE(prueba::leer(contenedor), antes);
        QVERIFY2(b.v.focusWidget() == boton, r.caso);
        continue;
      }
      // It runs as the other operations do: the actions and the control itself off, Detener on.
      QVERIFY(!boton->isEnabled());
      QVERIFY(!b.v.btn_cif->isEnabled());
      QVERIFY(b.v.btn_detener->isVisible());
      QVERIFY(esperar_reposo(b.v));
    }
    QCOMPARE(texto_visible(b.v.estado), u("Listo · Contrasena cambiada:\n") + q(contenedor));
    QVERIFY(b.errores.empty());
    QVERIFY(boton->isEnabled());
    QVERIFY(prueba::leer(contenedor) != antes);
    QCOMPARE(correr(ventana::tarea_descifrar, contenedor, CLAVE).tipo, ventana::TipoMensaje::error);
    QCOMPARE(correr(ventana::tarea_descifrar, contenedor, NUEVA).tipo, ventana::TipoMensaje::ok);
    QCOMPARE(prueba::leer(t / "a.txt"), std::string("contenido"));
  }

  // "Detener" during a vault's change: the status line says how to finish it, with no box; the
  // same change again finishes it, and the new password opens everything.
  void detener_y_terminar() {
    Banco b;
    b.v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&b.v));
    prueba::CarpetaTemporal t;
    const fs::path c = t / "vault";
    fs::create_directories(c);
    for (int i = 0; i < 20; ++i) prueba::escribir(c / ("f" + std::to_string(i) + ".txt"), std::string(1000, 'x'));
    QCOMPARE(correr(ventana::tarea_cifrar, c, CLAVE).tipo, ventana::TipoMensaje::ok);
    b.v.caja_cambio = [](const QString&) {
      return std::optional<std::pair<velmora::Secreto, velmora::Secreto>>(std::in_place, velmora::Secreto(CLAVE),
                                                                          velmora::Secreto(NUEVA));
    };
    b.v.entrada->setText(q(c));
    QPushButton* boton = b.boton("btn_cambiar");
    boton->setFocus(Qt::TabFocusReason);
    QTest::keyClick(boton, Qt::Key_Space);
    QVERIFY(b.v.nucleo.trabajando);
    QVERIFY(b.v.btn_detener->hasFocus());
    QTest::keyClick(b.v.btn_detener, Qt::Key_Space);
    QCOMPARE(b.v.estado->text(), u(ventana::TXT_DETENIENDO));
    QVERIFY(esperar_reposo(b.v));
    QVERIFY(b.errores.empty());
    QCOMPARE(b.v.estado->text(), u("Operacion cancelada por el usuario.\nPara terminar, cambia la contrasena otra vez "
                                   "con las mismas dos contrasenas."));
    QVERIFY(boton->isEnabled() && boton->hasFocus());
    QTest::keyClick(boton, Qt::Key_Space);
    QVERIFY(esperar_reposo(b.v));
    QVERIFY2(b.errores.empty(), b.errores.empty() ? "" : qPrintable(b.errores[0].texto));
    QVERIFY2(b.v.estado->text().startsWith(u("Listo · 20 archivo(s) con la nueva contrasena.")),
             qPrintable(b.v.estado->text()));
    QCOMPARE(correr(ventana::tarea_descifrar, c, NUEVA).tipo, ventana::TipoMensaje::ok);
    QCOMPARE(prueba::leer(c / "f7.txt"), std::string(1000, 'x'));
  }

  // A wrong current password: an error box with the engine's text, and nothing changed.
  void actual_incorrecta() {
    Banco b;
    prueba::CarpetaTemporal t;
    fs::create_directories(t / "vault");
    prueba::escribir(t / "vault" / "x.txt", "x");
    QCOMPARE(correr(ventana::tarea_cifrar, t / "vault", CLAVE).tipo, ventana::TipoMensaje::ok);
    const std::string antes = prueba::leer(t / "vault" / "x.txt.k8v");
    b.v.caja_cambio = [](const QString&) {
      return std::optional<std::pair<velmora::Secreto, velmora::Secreto>>(
          std::in_place, velmora::Secreto("no es esta"), velmora::Secreto(NUEVA));
    };
    b.v.entrada->setText(q(t / "vault"));
    b.boton("btn_cambiar")->click();
    QVERIFY(esperar_reposo(b.v));
    QCOMPARE(b.errores.size(), 1U);
    QVERIFY2(!b.errores[0].texto.isEmpty(), qPrintable(b.errores[0].texto));
    QCOMPARE(prueba::leer(t / "vault" / "x.txt.k8v"), antes);
    // Whatever a dialog hands back, a new password that breaks the length rule never runs.
    b.v.caja_cambio = [](const QString&) {
      return std::optional<std::pair<velmora::Secreto, velmora::Secreto>>(std::in_place, velmora::Secreto(CLAVE),
                                                                          velmora::Secreto("corta"));
    };
    b.boton("btn_cambiar")->click();
    QVERIFY(!b.v.nucleo.trabajando);
    QCOMPARE(prueba::leer(t / "vault" / "x.txt.k8v"), antes);
  }
};

QTEST_MAIN(PruebaCambio)
#include "prueba_cambio.moc"
