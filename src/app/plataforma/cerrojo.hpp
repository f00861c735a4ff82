// One run per tree: the locks that a run holds on the folders it works in, for as long as it
// works there.
#pragma once

#include <optional>
#include <vector>

#include "app/plataforma/archivo_io.hpp"
#include "app/plataforma/parentesco.hpp"

namespace velmora::io {

// The locks of one run, which the kernel drops when the process ends, however it ends: a
// killed run never blocks the next one. A folder that a run works in is held with everything
// below it: the run locks the folder itself exclusively and every folder above it (found by
// identity, see parentesco.hpp) shared. A second run, of any process (this one included),
// is then refused on that folder, on any folder below it (its shared lock on this one fails),
// and on any folder above it (its exclusive lock fails), while runs on folders side by side
// go on together. On POSIX a lock is flock on a descriptor of the folder (nothing is made in
// it); on Windows a byte-range lock on a file in the user's temporary folder named after the
// folder's volume and file index, and Windows refuses to move or remove the folders a run
// holds while it holds them (wine does not). A folder whose file system keeps no locks, or that cannot be opened
// to lock it, is held without one.
class Cerrojo {
 public:
  Cerrojo() = default;
  Cerrojo(Cerrojo&&) noexcept = default;
  Cerrojo& operator=(Cerrojo&&) noexcept = default;

  // Holds `carpeta` with everything below it as well. False when another run holds it, a
  // folder above it or one below it: nothing of it was taken, and this object then holds
  // nothing at all (the run is to be given up).
  [[nodiscard]] bool anadir(const fs::path& carpeta);

  // Holds `carpeta` and the folders above it, shared: for a folder about to be made in it,
  // which `anadir` takes once it exists. False as for `anadir`.
  [[nodiscard]] bool anadir_encima(const fs::path& carpeta);

  // The platform's part (cerrojo_posix.cpp, cerrojo_windows.cpp) works on these.
  struct Tomado {
    IdArchivo id;
    Descriptor cerrojo;  // what holds the lock
    Descriptor carpeta;  // Windows: the folder, kept from being moved
    bool exclusivo = false;
  };
  enum class Toma { tomada, ocupada, sin_cerrojo };

 private:
  bool tomar_(const fs::path& carpeta, bool exclusivo);
  Tomado* buscar_(const IdArchivo& id);

  // The platform's part: locks the folder met on the way up, shared or exclusive, without
  // waiting; and turns a shared lock of this run into an exclusive one.
  static Toma tomar_nativo_(Ascendiente& carpeta, bool exclusivo, Tomado& t);
  static Toma convertir_nativo_(Tomado& t);

  std::vector<Tomado> tomados_;

  friend std::optional<Cerrojo> bloquear_sola(const fs::path& carpeta);
};

// A new run's lock on `carpeta` (see Cerrojo::anadir); none when another run holds it, a
// folder above it or one below it.
std::optional<Cerrojo> bloquear(const fs::path& carpeta);

// The lock of `carpeta` alone, for a folder inside a tree that this run holds already: it
// fails only while a run that holds this very folder lives (one that began there before the
// folder was moved in, or an older version of this program, which locked folders one by one).
std::optional<Cerrojo> bloquear_sola(const fs::path& carpeta);

}  // namespace velmora::io
