#include "app/views/gui_carga.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>

namespace velmora::gui_carga {
namespace {

namespace fs = std::filesystem;

// The module is looked for beside the executable itself, never on a search path that the
// environment could redirect.
fs::path ruta_modulo() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path() / NOMBRE_MODULO;
}

int aviso_sin_ventana(const std::string& programa) {
  std::cout << "\n"
            << "  Este equipo no tiene la libreria grafica Qt 6 que necesita la ventana.\n"
            << "  Instalala con:   sudo apt install libqt6widgets6 qt6-qpa-plugins\n"
            << "  Mientras tanto puedes usar la consola:  " << programa << " --help\n"
            << "\n"
            << std::flush;
  return 1;
}

}  // namespace

int ejecutar_ventana(const std::string& programa) {
  const fs::path modulo = ruta_modulo();
  void* h = modulo.empty() ? nullptr : ::dlopen(modulo.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) return aviso_sin_ventana(programa);
  auto entrada = reinterpret_cast<Entrada>(::dlsym(h, SIMBOLO_ENTRADA));
  if (entrada == nullptr) return aviso_sin_ventana(programa);

  char error[512] = {};
  const int estado = entrada(error, sizeof error);
  if (estado < 0) throw std::runtime_error(std::string("no se pudo abrir la ventana: ") + error);
  // The module is never unloaded: a worker thread of the window may still be running
  // inside it while the process ends.
  return estado;
}

}  // namespace velmora::gui_carga
