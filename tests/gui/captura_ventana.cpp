// Draws the real window as a person first sees it, with a path and a password typed in, and
// saves it as a PNG: the picture of the window in the documentation. With "fase", the window
// is drawn as a folder run shows it past its last file: "Detener" beside the disabled actions,
// the bar near its end and the status line naming the step under way; with "clave=TEXTO", with
// that password typed; "vacio" draws it empty, "resultado" after a file was encrypted and
// "error" after a wrong password. A last argument WxH draws it at that size, "max" maximised
// (on a display without a window manager, at the size of the screen's free area).
//   captura_ventana SALIDA.png [RUTA] [fase|curso|dentro|aviso|vacio|resultado|error|clave=TEXTO] [WxH|max]
#include <QApplication>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QPixmap>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <string>
#include <cstring>

#include "app/plataforma/archivo_io.hpp"
#include "app/views/gui/gui.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "uso: captura_ventana SALIDA.png [RUTA]\n");
    return 2;
  }
  QApplication app(argc, argv);
  velmora::gui::preparar_aplicacion();
  velmora::gui::VentanaVelmora ventana;
  ventana.entrada->setText(QString::fromLocal8Bit(argc > 2 ? argv[2] : "/media/usb/Documentos"));
  ventana.pwd->setText(QStringLiteral("una frase larga"));
  // "clave=TEXTO": that password typed instead, with its strength line under it when the path
  // is one to encrypt.
  if (argc > 3 && std::strncmp(argv[3], "clave=", 6) == 0) ventana.pwd->setText(QString::fromLocal8Bit(argv[3] + 6));
  if (argc > 3 && std::strcmp(argv[3], "fase") == 0) {
    // A run that never sends a record of its own: the window stays busy with what it is given.
    ventana._lanzar([](auto, auto, auto, auto) {}, ventana.entrada->text(), velmora::Secreto("x"), false);
    ventana._atender(velmora::ventana::MensajeCola{.tipo = velmora::ventana::TipoMensaje::avance, .hechos = 299, .total = 300, .nombre = "Fotos/2024/playa-0299.jpg"});
    ventana._atender(velmora::ventana::MensajeCola{.tipo = velmora::ventana::TipoMensaje::fase, .hechos = 300, .total = 300, .nombre = "Comprobando lo escrito..."});
    ventana.caja_si_no = [](const QString&, const QString&) { return true; };
  }
  // "curso": a single file being encrypted, 42 % after ten seconds; "dentro": a folder being
  // decrypted, inside its large third file; "aviso": a folder run with failed files. Staged on
  // the window's own state, with a clock of its own, without a worker.
  using velmora::ventana::MensajeCola;
  using velmora::ventana::TipoMensaje;
  static auto ahora = std::chrono::steady_clock::time_point{};
  ventana.nucleo.reloj = [] { return ahora; };
  const std::string modo = argc > 3 ? argv[3] : "";
  const auto paso = [&](int segundos, const MensajeCola& m) {
    ahora = std::chrono::steady_clock::time_point{} + std::chrono::seconds(segundos);
    ventana._atender(m);
  };
  if (modo == "curso" || modo == "dentro") {
    ventana._aplicar(ventana.nucleo.empezar(modo == "curso", velmora::io::ruta_de_utf8(ventana.entrada->text().toStdString()),
                                            velmora::ventana::Control::ninguno));
    ventana.nucleo.en_curso.carpeta = modo == "dentro";
    ventana.caja_si_no = [](const QString&, const QString&) { return true; };
  }
  if (modo == "curso") {
    paso(1, {.tipo = TipoMensaje::avance_archivo, .hechos = 0, .total = 2'000'000'000});
    paso(8, {.tipo = TipoMensaje::avance_archivo, .hechos = 840'000'000, .total = 2'000'000'000});
  } else if (modo == "dentro") {
    paso(1, {.tipo = TipoMensaje::avance, .hechos = 0, .total = 3, .nombre = "notas.txt.k8v"});
    paso(40, {.tipo = TipoMensaje::avance, .hechos = 2, .total = 3, .nombre = "video.mkv.k8v"});
    paso(50, {.tipo = TipoMensaje::avance_dentro, .hechos = 45, .total = 100});
  } else if (modo == "aviso") {
    ventana._terminar(QString::fromUtf8("Listo · 16 archivo(s) cifrados.  Atencion: 4 con problemas."),
                      velmora::ventana::COLOR_AVISO, QString(), {QStringLiteral("a.txt: sin permiso")});
  } else if (modo == "vacio") {
    ventana.entrada->clear();
    ventana.pwd->clear();
  } else if (modo == "resultado") {
    const QString escrita = ventana.entrada->text() + QStringLiteral(".k8v");
    ventana._terminar(QString::fromUtf8("Listo · Archivo cifrado:\n") + escrita, velmora::ventana::COLOR_OK, escrita);
  } else if (modo == "error") {
    ventana.caja_error = [](const QString&, const QString&) {};
    ventana._terminar(QStringLiteral("Contrasena incorrecta o archivo danado. Verifica la contrasena e intentalo de nuevo."),
                      velmora::ventana::COLOR_ERROR, QString(), {}, true);
  }
  const QString tam = argc > 4 ? QString::fromLocal8Bit(argv[4]) : QString();
  const QRegularExpressionMatch medidas = QRegularExpression(QStringLiteral("^(\\d+)x(\\d+)$")).match(tam);
  if (medidas.hasMatch()) ventana.resize(medidas.captured(1).toInt(), medidas.captured(2).toInt());
  if (tam == QLatin1String("max")) {
    ventana.showMaximized();
    // Without a window manager nothing maximises: the window takes the screen's free area.
    QTimer::singleShot(100, &ventana, [&] {
      if (!ventana.isMaximized() || ventana.size() != ventana.screen()->availableGeometry().size()) {
        ventana.setGeometry(ventana.screen()->availableGeometry());
      }
    });
  }
  ventana.show();
  int estado = 1;
  // Drawn once the window is on the screen and the first events are handled.
  QTimer::singleShot(300, &ventana, [&] {
    estado = ventana.grab().save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
    ventana.close();
  });
  QApplication::exec();
  return estado;
}
