// Small pieces that the window's files share: text conversions, the fonts, paths between the
// toolkit and the file system, and the guard around widget commands.
#pragma once

#include <QFile>
#include <QLineEdit>
#include <QFont>
#include <QStyle>
#include <QString>

#include <exception>
#include <filesystem>
#include <string>

#include "app/views/gui/gui.hpp"

namespace velmora::gui {

using ventana::TITULO_CAJA;

// The property that marks an entry whose text must never reach a screen reader's events.
inline constexpr const char* PROPIEDAD_SECRETA = "velmora_secreta";

inline QString u8(const char* texto) { return QString::fromUtf8(texto); }
inline QString u8(const std::string& texto) { return QString::fromStdString(texto); }

// "Segoe UI" where it is installed; elsewhere the platform's own sans-serif face.
inline QFont fuente(int puntos, bool negrita = false) {
  QFont f(QString::fromLatin1(ventana::FUENTE), puntos, negrita ? QFont::Bold : QFont::Normal);
  f.setStyleHint(QFont::SansSerif);
  return f;
}

// Overwrites a password entry's text where it lives, then empties it.
void vaciar_entrada(QLineEdit* entrada);

inline std::filesystem::path ruta_nativa(const QString& ruta) {
  return std::filesystem::path(QFile::encodeName(ruta).toStdString());
}

inline QString texto_de_ruta(const std::filesystem::path& ruta) {
  return QFile::decodeName(QByteArray::fromStdString(ruta.native()));
}

// A widget command must never let a failure escape into the event loop: it is shown instead.
template <class F>
void proteger(VentanaVelmora* v, F&& orden) {
  try {
    orden();
  } catch (const std::exception& e) {
    v->caja_error(u8(TITULO_CAJA), u8("Error inesperado: ") + u8(e.what()));
  }
}

}  // namespace velmora::gui

namespace velmora::gui {

// The application's style: Fusion, with check boxes and focus marks drawn to stand out on
// the dark colours.
QStyle* crear_estilo();

}  // namespace velmora::gui
