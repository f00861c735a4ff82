// The operations as the window shows them: starting one, turning the records of its queue
// into what the window shows, and applying what each step of the window's state says to
// show. The state, its steps, the worker and the meaning of each record are the window
// core's (ventana_nucleo.hpp).
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/views/gui/comun.hpp"
#include "app/views/gui/gui.hpp"

namespace velmora::gui {

void VentanaVelmora::_lanzar(Tarea tarea, const QString& ruta_pedida, Secreto clave, bool borrar) {
  const std::filesystem::path ruta_io = ruta_nativa(ruta_pedida);
  const bool cifrando = tarea == &ventana::tarea_cifrar || tarea == &ventana::tarea_anadir;
  _aplicar(nucleo.empezar(cifrando, ruta_io, _foco()));
  ventana::lanzar(tarea, cola, ruta_io, std::move(clave), borrar);
}

void VentanaVelmora::_lanzar_extraccion(const ventana::Pedido& p, Secreto clave) {
  const std::filesystem::path ruta_io = ruta_nativa(u8(p.ruta));
  _aplicar(nucleo.empezar_extraccion(p, _foco()));
  ventana::lanzar_extraccion(cola, ruta_io, *p.vault, p.destino, std::move(clave));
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

void VentanaVelmora::_atender(const MensajeCola& m) { _aplicar(nucleo.atender(m, _foco())); }

void VentanaVelmora::_terminar(const QString& texto, const char* color, const QString& ruta_resultado,
                               const QStringList& detalle, bool clave) {
  std::vector<std::string> lineas;
  for (const QString& l : detalle) lineas.push_back(l.toStdString());
  _aplicar(nucleo.terminar({texto.toStdString(), color, ruta_resultado.toStdString()}, std::move(lineas), clave, _foco()));
}

void VentanaVelmora::_detener() {
  if (const auto v = nucleo.detener()) _aplicar(*v);
}

void VentanaVelmora::_aplicar(const ventana::Vista& v) {
  // Setting the path's text runs its own step, which then finds nothing more to change.
  if (v.entrada) entrada->setText(u8(*v.entrada));
  // What appears goes first and what goes last, with the focus moved in between: a focused
  // widget that is disabled or hidden hands the focus on by itself (to the path, selecting it).
  _encender(v.controles, true);
  if (v.estado && v.estado->ruta.empty()) _mostrar(u8(v.estado->texto), v.estado->color);
  if (v.estado && !v.estado->ruta.empty()) _mostrar_con_enlace(u8(v.estado->texto), v.estado->color, u8(v.estado->ruta));
  _enfocar(v.foco);
  _encender(v.controles, false);
  if (v.desmarcar_borrar || !v.controles.borrar) chk_borrar->setChecked(false);
  if (!v.controles.nota_borrar.empty()) nota_borrar->setText(u8(v.controles.nota_borrar));
  if (v.barra) barra->setValue(static_cast<int>(std::lround(*v.barra * ESCALA_BARRA)));
  if (v.vaciar_pwd) _vaciar_pwd();
  if (v.fuerza) _mostrar_fuerza(*v.fuerza);
  if (v.pregunta) cambiar_pregunta(u8(*v.pregunta));
  // Before a box, which a reader reads out itself once it opens.
  if (v.anuncio) anunciar(estado, u8(v.anuncio->texto), v.anuncio->urgente);
  if (v.caja) _caja(*v.caja);
}

void VentanaVelmora::_encender(const ventana::Controles& c, bool encender) {
  const auto poner = [encender](bool valor, const auto& aplicar) {
    if (valor == encender) aplicar(valor);
  };
  poner(c.acciones, [this](bool x) {
    btn_desc->setEnabled(x);
    btn_cif->setEnabled(x);
  });
  poner(c.edicion, [this](bool x) {
    for (const ventana::Control e : {ventana::Control::ruta, ventana::Control::archivo, ventana::Control::carpeta,
                                     ventana::Control::pwd, ventana::Control::ver}) {
      _widget(e)->setEnabled(x);
    }
  });
  poner(c.detener, [this](bool x) { btn_detener->setVisible(x); });
  poner(c.detalles, [this](bool x) { btn_detalles->setVisible(x); });
  poner(c.borrar, [this](bool x) { chk_borrar->setEnabled(x); });
  poner(c.cambiar, [this](bool x) { btn_cambiar->setEnabled(x); });
  poner(!c.nota_borrar.empty(), [this](bool x) { nota_borrar->setVisible(x); });
  poner(c.barra, [this](bool x) { x ? _colocar_barra() : _quitar_barra(); });
}

}  // namespace velmora::gui
