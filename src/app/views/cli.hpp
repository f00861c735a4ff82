// The command-line front end.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmora::cli {

// Runs one command and returns its exit status: 0 success (help included), 1 handled failure,
// 2 usage error, 128 + the signal when asked to stop (130 for Ctrl-C). Failures that are not expected ones propagate to the caller.
int ejecutar(const std::vector<std::string>& args);

// The path the window opens with: the argument right after "--gui", when there is one and it
// is not an option. A desktop entry runs "velmora --gui %f" for a double-clicked container.
std::optional<std::string> ruta_para_ventana(const std::vector<std::string>& args);

}  // namespace velmora::cli
