// Whole folders and drives, in place, with one master key per folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cancelacion.hpp"

namespace velmora::folder_ctrl {

namespace fs = std::filesystem;

// Called before the key derivation (hechos -1) and before each file (hechos = files handled
// before it, failures counted, so that a run in which every file fails still moves; nombre =
// path relative to the chosen folder).
using Progreso = std::function<void(long long hechos, long long total, const std::string& nombre)>;

inline constexpr std::string_view TXT_DERIVANDO = "Derivando clave maestra (PBKDF2-SHA-512)...";
// A folder read as a vault that holds no container.
inline constexpr std::string_view TXT_SIN_CONTENEDORES = "No se encontraron archivos .k8v en esa carpeta.";

// The result of a folder operation. An encryption fills `cifrados`, a decryption
// `descifrados`; `detalle` holds one line per failed file, in processing order:
// relative path, ": ", the failure's text. `propios` lists (relative paths) the running
// program's own files that the walk left alone: they count neither as done nor as failed;
// `carpetas_programa` the program folders (those that carry the program's marker) that an
// encryption left out whole.
// `sin_abrir` counts the failures, among `errores`, of containers that did not open with the
// key (ErrorVelmora of kind clave_o_danado).
struct ResumenCarpeta {
  long long cifrados = 0;
  long long descifrados = 0;
  long long errores = 0;
  long long sin_abrir = 0;
  std::vector<std::string> detalle;
  std::vector<std::string> propios;
  std::vector<std::string> carpetas_programa;
  // Vaults inside the folder (relative paths, each with a metadata file of its own) that an
  // encryption left as they were: their files are theirs.
  std::vector<std::string> vaults_internos;
  // Adding: files among `cifrados` whose container a stopped run had already published; only
  // their originals were destroyed.
  long long ya_cifrados = 0;
  // Decryption: the outputs that could not take the name their container holds (a device name
  // or a trailing dot on Windows), in processing order: the relative path with the stored
  // name, " -> ", the relative path written.
  std::vector<std::string> renombrados;
};

// A folder operation made ready before any password is asked: the folder is there, it is
// held by this run (what an interrupted run left in it settled; with a `destino`, the folder
// is only locked and the destination, made or found empty, is held), and its vault state
// allows the operation: no metadata file to encrypt, its salt read to decrypt. ErrorVelmora
// says what stands in the way. The hold lasts until the operation ends.
class Preparada {
 public:
  ~Preparada();
  Preparada(Preparada&&) noexcept;
  Preparada& operator=(Preparada&&) noexcept;

  struct Estado;
  Estado& estado() { return *e_; }
  explicit Preparada(std::unique_ptr<Estado> e);

 private:
  std::unique_ptr<Estado> e_;
};

Preparada preparar_cifrado(const fs::path& carpeta, const std::optional<fs::path>& destino = std::nullopt);
// Adding to an existing vault: every file of the vault `carpeta` that is not a container yet
// (files added later, what a stopped run left) is encrypted with the vault's own key; with a
// `destino`, the files of `carpeta` that the vault there, which an earlier copy built, does
// not hold yet. Its metadata file is read (its texts when there is none); cifrar_carpeta then
// proves the password on the vault before it touches anything.
Preparada preparar_anadido(const fs::path& carpeta, const std::optional<fs::path>& destino = std::nullopt);
Preparada preparar_descifrado(const fs::path& carpeta, const std::optional<fs::path>& destino = std::nullopt);

// `fase` hears of the long steps after each group of files is written (see fases::Fase): the
// phase's text, and how many of the run's files will be done once the group is through, of
// how many.
using ProgresoFase = std::function<void(std::string_view fase, long long hechos, long long total)>;
// The bytes of the file the run is on, as they are read: hechos of total, from 0 for each file.
using ProgresoBytes = std::function<void(std::uint64_t hechos, std::uint64_t total)>;

ResumenCarpeta cifrar_carpeta(Preparada preparada, std::string_view password, const Progreso& progreso = {},
                              const Parada& parar = {}, const ProgresoFase& fase = {},
                              const ProgresoBytes& bytes = {});
ResumenCarpeta descifrar_carpeta(Preparada preparada, std::string_view password, const Progreso& progreso = {},
                                 const Parada& parar = {}, const ProgresoFase& fase = {},
                                 const ProgresoBytes& bytes = {});

// A password that opens none of the vault's containers when adding to it: nothing is touched.
inline constexpr std::string_view TXT_CLAVE_NO_ABRE = "Contrasena incorrecta o archivo danado.";

// Both steps at once.
//
// With a `destino`, the run writes a copy there in the same tree and leaves `carpeta` exactly
// as it was: nothing in it is destroyed, settled or changed. An encryption then builds the
// vault, with its own metadata file, in a destination that is new (its parent must exist) or
// empty; a decryption takes every container out of the vault into it, as an extraction of
// all of them would. The destination and the folder may not lie one inside the other.

ResumenCarpeta cifrar_carpeta(const fs::path& carpeta, std::string_view password,
                              const Progreso& progreso = {}, const Parada& parar = {},
                              const std::optional<fs::path>& destino = std::nullopt,
                              const ProgresoFase& fase = {}, const ProgresoBytes& bytes = {});

ResumenCarpeta descifrar_carpeta(const fs::path& carpeta, std::string_view password,
                                 const Progreso& progreso = {}, const Parada& parar = {},
                                 const std::optional<fs::path>& destino = std::nullopt,
                                 const ProgresoFase& fase = {}, const ProgresoBytes& bytes = {});

ResumenCarpeta anadir_carpeta(const fs::path& carpeta, std::string_view password, const Progreso& progreso = {},
                              const Parada& parar = {}, const std::optional<fs::path>& destino = std::nullopt,
                              const ProgresoFase& fase = {}, const ProgresoBytes& bytes = {});

// ErrorVelmora "No existe la carpeta: …" unless `carpeta` is a directory.
void exigir_carpeta(const fs::path& carpeta);

}  // namespace velmora::folder_ctrl
