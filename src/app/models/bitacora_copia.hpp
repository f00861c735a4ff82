// The record of a folder copy: what it wrote into its destination, so that a copy cut short
// is finished by running the same command again, and only when the destination holds nothing
// but what that copy wrote. It is one file, `NOMBRE`, at the destination's root: "K8VC", a
// version byte, the direction (1: encryption), the source folder (UTF-8, length-prefixed),
// then entries, each a kind byte, a 32-bit little-endian length and that many bytes:
//   'A' an output about to be published: the source's and the output's paths relative to
//       their roots, and the output's size; appended, and forced, before the output gets
//       that name, so that whatever a killed copy left there is named here;
//   'V' the output named (its path) was published and verified: a copy that goes on trusts it
//       by its size; an output named only by 'A' must first prove that it holds its source.
// An entry cut short by a kill is ignored. The record goes when the copy is complete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/plataforma/archivo_io.hpp"

namespace velmora::bitacora_copia {

namespace fs = std::filesystem;

inline constexpr std::string_view NOMBRE = ".velmora_copia.bin";

// One output of the copy: relative UTF-8 paths.
struct Escrito {
  std::string origen;
  std::string salida;
  std::uint64_t tamano = 0;
  bool verificado = false;
};

class Bitacora {
 public:
  // The record of a copy of `origen` (`cifrando` or not) in `raiz`: the one that stands there
  // for that same copy, else a new one. None when `raiz` holds a record of another copy, or a
  // file of that name that is not a record of ours.
  static std::optional<Bitacora> abrir(const fs::path& raiz, std::string_view origen, bool cifrando);
  // Whether `raiz` holds a record of ours for that copy.
  static bool hay(const fs::path& raiz, std::string_view origen, bool cifrando);

  const std::vector<Escrito>& escritos() const noexcept { return escritos_; }
  // Whether an entry names the output `salida` (relative).
  bool nombra(const std::string& salida) const { return por_salida_.count(salida) != 0; }

  // Appends the entries ('A', or 'V' for those marked verificado) and forces them to the
  // device; the record is made, and its name forced, by the first call (one with no entries
  // makes it before the copy writes anything).
  void anotar(const std::vector<Escrito>& nuevos);

  // The copy is complete: the record goes.
  void borrar();

 private:
  Bitacora(fs::path raiz, std::string origen, bool cifrando) : raiz_(std::move(raiz)), origen_(std::move(origen)), cifrando_(cifrando) {}
  fs::path raiz_;
  std::string origen_;
  bool cifrando_ = false;
  bool existe_ = false;
  std::vector<Escrito> escritos_;
  std::map<std::string, std::size_t> por_salida_;  // the entry of each output, in escritos_

  void poner(Escrito w);
  void verificar(const std::string& salida);
};

}  // namespace velmora::bitacora_copia
