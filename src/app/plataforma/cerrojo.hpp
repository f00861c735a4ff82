// One run at a time: the lock that a run holds on a folder for as long as it works there.
#pragma once

#include <optional>

#include "app/plataforma/archivo_io.hpp"

namespace velmora::io {

// A lock that this program's runs take on a folder before they touch anything in it, and
// that the kernel drops when the process ends, however it ends: a killed run never blocks the
// next one. On POSIX it is flock on an open descriptor of the folder itself (nothing is
// created in it); on Windows a lock file in the user's temporary folder named after the
// folder's volume and file index, open without sharing.
class Cerrojo {
 public:
  Cerrojo() = default;
  explicit Cerrojo(Descriptor fd) noexcept : fd_(std::move(fd)) {}

 private:
  Descriptor fd_;
};

// Takes the lock of `carpeta`; none when another run (of any process, this one included)
// holds it. A folder whose file system cannot lock is taken without a lock.
std::optional<Cerrojo> bloquear(const fs::path& carpeta);

}  // namespace velmora::io
