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
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>

#include "app/views/gui/comun.hpp"
#include "app/views/gui/gui.hpp"
#include "app/plataforma/programa_propio.hpp"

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
constexpr int SENALES_DE_PARADA[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
int tubo_senales[2] = {-1, -1};
volatile std::sig_atomic_t senal_recibida = 0;

void al_recibir_senal(int senal) {
  const int guardado = errno;
  senal_recibida = senal;
  const char byte = 1;
  [[maybe_unused]] const ssize_t escrito = ::write(tubo_senales[1], &byte, 1);
  errno = guardado;
}

class SenalesDeParada {
 public:
  SenalesDeParada() {
    if (::pipe2(tubo_senales, O_CLOEXEC | O_NONBLOCK) != 0) return;
    aviso_ = std::make_unique<QSocketNotifier>(tubo_senales[0], QSocketNotifier::Read);
    QObject::connect(aviso_.get(), &QSocketNotifier::activated, [] {
      char byte = 0;
      while (::read(tubo_senales[0], &byte, 1) > 0) {
      }
      if (senal_recibida != 0) QCoreApplication::exit(128 + senal_recibida);
    });
    struct sigaction nueva {};
    nueva.sa_handler = al_recibir_senal;
    ::sigemptyset(&nueva.sa_mask);
    nueva.sa_flags = SA_RESTART;
    for (const int senal : SENALES_DE_PARADA) {
      struct sigaction actual {};
      ::sigaction(senal, nullptr, &actual);
      // A signal ignored by whoever started the program (nohup) stays ignored.
      if (actual.sa_handler == SIG_IGN) continue;
      Previa previa{senal, {}};
      if (::sigaction(senal, &nueva, &previa.accion) == 0) previas_.push_back(previa);
    }
  }
  ~SenalesDeParada() {
    for (const Previa& p : previas_) ::sigaction(p.senal, &p.accion, nullptr);
    aviso_.reset();
    for (int& fd : tubo_senales) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }
  SenalesDeParada(const SenalesDeParada&) = delete;
  SenalesDeParada& operator=(const SenalesDeParada&) = delete;

 private:
  struct Previa {
    int senal;
    struct sigaction accion;
  };
  std::vector<Previa> previas_;
  std::unique_ptr<QSocketNotifier> aviso_;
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
