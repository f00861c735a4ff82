#include "app/models/borrado_seguro.hpp"

#include <string>
#include <system_error>

#include "app/errores.hpp"

namespace velmora::borrado_seguro {
namespace {

constexpr std::string_view TXT_CAMBIO =
    "El archivo cambio mientras se procesaba; se dejo sin borrar.";

}  // namespace

void _quitar_solo_lectura(const fs::path& ruta) noexcept { io::quitar_solo_lectura(ruta); }

void borrar_sobrescribiendo(const fs::path& ruta) {
  const int fallo_ceros = io::sobrescribir_con_ceros(ruta);
  // Removes the name (a link itself, never its target), even when the overwrite failed:
  // a plain deletion is better than leaving the source intact.
  io::borrar(ruta);
  if (fallo_ceros != 0) io::fallo_sistema("no se pudo sobrescribir", ruta, fallo_ceros);
}

fs::path ocultar_origen(const fs::path& ruta, const io::Huella& leida) {
  const auto ahora = io::mirar(ruta);
  if (!ahora || ahora->enlace_simbolico || !ahora->mismo_contenido(leida)) {
    throw ErrorVelmora(std::string(TXT_CAMBIO));
  }
  const fs::path oculta = io::ocultar(ruta, io::utf8_de_ruta(ruta.filename()));
  // The file might have been swapped in the instant between the look and the rename: then
  // it goes back under its own name.
  const auto movida = io::mirar(oculta);
  if (!movida || !movida->mismo_contenido(leida)) {
    io::renombrar_sin_reemplazar(oculta, ruta);
    throw ErrorVelmora(std::string(TXT_CAMBIO));
  }
  return oculta;
}

}  // namespace velmora::borrado_seguro
