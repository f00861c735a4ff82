// Loading the window on demand. The window lives in a module of its own, libvelmora_gui.so
// beside the program or in <prefix>/lib/velmora once installed, so the command line runs on
// machines that have no widget toolkit installed, and a build may leave the window out
// altogether.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/config.hpp"

namespace velmora::gui_carga {

// The module's entry point, exported with C linkage. It opens the window with `ruta` (UTF-8,
// or null) in its path entry, runs it until it is closed and returns the window's exit
// status, or -1 after writing into `error` (NUL-terminated, at most `largo` bytes) why the
// window could not be opened. When the window is closed while an
// operation still runs, it ends the process itself with status 0 instead of returning.
inline constexpr const char* SIMBOLO_ENTRADA = "velmora_gui_ejecutar";
using Entrada = int (*)(const char* ruta, char* error, unsigned long largo);
inline constexpr const char* NOMBRE_MODULO = config::MODULO_VENTANA.data();
// Where an installation keeps the module, relative to the prefix (the program is in
// <prefix>/bin).
inline constexpr const char* CARPETA_INSTALADA = "lib/velmora";

#ifdef __APPLE__
// The macOS build has no window at all, and nothing to install would bring one: its notice says
// so, and how to use the program from the Terminal instead (aviso_sin_ventana).
inline constexpr const char* MAC_SIN_VENTANA = "  Esta version para macOS no tiene ventana: se usa desde la Terminal.";
inline constexpr const char* MAC_ABRIR_TERMINAL =
    "  Abre la Terminal (Aplicaciones, Utilidades) y escribe:  ";
#else
// The command that installs what the module needs, on the systems this build targets: the
// widgets, and the SVG support without which the window shows no icon.
inline constexpr const char* FALTA_VENTANA = "Qt 6 que necesita la ventana.";
inline constexpr const char* ORDEN_INSTALAR = "sudo apt install libqt6widgets6 libqt6svg6";
#endif

// Opens the window and returns the program's exit status: 1 after the missing-toolkit notice
// when the module or the toolkit cannot be loaded. Throws std::runtime_error when the window
// cannot be opened (no display). `programa` is how the user started this program (argv[0]),
// for the notice.
int ejecutar_ventana(const std::string& programa, const std::optional<std::string>& ruta = std::nullopt);

// The module that the program at `ejecutable` (an absolute path, links already resolved)
// loads: the one beside it, else the installed one; empty when neither exists. Only the
// program's own location counts, never the current folder or a search path.
std::filesystem::path buscar_modulo(const std::filesystem::path& ejecutable);

// The missing-toolkit notice, as printed; on macOS, the notice that this build has no window.
std::string aviso_sin_ventana(const std::string& programa);

}  // namespace velmora::gui_carga
