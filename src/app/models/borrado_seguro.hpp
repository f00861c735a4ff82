// Destroying a source once its output is safe. Overwriting with zeros is a best effort
// against ordinary recovery tools, not a forensic wipe (flash drives, SSDs and journaling
// file systems may keep old copies).
#pragma once

#include <cstddef>
#include <filesystem>

#include "app/models/archivo_io.hpp"

namespace velmora::borrado_seguro {

namespace fs = std::filesystem;

inline constexpr std::size_t BLOQUE_BORRADO = io::BLOQUE_CEROS;

// Zeroes the file in 1 MiB blocks, forces it to the device and deletes it. The deletion is
// attempted whether or not the overwrite worked; a failure of either is then reported as a
// std::system_error. Only a regular file that this name alone points at is zeroed: a link
// or a file with other hard links loses only this name.
void borrar_sobrescribiendo(const fs::path& ruta);

// Adds the owner's write permission. Never reports a failure.
void _quitar_solo_lectura(const fs::path& ruta) noexcept;

// First half of a destroy that a kill cannot turn into zeros under a real name: checks that
// `ruta` is still the file that was read (`leida`) and moves it to a hidden temporary name in
// its folder, which it returns. ErrorVelmora when the file changed or was replaced; it then
// stays where it is. The caller forces the folder to the device before the zeros go on.
fs::path ocultar_origen(const fs::path& ruta, const io::Huella& leida);

}  // namespace velmora::borrado_seguro
