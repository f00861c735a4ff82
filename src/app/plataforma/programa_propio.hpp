// The program's own files, which a walk of the stick it travels on must leave alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "app/plataforma/archivo_io.hpp"

namespace velmora::io {

// Device and file number of the running program and of the modules it loaded from its own
// folder, and of the window module beside it (`modulo_ventana`, loaded or not): a walk of
// the stick that the tool travels on leaves them alone.
struct IdArchivo {
  std::uint64_t dispositivo = 0;
  std::uint64_t nodo = 0;
  bool operator==(const IdArchivo&) const = default;
};
std::vector<IdArchivo> archivos_del_programa(std::string_view modulo_ventana);

// Adds the file at `ruta` to `ids` unless it is there already (on POSIX through links); one that
// cannot be examined adds nothing. For each platform's archivos_del_programa.
void _anadir_id(std::vector<IdArchivo>& ids, const fs::path& ruta);

#ifndef _WIN32
// The running program's file (absolute, links resolved), also when it was started through the
// system's dynamic loader, whose file the kernel then records as the program's; none when it
// cannot be told for sure. Its folder holds the window module, qt.conf and lib/.
std::optional<std::filesystem::path> ruta_del_programa();
#endif

}  // namespace velmora::io
