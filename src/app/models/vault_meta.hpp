// The metadata file at a folder vault's root: "K8VM" and the folder's 32-byte salt, in clear
// (the salt is not a secret). Its presence marks the folder as an active vault.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>

#include "app/config.hpp"

namespace velmora {

namespace fs = std::filesystem;
using Sal = std::array<std::uint8_t, config::LARGO_SAL>;

fs::path ruta_meta(const fs::path& carpeta);

// Writes the 36 bytes, replacing an earlier metadata file, and forces file and directory
// entry to the storage device before returning.
void escribir_meta(const fs::path& carpeta, std::span<const std::uint8_t, config::LARGO_SAL> sal);

// The salt; ErrorVelmora when the file is missing, not a regular file, or corrupt.
Sal leer_meta(const fs::path& carpeta);

// Deletes the metadata file; every failure, a missing file included, is ignored.
void borrar_meta(const fs::path& carpeta) noexcept;

// True when the metadata path is a regular file (following links).
bool existe_meta(const fs::path& carpeta);

}  // namespace velmora
