// The program's own files on macOS. There is no /proc there: the running file's path comes
// from dyld, links resolved with realpath, and the images loaded from its folder from dyld's
// image list (the program itself is image 0).
#include "app/plataforma/programa_propio.hpp"

#include <mach-o/dyld.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace velmora::io {
std::optional<fs::path> ruta_del_programa() {
  std::uint32_t largo = 0;
  ::_NSGetExecutablePath(nullptr, &largo);  // asks for the length it needs
  std::string ruta(largo, '\0');
  if (largo == 0 || ::_NSGetExecutablePath(ruta.data(), &largo) != 0) return std::nullopt;
  ruta.resize(ruta.find('\0') == std::string::npos ? ruta.size() : ruta.find('\0'));
  // The path is the one the program was started by: it may go through links or be relative
  // to the folder it was started from.
  char real[PATH_MAX];
  if (::realpath(ruta.c_str(), real) == nullptr) return std::nullopt;
  return fs::path(real);
}

std::vector<IdArchivo> archivos_del_programa(std::string_view modulo_ventana) {
  std::vector<IdArchivo> ids;
  const std::optional<fs::path> programa = ruta_del_programa();
  if (!programa) return ids;
  _anadir_id(ids, *programa);
  const fs::path carpeta = programa->parent_path();
  const std::uint32_t imagenes = ::_dyld_image_count();
  for (std::uint32_t i = 0; i < imagenes; ++i) {
    const char* nombre = ::_dyld_get_image_name(i);
    if (nombre == nullptr || nombre[0] == '\0') continue;
    const fs::path ruta(nombre);
    std::error_code ec;
    if (fs::equivalent(ruta.parent_path(), carpeta, ec)) _anadir_id(ids, ruta);
  }
  _anadir_id(ids, carpeta / std::string(modulo_ventana));
  return ids;
}

}  // namespace velmora::io
