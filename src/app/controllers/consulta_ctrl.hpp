// Operations that leave their containers as they are: checking that containers open with a
// password without writing anything anywhere, and taking chosen files out of a folder vault
// into another folder.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cancelacion.hpp"
#include "app/controllers/file_ctrl.hpp"
#include "app/controllers/folder_ctrl.hpp"

namespace velmora::consulta_ctrl {

namespace fs = std::filesystem;

// What a check found. A container whose tag does not verify counts as damaged once another
// container of the same run opened (the password is then known to be right), and as not
// opening with this password otherwise: the format cannot tell the two apart. `detalle`
// holds one line per container that did not open: its path (relative to the chosen folder,
// or as given), ": ", the reason.
struct ResumenComprobacion {
  long long abiertos = 0;
  long long danados = 0;
  long long sin_clave = 0;   // do not open with this password
  long long sin_leer = 0;    // could not be read at all (permissions, input/output errors)
  std::vector<std::string> detalle;

  long long problemas() const { return danados + sin_clave + sin_leer; }
};

// The checks of a check or an extraction that need no password, made before one is asked:
// the folder is there, it is held against other runs (an extraction's destination too), the
// destination is outside the vault, and the vault's salt is read. ErrorVelmora says what stands
// in the way. The hold lasts until the operation ends.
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

Preparada preparar_comprobacion(const fs::path& carpeta);
Preparada preparar_extraccion(const fs::path& carpeta, const std::optional<fs::path>& destino);

// ErrorVelmora "No existe el archivo: …" unless `ruta` is a regular file.
void revisar_archivo(const fs::path& ruta);

// The vault that holds `ruta`: the nearest folder above it with a metadata file.
std::optional<fs::path> vault_de(const fs::path& ruta);

// The vault that a folder-vault container given alone belongs to, for taking it out of there:
// `ruta` is a regular file named as a container whose version byte is a folder-vault one (4
// or 2), and a folder above it has a metadata file. None otherwise, or when it cannot be read.
std::optional<fs::path> vault_del_miembro(const fs::path& ruta);

// ErrorVelmora unless the folder `destino` lies outside the vault `vault`: plaintext written
// inside the vault would sit among its containers, in clear.
void exigir_destino_fuera(const fs::path& destino, const fs::path& vault);

// Authenticates one container with the password, reading only. A single-file container
// (versions 3 and 1) needs nothing else; a folder-vault container (4 and 2) takes its key
// from the metadata file of the nearest folder above it that has one.
ResumenComprobacion comprobar_archivo(const fs::path& ruta, std::string_view password, const Parada& parar = {},
                                      const file_ctrl::ProgresoBytes& avance = {});

// Authenticates every container of a folder vault with one key derivation (plus one for each
// single-file container in it), reading only: no file is created, changed or removed, the
// leftovers of a killed run included, and no lock is taken. Progress as in folder_ctrl.
ResumenComprobacion comprobar_carpeta(const fs::path& carpeta, std::string_view password,
                                      const folder_ctrl::Progreso& progreso = {}, const Parada& parar = {});
ResumenComprobacion comprobar_carpeta(Preparada preparada, std::string_view password,
                                      const folder_ctrl::Progreso& progreso = {}, const Parada& parar = {});

// One file taken out of a vault: its container's path relative to the vault, and the output
// written.
struct Extraido {
  std::string pedido;
  fs::path salida;
};

struct ResumenExtraccion {
  std::vector<Extraido> extraidos;
  long long errores = 0;
  // Of those, the containers that did not open with the key: a wrong password, or damage.
  long long sin_clave = 0;
  std::vector<std::string> detalle;  // the name as given (or the container's path), ": ", the reason
};

// Decrypts the named containers of the vault `carpeta` into `destino` (the current folder
// when none), each under its stored name by the free-name rule, in the folders that lead to it
// in the vault (made where missing); the vault stays exactly as it is. A name is a path
// relative to the vault (or to the current folder) or an absolute path inside the vault, with
// or without the containers' extension; a folder of the vault stands for every container under
// it. A name that is not there, or that is not a container of this vault, is a failure line.
// `bytes` follows the bytes of each container as it is decrypted.
ResumenExtraccion extraer(const fs::path& carpeta, const std::vector<std::string>& rutas, std::string_view password,
                          const std::optional<fs::path>& destino = std::nullopt,
                          const folder_ctrl::Progreso& progreso = {}, const Parada& parar = {},
                          const folder_ctrl::ProgresoBytes& bytes = {});
ResumenExtraccion extraer(Preparada preparada, const std::vector<std::string>& rutas, std::string_view password,
                          const folder_ctrl::Progreso& progreso = {}, const Parada& parar = {},
                          const folder_ctrl::ProgresoBytes& bytes = {});

}  // namespace velmora::consulta_ctrl
