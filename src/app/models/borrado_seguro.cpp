#include "app/models/borrado_seguro.hpp"

#include <string>
#include <system_error>

#include "app/errores.hpp"

namespace velmora::borrado_seguro {
void borrar_sobrescribiendo(const fs::path& ruta) {
  const int fallo_ceros = io::sobrescribir_con_ceros(ruta);
  // Removes the name (a link itself, never its target), even when the overwrite failed:
  // a plain deletion is better than leaving the source intact.
  io::borrar(ruta);
  if (fallo_ceros != 0) io::fallo_sistema("no se pudo sobrescribir", ruta, fallo_ceros);
}

}  // namespace velmora::borrado_seguro
