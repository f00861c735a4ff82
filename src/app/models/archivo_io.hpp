// The few file-system primitives the engine needs, on POSIX descriptors: whole-file reads,
// exclusive creation, complete writes and forcing data and directory entries to the device.
// Failures are std::system_error whose text names the action, the path and the system's reason.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "app/models/memoria_segura.hpp"

namespace velmora::io {

namespace fs = std::filesystem;

// Owns one file descriptor and closes it when it goes out of scope.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  Descriptor(Descriptor&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Descriptor& operator=(Descriptor&& o) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor();

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Throws std::system_error "<accion> '<ruta>': <reason of errno_valor>".
[[noreturn]] void fallo_sistema(std::string_view accion, const fs::path& ruta, int errno_valor);

// Reads a whole regular file. Refuses anything that is not a regular file once opened
// (opening never blocks on a pipe), so a walk that meets a FIFO cannot hang.
Bytes leer_todo(const fs::path& ruta);

// Creates `ruta` as a new file (never replacing anything there, links included) with the
// default permissions. Returns an empty Descriptor when the name is already taken.
Descriptor crear_nuevo(const fs::path& ruta);

// Writes all of `datos` at the descriptor's position.
void escribir_todo(const Descriptor& fd, std::span<const std::uint8_t> datos, const fs::path& ruta);

// fsync of the file's data and metadata.
void forzar_a_disco(const Descriptor& fd, const fs::path& ruta);

// fsync of a directory, so that a name just created in it survives a power loss.
void forzar_directorio(const fs::path& carpeta);

// Size of the file as the system reports it now, through the open descriptor.
std::uintmax_t tamano(const Descriptor& fd, const fs::path& ruta);

}  // namespace velmora::io
