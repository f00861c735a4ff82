// The container formats and the key derivation. Pure functions over bytes and text: no file
// is opened and nothing is printed. Every byte here is shared with the browser companion.
//
//   single file, v3:  "K8VL" 03 salt[32] iv[12] GCM(name block) tag[16]
//   single file, v1:  "K8VL" 01 salt[32] iv[12] N:u32le name[N] GCM(contents) tag[16]   (read only)
//   folder vault, v4: "K8VL" 04 iv[12] GCM(name block) tag[16]
//   folder vault, v2: "K8VL" 02 iv[12] N:u32le name[N] GCM(contents) tag[16]            (read only)
//   name block:       N:u32le name[N] contents
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "app/errores.hpp"
#include "app/models/memoria_segura.hpp"

namespace velmora {

// A decrypted file: the name stored with it and its contents.
struct ArchivoPlano {
  std::string nombre;
  Bytes contenido;
};

// PBKDF2-HMAC-SHA-512 over the password's UTF-8 bytes, KDF_ITER rounds, 32 bytes.
Clave derivar_clave(std::string_view password, std::span<const std::uint8_t> sal);

// Name length (u32 little-endian), UTF-8 name, contents. The name's length is not checked.
Bytes empaquetar_nombre(std::string_view nombre, std::span<const std::uint8_t> contenido);

// The inverse; takes the block by value and hands its buffer on as the contents, so a
// large file is not copied again.
ArchivoPlano desempaquetar_nombre(Bytes bloque);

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

// Cryptographically secure random bytes from the operating system.
void bytes_aleatorios(std::span<std::uint8_t> destino);

}  // namespace velmora
