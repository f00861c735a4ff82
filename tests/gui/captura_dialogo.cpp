// Draws one of the window's standard dialogs over the window, as a person meets it, and saves
// it as a PNG for the documentation: the file chooser ("archivo") or the confirmation box
// ("confirmacion"), both in the program's language and colours.
//   captura_dialogo SALIDA.png archivo|confirmacion [CARPETA]
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

#include <cstdio>
#include <algorithm>
#include <cstring>

#include "app/views/gui/gui.hpp"

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[2], "archivo") != 0 && std::strcmp(argv[2], "confirmacion") != 0)) {
    std::fprintf(stderr, "uso: captura_dialogo SALIDA.png archivo|confirmacion [CARPETA]\n");
    return 2;
  }
  QApplication app(argc, argv);
  velmora::gui::preparar_aplicacion();
  velmora::gui::VentanaVelmora ventana;
  const bool archivo = std::strcmp(argv[2], "archivo") == 0;
  const QString carpeta = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QDir::homePath();
  ventana.pwd->setText(QStringLiteral("una frase larga"));
  ventana.show();

  int estado = 1;
  // Once the dialog is on the screen: the window, and the dialog drawn over its middle.
  auto* espera = new QTimer(&ventana);
  QObject::connect(espera, &QTimer::timeout, [&] {
    QWidget* dialogo = QApplication::activeModalWidget();
    if (dialogo == nullptr || !dialogo->isVisible()) return;
    espera->stop();
    // The password typed again, as a person does before answering.
    if (auto* repetida = dialogo->findChild<QLineEdit*>(QStringLiteral("pwd_repetida"))) {
      repetida->setText(ventana.pwd->text());
    }
    QTimer::singleShot(300, dialogo, [&, dialogo] {
      QPixmap fondo = ventana.grab();
      const QPixmap encima = dialogo->grab();
      if (encima.width() > fondo.width() || encima.height() > fondo.height()) {
        QPixmap mayor(std::max(fondo.width(), encima.width()), std::max(fondo.height(), encima.height()));
        mayor.fill(QColor(velmora::gui::COLOR_FONDO));
        QPainter(&mayor).drawPixmap(0, 0, fondo);
        fondo = mayor;
      }
      QPainter p(&fondo);
      p.drawPixmap((fondo.width() - encima.width()) / 2, (fondo.height() - encima.height()) / 2, encima);
      p.end();
      estado = fondo.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
      std::fprintf(stderr, "captura: %s\n", estado == 0 ? "guardada" : "no se pudo guardar");
      if (auto* d = qobject_cast<QDialog*>(dialogo)) d->reject();
    });
  });
  espera->start(20);

  QTimer::singleShot(100, &ventana, [&] {
    if (archivo) {
      // The window's own chooser, which opens in the current folder.
      QDir::setCurrent(carpeta);
      ventana._elegir_archivo();
    } else {
      ventana.entrada->setText(carpeta);
      ventana.btn_cif->click();
    }
    ventana.close();
  });
  QApplication::exec();
  return estado;
}
