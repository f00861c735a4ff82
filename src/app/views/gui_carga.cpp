#include "app/views/gui_carga.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <iostream>
#include <stdexcept>

namespace velmora::gui_carga {
namespace {

namespace fs = std::filesystem;

#ifdef VELMORA_CON_VENTANA
// The module is looked for beside the executable itself, never on a search path that the
// environment could redirect.
fs::path ruta_modulo() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path() / NOMBRE_MODULO;
}
#endif

int avisar(const std::string& programa) {
  std::cout << aviso_sin_ventana(programa) << std::flush;
  return 1;
}

}  // namespace

std::string aviso_sin_ventana(const std::string& programa) {
  return std::string("\n") + "  Este equipo no tiene la libreria grafica Qt 6 que necesita la ventana.\n" +
         "  Instalala con:   " + ORDEN_INSTALAR + "\n" + "  Mientras tanto puedes usar la consola:  " + programa +
         " --help\n" + "\n";
}

int ejecutar_ventana(const std::string& programa) {
#ifndef VELMORA_CON_VENTANA
  return avisar(programa);
#else
  const fs::path modulo = ruta_modulo();
  // Missing module and missing toolkit libraries look the same from here, and both are
  // answered with the notice.
  void* h = modulo.empty() ? nullptr : ::dlopen(modulo.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) return avisar(programa);
  auto entrada = reinterpret_cast<Entrada>(::dlsym(h, SIMBOLO_ENTRADA));
  if (entrada == nullptr) {
    throw std::runtime_error("el modulo de la ventana " + modulo.string() + " no tiene su punto de entrada");
  }

  char error[512] = {};
  const int estado = entrada(error, sizeof error);
  if (estado < 0) throw std::runtime_error(std::string("no se pudo abrir la ventana: ") + error);
  // The module is never unloaded: nothing is gained by it just before the process ends.
  return estado;
#endif
}

}  // namespace velmora::gui_carga
