// Real operations driven through the window's buttons: single files and folders, encrypted
// and decrypted on disk, with the status texts, colours and bar values the user sees.
#include <QtTest>

#include <set>
#include <string>
#include <vector>

#include "apoyo.hpp"
#include "apoyo_ventana.hpp"
#include "app/controllers/folder_ctrl.hpp"
#include "app/errores.hpp"

using namespace prueba_ventana;
namespace fs = std::filesystem;
namespace gui = velmora::gui;
using gui::MensajeCola;

namespace {

const char* const CLAVE = "caballo correcto bateria grapa";
const char* const TXT_CLAVE_MAL =
    "Contrasena incorrecta o archivo danado. Verifica la contrasena e intentalo de nuevo.";

void mostrar(Banco& b) {
  b.v.show();
  QVERIFY(QTest::qWaitForWindowExposed(&b.v));
}

// Presses an action button with a path and a password, as a person would.
void pulsar(Banco& b, QPushButton* boton, const fs::path& ruta, const char* clave) {
  b.v.entrada->setText(q(ruta));
  b.v.pwd->setText(u(clave));
  QTest::mouseClick(boton, Qt::LeftButton);
}

// Right after a button started an operation: the busy state, before any record.
void comprobar_ocupada(Banco& b) {
  QVERIFY(b.v.nucleo.trabajando);
  QVERIFY(!b.v.btn_desc->isEnabled() && !b.v.btn_cif->isEnabled());
  QVERIFY(b.v.barra->isVisible());
  QCOMPARE(b.v.barra->value(), 0);
  QCOMPARE(b.v.estado->text(), u("Trabajando..."));
  QCOMPARE(color_texto(b.v.estado).name(), QString(gui::COLOR_TENUE));
}

// Every record of the running operation, in order, taken from the queue before the window's
// own poll sees them: the UI thread waits for the worker without handling any event.
std::vector<MensajeCola> registros(Banco& b) {
  velmora::ventana::esperar_trabajadores();
  std::vector<MensajeCola> r;
  for (MensajeCola& m : b.v.cola->tomar_lote()) r.push_back(std::move(m));
  return r;
}

void comprobar_final(Banco& b, const QString& texto, const char* color) {
  QVERIFY(!b.v.nucleo.trabajando);
  QVERIFY(b.v.btn_desc->isEnabled() && b.v.btn_cif->isEnabled());
  QVERIFY(!b.v.barra->isVisible());
  QVERIFY(b.v.pwd->text().isEmpty());
  QCOMPARE(texto_visible(b.v.estado), texto);
  QCOMPARE(color_texto(b.v.estado).name(), QString(color));
}

}  // namespace

