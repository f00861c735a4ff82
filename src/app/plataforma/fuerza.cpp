#include "app/plataforma/fuerza.hpp"

#include "app/plataforma/memoria_segura.hpp"

#ifdef VELMORA_CON_ZXCVBN
#include <zxcvbn.h>
#endif

#include <mutex>
#include <vector>

namespace velmora::io {

namespace {

constexpr std::size_t MAX_BYTES_ESTIMADOS = 256;

}  // namespace

std::optional<double> entropia_estimada([[maybe_unused]] std::string_view clave) {
#ifndef VELMORA_CON_ZXCVBN
  return std::nullopt;
#else
  if (clave.empty() || clave.size() > MAX_BYTES_ESTIMADOS) return std::nullopt;
  // Where the dictionaries are a file of their own they are read once; where they are built in
  // (Debian's library, and the other builds) there is nothing to load.
  static const bool listo = ZxcvbnInit("zxcvbn.dict") != 0;
  if (!listo) return std::nullopt;
  // NUL-terminated, in memory that is wiped when released.
  std::vector<char, AsignadorSeguro<char>> copia(clave.begin(), clave.end());
  copia.push_back('\0');
  // The estimator keeps no state between calls; the lock only keeps two windows' threads (or
  // a test's) from meeting in it.
  static std::mutex uno_a_la_vez;
  const std::lock_guard<std::mutex> l(uno_a_la_vez);
  return ZxcvbnMatch(copia.data(), nullptr, nullptr);
#endif
}

}  // namespace velmora::io
