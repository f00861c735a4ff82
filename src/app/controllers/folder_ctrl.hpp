// Whole folders and drives, in place, with one master key per folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/cancelacion.hpp"

namespace velmora::folder_ctrl {

namespace fs = std::filesystem;

// Called before the key derivation (hechos -1) and before each file (hechos = files handled
// before it, failures counted, so that a run in which every file fails still moves; nombre =
// path relative to the chosen folder).
using Progreso = std::function<void(long long hechos, long long total, const std::string& nombre)>;

inline constexpr std::string_view TXT_DERIVANDO = "Derivando clave maestra (PBKDF2-SHA-512)...";

// The result of a folder operation. An encryption fills `cifrados`, a decryption
// `descifrados`; `detalle` holds one line per failed file, in processing order:
// relative path, ": ", the failure's text. `propios` lists (relative paths) the running
// program's own files that the walk left alone: they count neither as done nor as failed.
// `sin_abrir` counts the failures, among `errores`, of containers that did not open with the
// key (ErrorVelmora of kind clave_o_danado).
struct ResumenCarpeta {
  long long cifrados = 0;
  long long descifrados = 0;
  long long errores = 0;
  long long sin_abrir = 0;
  std::vector<std::string> detalle;
  std::vector<std::string> propios;
};

// A folder operation made ready before any password is asked: the folder is there, it is
// held by this run (what an interrupted run left in it settled), and its vault state allows
// the operation: no metadata file to encrypt, its salt read to decrypt. ErrorVelmora says
// what stands in the way. The hold lasts until the operation ends.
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

Preparada preparar_cifrado(const fs::path& carpeta);
Preparada preparar_descifrado(const fs::path& carpeta);

ResumenCarpeta cifrar_carpeta(Preparada preparada, std::string_view password, const Progreso& progreso = {},
                              const Parada& parar = {});
ResumenCarpeta descifrar_carpeta(Preparada preparada, std::string_view password, const Progreso& progreso = {},
                                 const Parada& parar = {});

// Both steps at once.
ResumenCarpeta cifrar_carpeta(const fs::path& carpeta, std::string_view password,
                              const Progreso& progreso = {}, const Parada& parar = {});

ResumenCarpeta descifrar_carpeta(const fs::path& carpeta, std::string_view password,
                                 const Progreso& progreso = {}, const Parada& parar = {});

// A file met by the walk: the walked directory's path joined with its name, and the same
// path relative to the chosen folder (as reports show it).
struct ArchivoHallado {
  fs::path ruta;
  fs::path relativa;
};

// A directory whose listing failed; it was left out whole, with everything below it.
struct ListadoFallido {
  fs::path ruta;
  fs::path relativa;  // empty for the chosen folder itself
  std::error_code error;
};

// ErrorVelmora "No existe la carpeta: …" unless `carpeta` is a directory.
void exigir_carpeta(const fs::path& carpeta);

// The failure line ("relative path: reason") of each directory that a walk could not list:
// the files below it were left untouched. Throws the failure itself when the chosen folder
// could not be listed: then nothing was looked at, and the whole operation fails.
std::vector<std::string> lineas_sin_listar(const std::vector<ListadoFallido>& sin_listar);

// Walks `carpeta` top-down and hands `cada` every file to consider, as it is found: in each
// directory its files in listing order, then its subdirectories one after another, depth
// first. Excluded names, metadata files and run records are skipped; links to directories are
// not entered. Everything else that is not a directory counts as a file (links, pipes,
// devices, names that merely look like our temporary files included). A subdirectory that
// holds a run record is handed to `cada_registro` first, when given: it settles that record
// and the directory is listed afresh, or it answers an error and the directory is left out as
// one whose listing failed. Returns the directories whose listing failed.
std::vector<ListadoFallido> _recorrer(const fs::path& carpeta, const std::function<void(ArchivoHallado)>& cada,
                                      const std::function<std::error_code(const fs::path&)>& cada_registro = {});

}  // namespace velmora::folder_ctrl
