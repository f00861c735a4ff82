// One file of a vault from the window: DESCIFRAR on a container of an encrypted folder offers
// to take it out; a yes asks where to put it, a folder inside the vault is refused, and the
// extraction runs on the worker, with "Detener", to a result whose link opens the file's
// folder. The vault stays exactly as it was.
#include <QtTest>

#include <memory>
#include <string>
#include <vector>

#include "apoyo.hpp"
#include "apoyo_ventana.hpp"
#include "app/views/ventana_nucleo.hpp"

using namespace prueba_ventana;
namespace fs = std::filesystem;
namespace ventana = velmora::ventana;

namespace {

const char* const CLAVE = "caballo correcto bateria grapa";

// A vault "usb" with one file two folders down, and a folder outside it to put things in.
struct Vault {
  prueba::CarpetaTemporal t;
  fs::path usb = t / "usb", miembro = usb / "fotos" / "enero" / "playa.jpg.k8v", destino = t / "escritorio",
           salida = destino / "fotos" / "enero" / "playa.jpg";
  std::string antes;
  Vault() {
    fs::create_directories(usb / "fotos" / "enero");
    fs::create_directories(destino);
    prueba::escribir(usb / "fotos" / "enero" / "playa.jpg", "la playa en enero");
    prueba::escribir(usb / "notas.txt", "notas");
    auto cola = std::make_shared<ventana::ColaMensajes>();
    ventana::lanzar(ventana::tarea_cifrar, cola, usb, velmora::Secreto(CLAVE), false);
    ventana::esperar_trabajadores();
    antes = prueba::leer(miembro);
  }
};

// The window with the destination chooser answered by the test: what it was asked, and `elegida`.
struct BancoExtraer : Banco {
  QString elegida;
  std::vector<QString> titulos;
  BancoExtraer() {
    v.selector_destino = [this](const QString& titulo) {
      titulos.push_back(titulo);
      return elegida;
    };
    v.show();
  }
  // The vault's container in the path entry, the password typed, and where the chooser points.
  void preparar(const Vault& s, const QString& donde) {
    elegida = donde;
    v.entrada->setText(q(s.miembro));
    v.pwd->setText(u(CLAVE));
  }
};

}  // namespace

class PruebaExtraer : public QObject {
  Q_OBJECT

 private slots:
  // The whole way: the offer, the chooser, the run with "Detener" shown, the result and its
  // link; the file as it was before encryption, and the vault untouched.
  void sacar_un_archivo() {
    BancoExtraer b;
    QVERIFY(QTest::qWaitForWindowExposed(&b.v));
    Vault s;
    b.preparar(s, q(s.destino));
    QTest::mouseClick(b.v.btn_desc, Qt::LeftButton);
    QCOMPARE(b.preguntas.size(), 1U);
    QCOMPARE(b.preguntas[0].titulo, u(ventana::TITULO_EXTRAER));
    QCOMPARE(b.preguntas[0].texto, u(ventana::texto_extraer(s.miembro.string(), s.usb.string()).c_str()));
    QCOMPARE(b.titulos, std::vector<QString>{u(ventana::TITULO_ELEGIR_DESTINO)});
    QVERIFY(b.v.nucleo.trabajando);
    QVERIFY(b.v.btn_detener->isVisible());
    QVERIFY(!b.v.btn_desc->isEnabled() && !b.v.entrada->isEnabled());
    QVERIFY(esperar_reposo(b.v));
    QVERIFY2(b.errores.empty(), b.errores.empty() ? "" : qPrintable(b.errores[0].texto));
    QCOMPARE(texto_visible(b.v.estado), u("Listo · Archivo extraido:\n") + q(s.salida));
    QCOMPARE(prueba::leer(s.salida), std::string("la playa en enero"));
    QCOMPARE(prueba::leer(s.miembro), s.antes);
    QVERIFY(!fs::exists(s.usb / "fotos" / "enero" / "playa.jpg"));
    QVERIFY(b.v.pwd->text().isEmpty());
    QVERIFY(!b.v.btn_detener->isVisible());
    // The link opens the folder the file was written in.
    QVERIFY(b.v.resultado_con_enlace());
    b.v._abrir_resultado();
    QCOMPARE(b.abiertas, std::vector<QUrl>{QUrl::fromLocalFile(q(s.salida.parent_path()))});
  }

  // Every way of not going on leaves nothing written and the password typed: No to the offer
  // (no chooser), the chooser cancelled, a folder inside the vault (its box says so).
  void sin_sacar_nada() {
    BancoExtraer b;
    Vault s;
    const struct {
      const char* caso;
      bool si;
      QString elegida;
      std::size_t selectores;
      QString error;
    } casos[] = {
        {"no a la oferta", false, q(s.destino), 0, {}},
        {"selector cancelado", true, {}, 1, {}},
        {"dentro del vault", true, q(s.usb / "fotos"),
         1, u("La carpeta de destino esta dentro de la carpeta cifrada; elige una carpeta fuera de ella.")},
    };
    for (const auto& c : casos) {
      b.preguntas.clear();
      b.errores.clear();
      b.titulos.clear();
      b.respuesta = c.si;
      b.preparar(s, c.elegida);
      b.v.btn_desc->click();
      QVERIFY2(!b.v.nucleo.trabajando, c.caso);
      QCOMPARE(b.preguntas.size(), 1U);
      QVERIFY2(b.titulos.size() == c.selectores, c.caso);
      QVERIFY2(b.errores.size() == (c.error.isEmpty() ? 0U : 1U), c.caso);
      if (!c.error.isEmpty()) QCOMPARE(b.errores[0].texto, c.error);
      QCOMPARE(b.v.pwd->text(), u(CLAVE));
      QCOMPARE(b.v.estado->text(), u(ventana::TXT_LISTO));
    }
    QVERIFY(!fs::exists(s.usb / "fotos" / "enero" / "playa.jpg"));
    QVERIFY(!fs::exists(s.destino / "fotos"));
    QCOMPARE(prueba::leer(s.miembro), s.antes);
  }

  // "Detener" while the key is derived: the run stops before anything is written, no box; a
  // wrong password then ends in the password field with its box.
  void detener_y_clave_mal() {
    BancoExtraer b;
    QVERIFY(QTest::qWaitForWindowExposed(&b.v));
    Vault s;
    b.preparar(s, q(s.destino));
    b.v.btn_desc->click();
    QVERIFY(b.v.nucleo.trabajando);
    QTest::mouseClick(b.v.btn_detener, Qt::LeftButton);
    QVERIFY(esperar_reposo(b.v));
    QVERIFY(b.errores.empty());
    QCOMPARE(b.v.estado->text(), u("Operacion cancelada por el usuario.\nLa carpeta cifrada queda como estaba."));
    QVERIFY(!fs::exists(s.destino / "fotos" / "enero" / "playa.jpg"));

    b.v.pwd->setText(u("otra clave"));
    b.v.btn_desc->click();
    QVERIFY(esperar_reposo(b.v));
    QCOMPARE(b.errores.size(), 1U);
    QCOMPARE(b.errores[0].texto, u("fotos/enero/playa.jpg.k8v: Contrasena incorrecta o archivo danado."));
    QVERIFY(b.v.pwd->hasFocus());
    QVERIFY(!fs::exists(s.salida));
    QCOMPARE(prueba::leer(s.miembro), s.antes);
  }
};

QTEST_MAIN(PruebaExtraer)
#include "prueba_extraer.moc"
