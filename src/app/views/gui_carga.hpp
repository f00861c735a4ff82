// Loading the window on demand. The window lives in a module of its own, so the command line
// runs on machines that have no widget toolkit installed.
#pragma once

#include <string>

namespace velmora::gui_carga {

// The module's entry point, exported with C linkage. It returns the window's exit status, or
// -1 after writing into `error` (NUL-terminated, at most `largo` bytes) why the window could
// not be opened.
inline constexpr const char* SIMBOLO_ENTRADA = "velmora_gui_ejecutar";
using Entrada = int (*)(char* error, unsigned long largo);
inline constexpr const char* NOMBRE_MODULO = "libvelmora_gui.so";

// Opens the window and returns the program's exit status. `programa` is how the user started
// this program (argv[0]), for the notice shown when the window is not available.
int ejecutar_ventana(const std::string& programa);

}  // namespace velmora::gui_carga
