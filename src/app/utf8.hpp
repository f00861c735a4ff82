// UTF-8 decoding that never fails: each maximal ill-formed subpart becomes one U+FFFD,
// the practice the Unicode Standard recommends (and the one browsers' TextDecoder follows,
// so names read here match the companion application's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmora::utf8 {

// One character of a text: its code point (U+FFFD for an ill-formed subpart), how many bytes
// it takes (an ill-formed subpart at its longest, at least 1), and whether it is well-formed.
struct Caracter {
  char32_t punto;
  std::size_t largo;
  bool valido;
};

// The character that starts at byte `i` of `texto` (i < texto.size()).
Caracter leer(std::string_view texto, std::size_t i);

// The code points of `texto` when it is well-formed throughout, nullopt otherwise.
std::optional<std::u32string> decodificar(std::string_view texto);

// Appends the UTF-8 form of the code point `c` (not a surrogate, at most U+10FFFF) to `texto`.
void codificar(char32_t c, std::string& texto);

// The text of `bytes`, well-formed UTF-8, with U+FFFD in place of every ill-formed subpart.
std::string con_reemplazo(std::span<const std::uint8_t> bytes);
inline std::string con_reemplazo(std::string_view bytes) {
  return con_reemplazo(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// How many characters (code points) `texto` holds, an ill-formed subpart counting as one.
std::size_t contar_caracteres(std::string_view texto);

// True when `texto` is well-formed UTF-8 throughout.
bool es_valido(std::string_view texto);

// The first `n` characters of `texto`, as its own bytes (no replacement is made).
std::string_view primeros_caracteres(std::string_view texto, std::size_t n);

// A name from disk as it may be shown on a terminal or in a window: each byte that does not
// belong to well-formed UTF-8 becomes \xNN, and each control character (C0, DEL, C1) and each
// direction override or isolate becomes \xNN below U+0080 and \uNNNN above, so that no
// name can move the cursor, set a title, break a line or reverse what follows it. A backslash
// that the name itself holds is doubled only where it would read as one of these (before x
// and two hex digits, or u and four), and is shown as \x5C in a run of backslashes right
// before one of them, so the shown text always tells back the bytes while Windows separators
// stay single. Everything else, accents included, is kept as it is.
std::string a_la_vista(std::string_view nombre);

}  // namespace velmora::utf8
