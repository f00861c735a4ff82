// What several fuzz targets share: one scratch folder for the whole run, the seeds' keys, and
// the input taken off its front a byte at a time.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "app/plataforma/memoria_segura.hpp"
#include "verificar.hpp"

namespace velmora::fuzz {

#include "claves_semilla.inc"

// One folder for the whole run, made at the first call under the name `nombre` (in memory,
// under /dev/shm, where there is one and `en_memoria` asks for it) and removed at exit: a
// folder per input would cost more than the work itself.
inline const std::filesystem::path& carpeta_de_la_corrida(std::string_view nombre = {}, bool en_memoria = false) {
  namespace fs = std::filesystem;
  static const fs::path c = [&] {
    std::error_code ec;
    const fs::path base = en_memoria && fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string plantilla = (base / (std::string(nombre) + "_XXXXXX")).string();
    VERIFICAR(::mkdtemp(plantilla.data()) != nullptr, "se crea la carpeta temporal");
    std::atexit([] {
      std::error_code e;
      fs::remove_all(carpeta_de_la_corrida(), e);
    });
    return fs::path(plantilla);
  }();
  return c;
}

inline std::uint8_t valor_hex(char c) { return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10); }

template <class Byte>
void de_hex(std::string_view hex, Byte* destino) {
  for (std::size_t i = 0; i < hex.size() / 2; ++i) {
    destino[i] = static_cast<Byte>(valor_hex(hex[2 * i]) << 4 | valor_hex(hex[2 * i + 1]));
  }
}

// The keys an input may choose: a fixed one (bytes 0, 1, ... 31), then the vector vaults'
// master keys, so that the seeds open and the fuzzer reaches past the tag.
inline const std::array<Clave, 4>& maestras() {
  static const std::array<Clave, 4> k = [] {
    std::array<Clave, 4> r;
    for (std::size_t i = 0; i < Clave::size(); ++i) r[0].data()[i] = static_cast<std::uint8_t>(i);
    for (std::size_t j = 0; j < std::size(MAESTRAS_SEMILLA); ++j) de_hex(MAESTRAS_SEMILLA[j], r[j + 1].data());
    return r;
  }();
  return k;
}

// The input, read from the front.
struct Entrada {
  std::span<const std::uint8_t> resto;

  // The next byte; 0 once the input is used up.
  std::uint8_t tomar() {
    if (resto.empty()) return 0;
    const std::uint8_t b = resto.front();
    resto = resto.subspan(1);
    return b;
  }

  // A count (the next byte % 16, at most what is left), then that many chunk-size bytes.
  std::span<const std::uint8_t> trozos() {
    const std::size_t cuantos = std::min<std::size_t>(tomar() % 16, resto.size());
    const std::span<const std::uint8_t> t = resto.first(cuantos);
    resto = resto.subspan(cuantos);
    return t;
  }
};

// A chunk size byte: 0 an empty chunk, 1..200 that many bytes, 201..255 (value - 200) KiB, so
// that chunks also cross the opener's 64 KiB scratch buffer.
inline std::size_t largo_trozo(std::uint8_t v) { return v <= 200 ? v : (v - 200u) * 1024u; }

}  // namespace velmora::fuzz
