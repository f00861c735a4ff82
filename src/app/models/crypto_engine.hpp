// The container formats and the key derivation. No file is opened and nothing is printed:
// the streaming sealer and opener take bytes in chunks and hand bytes on, and the caller moves
// them. Every byte here is shared with the browser companion.
//
//   single file, v3:  "K8VL" 03 salt[32] iv[12] GCM(name block) tag[16]
//   single file, v1:  "K8VL" 01 salt[32] iv[12] N:u32le name[N] GCM(contents) tag[16]   (read only)
//   folder vault, v4: "K8VL" 04 iv[12] GCM(name block) tag[16]
//   folder vault, v2: "K8VL" 02 iv[12] N:u32le name[N] GCM(contents) tag[16]            (read only)
//   name block:       N:u32le name[N] contents
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/config.hpp"
#include "app/errores.hpp"
#include "app/plataforma/cripto.hpp"

namespace velmora {

// A decrypted file: the name stored with it and its contents.
struct ArchivoPlano {
  std::string nombre;
  Bytes contenido;
};

// Where the streaming opener hands the plaintext of the contents, chunk by chunk.
using Destino = std::function<void(std::span<const std::uint8_t>)>;

// The largest plaintext (name block included) that one GCM message may carry with a 96-bit
// IV: 2^32 - 2 blocks of 16 bytes.
inline constexpr std::uint64_t MAX_PLANO_GCM = (std::uint64_t{1} << 36) - 32;

// Size of the container that `version` (3 or 4) makes of a file of `contenido` bytes stored
// under a name of `largo_nombre` bytes, and whether that fits in one GCM message.
std::uint64_t largo_contenedor(std::uint8_t version, std::size_t largo_nombre, std::uint64_t contenido);
bool cabe_en_gcm(std::size_t largo_nombre, std::uint64_t contenido);

// Writes a version-3 (own salt, key from the password) or version-4 (folder master key)
// container: first `inicio()`, then every chunk of the contents through `cifrar`, then
// the tag from `fin()`. The bytes do not depend on how the contents are cut into chunks.
class Sellador {
 public:
  static Sellador archivo(std::string_view password, std::string_view nombre);
  static Sellador carpeta(const Clave& maestra, std::string_view nombre);

  // Header and the encrypted name-block prefix (N and the name).
  std::span<const std::uint8_t> inicio() const { return inicio_; }
  void cifrar(std::span<std::uint8_t> trozo) { gcm_->procesar(trozo, trozo.data()); }
  Tag fin() { return gcm_->etiqueta(); }
  // The key it seals with, so that what was written can be read back without a second
  // key derivation.
  const Clave& clave() const { return clave_; }

 private:
  Sellador(std::uint8_t version, std::span<const std::uint8_t> sal, const Clave& clave,
           std::string_view nombre);
  Clave clave_;
  Bytes inicio_;
  std::unique_ptr<Gcm> gcm_;
};

// Reads the name block as it arrives: the name is kept, the contents go to the destination.
// Errors are held back until `terminar`, since a name block is only trusted once its tag
// has verified.
class LectorBloqueNombre {
 public:
  void alimentar(std::span<const std::uint8_t> plano, const Destino& contenido);
  std::string terminar() const;  // the name, or ErrorVelmora for a bad block
  // Whether the length has arrived and proves, on its own, that the block was never sealed
  // with this key: it is over MAX_LARGO_NOMBRE and over `maximo`, the plaintext the container
  // holds after N. Under a wrong key these four bytes are noise, and a random length passes
  // both bounds unless the container is gigabytes long; so a wrong password is known after the
  // first chunk instead of after the whole file. A length over only one of the bounds is left
  // for terminar, once the tag has said whether the key is right: a sealed block with a bad
  // name is a damaged container, and is said so.
  bool imposible(std::uint64_t maximo) const;
  bool largo_conocido() const { return leidos_largo_ == 4; }
  // The block's bytes before the contents (N and the name as stored), once terminar accepted it.
  Bytes prefijo() const;
  // Whether the whole name has arrived (within MAX_LARGO_NOMBRE), and its bytes as stored.
  // Not trusted until terminar accepted the block.
  bool nombre_completo() const { return leidos_largo_ == 4 && n_ <= config::MAX_LARGO_NOMBRE && nombre_.size() == n_; }
  const std::string& nombre_crudo() const { return nombre_; }

