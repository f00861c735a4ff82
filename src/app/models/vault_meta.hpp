// The metadata file at a folder vault's root: "K8VM" and the folder's 32-byte salt, in clear
// (the salt is not a secret). Its presence marks the folder as an active vault.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>

#include "app/config.hpp"
#include "app/models/registro.hpp"
#include "app/plataforma/temporales.hpp"

namespace velmora {

namespace fs = std::filesystem;
using Sal = std::array<std::uint8_t, config::LARGO_SAL>;

fs::path ruta_meta(const fs::path& carpeta);

inline constexpr std::string_view TXT_VAULT_ACTIVO =
    "Esta ubicacion ya tiene un vault Velmora activo. Desciframela primero antes de volver a cifrarla.";

// A small file of the vault's own at its root (the metadata file, the record of a change of
// password), made ready to take its name `nombre`: written into a hidden temporary file recorded
// in `registro`, forced, read back from the device, with the default permissions (not secret,
// and whoever owns the folder must read it) and hidden from casual sight. ErrorVelmora
// `no_verificado` when it did not read back as written.
io::ArchivoTemporal preparar_propio(const fs::path& carpeta, std::string_view nombre, std::span<const std::uint8_t> datos,
                                    registro::Registro& registro, std::string_view no_verificado);

// Writes the 36 bytes into a hidden temporary file recorded in `registro`, forces them to the
// device, reads them back and only then gives the file its name, never replacing anything:
// the salt of a vault is never truncated or overwritten, whatever runs beside. ErrorVelmora
// (the active-vault text) when a metadata file stands there already. Forces the directory
// entry to the device before returning.
void escribir_meta(const fs::path& carpeta, std::span<const std::uint8_t, config::LARGO_SAL> sal,
                   registro::Registro& registro);
// The same with a record of its own.
void escribir_meta(const fs::path& carpeta, std::span<const std::uint8_t, config::LARGO_SAL> sal);

// The same in two steps, so that a folder run's first flush takes the metadata file with its
// first outputs: `empezar_meta` writes the 36 bytes into the hidden temporary `reservada`
// (already recorded and forced in `registro`), forcing nothing; `publicar` forces them (unless
// `forzado`: a flush of the whole file system since took them), reads them back and gives the
// file its name, then forces the directory entry.
class MetaPorPublicar {
 public:
  MetaPorPublicar(const fs::path& carpeta, std::span<const std::uint8_t, config::LARGO_SAL> sal,
                  registro::Registro& registro, const fs::path& reservada);
  void publicar(bool forzado);

 private:
  fs::path carpeta_;
  std::array<std::uint8_t, config::META_MAGIC.size() + config::LARGO_SAL> datos_{};
  io::ArchivoTemporal temporal_;
};

// The salt; ErrorVelmora when the file is missing, not a regular file, or corrupt.
Sal leer_meta(const fs::path& carpeta);

// Deletes the metadata file. True when none is left and its removal reached the device (a
// removal that did not may come back after a power cut); a missing file is not a failure.
bool borrar_meta(const fs::path& carpeta) noexcept;

// True when the metadata path is a regular file (following links).
bool existe_meta(const fs::path& carpeta);

}  // namespace velmora
