// A new password for a single-file container or a whole folder vault, without the plaintext
// ever touching the disk. Each container is opened as a stream, a chunk at a time in memory,
// and sealed at once under the new key into a hidden temporary file beside it; that file is
// forced to the device and read back, and only then takes the container's own name. The old
// container is hidden first and overwritten with zeros once the new one stands (the journey's
// record knows both names throughout, so a kill at any step leaves one of the two under the
// name and the other gone or settled by the next run).
//
// A vault gets a new salt. While its containers move from the old key to the new one, the
// record of the change (cambio_clave) at its root keeps both salts, and every other run on the
// vault is refused; the same command, given the same two passwords, finishes what a stop or a
// kill left. The metadata file takes the new salt last, when every container that opens with
// the current password is under the new key, and the record of the change goes after it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/cancelacion.hpp"
#include "app/controllers/folder_ctrl.hpp"
#include "app/controllers/trayecto.hpp"

namespace velmora::cambio_ctrl {

namespace fs = std::filesystem;

using folder_ctrl::Progreso;
using trayecto::ProgresoBytes;

// The result of a change of password. `cambiados`: containers written again under the new key
// by this run; `ya_cambiados`: found under it already (an interrupted run had done them);
// `errores` and `detalle` as in a folder run; `sin_abrir`: the failures, among `errores`, of
// containers that did not open with the current password (left as they were);
// `vaults_internos`: the subfolders (relative paths) with a vault of their own, left as they
// are; `terminado`: the vault's metadata file holds the new salt and the record of the change
// is gone (false: run the same command again once the failures are mended). `aviso`: something
// that went wrong after a container's replacement stood (its old version could not be
// destroyed wholly); the new one is good.
struct ResumenCambio {
  long long cambiados = 0;
  long long ya_cambiados = 0;
  long long errores = 0;
  long long sin_abrir = 0;
  std::vector<std::string> detalle;
  std::vector<std::string> vaults_internos;
  bool terminado = true;
  std::vector<std::string> avisos;
};

inline constexpr std::string_view TXT_ACTUAL_INCORRECTA =
    "La contrasena actual no abre ningun archivo de esta ubicacion. No se cambio nada.";
inline constexpr std::string_view TXT_NUEVA_DISTINTA =
    "La nueva contrasena no es la del cambio que quedo sin terminar en esta ubicacion. Escribe la misma "
    "nueva contrasena que la vez anterior. No se cambio nada.";
inline constexpr std::string_view TXT_ACTUAL_DISTINTA =
    "La contrasena actual no es la del cambio que quedo sin terminar en esta ubicacion. No se cambio nada.";

// A change made ready before any password is asked: the container or the vault checked and
// held by this run (what an interrupted run left there settled). ErrorVelmora says what stands
// in the way; nothing has been changed then.
class Preparado {
 public:
  Preparado(const fs::path& ruta, bool carpeta);
  ~Preparado();
  Preparado(Preparado&&) noexcept;
  Preparado& operator=(Preparado&&) noexcept;

  struct Estado;
  Estado& estado() { return *e_; }
  bool es_carpeta() const;

 private:
  std::unique_ptr<Estado> e_;
};

// `progreso` as a folder run's (hechos -1 announces the key derivations; then one call before
// each container); `avance`, for a single file, its bytes. A wrong current password changes
// nothing: ErrorVelmora (the engine's wrong-password text for a single file).
ResumenCambio cambiar(Preparado preparado, std::string_view actual, std::string_view nueva,
                      const Progreso& progreso = {}, const Parada& parar = {}, const ProgresoBytes& avance = {});

// Both steps at once: the entry point for a front end that has the paths and both passwords.
ResumenCambio cambiar_contrasena(const fs::path& ruta, bool carpeta, std::string_view actual, std::string_view nueva,
                                 const Progreso& progreso = {}, const Parada& parar = {},
                                 const ProgresoBytes& avance = {});

}  // namespace velmora::cambio_ctrl
