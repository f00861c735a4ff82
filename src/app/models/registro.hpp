// The record of a run: which hidden names it is about to create in a folder, written and
// forced to the device before any of them exists. Leftovers of a killed run are known by this
// record, never by the shape of a name: a user's file may be called like ours. What each kind
// of entry means, and what the next run may do with it, is told in docs/trayecto.md; the
// bytes are in registro_formato.hpp, the next run's settling in recuperacion.hpp.
//
// The record is one file, `NOMBRE`, in the folder that the run locked (the chosen folder of a
// folder run or its destination, or the source's and the destination's folder of a single
// file). Every name it lists lies in that folder or below it, and is written relative to it.
// Between groups of files the record is cut back to the names that still stand, and at the
// end of a run it is removed once nothing it names is left.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/recuperacion.hpp"
#include "app/models/registro_formato.hpp"
#include "app/plataforma/temporales.hpp"

namespace velmora::registro {

namespace fs = std::filesystem;

// A source on its way to being destroyed.
struct Oculto {
  fs::path oculto;        // its hidden name
  fs::path original;      // its own name
  io::Huella leida;       // the source as it was read
  fs::path salida;        // its published, verified output
  io::Huella de_salida;   // that output's identity when it was verified
};

class Registro {
 public:
  // Nothing is written until the first name is recorded.
  explicit Registro(fs::path carpeta) : carpeta_(std::move(carpeta)) {}
  // A run that ends early (an error, a stop request) settles its own names as a recovery
  // would, and removes the record when nothing is left; never throws.
  ~Registro();
  Registro(const Registro&) = delete;
  Registro& operator=(const Registro&) = delete;

  const fs::path& carpeta() const noexcept { return carpeta_; }

  // Fresh hidden names in the given folders for output temporaries (`clave`: the output's
  // name), recorded with one write and one sync; without `forzar`, as reservar_ocultos, the
  // caller makes it durable before any of the names exists.
  struct Pedido {
    fs::path carpeta;
    std::string clave;
  };
  std::vector<fs::path> reservar(const std::vector<Pedido>& pedidos, bool forzar = true);

  // Creates the output temporary at `reservada`; when something not ours stands there, that
  // name is struck from the record and another one recorded. `visible` is the user's file it
  // stands for, in messages.
  io::ArchivoTemporal crear_temporal(fs::path reservada, std::string_view clave, const fs::path& visible,
                                     bool con_ceros);

  // Records the sources about to be hidden (filling in their hidden names), one sync; without
  // `forzar` the caller's next flush of the file system (or `forzar()`) makes it durable, which
  // must come before any of the names exists.
  void reservar_ocultos(std::vector<Oculto>& ocultos, bool forzar = true);

  // The record's own data on the device (and its name, when it was made without a sync).
  void forzar();

  // Moves the source to its recorded hidden name, if it is still the file that was read.
  // ErrorVelmora when it changed: it then stays (or goes back) under its own name. Returns the
  // hidden name used.
  fs::path ocultar(Oculto o);

  // Puts a hidden source back under its own name (or the next free one) and returns the name
  // it got. When it cannot, records that the file must go back, never be destroyed, so that
  // the next run puts it back, and throws ErrorVelmora saying so.
  fs::path devolver_a_su_nombre(const Oculto& o);

  // Records that the zeros are about to begin over these hidden sources; as with
  // reservar_ocultos without `forzar`, it must reach the device before the zeros do.
  void marcar_ceros(const std::vector<Oculto>& ocultos);
  // The same, given their hidden names.
  void marcar_ceros(std::vector<fs::path> ocultos);

  // Removes the hidden source once the caller has overwritten it with zeros and forced them (a
  // whole group's zeros go to the device with one flush): `sin_ceros` is 0, or the errno that
  // left the zeros undone. ErrorVelmora says what happened when not all of it did: removed
  // without zeros, or not removed (it then stays hidden and recorded, never put back: some of
  // its zeros may have reached it, and the next run finishes it off).
  void quitar(const Oculto& o, int sin_ceros);

  // Every name recorded so far is settled: their folders are forced to the device (a removal
  // survives a power cut only then), and the record is cut back to the names that still stand
  // (on the file, with its next write). `asentado`: the caller has just flushed the whole
  // file system, folders included. A folder that cannot be forced keeps its entries, and is
  // returned with its failure.
  std::vector<io::CarpetaSinForzar> vaciar(bool asentado = false);

  // The end of a run: vaciar, then the record goes when nothing is left in it, and its
  // removal is forced into its folder; without `forzar` the caller forces that folder (with
  // a removal of its own). Whether the record went.
  bool cerrar(bool forzar = true);

 private:
  // An entry as the file holds it, and the hidden name it records as the run made it (its
  // folder is also the source's, for `oculto` and `devolver`): strings, not paths, since a
  // large group's entries are most of a run's memory, and a path holds each of its parts.
  struct Entrada {
    Tipo tipo;
    fs::path::string_type oculto;
    Asiento asiento;
    bool ceros = false;  // oculto: a ceros entry followed it
  };

  std::string relativa_(const fs::path& ruta) const;
  // temporal, anulado and ceros: the hidden name alone; oculto and devolver: the whole source.
  Entrada entrada_(Tipo tipo, const fs::path& oculto) const;
  Entrada entrada_(Tipo tipo, const Oculto& o) const;
  void escribir_(std::vector<Entrada> entradas, bool forzar = true);
  void recordar_(std::vector<Entrada> entradas);
  void anular_(const fs::path& ruta);
  void deshacer_apartado_(const Oculto& o);

  fs::path carpeta_;
  io::Descriptor fd_;
  std::vector<Entrada> vivas_;  // recorded since the last cut, and still standing at it
  bool cortar_ = false;         // the file still lists names that went; cut at the next write
  bool carpeta_sin_forzar_ = false;  // the file was made by a write without a sync
};

}  // namespace velmora::registro
