// The window module's only exported symbol, which the program looks up after loading the
// module (see gui_carga.hpp).
#include <chrono>
#include <cstring>
#include <exception>

#include "app/views/gui/gui.hpp"
#include "app/views/gui_carga.hpp"
#include "app/views/ventana_nucleo.hpp"

namespace {

void copiar(char* destino, unsigned long largo, const char* texto) {
  if (destino == nullptr || largo == 0) return;
  std::strncpy(destino, texto, largo - 1);
  destino[largo - 1] = '\0';
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int velmora_gui_ejecutar(const char* ruta, char* error,
                                                                           unsigned long largo) {
  try {
    std::optional<QString> inicial;
    if (ruta != nullptr) inicial = QString::fromUtf8(ruta);
    // Closed while an operation ran: the worker is asked to stop, or left behind (see there).
    // Ended by a signal (status above 128), the worker is given longer to reach its next safe
    // point: a folder group's destroy step, which is finished once begun, may take seconds on
    // a slow drive.
    const int estado = velmora::gui::ejecutar(inicial);
    return velmora::ventana::salir_de_la_ventana(estado, std::chrono::seconds(estado > 128 ? 60 : 2));
  } catch (const std::exception& e) {
    copiar(error, largo, e.what());
  } catch (...) {
    copiar(error, largo, "fallo desconocido");
  }
  return -1;
}

// The loader and the module must agree on the entry's type.
static_assert(std::is_same_v<decltype(&velmora_gui_ejecutar), velmora::gui_carga::Entrada>);
