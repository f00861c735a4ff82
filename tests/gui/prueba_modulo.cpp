// The way from the program to the window, with the real program and the real module: the
// notice when the window cannot be loaded, a handled failure when there is no display, and
// how the program ends when the window is closed, idle or in the middle of an operation.
//
// The last two run this same program again as a child ("--hijo MODO [CARPETA]") that loads the
// module like the program does and drives the window from inside its event loop.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QProcess>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <cstring>

#include "apoyo.hpp"

namespace fs = std::filesystem;

namespace {

// ---- The child --------------------------------------------------------------------------------

const char* modo_hijo = nullptr;
QString carpeta_hijo;

QWidget* ventana_abierta() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == QLatin1String("VentanaVelmora") && w->isVisible()) return w;
  }
  return nullptr;
}

void conducir() {
  QWidget* v = ventana_abierta();
  if (v == nullptr) {
    QTimer::singleShot(10, conducir);
    return;
  }
  std::printf("abierta\n");
  if (std::strcmp(modo_hijo, "ruta") == 0) {
    std::printf("entrada=%s\nestado=%s\n",
                v->findChild<QLineEdit*>(QStringLiteral("entrada"))->text().toUtf8().constData(),
                v->findChild<QLabel*>(QStringLiteral("estado"))->text().toUtf8().constData());
  }
  const bool por_senal = std::strcmp(modo_hijo, "senal") == 0;
  if (std::strcmp(modo_hijo, "ocupada") == 0 || por_senal) {
    v->findChild<QLineEdit*>(QStringLiteral("entrada"))->setText(carpeta_hijo);
    v->findChild<QLineEdit*>(QStringLiteral("pwd"))->setText(QStringLiteral("clave bastante larga"));
    // The confirmation is the window's own box here: answer it as a person would, typing the
    // password again.
    auto* contestar = new QTimer(v);
    QObject::connect(contestar, &QTimer::timeout, [] {
      QWidget* caja = QApplication::activeModalWidget();
      if (caja == nullptr) return;
      if (auto* repetida = caja->findChild<QLineEdit*>(QStringLiteral("pwd_repetida"))) {
        repetida->setText(QStringLiteral("clave bastante larga"));
        caja->findChild<QPushButton*>(QStringLiteral("si"))->click();
      } else if (auto* pregunta = qobject_cast<QMessageBox*>(caja)) {
        pregunta->button(QMessageBox::Yes)->click();
      }
    });
    contestar->start(10);
    auto* cifrar = v->findChild<QPushButton*>(QStringLiteral("btn_cif"));
    cifrar->click();
    if (!cifrar->isEnabled()) std::printf("ocupada\n");
  }
  std::fflush(stdout);
  if (por_senal) {
    // What a shutdown does to a program that is still open.
    ::kill(::getpid(), SIGTERM);
    return;
  }
  v->close();
}

// Runs when the module creates the application object.
void al_crear_aplicacion() {
  if (modo_hijo != nullptr) QTimer::singleShot(0, conducir);
}
Q_COREAPP_STARTUP_FUNCTION(al_crear_aplicacion)

int hijo(int argc, char** argv) {
  modo_hijo = argv[2];
  if (argc > 3) carpeta_hijo = QString::fromLocal8Bit(argv[3]);
  void* modulo = ::dlopen(VELMORA_MODULO, RTLD_NOW | RTLD_LOCAL);
  if (modulo == nullptr) {
    std::fprintf(stderr, "dlopen: %s\n", ::dlerror());
    return 3;
  }
  auto entrada = reinterpret_cast<int (*)(const char*, char*, unsigned long)>(::dlsym(modulo, "velmora_gui_ejecutar"));
  if (entrada == nullptr) return 4;
  char error[512] = {};
  const QByteArray ruta = carpeta_hijo.toUtf8();
  const int estado = entrada(std::strcmp(modo_hijo, "ruta") == 0 ? ruta.constData() : nullptr, error, sizeof error);
  std::printf("devuelto %d %s\n", estado, error);
  std::fflush(stdout);
  return estado;
}

// ---- The parent -------------------------------------------------------------------------------

struct Salida {
  int estado = -1;
  bool normal = false;
  QString out;
  QString err;
};

