// Draws the real window as a person first sees it, with a path and a password typed in, and
// saves it as a PNG: the picture of the window in the documentation. With "fase", the window
// is drawn as a folder run shows it past its last file: "Detener" beside the disabled actions,
// the bar near its end and the status line naming the step under way; with "clave=TEXTO", with
// that password typed.
//   captura_ventana SALIDA.png [RUTA] [fase|clave=TEXTO]
#include <QApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QTimer>

#include <cstdio>
#include <cstring>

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