 private:
  std::uint8_t largo_[4] = {};
  std::size_t leidos_largo_ = 0;
  std::uint32_t n_ = 0;
  std::string nombre_;
  std::uint64_t resto_ = 0;  // bytes after the 4-byte length
};

// What a container was sealed with and its tag: sealing the same plaintext again under it
// gives the same tag, so a copy of the plaintext read back from a device is checked with one
// GCM pass and no hash of its own. A device that stores other bytes than those written
// changes the tag unless GHASH, under a key the device never sees, happens to collide: a
// chance of about one in 2^128 per 16-byte block.
struct Sello {
  Clave clave;
  std::array<std::uint8_t, config::LARGO_IV> iv{};
  Bytes prefijo;  // the sealed bytes before the contents (N and the name), empty for versions 1 and 2
  Tag tag{};
};

// Seals plaintext contents again under a Sello and compares the tags.
class Resellador {
 public:
  explicit Resellador(const Sello& sello);
  void actualizar(std::span<const std::uint8_t> contenido);
  bool coincide();  // after the last chunk

 private:
  Tag tag_;
  Gcm gcm_;
  Bytes descarte_;  // the ciphertext, not needed
};

// Opens a container of any version fed in chunks of any size. The plaintext of the contents
// is handed to the destination before the tag is checked: the caller keeps it out of sight
// (a temporary file) until `terminar` returns the stored name. Every rejection raises the
// same ErrorVelmora, in the same order of precedence, however the container is cut into
// chunks and whether its length is given or not (the fuzz targets hold it to that).
class Abridor {
 public:
  // Single-file containers (3 and 1) opened with the password; others refused.
  static Abridor archivo(std::string_view password);
  // Folder containers (4 and 2) under the master key. A single-file container met in a
  // folder is opened with `password` when one is given, else raises ErrorVersionArchivoSuelto.
  static Abridor carpeta(const Clave& maestra, std::optional<std::string_view> password);
  // Any version under a key already known: reading back what was just written.
  static Abridor con_clave(const Clave& clave);

  Abridor(Abridor&&) noexcept;
  Abridor& operator=(Abridor&&) noexcept;
  ~Abridor();

  // The container's whole length, when the caller knows it (the size of the file being read):
  // the tag is then found by its place rather than held back from every chunk.
  void fijar_largo(std::uint64_t total);

  // Judges the container on its first bytes alone, before anything is written for it: the
  // header, and for versions 4 and 3 the name block's length, which is the first AES block of
  // keystream (GCM encrypts in counter mode) and under a wrong key is noise that `imposible`
  // tells at once. Takes from `datos` only what that verdict needs and hands on none of the
  // contents; returns how many bytes it took, from which alimentar or alimentar_en_sitio go on.
  // Raises exactly what feeding the whole container would raise by then, so it never refuses a
  // container that the opener accepts; the tag stays the only proof of a good one. Call it
  // first, after fijar_largo.
  std::size_t juzgar_inicio(std::span<const std::uint8_t> datos);

  void alimentar(std::span<const std::uint8_t> datos, const Destino& contenido);
  // The same, but the contents are opened in `datos` itself and handed on from there, one
  // piece per call, with no copy: a large file's chunks then reach the file as they are read.
  // Needs fijar_largo (without it this is alimentar).
  void alimentar_en_sitio(std::span<std::uint8_t> datos, const Destino& contenido);
  // The stored name's bytes exactly as the container holds them (no replacement of bad
  // UTF-8), as soon as they have been read: a sealer that writes the same file again under
  // another key needs them before the contents. None until then. Like the contents, they
  // are trusted only once `terminar` accepted the container.
  std::optional<std::string> nombre_guardado() const;
  // Checks the tag and the name block; returns the stored name.
  std::string terminar();
  // After terminar: what the container was sealed with.
  Sello sello() const;

 private:
  struct Estado;
  explicit Abridor(std::unique_ptr<Estado> e);
  std::unique_ptr<Estado> e_;
};

// ---- Whole buffers, for containers small enough to hold in memory ----

// The whole container that `s` makes of `contenido`, and what `a` opens of a whole container.
Bytes sellar_entero(Sellador s, std::span<const std::uint8_t> contenido);
ArchivoPlano abrir_entero(Abridor a, std::span<const std::uint8_t> contenedor);

// A whole version-4 container under an already derived master key, with a fresh IV.
Bytes cifrar_con_clave_maestra(std::span<const std::uint8_t> contenido, std::string_view nombre,
                               const Clave& clave);

// Opens a version-4 or version-2 container; a single-file container (3 or 1) raises
// ErrorVersionArchivoSuelto.
ArchivoPlano descifrar_con_clave_maestra(std::span<const std::uint8_t> contenedor,
                                         const Clave& clave);

}  // namespace velmora
