// Destroying a source once its output is safe. Overwriting with zeros is a best effort
// against ordinary recovery tools, not a forensic wipe (flash drives, SSDs and journaling
// file systems may keep old copies).
#pragma once

#include <cstddef>
#include <filesystem>

#include "app/plataforma/archivo_io.hpp"

namespace velmora::borrado_seguro {

namespace fs = std::filesystem;

inline constexpr std::size_t BLOQUE_BORRADO = io::BLOQUE_CEROS;

// Zeroes the file in 1 MiB blocks, forces it to the device and deletes it. The deletion is
// attempted whether or not the overwrite worked; a failure of either is then reported as a
// std::system_error. Only a regular file that this name alone points at is zeroed: a link
// or a file with other hard links loses only this name.
void borrar_sobrescribiendo(const fs::path& ruta);

}  // namespace velmora::borrado_seguro
