// The operations as the window shows them: starting one, and how the UI thread turns the
// records of its queue into the bar, the status line and the error box. The worker, its
// tasks and the meaning of each record are the window core's (ventana_nucleo.hpp).
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <exception>

#include "app/views/gui/comun.hpp"
#include "app/views/gui/gui.hpp"

namespace velmora::gui {

void VentanaVelmora::_lanzar(Tarea tarea, const QString& ruta_pedida, Secreto clave, bool borrar) {
  const ventana::Control antes = _foco();
  trabajando = true;
  deteniendo = false;
  std::error_code ec;
  en_curso = {tarea == &ventana::tarea_cifrar, std::filesystem::is_directory(ruta_nativa(ruta_pedida), ec)};
  btn_detalles->hide();
  _colocar_barra();
  barra->setValue(0);
  _mostrar(u8(ventana::TXT_TRABAJANDO), COLOR_TENUE);
  // "Detener" is shown and takes the focus before the focused action button is disabled, so
  // the toolkit never moves the focus on its own (it would land on the path, selecting it).
  foco_al_empezar_ = antes;
  const ventana::Control destino = ventana::foco_al_empezar(antes, _situacion());
  btn_detener->show();
  _enfocar(destino);
  _aplicar_controles();
  ventana::lanzar(tarea, cola, ruta_nativa(ruta_pedida), std::move(clave), borrar);
}

void VentanaVelmora::_revisar_cola() {
  for (const MensajeCola& m : cola->tomar_lote()) {
    try {
      _atender(m);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "velmora: error: %s\n", e.what());
    }
  }
  QTimer::singleShot(INTERVALO_COLA_MS, this, [this] { _revisar_cola(); });
}

void VentanaVelmora::_atender(const MensajeCola& m) {
  const ventana::Cambio c = ventana::interpretar(m);
  if (c.barra) barra->setValue(static_cast<int>(std::lround(*c.barra * ESCALA_BARRA)));
  // Once a stop is asked, the status line keeps saying so until the end.
  if (c.estado && !deteniendo) {
    estado->setText(u8(*c.estado));
    estado->setAccessibleName(estado->text());
  }
  if (!c.fin) return;
  QStringList detalle;
  for (const std::string& linea : c.detalle) detalle << u8(linea);
  _terminar(u8(c.texto), c.color, u8(c.ruta), detalle, c.clave);
  if (c.caja) _caja(u8(ventana::TITULO_CAJA), u8(*c.caja));
}

void VentanaVelmora::_terminar(const QString& texto, const char* color, const QString& ruta_resultado,
                               const QStringList& detalle, bool clave) {
  const ventana::Control actual = _foco();
  trabajando = false;
  deteniendo = false;
  // Never carried over: a later operation on what this one wrote must be asked for anew.
  chk_borrar->setChecked(false);
  btn_desc->setEnabled(true);
  btn_cif->setEnabled(true);
  if (preguntando_cierre_) cambiar_pregunta(u8(ventana::TXT_CERRAR_LIBRE));
  _quitar_barra();
  _vaciar_pwd();
  if (ruta_resultado.isEmpty()) {
    _mostrar(texto, color);
  } else {
    _mostrar_con_enlace(texto, color, ruta_resultado);
  }
  // The summary line stays as it is; the list of failed files is one step away.
  btn_detalles->setVisible(!detalle.isEmpty());
  disconnect(btn_detalles, &QPushButton::clicked, nullptr, nullptr);
  if (!detalle.isEmpty()) {
    connect(btn_detalles, &QPushButton::clicked, this, [this, detalle] { ver_detalles(detalle); });
  }
  // The focus moves before "Detener" goes, for the same reason as at the start.
  _enfocar(ventana::foco_al_terminar(actual, foco_al_empezar_, clave, _situacion()));
  _aplicar_controles();
}

}  // namespace velmora::gui
