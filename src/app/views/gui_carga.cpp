#include "app/views/gui_carga.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "app/plataforma/programa_propio.hpp"

namespace velmora::gui_carga {
namespace {

namespace fs = std::filesystem;

#ifdef VELMORA_CON_VENTANA
fs::path ruta_modulo() {
  // The kernel's own record of the running program: symbolic links already resolved, and not
  // something the environment or the current folder can redirect.
  const std::optional<fs::path> programa = io::ruta_del_programa();
  if (!programa) return {};
  return buscar_modulo(*programa);
}
#endif

int avisar(const std::string& programa) {
  std::cout << aviso_sin_ventana(programa) << std::flush;
  return 1;
}

}  // namespace

fs::path buscar_modulo(const fs::path& ejecutable) {
  const fs::path carpeta = ejecutable.parent_path();
  if (carpeta.empty() || !carpeta.is_absolute()) return {};
  // Beside the program in a build tree or a portable copy; <prefix>/lib/velmora when the
  // program was installed into <prefix>/bin.
  for (const fs::path& candidata : {carpeta / NOMBRE_MODULO, carpeta.parent_path() / CARPETA_INSTALADA / NOMBRE_MODULO}) {
    std::error_code ec;
    if (fs::is_regular_file(candidata, ec)) return candidata.lexically_normal();
  }
  return {};
}

std::string aviso_sin_ventana(const std::string& programa) {
#ifdef __APPLE__
  return std::string("\n") + MAC_SIN_VENTANA + "\n" + MAC_ABRIR_TERMINAL + programa + " --help\n" + "\n";
#else
  return std::string("\n") + "  Este equipo no tiene la libreria grafica " + FALTA_VENTANA + "\n" +
         "  Instalala con:   " + ORDEN_INSTALAR + "\n" + "  Mientras tanto puedes usar la consola:  " + programa +
         " --help\n" + "\n";
#endif
}

int ejecutar_ventana(const std::string& programa, const std::optional<std::string>& ruta) {
#ifndef VELMORA_CON_VENTANA
  (void)ruta;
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
  const int estado = entrada(ruta ? ruta->c_str() : nullptr, error, sizeof error);
  if (estado < 0) throw std::runtime_error(std::string("no se pudo abrir la ventana: ") + error);
  // The module is never unloaded: nothing is gained by it just before the process ends.
  return estado;
#endif
}

}  // namespace velmora::gui_carga
