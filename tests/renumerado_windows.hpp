// For tests under wine, whose files keep their numbers: while a Renumerado lives, every regular
// file is reported with a file index and a write time that follow its current name, and a
// volume serial that follows the session, as FAT and exFAT number a file by its directory
// entry, anew after a rename and after the stick comes back.
#pragma once

#include <cstdint>

namespace prueba {

class Renumerado {
 public:
  explicit Renumerado(std::uint32_t sesion);
  ~Renumerado();
  Renumerado(const Renumerado&) = delete;
  Renumerado& operator=(const Renumerado&) = delete;
};

}  // namespace prueba
