// Whole single-file containers and name blocks in memory: thin wrappers over the streaming
// sealer and opener. The program itself streams them; these are the reference that the fuzz
// targets hold the opener to, and what tests and benchmarks use to make or read one in one
// call. (The folder-vault pair, which the program uses for small containers, is in the engine.)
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

}  // namespace velmora
