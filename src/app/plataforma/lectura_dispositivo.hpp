// Reading a file back from the storage device, not from the cache: how an output is checked
// before its source goes.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "app/plataforma/archivo_io.hpp"

namespace velmora::io {

// The chunks that leer_del_dispositivo hands out are at most this long.
inline constexpr std::size_t BLOQUE_LECTURA = 1048576;

// Reads the regular file at `ruta` (a symbolic link there is refused) from the storage
// device, not from the cache, and hands its contents in order to `cada`, in chunks of at most
// BLOQUE_LECTURA bytes that `cada` may change in place; an empty file gives no chunk. While
// `cada` works on one chunk, a second thread reads the next, so that the device and the check
// overlap; two buffers of one chunk each, wiped when released, whatever the file's size.
// Returns the bytes read. Opening and reading fail as abrir_para_leer and leer do; whatever
// `cada` throws ends the reading and reaches the caller once the reading thread has stopped.
std::uint64_t leer_del_dispositivo(const fs::path& ruta, const std::function<void(std::span<std::uint8_t>)>& cada);

// What leer_del_dispositivo asks of each platform (lectura_dispositivo_<platform>.cpp): the
// file opened so that its reads come from the device, and one buffer filled as far as the
// file goes.
// While `directo` holds, every read starts at a multiple of ALINEACION_DIRECTA into a buffer
// aligned to it, for a length that is a multiple of it (O_DIRECT).
inline constexpr std::size_t ALINEACION_DIRECTA = 4096;
struct LecturaDispositivo {
  Descriptor fd;
  fs::path ruta;
  bool directo = false;
  std::uint64_t posicion = 0;
  Huella vista;  // the file as it was opened
};
LecturaDispositivo _abrir_del_dispositivo(const fs::path& ruta);
std::size_t _llenar_del_dispositivo(LecturaDispositivo& l, std::span<std::uint8_t> destino);

}  // namespace velmora::io
