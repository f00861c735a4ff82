// The start of the application: the display probe, the toolkit's start-up, the style, the
// dialogs' palette and language, the icon, and the event loop.
#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "app/views/gui/comun.hpp"
#include "app/views/gui/gui.hpp"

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

// The toolkit's own texts (the buttons of the boxes, the choosers) in Spanish whatever the
// desktop's language, like the rest of the program. Where the translations are not
// installed the dialogs stay in English; nothing else depends on them.
void cargar_traducciones() {
  static bool cargadas = false;
  if (cargadas) return;
  auto* traductor = new QTranslator(qApp);
  if (traductor->load(QLocale(QLocale::Spanish), QStringLiteral("qtbase"), QStringLiteral("_"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QApplication::installTranslator(traductor);
    cargadas = true;
  } else {
    delete traductor;
  }
}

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
  manejador_previo = qInstallMessageHandler(mensaje_al_arrancar);
  QApplication app(argc, argv);
  qInstallMessageHandler(manejador_previo);
  preparar_aplicacion();

  VentanaVelmora ventana;
  if (ruta) ventana.abrir_con_ruta(*ruta);
  ventana.show();
  QApplication::exec();
  return 0;
}

}  // namespace velmora::gui