Salida ejecutar(const QString& programa, const QStringList& args, const QProcessEnvironment& entorno) {
  QProcess p;
  p.setProgram(programa);
  p.setArguments(args);
  p.setProcessEnvironment(entorno);
  p.start();
  Salida s;
  if (!p.waitForStarted(30000) || !p.waitForFinished(120000)) {
    p.kill();
    p.waitForFinished();
    return s;
  }
  s.estado = p.exitCode();
  s.normal = p.exitStatus() == QProcess::NormalExit;
  s.out = QString::fromUtf8(p.readAllStandardOutput());
  s.err = QString::fromUtf8(p.readAllStandardError());
  return s;
}

// An environment with nothing in it but the sanitizers' own settings, when a build has them.
QProcessEnvironment entorno_vacio() {
  QProcessEnvironment e;
  const QProcessEnvironment mio = QProcessEnvironment::systemEnvironment();
  for (const char* v : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (mio.contains(QLatin1String(v))) e.insert(QLatin1String(v), mio.value(QLatin1String(v)));
  }
  return e;
}

bool sin_informe_de_fallo(const QString& err) {
  return !err.contains(QLatin1String("AddressSanitizer")) && !err.contains(QLatin1String("runtime error")) &&
         !err.contains(QLatin1String("terminate called"));
}

const std::string RELLENO(256 * 1024, 'v');
constexpr int ARCHIVOS_OCUPADA = 12;

// Twelve files in `carpeta`, which the child in `modo` starts to encrypt and then interrupts;
// how the child ended.
Salida interrumpir(const char* modo, const fs::path& carpeta) {
  for (int i = 0; i < ARCHIVOS_OCUPADA; ++i) prueba::escribir(carpeta / ("archivo" + std::to_string(i) + ".txt"), RELLENO);
  QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
  e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  return ejecutar(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--hijo"), QLatin1String(modo), QString::fromStdString(carpeta.string())}, e);
}

// Every file of an interrupted operation is whole or in its container.
void revisar_enteros(const fs::path& carpeta) {
  for (int i = 0; i < ARCHIVOS_OCUPADA; ++i) {
    const fs::path plano = carpeta / ("archivo" + std::to_string(i) + ".txt");
    QVERIFY(fs::exists(plano) ? prueba::leer(plano) == RELLENO : fs::exists(plano.string() + ".k8v"));
  }
}

}  // namespace

class PruebaModulo : public QObject {
  Q_OBJECT

