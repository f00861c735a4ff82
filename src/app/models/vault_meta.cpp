#include "app/models/vault_meta.hpp"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "app/errores.hpp"
#include "app/models/archivo_io.hpp"

namespace velmora {

using namespace config;

fs::path ruta_meta(const fs::path& carpeta) { return carpeta / META_NOMBRE; }

void escribir_meta(const fs::path& carpeta, std::span<const std::uint8_t, LARGO_SAL> sal) {
  const fs::path ruta = ruta_meta(carpeta);
  std::uint8_t datos[META_MAGIC.size() + LARGO_SAL];
  std::memcpy(datos, META_MAGIC.data(), META_MAGIC.size());
  std::memcpy(datos + META_MAGIC.size(), sal.data(), sal.size());

  // Never through a link: one planted under this name must not make us write somewhere else.
  const io::Descriptor archivo = io::crear_o_vaciar(ruta);
  io::escribir_todo(archivo, datos, ruta);
  io::forzar_a_disco(archivo, ruta);
  io::forzar_directorio(carpeta);
}

Sal leer_meta(const fs::path& carpeta) {
  if (!existe_meta(carpeta)) {
    throw ErrorVelmora(
        "No se encontraron metadatos Velmora en esta ubicacion. Verifica que la carpeta o la USB "
        "haya sido cifrada con Velmora.");
  }
  const Bytes datos = io::leer_todo(ruta_meta(carpeta));
  if (datos.size() < META_MAGIC.size() + LARGO_SAL ||
      std::memcmp(datos.data(), META_MAGIC.data(), META_MAGIC.size()) != 0) {
    throw ErrorVelmora("Los metadatos del vault estan corruptos.");
  }
  Sal sal;
  std::copy_n(datos.begin() + META_MAGIC.size(), LARGO_SAL, sal.begin());
  return sal;
}

void borrar_meta(const fs::path& carpeta) noexcept {
  std::error_code ec;
  if (!fs::remove(ruta_meta(carpeta), ec)) return;
  // A removal that never reached the device comes back after a power cut.
  try {
    io::forzar_directorio(carpeta);
  } catch (const std::system_error&) {
  }
}

bool existe_meta(const fs::path& carpeta) {
  std::error_code ec;
  return fs::is_regular_file(ruta_meta(carpeta), ec);
}

}  // namespace velmora
