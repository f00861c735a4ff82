// Overwrite-then-delete: a best effort against ordinary recovery tools, not a forensic wipe
// (flash drives, SSDs and journaling file systems may keep old copies).
#pragma once

#include <cstddef>
#include <filesystem>

namespace velmora::borrado_seguro {

namespace fs = std::filesystem;

inline constexpr std::size_t BLOQUE_BORRADO = 1048576;

// Zeroes the file in 1 MiB blocks, forces it to the device and deletes it. Never reports a
// failure: the deletion is attempted whether or not the overwrite worked.
void borrar_sobrescribiendo(const fs::path& ruta) noexcept;

// Adds the owner's write permission. Never reports a failure.
void _quitar_solo_lectura(const fs::path& ruta) noexcept;

}  // namespace velmora::borrado_seguro