class PruebaOperaciones : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { gui::preparar_aplicacion(); }

  void archivo_ida_y_vuelta() {
    prueba::CarpetaTemporal t;
    const std::string contenido = "contenido secreto del informe\n";
    prueba::escribir(t / "informe.txt", contenido);
    Banco b;
    mostrar(b);

    pulsar(b, b.v.btn_cif, t / "informe.txt", CLAVE);
    QCOMPARE(b.preguntas.size(), 1U);
    comprobar_ocupada(b);
    // A single file reports its bytes: one record here, for the whole small file, then the
    // forcing of the output (kept without the delete option: nothing to read back or
    // overwrite), then the final record.
    std::vector<MensajeCola> r = registros(b);
    QCOMPARE(r.size(), 3U);
    QCOMPARE(r[0].tipo, velmora::ventana::TipoMensaje::avance_archivo);
    QCOMPARE(r[0].hechos, static_cast<long long>(contenido.size()));
    QCOMPARE(r[0].total, static_cast<long long>(contenido.size()));
    b.v._atender(r[0]);
    QCOMPARE(b.v.barra->value(), 100 * gui::ESCALA_BARRA);
    QCOMPARE(r[1].tipo, velmora::ventana::TipoMensaje::fase);
    b.v._atender(r[1]);
    QCOMPARE(b.v.estado->text(), u("Escribiendo los datos en el dispositivo..."));
    QCOMPARE(b.v.barra->value(), 100 * gui::ESCALA_BARRA);
    QCOMPARE(r[2].tipo, velmora::ventana::TipoMensaje::ok);
    b.v._atender(r[2]);
    comprobar_final(b, u("Listo · Archivo cifrado:\n") + q(t / "informe.txt.k8v"), gui::COLOR_OK);
    // The path is a link to its folder; following it asks the desktop to open that folder.
    const QUrl carpeta = QUrl::fromLocalFile(q(t.ruta()));
    QVERIFY2(b.v.estado->text().contains(u("href=\"") + carpeta.toString() + u("\"")), qPrintable(b.v.estado->text()));
    QVERIFY(b.abiertas.empty());
    emit b.v.estado->linkActivated(carpeta.toString());
    QCOMPARE(b.abiertas.size(), 1U);
    QCOMPARE(b.abiertas[0], carpeta);
    QCOMPARE(b.v.entrada->text(), q(t / "informe.txt"));
    QVERIFY(fs::exists(t / "informe.txt"));  // the option was not set
    QVERIFY(prueba::leer(t / "informe.txt.k8v").rfind("K8VL", 0) == 0);

    // A wrong password: error colour, the same text in a box, an empty password entry and the
    // path kept.
    pulsar(b, b.v.btn_desc, t / "informe.txt.k8v", "no es esta");
    comprobar_ocupada(b);
    QVERIFY(esperar_reposo(b.v));
    comprobar_final(b, u(TXT_CLAVE_MAL), gui::COLOR_ERROR);
    QCOMPARE(b.errores.size(), 1U);
    QCOMPARE(b.errores[0].titulo, u("Velmora"));
    QCOMPARE(b.errores[0].texto, u(TXT_CLAVE_MAL));
    QCOMPARE(b.v.estado->textFormat(), Qt::PlainText);  // no link without a result
    QCOMPARE(b.v.entrada->text(), q(t / "informe.txt.k8v"));

    // The right one: the original name is taken, so the file comes back beside it.
    pulsar(b, b.v.btn_desc, t / "informe.txt.k8v", CLAVE);
    QVERIFY(esperar_reposo(b.v));
    comprobar_final(b, u("Listo · Archivo recuperado:\n") + q(t / "informe (1).txt"), gui::COLOR_OK);
    QCOMPARE(prueba::leer(t / "informe (1).txt"), contenido);
    QCOMPARE(b.errores.size(), 1U);
  }

  void archivo_borrar_original_data() {
    QTest::addColumn<bool>("borrar");
    QTest::newRow("opcion marcada") << true;
    QTest::newRow("opcion sin marcar") << false;
  }

  void archivo_borrar_original() {
    QFETCH(bool, borrar);
    prueba::CarpetaTemporal t;
    prueba::escribir(t / "nota.md", "# nota\n");
    Banco b;
    mostrar(b);
    b.casilla("chk_borrar")->setChecked(borrar);
    pulsar(b, b.v.btn_cif, t / "nota.md", CLAVE);
    QVERIFY(esperar_reposo(b.v));
    comprobar_final(b, u("Listo · Archivo cifrado:\n") + q(t / "nota.md.k8v"), gui::COLOR_OK);
    QVERIFY(fs::exists(t / "nota.md.k8v"));
    QCOMPARE(fs::exists(t / "nota.md"), !borrar);
  }

  // The bar moves while one large file is processed: a record per chunk at most, in order,
  // the last one at the whole size.
  void archivo_grande_mueve_la_barra() {
    prueba::CarpetaTemporal t;
    const std::string contenido(3 << 20, 'g');
    prueba::escribir(t / "grande.bin", contenido);
    Banco b;
    mostrar(b);
    pulsar(b, b.v.btn_cif, t / "grande.bin", CLAVE);
    const std::vector<MensajeCola> r = registros(b);
    QVERIFY(r.size() >= 3);
    int anterior = -1;
    // The bytes, then the one long step of a kept source, then the end.
    QCOMPARE(r[r.size() - 2].tipo, velmora::ventana::TipoMensaje::fase);
    for (std::size_t i = 0; i + 2 < r.size(); ++i) {
      QCOMPARE(r[i].tipo, velmora::ventana::TipoMensaje::avance_archivo);
      QCOMPARE(r[i].total, static_cast<long long>(contenido.size()));
      b.v._atender(r[i]);
      QVERIFY(b.v.barra->value() > anterior);
      anterior = b.v.barra->value();
      // The percent while it is read; once all of it was, the sync that remains.
      const long long pct = r[i].hechos * 100 / r[i].total;
      QCOMPARE(b.v.estado->text(), r[i].hechos == r[i].total ? u("Escribiendo los datos en el dispositivo...")
                                                             : u("Cifrando... %1 %").arg(pct));
    }
    QCOMPARE(r[r.size() - 3].hechos, static_cast<long long>(contenido.size()));
    QCOMPARE(r.back().tipo, velmora::ventana::TipoMensaje::ok);
    b.v._atender(r.back());
    comprobar_final(b, u("Listo · Archivo cifrado:\n") + q(t / "grande.bin.k8v"), gui::COLOR_OK);
  }

  void carpeta_tres_archivos() {
    prueba::CarpetaTemporal t;
    const fs::path fotos = t / "fotos";
    fs::create_directories(fotos / "sub");
    const std::vector<std::pair<std::string, std::string>> archivos = {
        {"a.txt", "primero"}, {"sub/b.txt", "segundo"}, {"c.txt", "tercero"}};
    for (const auto& [n, c] : archivos) prueba::escribir(fotos / n, c);
    Banco b;
    mostrar(b);

    pulsar(b, b.v.btn_cif, fotos, CLAVE);
    comprobar_ocupada(b);
    const std::vector<MensajeCola> r = registros(b);
    QCOMPARE(r.size(), 8U);
    QCOMPARE(r[0].tipo, velmora::ventana::TipoMensaje::avance);
    QCOMPARE(r[0].hechos, -1LL);
    QCOMPARE(QString::fromStdString(r[0].nombre), u("Derivando clave maestra (PBKDF2-SHA-512)..."));
    std::set<std::string> vistos;
    for (int i = 1; i <= 3; ++i) {
      QCOMPARE(r[i].tipo, velmora::ventana::TipoMensaje::avance);
      QCOMPARE(r[i].hechos, static_cast<long long>(i - 1));
      QCOMPARE(r[i].total, 3LL);
      vistos.insert(r[i].nombre);
    }
    QCOMPARE(vistos, (std::set<std::string>{"a.txt", "sub/b.txt", "c.txt"}));
    for (int i = 4; i <= 6; ++i) QCOMPARE(r[i].tipo, velmora::ventana::TipoMensaje::fase);
    QCOMPARE(r[7].tipo, velmora::ventana::TipoMensaje::ok);

    // What the user sees after each record, one poll per record.
    b.v._atender(r[0]);
    QCOMPARE(b.v.estado->text(), u("Derivando clave maestra (PBKDF2-SHA-512)..."));
    QCOMPARE(b.v.barra->value(), 0);
    const int barras[] = {0, 3333, 6667};
    for (int i = 1; i <= 3; ++i) {
      b.v._atender(r[i]);
      QCOMPARE(b.v.estado->text(), QStringLiteral("[%1/3]  ").arg(i) + QString::fromStdString(r[i].nombre));
      QCOMPARE(b.v.barra->value(), barras[i - 1]);
      QCOMPARE(color_texto(b.v.estado).name(), QString(gui::COLOR_TENUE));
      QVERIFY(b.v.barra->isVisible());
    }
    // Past the last file, the line names each long step while the bar stays.
    b.v._atender(r[5]);
    QCOMPARE(b.v.estado->text(), u("[3/3]  Comprobando lo escrito..."));
    QCOMPARE(b.v.barra->value(), barras[2]);
    b.v._atender(r[7]);
    comprobar_final(b, u("Listo · 3 archivo(s) cifrados con AES-256-GCM."), gui::COLOR_OK);
    QVERIFY(b.errores.empty());
    // Each file was replaced by its container beside it.
    for (const auto& [n, c] : archivos) {
      QVERIFY(!fs::exists(fotos / n));
      QVERIFY(prueba::leer(fotos / (n + ".k8v")).rfind("K8VL", 0) == 0);
    }

    // And back, through the window's own poll. The delete option does not apply to folders.
    QVERIFY(!b.casilla("chk_borrar")->isEnabled());
    pulsar(b, b.v.btn_desc, fotos, CLAVE);
    QVERIFY(esperar_reposo(b.v));
    comprobar_final(b, u("Listo · 3 archivo(s) recuperados."), gui::COLOR_OK);
    for (const auto& [n, c] : archivos) {
      QCOMPARE(prueba::leer(fotos / n), c);
      QVERIFY(!fs::exists(fotos / (n + ".k8v")));
    }
    QCOMPARE(b.v.entrada->text(), q(fotos));
  }

  void carpeta_con_un_fallo() {
    prueba::CarpetaTemporal t;
    for (int i = 0; i < 5; ++i) prueba::escribir(t / ("f" + std::to_string(i) + ".txt"), "datos " + std::to_string(i));
    velmora::folder_ctrl::cifrar_carpeta(t.ruta(), CLAVE);
    // One container damaged after its header: that file fails, the others come back.
    std::string danado = prueba::leer(t / "f3.txt.k8v");
    danado[danado.size() - 5] ^= 0x40;
    prueba::escribir(t / "f3.txt.k8v", danado);

    Banco b;
    mostrar(b);
    pulsar(b, b.v.btn_desc, t.ruta(), CLAVE);
    QVERIFY(esperar_reposo(b.v));
    comprobar_final(b, u("Listo · 4 archivo(s) recuperados.  Atencion: 1 con problemas."), velmora::ventana::COLOR_AVISO);
    QVERIFY(b.errores.empty());
    QCOMPARE(prueba::leer(t / "f0.txt"), std::string("datos 0"));
  }

  // Nothing recovered is a failure: the same summary in the error colour, and a box that
  // names the likely cause when every file failed to authenticate.
  void carpeta_clave_incorrecta() {
    prueba::CarpetaTemporal t;
    for (int i = 0; i < 3; ++i) prueba::escribir(t / ("f" + std::to_string(i) + ".txt"), "datos");
    velmora::folder_ctrl::cifrar_carpeta(t.ruta(), CLAVE);

    Banco b;
    mostrar(b);
    pulsar(b, b.v.btn_desc, t.ruta(), "otra clave distinta");
    QVERIFY(esperar_reposo(b.v));
    const QString resumen = u("Listo · 0 archivo(s) recuperados.  Atencion: 3 con problemas.");
    comprobar_final(b, resumen, gui::COLOR_ERROR);
    QCOMPARE(b.errores.size(), 1U);
    QCOMPARE(b.errores[0].titulo, u("Velmora"));
    QVERIFY2(b.errores[0].texto.startsWith(resumen + u("\n\n")), qPrintable(b.errores[0].texto));
    QVERIFY2(b.errores[0].texto.contains(u("la contrasena sea incorrecta")), qPrintable(b.errores[0].texto));
    QVERIFY(fs::exists(t / "f0.txt.k8v"));
  }

  void carpeta_sin_metadatos() {
    prueba::CarpetaTemporal t;
    prueba::escribir(t / "suelto.txt", "no es un vault");
    QString esperado;
    try {
      velmora::folder_ctrl::descifrar_carpeta(t.ruta(), CLAVE);
    } catch (const velmora::ErrorVelmora& e) {
      esperado = QString::fromStdString(e.what());
    }
    QVERIFY(!esperado.isEmpty());

    Banco b;
    mostrar(b);
    pulsar(b, b.v.btn_desc, t.ruta(), CLAVE);
    QVERIFY(esperar_reposo(b.v));
    comprobar_final(b, esperado, gui::COLOR_ERROR);
    QCOMPARE(b.errores.size(), 1U);
    QCOMPARE(b.errores[0].texto, esperado);
    QCOMPARE(prueba::leer(t / "suelto.txt"), std::string("no es un vault"));
  }

  void error_inesperado() {
    // A folder whose path is so long that the output's hidden temporary name would pass the
    // system's path limit: a failure of the system, not one of the tool's own sentences.
    prueba::CarpetaTemporal t;
    fs::path dir = t.ruta();
    constexpr std::size_t OBJETIVO = 4060;  // the temporary's path passes 4095, the file's does not
    while (dir.native().size() + 201 < OBJETIVO) dir /= std::string(200, 'd');
    dir /= std::string(OBJETIVO - dir.native().size() - 1, 'e');
    fs::create_directories(dir);
    const fs::path largo = dir / "a";
    prueba::escribir(largo, "datos");
    Banco b;
    mostrar(b);
    pulsar(b, b.v.btn_cif, largo, CLAVE);
    QVERIFY(esperar_reposo(b.v));
    QVERIFY2(b.v.estado->text().startsWith(u("Error inesperado: ")), qPrintable(b.v.estado->text()));
    comprobar_final(b, b.v.estado->text(), gui::COLOR_ERROR);
    QCOMPARE(b.errores.size(), 1U);
    QCOMPARE(b.errores[0].texto, b.v.estado->text());
    QCOMPARE(prueba::leer(largo), std::string("datos"));
  }
};

QTEST_MAIN(PruebaOperaciones)
#include "prueba_operaciones.moc"
