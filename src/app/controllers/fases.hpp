// The end of a file's journey (docs/trayecto.md, "The phases of a group"): the steps that
// follow the writing of a group's outputs, each over every member and made durable before the
// next begins. A folder run takes its files in groups; a single file, and each file that
// --extraer takes out, is a group of one. The steps, in order:
//   asentar_salidas     the outputs, under their temporary names, reach the device;
//   publicar            each output gets its free final name;
//   anotar_ocultos      the hidden names the sources will take go into the record; the
//                       published names and the record then reach the device;
//   verificar           a source that changed while it was read fails; each output is read
//                       back from the device and matched;
//   ocultar             each source moves to its hidden name, if it is still the file that was
//                       read, and the record marks that its zeros begin; both reach the
//                       device (a source whose hiding fails goes back under its own name);
//   poner_ceros         zeros over the hidden sources, which reach the device;
//   quitar              the hidden sources are removed.
// Without `destruir` only the first three run, and the changed-source check. No source goes
// before its own output is durable and verified, and a member that fails keeps its source.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/cancelacion.hpp"
#include "app/controllers/trayecto.hpp"
#include "app/models/registro.hpp"
#include "app/plataforma/archivo_io.hpp"

namespace velmora::fases {

namespace fs = std::filesystem;

// Where a file that failed stopped.
enum class Etapa {
  salida,        // before its output stood durably under its final name
  verificacion,  // its output did not read back as it was written, and was removed
  origen,        // its output stands; the failure says what became of its source
};

// The long steps after a group's files are written, as a progress line names them: forcing
// the outputs to the device, reading them back, and overwriting the sources.
enum class Fase { escribiendo, comprobando, sobrescribiendo };
inline constexpr std::string_view TXT_FASE_ESCRIBIENDO = "Escribiendo los datos en el dispositivo...";
inline constexpr std::string_view TXT_FASE_COMPROBANDO = "Comprobando lo escrito...";
inline constexpr std::string_view TXT_FASE_SOBRESCRIBIENDO = "Sobrescribiendo los originales...";
std::string_view texto_fase(Fase f) noexcept;
// Told, on the thread that runs the group, as each phase begins, with how many files are in it.
using AvanceFase = std::function<void(Fase fase, std::size_t archivos)>;

// What a group may hold. Files are made durable, verified and destroyed in groups, each phase
// of a group with one flush: a group is bounded by its sources' bytes and by the memory its
// files hold rather than by a count of files, so that a folder of small files is one group
// with one flush a phase. Its temporaries stay open until they are published, so its files
// are also kept within the descriptors the process may open (its limit raised as far as it
// may be), less a margin for everything else a run holds open. A path holds each of its
// parts (some 50 bytes apiece), and a file in hand holds about a dozen paths at once while
// its output is written: a group is also bounded by the sum of the parts of its files' paths
// (as given: an absolute one has the parts of the folders above too) and of what each file
// holds besides, about two parts' worth, so that memory does not grow with files times
// depth: some 5 MiB for 8 files at a depth of 1,000, or for 1,000 shallow ones.
class Cupo {
 public:
  // Whether the group holds all it may; a group always takes its first file.
  bool lleno() const noexcept;
  // One more file: its path as the run reads it, and its size.
  void anadir(const fs::path& ruta, std::uint64_t tamano) noexcept;

 private:
  std::size_t archivos_ = 0;
  std::uint64_t bytes_ = 0;
  std::size_t partes_ = 0;
};

// One file of a group on its way.
struct Miembro {
  explicit Miembro(trayecto::Viaje v) : viaje(std::move(v)) {}

  trayecto::Viaje viaje;
  std::exception_ptr fallo;  // its first failure: it takes no further step
  Etapa etapa = Etapa::salida;
  bool publicado = false;
  registro::Oculto oculto;
  bool apartado = false;  // its source stands at its hidden name, untouched by any zero
  int sin_ceros = 0;      // the errno that left the zeros over the hidden source undone
  bool quitado = false;   // its source was removed

  bool vivo() const noexcept { return !fallo; }
};

class Grupo {
 public:
  // A group whose phases are forced file by file and folder by folder.
  Grupo() = default;
  // A group whose phases may each be made durable by one flush of the file system that holds
  // `carpeta` (see io::Volumen): on a USB stick each flush costs tens of milliseconds, and one
  // per file was most of a folder's time. Made before anything of the group is written, since
  // its flushes answer for every write since.
  explicit Grupo(const fs::path& carpeta);

  // Where a member's source lies (none: it could not be looked at). A file on another file
  // system (a drive mounted inside the folder) makes the group force file by file.
  void anotar_dispositivo(std::optional<std::uint64_t> dispositivo);

  void anadir(trayecto::Viaje viaje);
  // Room for `n` members at once: a large group grown one by one would hold twice its size.
  void reservar(std::size_t n) { miembros_.reserve(n); }
  void al_avanzar(AvanceFase avance) { avance_ = std::move(avance); }
  std::vector<Miembro>& miembros() noexcept { return miembros_; }
  const std::vector<Miembro>& miembros() const noexcept { return miembros_; }
  // The members that failed, in the order they failed.
  const std::vector<std::size_t>& fallidos() const noexcept { return fallidos_; }

  // The first phase: the outputs written under their temporary names reach the device.
  // Whether any member is still alive.
  bool asentar_salidas();

  // The other steps. With `destruir`, a file at the wanted name with exactly the same
  // contents counts as the output, and the sources' hidden names go into `registro`. A stop
  // request is honoured once every output is verified and before any source is touched.
  void terminar(registro::Registro& registro, bool destruir, const Parada& parar);

  // The folders in which the record could not make the removals durable (Registro::vaciar):
  // each member whose source was removed there fails, since that removal may not survive a
  // power cut.
  void quitados_sin_asentar(const std::vector<io::CarpetaSinForzar>& carpetas);

  // One flush of the whole file system, when the group can have one; false otherwise or when
  // it reports a write error.
  bool forzar();
  // Whether the last phase was made durable by that one flush (else file by file): what was
  // written beside the group since it was made went to the device with it.
  bool asentado_entero() const noexcept { return entero_; }

 private:
  template <class Paso>
  void en_cada(Etapa etapa, Paso&& paso);
  template <class Paso>
  void en_cada_a_la_vez(Etapa etapa, Paso&& paso);
  template <class CarpetaDe>
  void forzar_carpetas(Etapa etapa, CarpetaDe&& carpeta_de);
  template <class UnoAUno>
  void asentar(UnoAUno&& uno_a_uno);
  void fallar(std::size_t i, Etapa etapa, std::exception_ptr fallo);
  void fallar_todos(Etapa etapa, const std::exception& e);
  void forzar_registro(registro::Registro& registro);

  void publicar(bool destruir);
  bool anotar_ocultos(registro::Registro& registro);
  void asentar_publicados(registro::Registro& registro, bool destruir);
  void verificar(bool destruir);
  void ocultar(registro::Registro& registro);
  void devolver_apartados(registro::Registro& registro);
  void poner_ceros();
  void quitar(registro::Registro& registro);

  std::vector<Miembro> miembros_;
  std::vector<std::size_t> fallidos_;
  std::optional<io::Volumen> volumen_;
  AvanceFase avance_;
  bool entero_ = false;
  void avisar(Fase f);
};

}  // namespace velmora::fases
