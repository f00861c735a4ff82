// TEMPORARY: stand-ins for the file operations until they land on this branch.
#include <stdexcept>

#include "app/controllers/file_ctrl.hpp"
#include "app/controllers/folder_ctrl.hpp"

namespace velmora::file_ctrl {
// Throws before looking at any argument, so no path is opened and no output is written.
fs::path cifrar(const fs::path&, std::string_view, const std::optional<fs::path>&, bool, const Parada&) {
  throw std::logic_error("file_ctrl::cifrar sin implementar");
}
fs::path descifrar(const fs::path&, std::string_view, const std::optional<fs::path>&, bool, const Parada&) {
  throw std::logic_error("file_ctrl::descifrar sin implementar");
}
}  // namespace velmora::file_ctrl
namespace velmora::folder_ctrl {
// `std::logic_error` is a `std::exception`, so when a window task makes this call `concluir`
// catches it. The user then gets an error record reading "Error inesperado:
// folder_ctrl::cifrar_carpeta sin implementar", and the worker thread ends normally.
ResumenCarpeta cifrar_carpeta(const fs::path&, std::string_view, const Progreso&, const Parada&) {
  throw std::logic_error("folder_ctrl::cifrar_carpeta sin implementar");
}
ResumenCarpeta descifrar_carpeta(const fs::path&, std::string_view, const Progreso&, const Parada&) {
  throw std::logic_error("folder_ctrl::descifrar_carpeta sin implementar");
}
}  // namespace velmora::folder_ctrl
