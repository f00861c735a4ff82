// The record of a vault's change of password, at the vault's root while the change goes on:
// "K8VC", a version byte, the old salt, the new salt, then two witnesses, each an empty
// version-4 container sealed under the old and under the new key. Every container of the vault
// opens under one of the two keys until the change is finished, so the record keeps both salts;
// the witnesses prove that the record was made by someone who knew both passwords, and that a
// run finishing the change was given the same two. While it stands, no other run works on the
// vault.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/models/registro.hpp"
#include "app/models/vault_meta.hpp"
#include "app/plataforma/cripto.hpp"

namespace velmora::cambio_clave {

namespace fs = std::filesystem;

inline constexpr std::string_view NOMBRE = ".velmora_cambio.bin";

struct Cambio {
  Sal vieja{};
  Sal nueva{};
  Bytes testigo_viejo;
  Bytes testigo_nuevo;
};

// A record for a change from the key of `vieja` to that of `nueva`, with fresh witnesses.
Cambio nuevo(const Sal& vieja, const Clave& clave_vieja, const Sal& nueva, const Clave& clave_nueva);

// Whether a witness opens under `clave`.
bool abre(const Bytes& testigo, const Clave& clave);

// Writes the record into a hidden temporary file recorded in `registro`, forces it, reads it
// back and only then gives it its name, never over anything; then forces the folder.
void escribir(const fs::path& carpeta, const Cambio& c, registro::Registro& registro);

// The record at the vault's root; none when nothing stands there. ErrorVelmora when what
// stands there is no record of ours.
std::optional<Cambio> leer(const fs::path& carpeta);

// Whether anything stands at the record's name (links not followed).
bool existe(const fs::path& carpeta);

// Removes the record and forces the folder, so that the removal survives a power cut.
void borrar(const fs::path& carpeta);

// ErrorVelmora, naming the command that finishes the change, when a change of password was
// left unfinished in `carpeta`: every other run on the vault is refused until then.
void exigir_sin_cambio(const fs::path& carpeta);

}  // namespace velmora::cambio_clave
