/*
 * Both calls go straight to the dynamic loader, whose null result passes through unchanged.
 */
#include "app/plataforma/modulos.hpp"

#include <dlfcn.h>

namespace velmora::io {

void* cargar_modulo(const std::filesystem::path& ruta) { return ::dlopen(ruta.c_str(), RTLD_NOW | RTLD_LOCAL); }

void* simbolo_de_modulo(void* modulo, const char* nombre) { return ::dlsym(modulo, nombre); }

}  // namespace velmora::io