 private slots:
  void aviso_sin_modulo() {
    // The program alone, without the module beside it, as on a machine without the toolkit.
    prueba::CarpetaTemporal t;
    const fs::path copia = t / "velmora";
    fs::copy_file(VELMORA_BIN, copia);
    const QString programa = QString::fromStdString(copia.string());
    const QString aviso = QStringLiteral(
                              "\n"
                              "  Este equipo no tiene la libreria grafica Qt 6 que necesita la ventana.\n"
                              "  Instalala con:   sudo apt install libqt6widgets6 libqt6svg6\n"
                              "  Mientras tanto puedes usar la consola:  ") +
                          programa + QStringLiteral(" --help\n\n");
    for (const QStringList& args : {QStringList{}, QStringList{QStringLiteral("-c"), QStringLiteral("x"), QStringLiteral("--gui")}}) {
      const Salida s = ejecutar(programa, args, QProcessEnvironment::systemEnvironment());
      QVERIFY(s.normal);
      QCOMPARE(s.estado, 1);
      QCOMPARE(s.out, aviso);
      QCOMPARE(s.err, QString());
    }
    // The program itself does not need the toolkit to start.
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {programa});
    if (ldd.waitForFinished(30000)) {
      const QString libs = QString::fromUtf8(ldd.readAllStandardOutput());
      QVERIFY2(!libs.contains(QLatin1String("Qt6")), qPrintable(libs));
    }
  }

  void sin_pantalla() {
    // No display at all: told on standard error, status 1, never an abort.
    for (const QStringList& args : {QStringList{}, QStringList{QStringLiteral("--gui"), QStringLiteral("-d"), QStringLiteral("x")}}) {
      const Salida s = ejecutar(QStringLiteral(VELMORA_BIN), args, entorno_vacio());
      QVERIFY(s.normal);
      QCOMPARE(s.estado, 1);
      QCOMPARE(s.out, QString());
      QVERIFY2(s.err.startsWith(QLatin1String("velmora: error: no se pudo abrir la ventana: no hay ninguna pantalla")),
               qPrintable(s.err));
    }
    // A display that does not answer: the toolkit's own fatal error becomes the same kind of
    // handled failure.
    QProcessEnvironment e = entorno_vacio();
    e.insert(QStringLiteral("DISPLAY"), QStringLiteral(":87"));
    const Salida s = ejecutar(QStringLiteral(VELMORA_BIN), {}, e);
    QVERIFY(s.normal);
    QCOMPARE(s.estado, 1);
    QCOMPARE(s.out, QString());
    QVERIFY2(s.err.contains(QLatin1String("velmora: error: no se pudo abrir la ventana: ")), qPrintable(s.err));
  }

  void cerrar_la_ventana() {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const Salida s = ejecutar(QCoreApplication::applicationFilePath(), {QStringLiteral("--hijo"), QStringLiteral("cerrar")}, e);
    QVERIFY2(s.normal, qPrintable(s.err));
    QCOMPARE(s.estado, 0);
    QVERIFY2(s.out.contains(QLatin1String("abierta\ndevuelto 0")), qPrintable(s.out));
    QVERIFY2(sin_informe_de_fallo(s.err), qPrintable(s.err));
  }

  // Opened with a path (what the desktop entry does for a double-clicked container): it fills
  // the path entry; a path where nothing is leaves the entry empty and says so.
  void abrir_con_una_ruta() {
    prueba::CarpetaTemporal t;
    prueba::escribir(t / "informe anual.pdf.k8v", "x");
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const QString existe = QString::fromStdString((t / "informe anual.pdf.k8v").string());
    const QString falta = QString::fromStdString((t / "no esta.k8v").string());
    Salida s = ejecutar(QCoreApplication::applicationFilePath(), {QStringLiteral("--hijo"), QStringLiteral("ruta"), existe}, e);
    QCOMPARE(s.estado, 0);
    QVERIFY2(s.out.contains(QStringLiteral("entrada=%1\nestado=Listo.\n").arg(existe)), qPrintable(s.out));
    s = ejecutar(QCoreApplication::applicationFilePath(), {QStringLiteral("--hijo"), QStringLiteral("ruta"), falta}, e);
    QCOMPARE(s.estado, 0);
    QVERIFY2(s.out.contains(QStringLiteral("entrada=\nestado=No existe: %1\n").arg(falta)), qPrintable(s.out));
  }

  void cerrar_mientras_trabaja() {
    prueba::CarpetaTemporal t;
    const Salida s = interrumpir("ocupada", t.ruta());
    // The running operation was asked to stop at its next safe point. It usually gets there
    // at once, and the program ends through the window's normal return with no hidden
    // temporary file left; a worker held up longer (syncs of a busy disk) is left behind and
    // the program ends at once without returning. Either way the status is 0, nothing
    // crashed on the way out, and every file is whole or in its container.
    QVERIFY2(s.normal, qPrintable(s.err));
    QCOMPARE(s.estado, 0);
    QVERIFY2(s.out.contains(QLatin1String("abierta\nocupada\n")), qPrintable(s.out));
    QVERIFY2(sin_informe_de_fallo(s.err), qPrintable(s.err));
    if (s.out.contains(QLatin1String("devuelto 0"))) {
      for (const auto& entrada : fs::directory_iterator(t.ruta())) {
        QVERIFY2(!entrada.path().filename().string().starts_with(".velmora_tmp_"), entrada.path().c_str());
      }
    }
    revisar_enteros(t.ruta());
  }

  // A signal to end the program (a shutdown, kill, the session going) while an operation runs:
  // the operation stops at its next safe point as when the window is closed, the program
  // ends by itself with 128 + 15, and no hidden file or record is left behind.
  void senal_mientras_trabaja() {
    prueba::CarpetaTemporal t;
    const Salida s = interrumpir("senal", t.ruta());
    QVERIFY2(s.normal, "killed by the signal instead of ending by itself");
    QCOMPARE(s.estado, 128 + SIGTERM);
    QVERIFY2(s.out.contains(QLatin1String("abierta\nocupada\ndevuelto 143")), qPrintable(s.out));
    QVERIFY2(sin_informe_de_fallo(s.err), qPrintable(s.err));
    for (const auto& entrada : fs::directory_iterator(t.ruta())) {
      const std::string nombre = entrada.path().filename().string();
      QVERIFY2(!nombre.starts_with(".velmora_tmp_") && nombre != ".velmora_registro.bin", nombre.c_str());
    }
    revisar_enteros(t.ruta());
  }
};

int main(int argc, char** argv) {
  if (argc > 2 && std::strcmp(argv[1], "--hijo") == 0) return hijo(argc, argv);
  QCoreApplication app(argc, argv);
  PruebaModulo prueba;
  return QTest::qExec(&prueba, argc, argv);
}

#include "prueba_modulo.moc"
