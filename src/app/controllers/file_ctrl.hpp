// Single-file encryption and decryption: the output goes beside the source (or into a
// chosen folder) under a free name, and the source is destroyed only on request and only
// after its output is complete on the storage device.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/controllers/cancelacion.hpp"

namespace velmora::file_ctrl {

namespace fs = std::filesystem;

// Returns the path of the container written.
fs::path cifrar(const fs::path& origen, std::string_view password,
                const std::optional<fs::path>& salida = std::nullopt, bool borrar_original = false,
                const Parada& parar = {});

// Returns the path of the decrypted file.
fs::path descifrar(const fs::path& origen, std::string_view password,
                   const std::optional<fs::path>& salida = std::nullopt, bool borrar_cifrado = false,
                   const Parada& parar = {});

// A path in `carpeta` at which nothing exists yet: `nombre`, else 'base (n)ext'.
fs::path _ruta_libre(const fs::path& carpeta, std::string_view nombre);

// An output written by _escribir_libre: where it went and its size on disk once written.
struct Escrito {
  fs::path ruta;
  std::uintmax_t tamano = 0;
};

// Writes `datos` into a new file at the first free name of `carpeta` (in the order of
// _ruta_libre). Each name is created exclusively, so nothing that exists, or appears
// meanwhile, is ever replaced; a taken name moves on to the next number. With `forzar`,
// the data and the new directory entry are on the storage device before it returns.
Escrito _escribir_libre(const fs::path& carpeta, std::string_view nombre,
                        std::span<const std::uint8_t> datos, bool forzar);

}  // namespace velmora::file_ctrl
