// Whole containers in memory: thin wrappers over the streaming sealer and opener. The program
// itself only streams; these are the reference that the fuzz targets hold the opener to, and
// what tests and benchmarks use to make or read a container in one call.
#pragma once

#include <span>
#include <string_view>

#include "app/models/crypto_engine.hpp"

namespace velmora {

// Name length (u32 little-endian), UTF-8 name, contents. The name's length is not checked.
Bytes empaquetar_nombre(std::string_view nombre, std::span<const std::uint8_t> contenido);

// The inverse.
ArchivoPlano desempaquetar_nombre(const Bytes& bloque);

// A whole version-3 container with a fresh salt and IV.
Bytes cifrar_archivo(std::span<const std::uint8_t> contenido, std::string_view nombre,
                     std::string_view password);

// Opens a version-3 or version-1 container.
ArchivoPlano descifrar_archivo(std::span<const std::uint8_t> contenedor, std::string_view password);

// A whole version-4 container under an already derived master key, with a fresh IV.
Bytes cifrar_con_clave_maestra(std::span<const std::uint8_t> contenido, std::string_view nombre,
                               const Clave& clave);

// Opens a version-4 or version-2 container; a single-file container (3 or 1) raises
// ErrorVersionArchivoSuelto.
ArchivoPlano descifrar_con_clave_maestra(std::span<const std::uint8_t> contenedor,
                                         const Clave& clave);

}  // namespace velmora
