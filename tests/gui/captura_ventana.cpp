// Draws the real window as a person first sees it, with a path and a password typed in, and
// saves it as a PNG: the picture of the window in the documentation.
//   captura_ventana SALIDA.png [RUTA]
#include <QApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QTimer>

#include <cstdio>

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
