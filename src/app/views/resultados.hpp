// How the outcome of an operation is worded, for the command line and the window alike: the
// summary of a folder run, when such a run counts as failed, the line about the program's own
// files, and the lines of a single file whose output is good but whose source was not
// destroyed as asked. Each front end adds only its own frame ("OK · ", "Listo · ", line ends).
// Names from disk in these lines are shown through utf8::a_la_vista.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "app/controllers/cambio_ctrl.hpp"
#include "app/controllers/folder_ctrl.hpp"

namespace velmora::resultados {

// The files a folder run did: encrypted, or decrypted.
long long hechos(const folder_ctrl::ResumenCarpeta& r, bool cifrando);

// "N archivo(s) cifrados con AES-256-GCM." or "N archivo(s) recuperados."
std::string resumen_carpeta(const folder_ctrl::ResumenCarpeta& r, bool cifrando);

// A run in which files failed and none succeeded is a failure, even though its summary reads
// the same as a success's; a script or a window must not take it for one.
bool fallo_todo(const folder_ctrl::ResumenCarpeta& r, bool cifrando);

// Whether every failure of the run (and there was at least one) was a container that did not
// open with the key: then the password is most likely wrong.
bool ninguno_abrio(const folder_ctrl::ResumenCarpeta& r);

// Said when nothing of a folder opened, under its summary.
inline constexpr std::string_view TXT_CLAVE_PROBABLE =
    "No se pudo descifrar ningun archivo: lo mas probable es que la contrasena sea incorrecta. "
    "Revisala y vuelve a intentarlo.";

// The line for the running program's own files that the walk left alone, or empty when none.
std::string linea_propios(const folder_ctrl::ResumenCarpeta& r);
// The line naming the program folders that an encryption left out whole, or "" when none.
std::string linea_carpetas_programa(const folder_ctrl::ResumenCarpeta& r);

// The line naming the vaults inside the folder that an encryption left as they were, or "".
std::string linea_vaults_internos(const folder_ctrl::ResumenCarpeta& r);

// The heading of the outputs of a decryption that could not take the name their container
// holds, which resumen_carpeta's reader would not find (con.txt on Windows became con_.txt),
// or "" when none; each of ResumenCarpeta::renombrados follows it.
std::string linea_renombrados(const folder_ctrl::ResumenCarpeta& r);

// The line that says how many of the files an adding run counts were encrypted already by a
// stopped run (only their originals were destroyed), or "".
std::string linea_ya_cifrados(const folder_ctrl::ResumenCarpeta& r);

// A new password: "N archivo(s) con la nueva contrasena." (those an interrupted run had done
// included), the line that counts those, or "", the line of the vaults inside that were left as
// they were, or "", and whether the change is complete (every container has the new password,
// a vault's change is finished, and no old version was left undestroyed).
std::string resumen_cambio(const cambio_ctrl::ResumenCambio& r);
std::string linea_ya_cambiados(const cambio_ctrl::ResumenCambio& r);
std::string linea_vaults_internos(const cambio_ctrl::ResumenCambio& r);
bool cambio_completo(const cambio_ctrl::ResumenCambio& r);

// How long a run goes before its speed and the time left are shown: the first seconds are
// too few to say.
inline constexpr double SEGUNDOS_ANTES_DEL_RITMO = 3.0;

// What follows a progress line once a run has lasted a while: " · 120 MB/s" for a speed in
// bytes per second (none when not known, below zero), then " · quedan 2 min" for the seconds
// left.
std::string texto_ritmo(double bytes_por_s, double segundos_restantes);

// Where the pace of a run is measured from: its first record of progress.
struct InicioRitmo {
  std::chrono::steady_clock::time_point cuando;
  long long hechos = 0;
};
// The pace after `hechos` of `total` (bytes when `bytes`, with the speed; else files, the time
// left only), measured from `inicio`, which the first call sets: "" until
// SEGUNDOS_ANTES_DEL_RITMO have passed and something moved.
std::string ritmo(std::optional<InicioRitmo>& inicio, std::chrono::steady_clock::time_point ahora, long long hechos,
                  long long total, bool bytes);

// "Archivo cifrado:" or "Archivo recuperado:", which the written path follows.
std::string_view archivo_hecho(bool cifrando);

// A single file whose output `escrita` is good, but whose source changed while it was read or
// could not be destroyed (`aviso`): the output's line, then the warning on a line of its own.
std::string archivo_con_aviso(bool cifrando, std::string_view escrita, std::string_view aviso);

}  // namespace velmora::resultados
