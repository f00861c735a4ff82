/*
 * Handles whole containers and name blocks in memory: sealing and opening each pass one complete
 * buffer through the streaming classes, while the name block is packed by hand and read back
 * through its streaming reader.
 */
#include "contenedor_entero.hpp"

#include <cstring>

namespace velmora {
namespace {

using Vista = std::span<const std::uint8_t>;

}  // namespace

Bytes empaquetar_nombre(std::string_view nombre, std::span<const std::uint8_t> contenido) {
  Bytes bloque(4 + nombre.size() + contenido.size());
  const auto n = static_cast<std::uint32_t>(nombre.size());
  // Shifts put the low byte first whatever the host's byte order: a 300-byte name gives 44, 1, 0,
  // 0.
  for (int i = 0; i < 4; ++i) bloque[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
  // An empty view may hold a null pointer, which memcpy must not get even for zero bytes.
  if (!nombre.empty()) std::memcpy(bloque.data() + 4, nombre.data(), nombre.size());
  if (!contenido.empty()) std::memcpy(bloque.data() + 4 + nombre.size(), contenido.data(), contenido.size());
  return bloque;
}

ArchivoPlano desempaquetar_nombre(const Bytes& bloque) {
  ArchivoPlano archivo;
  LectorBloqueNombre lector;
  // Contents arrive through the callback, possibly in pieces, so each is appended; the name comes
  // from terminar, once the whole block is fed.
  lector.alimentar(bloque, [&](Vista trozo) {
    archivo.contenido.insert(archivo.contenido.end(), trozo.begin(), trozo.end());
  });
  archivo.nombre = lector.terminar();
  return archivo;
}

Bytes cifrar_archivo(std::span<const std::uint8_t> contenido, std::string_view nombre,
                     std::string_view password) {
  return sellar_entero(Sellador::archivo(password, nombre), contenido);
}

ArchivoPlano descifrar_archivo(std::span<const std::uint8_t> c, std::string_view password) {
  return abrir_entero(Abridor::archivo(password), c);
}

}  // namespace velmora
