// Modules loaded at run time (POSIX): the window lives in one, so that the program runs where
// its toolkit is missing.
#pragma once

#include <filesystem>

namespace velmora::io {

// Loads the module at `ruta` for the rest of the process, its symbols kept to itself and
// bound at once; nullptr when it, or a library it needs, cannot be loaded.
void* cargar_modulo(const std::filesystem::path& ruta);

// The address of `nombre` in a loaded module, nullptr when the module has no such symbol.
void* simbolo_de_modulo(void* modulo, const char* nombre);

}  // namespace velmora::io
