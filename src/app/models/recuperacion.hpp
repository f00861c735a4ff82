// Recovery: what the next run does with the record that an interrupted one left in a folder.
// A record is a claim, not an order: it may have been planted on the stick, or left by another
// version. Its bytes are first turned into a plan (planear), with no file system behind it, so
// that what it may ever ask for can be checked on any input; the plan is then carried out
// (recuperar), each step only on a file that still matches what its entry says.
//
// A plan only ever names files of the program's hidden pattern, in the record's own folder or
// in folders below it (no "..", no absolute name), and puts a file back only under a free name
// of that same folder (never a record's). A record that asks for anything else, or that is not a whole record of
// this version, is not obeyed at all: it is renamed aside, where no run reads it again, and
// the run says so.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/registro_formato.hpp"

namespace velmora::registro {

namespace fs = std::filesystem;

// One step of a plan, for one hidden name.
struct Accion {
  // temporal: an output's temporary file, removed;
  // oculto: a hidden source, destroyed when it is still what was verified (or its zeros had
  //   begun), else put back;
  // devolver: a hidden file put back under its own name.
  Tipo tipo = Tipo::temporal;
  std::vector<std::string> carpeta;  // the folders below the record's that hold it, outermost first
  std::string oculto;                // its hidden name there
  // oculto and devolver:
  std::string original;              // the name it goes back to, in the same folder
  io::Huella leida;                  // the source as it was read
  bool ceros = false;                // oculto: the record says its zeros began
  std::string salida;                // oculto: its verified output, relative to the record's
                                     //   folder or absolute (only ever looked at); empty when
                                     //   the record gives none that can be looked at
  io::Huella de_salida;
};

struct Plan {
  Estado estado = Estado::ajeno;
  std::vector<Accion> acciones;  // in the order the record first named them
  std::size_t largo_valido = 0;  // see Lectura
};

// The plan for a record's bytes. Never throws; takes time in proportion to the input.
Plan planear(std::string_view datos);

// Settles what an earlier run recorded in `carpeta` (call it holding the folder's lock), and
// removes the record. Returns the user's files that had to be put back under their own names.
// ErrorVelmora when the record cannot be trusted (it is set aside, nothing it names is
// touched), or when something it names could not be settled (the record then stays for the
// next run).
std::vector<fs::path> recuperar(const fs::path& carpeta);

// Puts a hidden file back under `original` (in the same folder), or under the next free
// numbered name when that is taken; never over anything. Returns the name it got.
fs::path devolver(const fs::path& oculto, const fs::path& original);

// The text that stops a run after recovery put files back: the user should look at them first.
// `carpeta` is the folder the paths are shown relative to.
std::string aviso_devueltos(const std::vector<fs::path>& devueltos, const fs::path& carpeta);

}  // namespace velmora::registro
