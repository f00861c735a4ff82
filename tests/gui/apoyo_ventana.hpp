// Shared pieces of the window tests: a window whose boxes and choosers are answered by the
// test, widget look-up by object name, and reading colours the way the screen shows them.
#pragma once

#include <QApplication>
#include <QCheckBox>
#include <QColor>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <vector>

#include "app/views/gui/gui.hpp"

namespace prueba_ventana {

inline QString u(const char* texto) { return QString::fromUtf8(texto); }

// A path as the path field shows it.
inline QString q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

using velmora::gui::VentanaVelmora;

struct Caja {
  QString titulo;
  QString texto;
};

// A window whose modal boxes and choosers never wait for a person: error boxes and yes/no
// questions are recorded, the question is answered with `respuesta` (or by `al_preguntar`),
// and the choosers return `elegido`.
struct Banco {
  VentanaVelmora v;
  std::vector<Caja> errores;
  std::vector<Caja> preguntas;
  bool respuesta = true;
  std::function<void()> al_preguntar;
  QString elegido;
  std::vector<QString> selectores;  // title, then the filters (file chooser only)
  std::vector<QUrl> abiertas;       // folders the window asked the desktop to open

  Banco() {
    v.caja_error = [this](const QString& t, const QString& x) { errores.push_back({t, x}); };
    v.caja_si_no = [this](const QString& t, const QString& x) {
      preguntas.push_back({t, x});
      if (al_preguntar) al_preguntar();
      return respuesta;
    };
    // The confirmation that asks for the password again is answered as if it was typed right.
    v.caja_repetir = [this](const QString& t, const QString& x, std::string_view pwd) -> std::optional<velmora::Secreto> {
      preguntas.push_back({t, x});
      if (al_preguntar) al_preguntar();
      if (!respuesta) return std::nullopt;
      return velmora::Secreto(pwd);
    };
    v.selector_archivo = [this](const QString& t, const QString& f) {
      selectores = {t, f};
      return elegido;
    };
    v.selector_carpeta = [this](const QString& t) {
      selectores = {t};
      return elegido;
    };
    v.abrir_carpeta = [this](const QUrl& carpeta) { abiertas.push_back(carpeta); };
  }
  // No worker may outlive the test that started it.
  ~Banco() { velmora::ventana::esperar_trabajadores(); }
  Banco(const Banco&) = delete;
  Banco& operator=(const Banco&) = delete;

  template <class T>
  T* w(const char* nombre) {
    T* x = v.findChild<T*>(QString::fromLatin1(nombre));
    if (x == nullptr) throw std::runtime_error(std::string("falta el widget ") + nombre);
    return x;
  }
  QPushButton* boton(const char* nombre) { return w<QPushButton>(nombre); }
  QCheckBox* casilla(const char* nombre) { return w<QCheckBox>(nombre); }
};

// The colour a widget's own text is drawn in.
inline QColor color_texto(QWidget* x) {
  x->ensurePolished();
  return x->palette().color(x->foregroundRole());
}

// A widget as the screen shows it: the window drawn, cut to the widget's place (a widget
// that does not fill its own background shows its parent's).
inline QImage imagen(QWidget* w) {
  return w->window()->grab(QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size())).toImage();
}

// The colour of one pixel of a widget as drawn now.
inline QColor pixel(QWidget* x, QPoint p = {2, 2}) { return imagen(x).pixelColor(p); }

inline QString nombre_color(const QColor& c) { return c.name(); }

// A label's text as it reads on the screen: a rich text (a result with its link) without its
// markup, its line breaks as line feeds.
inline QString texto_visible(QLabel* etiqueta) {
  if (etiqueta->textFormat() != Qt::RichText) return etiqueta->text();
  QTextDocument doc;
  doc.setHtml(etiqueta->text());
  return doc.toPlainText().replace(QChar::LineSeparator, QLatin1Char('\n'));
}

// Waits, handling events, until the window has handled the final record of its operation.
inline bool esperar_reposo(VentanaVelmora& v, int ms = 60000) {
  return QTest::qWaitFor([&] { return !v.nucleo.trabajando; }, ms);
}

}  // namespace prueba_ventana
