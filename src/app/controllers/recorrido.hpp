// The walk of a folder: what a folder run considers, found as it goes and held compactly.
// Excluded names, metadata files and run records are skipped, links to directories are not
// entered, and the running program's own files are left alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace velmora::recorrido {

namespace fs = std::filesystem;

// A file met by the walk: the walked directory's path joined with its name, and the same
// path relative to the chosen folder (as reports show it).
struct ArchivoHallado {
  fs::path ruta;
  fs::path relativa;
  // The vault whose key opens it: the nearest folder at or above its own, inside the chosen
  // folder, that holds a metadata file, relative to the chosen folder; empty for the chosen
  // folder itself (and for every file when the walk is not told of inner vaults).
  fs::path vault;
};

// A directory whose listing failed; it was left out whole, with everything below it.
struct ListadoFallido {
  fs::path ruta;
  fs::path relativa;  // empty for the chosen folder itself
  std::error_code error;
};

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
// one whose listing failed. When `del_programa` is given, a directory that carries the
// program folder's marker is left out whole, and its relative path ("." for the chosen folder
// itself) is added there. A subdirectory that holds a metadata file of its own is an inner
// vault: when `cada_vault` is given it is told of it first (its path, and relative to the
// chosen folder), and answers whether to walk it, its files then carrying it as their vault,
// or to leave it out whole. `cada_carpeta`, when given, hears of every directory walked below
// the chosen folder (relative paths, parents first). Returns the directories whose listing
// failed.
std::vector<ListadoFallido> recorrer(const fs::path& carpeta, const std::function<void(ArchivoHallado)>& cada,
                                     const std::function<std::error_code(const fs::path&)>& cada_registro = {},
                                     std::vector<std::string>* del_programa = nullptr,
                                     const std::function<bool(const fs::path&, const fs::path&)>& cada_vault = {},
                                     const std::function<void(const fs::path&)>& cada_carpeta = {});

// Whether `dir`, whose listing holds the marker's name, is the program's folder: the marker is
// a regular file (not a link) holding exactly the marker's text.
bool es_carpeta_del_programa(const fs::path& dir);

// The files a walk found, held compactly: each directory's path once, and per file only its
// directory's number and its name. A list of ArchivoHallado would hold two whole paths per
// file, and memory would grow with files times depth (10,000 files 1,000 folders deep took
// over 1 GiB).
class Lista {
 public:
  explicit Lista(fs::path raiz) : raiz_(std::move(raiz)) {}
  const fs::path& raiz() const noexcept { return raiz_; }
  void anadir(const fs::path& relativa_carpeta, std::string nombre, const fs::path& vault = {});
  std::size_t size() const noexcept { return archivos_.size(); }
  bool empty() const noexcept { return archivos_.empty(); }
  ArchivoHallado operator[](std::size_t i) const;

 private:
  fs::path raiz_;
  std::vector<std::string> carpetas_;
  std::vector<std::uint32_t> vault_de_carpeta_;  // per folder, its vault's number in vaults_
  std::vector<std::string> vaults_;
  // Per file, its folder's number and where its name begins in `nombres_`, which holds every
  // name one after another: a string of its own per name would cost some 60 bytes more.
  std::vector<std::pair<std::uint32_t, std::size_t>> archivos_;
  std::string nombres_;
};

// What a folder run's walk found: the files whose names end in ".k8v" (`contenedores`) or
// the others, the directories it could not list, and (relative paths) the program's own files
// and the program folders that it left alone.
struct Hallazgo {
  Lista archivos;
  std::vector<ListadoFallido> sin_listar;
  std::vector<std::string> propios;
  std::vector<std::string> carpetas_programa;
  // Inner vaults (relative paths): left out whole by an encryption, walked with their own
  // keys by a decryption.
  std::vector<std::string> vaults;
  // Every folder walked below the chosen one (relative), when asked for: a copy makes them all.
  std::vector<fs::path> carpetas;
};

// The walk of a folder run, which holds the folder: the record of another run met in a
// subdirectory is settled when that run is gone, and the directory is left out while it lives.
// An encryption (`contenedores` false) leaves the program folders out whole; a decryption
// enters them, since a container there can only be the user's own. A run that only reads the
// folder (its outputs go elsewhere) passes `asentar` false: it changes nothing there, earlier
// runs' records included. A folder with a metadata file of its own is an inner vault: an
// encryption leaves it out whole, a decryption walks it, its files carrying it as their vault.
// `con_carpetas` fills `carpetas`.
Hallazgo buscar(const fs::path& carpeta, bool contenedores, bool asentar = true, bool con_carpetas = false);

}  // namespace velmora::recorrido
