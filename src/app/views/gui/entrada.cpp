// The window module's only exported symbol, which the program looks up after loading the
// module (see gui_carga.hpp).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>

#include "app/views/gui/gui.hpp"
#include "app/views/gui_carga.hpp"

namespace {

void copiar(char* destino, unsigned long largo, const char* texto) {
  if (destino == nullptr || largo == 0) return;
  std::strncpy(destino, texto, largo - 1);
  destino[largo - 1] = '\0';
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int velmora_gui_ejecutar(char* error, unsigned long largo) {
  using velmora::gui::VentanaVelmora;
  try {
    const int estado = velmora::gui::ejecutar();
    // The window was closed while an operation ran. The worker is asked to stop at its next
    // safe point, which drops its unpublished output; one busy for longer (a key derivation,
    // a sync of a slow drive) is a background thread: the program then ends without waiting
    // for it and without the process's exit clean-up (library destructors, the crypto
    // library's own clean-up), which would pull the ground from under the running worker.
    // Whatever it leaves is a hidden temporary file that the next run removes.
    if (!VentanaVelmora::_parar_trabajadores(std::chrono::seconds(2))) {
      std::cout.flush();
      std::cerr.flush();
      std::fflush(nullptr);
      std::_Exit(estado);
    }
    VentanaVelmora::_esperar_trabajadores();
    return estado;
  } catch (const std::exception& e) {
    copiar(error, largo, e.what());
  } catch (...) {
    copiar(error, largo, "fallo desconocido");
  }
  return -1;
}

// The loader and the module must agree on the entry's type.
static_assert(std::is_same_v<decltype(&velmora_gui_ejecutar), velmora::gui_carga::Entrada>);
