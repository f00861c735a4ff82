// The start of the application: the display probe, the toolkit's start-up, the style, the
// dialogs' palette and language, the icon, and the event loop.
#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QSocketNotifier>
#include <QTranslator>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>

#include "app/views/gui/comun.hpp"
#include "app/views/gui/gui.hpp"
#include "app/plataforma/programa_propio.hpp"
#include "app/plataforma/senales.hpp"

namespace velmora::gui {

namespace {

QtMessageHandler manejador_previo = nullptr;

// While the toolkit starts, a fatal message (for instance, a display that cannot be reached)
// would abort the process. It ends the program as a handled failure instead.
void mensaje_al_arrancar(QtMsgType tipo, const QMessageLogContext& contexto, const QString& texto) {
  if (tipo != QtFatalMsg) {
    if (manejador_previo != nullptr) manejador_previo(tipo, contexto, texto);
    return;
  }
  const QString primera = texto.section(QLatin1Char('\n'), 0, 0);
  std::fflush(stdout);
  std::fprintf(stderr, "velmora: error: no se pudo abrir la ventana: %s\n", primera.toLocal8Bit().constData());
  std::fflush(stderr);
  std::_Exit(1);
}

void comprobar_pantalla() {
#if defined(__unix__) && !defined(__APPLE__)
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    throw std::runtime_error(
        "no hay ninguna pantalla grafica a la que conectarse (DISPLAY y WAYLAND_DISPLAY estan vacias)");
  }
#endif
}

// Qt reads qt.conf from the folder of the file that the kernel started. Started through the
// dynamic loader (velmora.sh, on a stick mounted without execute bits) that is the loader's
// folder: Qt would then look for its platform plugin where the host has none. The portable
// folder's own qt.conf is read here instead, and its plugin folder named before the toolkit
// starts; the translations folder is kept for cargar_traducciones.
QString traducciones_de_la_carpeta;

void usar_qt_conf_de_la_carpeta() {
  namespace fs = std::filesystem;
  const std::optional<fs::path> programa = io::ruta_del_programa();
  if (!programa) return;
  std::error_code ec;
  if (fs::read_symlink("/proc/self/exe", ec) == *programa && !ec) return;  // Qt finds it itself
  const fs::path conf = programa->parent_path() / "qt.conf";
  if (!fs::is_regular_file(conf, ec)) return;
  const QSettings ajustes(texto_de_ruta(conf), QSettings::IniFormat);
  const QDir carpeta(texto_de_ruta(programa->parent_path()));
  const QDir prefijo(carpeta.absoluteFilePath(ajustes.value(QStringLiteral("Paths/Prefix"), QStringLiteral(".")).toString()));
  QCoreApplication::addLibraryPath(
      prefijo.absoluteFilePath(ajustes.value(QStringLiteral("Paths/Plugins"), QStringLiteral("plugins")).toString()));
  traducciones_de_la_carpeta =
      prefijo.absoluteFilePath(ajustes.value(QStringLiteral("Paths/Translations"), QStringLiteral("translations")).toString());
}

// The Spanish catalog of the toolkit still holds a few texts of the choosers under the class
// that asked for them before (QFileDialog): "Folder" and "Drive", the kind of a folder and of
// a drive in the chooser's list, are asked for under QAbstractFileIconProvider now, and would
// read in English. They are looked up under their old class in the same catalog.
class TextosDeOtraClase : public QTranslator {
 public:
  TextosDeOtraClase(const QTranslator* catalogo, QObject* padre) : QTranslator(padre), catalogo_(catalogo) {}

  QString translate(const char* clase, const char* texto, const char* /*aclaracion*/, int n) const override {
    if (clase == nullptr || std::strcmp(clase, "QAbstractFileIconProvider") != 0) return {};
    return catalogo_->translate("QFileDialog", texto, nullptr, n);
  }

  bool isEmpty() const override { return false; }

 private:
  const QTranslator* catalogo_;
};

// The toolkit's own texts (the buttons of the boxes, the choosers) in Spanish whatever the
// desktop's language, like the rest of the program. Where the translations are not
// installed the dialogs stay in English; nothing else depends on them.
void cargar_traducciones() {
  static bool cargadas = false;
  if (cargadas) return;
  auto* traductor = new QTranslator(qApp);
  const QString carpeta = traducciones_de_la_carpeta.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath)
                                                                : traducciones_de_la_carpeta;
  if (traductor->load(QLocale(QLocale::Spanish), QStringLiteral("qtbase"), QStringLiteral("_"), carpeta)) {
    QApplication::installTranslator(traductor);
    // Installed last, asked first.
    QApplication::installTranslator(new TextosDeOtraClase(traductor, qApp));
    cargadas = true;
  } else {
    delete traductor;
  }
}

// A request to end the program (SIGTERM from a shutdown or from kill, SIGHUP when the
// session goes, SIGINT or SIGQUIT from the terminal it was started from) ends the event loop
// like a close the user confirmed, with status 128 + the signal's number; the running
// operation then stops at its next safe point. Left to its default action, the signal would
// end the process in the middle of whatever step it was on. The handler only writes a byte to
// a pipe that the event loop watches; the previous actions come back when the loop ends, so a
// second request while the operation winds down ends the program at once.
class SenalesDeParada {
 public:
  SenalesDeParada() {
    if (tubo_.descriptor() < 0) return;
    aviso_ = std::make_unique<QSocketNotifier>(tubo_.descriptor(), QSocketNotifier::Read);
    QObject::connect(aviso_.get(), &QSocketNotifier::activated, [this] {
      if (const int senal = tubo_.vaciar(); senal != 0) QCoreApplication::exit(128 + senal);
    });
  }

 private:
  senales::TuboDeParada tubo_;
  std::unique_ptr<QSocketNotifier> aviso_;  // goes first, while the pipe is still open
};

}  // namespace

QIcon icono_aplicacion() { return QIcon(QStringLiteral(":/velmora/velmora.svg")); }

void preparar_aplicacion() {
  QApplication::setStyle(crear_estilo());
  QApplication::setPalette(paleta_oscura());
  QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  QApplication::setWindowIcon(icono_aplicacion());
  QLocale::setDefault(QLocale(QLocale::Spanish));
  cargar_traducciones();
}

int ejecutar(const std::optional<QString>& ruta) {
  comprobar_pantalla();
  int argc = 1;
  char nombre[] = "velmora";
  char* argv[] = {nombre, nullptr};
  usar_qt_conf_de_la_carpeta();
  manejador_previo = qInstallMessageHandler(mensaje_al_arrancar);
  QApplication app(argc, argv);
  qInstallMessageHandler(manejador_previo);
  preparar_aplicacion();

  const SenalesDeParada senales;
  VentanaVelmora ventana;
  if (ruta) ventana.abrir_con_ruta(*ruta);
  ventana.show();
  // 0 when the window was closed; 128 + n after a signal.
  return QApplication::exec();
}

}  // namespace velmora::gui
