// Where a folder stands among the others, by identity (device and file number), never by the
// text of its path: the folders above one, whether one lies inside another, and where an open
// folder is now. The system itself gives each folder's parent, so links, '..' and names
// written two ways lead to the same answer; on Linux a folder mounted a second time elsewhere
// (a bind mount) has the parents of every place where it can be reached.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "app/plataforma/archivo_io.hpp"
#include "app/plataforma/programa_propio.hpp"

namespace velmora::io {

// A folder met on the way up: its identity, a handle of it (on POSIX a descriptor that the
// folder can be reopened through, perhaps without the right to read it; on Windows a handle
// that asks for no access), and a path that leads to it when one is known.
struct Ascendiente {
  IdArchivo id;
  Descriptor fd;
  fs::path ruta;
};

// Hands `cada` the folder `carpeta` itself, then every folder above it, each once, the nearest
// first, up to the root; `cada` answers false to stop there. A folder above that cannot be
// reached is passed over. Returns false when `carpeta` itself cannot be opened as a folder.
bool subir(const fs::path& carpeta, const std::function<bool(Ascendiente&)>& cada);

// Whether `ruta` is the folder `carpeta` or lies anywhere below it. A `ruta` that does not
// exist yet is judged by the nearest folder above it that does, where it would be made.
// std::system_error when `carpeta`, or every folder of `ruta`, cannot be examined.
bool dentro_de(const fs::path& ruta, const fs::path& carpeta);

// A folder held open, followed wherever it is moved while it is open.
class CarpetaAbierta {
 public:
  CarpetaAbierta() = default;
  // std::system_error when `ruta` cannot be opened as a folder.
  explicit CarpetaAbierta(const fs::path& ruta);

  // Whether `ruta` still names this very folder.
  bool sigue_en(const fs::path& ruta) const noexcept;
  // Where the folder is now; none when it was removed, or where the system cannot tell.
  std::optional<fs::path> ruta_actual() const;

 private:
  Descriptor fd_;
  IdArchivo id_;
};

}  // namespace velmora::io
