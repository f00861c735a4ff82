// Hidden temporary files: where an output is written until it is complete, and where a
// source waits between being hidden and being destroyed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/plataforma/archivo_io.hpp"

namespace velmora::io {

// Every temporary file of ours begins with this. The name alone proves nothing (a user's file
// may be called so too): which of them are ours is known only from a run's record.
inline constexpr std::string_view PREFIJO_TEMPORAL = ".velmora_tmp_";

// 12 random hex digits, for names nobody else can guess.
std::string sufijo_aleatorio();

// The stem of the temporary names that stand for `clave` (the output's or the source's name,
// hashed so that neither long nor private names show): PREFIJO_TEMPORAL, 16 hex digits, '.'.
std::string raiz_temporal(std::string_view clave);

// A fresh name for a hidden temporary file in `carpeta`: raiz_temporal(clave) and random hex
// digits. Nothing is created.
fs::path nombre_temporal(const fs::path& carpeta, std::string_view clave);

// A hidden temporary file: created exclusively under a name chosen (and recorded) beforehand,
// readable and writable by its owner only. Its only ways out are `publicar` (it takes a final
// name) and `descartar` (it goes, overwritten with zeros first when it may hold plaintext);
// going out of scope without either discards it. Failures name `visible`, the user's file it
// stands for, never the hidden name.
class ArchivoTemporal {
 public:
  // None when something already stands at `ruta`.
  static std::optional<ArchivoTemporal> crear_en(const fs::path& ruta, const fs::path& visible, bool con_ceros);
  ArchivoTemporal(ArchivoTemporal&& o) noexcept;
  ArchivoTemporal& operator=(ArchivoTemporal&&) = delete;
  ArchivoTemporal(const ArchivoTemporal&) = delete;
  ArchivoTemporal& operator=(const ArchivoTemporal&) = delete;
  ~ArchivoTemporal();

  const Descriptor& fd() const noexcept { return fd_; }
  const fs::path& ruta() const noexcept { return ruta_; }
  void escribir(std::span<const std::uint8_t> datos);
  void forzar() { forzar_a_disco(fd_, visible_); }

  // Gives the file the name `hacia` unless something stands there already (false). It stays
  // open until the object goes, for what must be set after the rename.
  bool publicar(const fs::path& hacia);
  void descartar() noexcept;

 private:
  ArchivoTemporal(Descriptor fd, fs::path ruta, fs::path visible, bool con_ceros)
      : fd_(std::move(fd)), ruta_(std::move(ruta)), visible_(std::move(visible)), con_ceros_(con_ceros) {}
  Descriptor fd_;
  fs::path ruta_;
  fs::path visible_;
  bool con_ceros_ = false;
  bool activo_ = true;
  std::uint64_t sin_enviar_ = 0;  // bytes written since the device was last asked to take them
};

}  // namespace velmora::io
