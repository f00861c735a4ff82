/*
 * Normalises a UTF-8 name in three passes over its code points: full decomposition, reordering of
 * combining marks, then pairwise composition. Decomposing first brings composed, decomposed and
 * mixed spellings of a name to one form before anything is joined. The table lookups are binary
 * searches, so the included tables must stay sorted by the keys compared here.
 */
#include "app/plataforma/nfc.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/utf8.hpp"

namespace velmora::io {
namespace {

struct ClaseCombinante {
  char32_t punto;
  std::uint8_t clase;
};
struct Descomposicion {
  // A zero `segundo` marks a code point that maps to a single other one.
  char32_t punto, primero, segundo;
};
struct Composicion {
  char32_t primero, segundo, compuesto;
};

#include "app/plataforma/nfc_tabla.inc"

// Hangul syllables decompose and compose by arithmetic, not by table.
constexpr char32_t S_BASE = 0xAC00, L_BASE = 0x1100, V_BASE = 0x1161, T_BASE = 0x11A7;
constexpr char32_t L_CUENTA = 19, V_CUENTA = 21, T_CUENTA = 28, N_CUENTA = V_CUENTA * T_CUENTA,
                   S_CUENTA = L_CUENTA * N_CUENTA;

std::uint8_t clase(char32_t c) {
  const auto it = std::lower_bound(std::begin(CLASES), std::end(CLASES), c,
                                   [](const ClaseCombinante& e, char32_t p) { return e.punto < p; });
  // A code point missing from the table has class 0, which the passes below treat as a starter.
  return it != std::end(CLASES) && it->punto == c ? it->clase : 0;
}

bool sin_descomponer_en_macos(char32_t c) {
  return (c >= 0x2000 && c <= 0x2FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FAFF);
}

void descomponer(char32_t c, std::vector<char32_t>& salida) {
  if (c >= S_BASE && c < S_BASE + S_CUENTA) {
    // U+AC01 gives s = 1, hence U+1100, U+1161 and U+11A8; U+AC00 gives s = 0 and no third part.
    const char32_t s = c - S_BASE;
    salida.push_back(L_BASE + s / N_CUENTA);
    salida.push_back(V_BASE + (s % N_CUENTA) / T_CUENTA);
    if (s % T_CUENTA != 0) salida.push_back(T_BASE + s % T_CUENTA);
    return;
  }
  if (!sin_descomponer_en_macos(c)) {
    const auto it = std::lower_bound(std::begin(DESCOMPOSICIONES), std::end(DESCOMPOSICIONES), c,
                                     [](const Descomposicion& e, char32_t p) { return e.punto < p; });
    if (it != std::end(DESCOMPOSICIONES) && it->punto == c) {
      // Recursive because a part may have an entry of its own and split further.
      descomponer(it->primero, salida);
      if (it->segundo != 0) descomponer(it->segundo, salida);
      return;
    }
  }
  salida.push_back(c);
}

std::optional<char32_t> componer_par(char32_t a, char32_t b) {
  if (a >= L_BASE && a < L_BASE + L_CUENTA && b >= V_BASE && b < V_BASE + V_CUENTA) {
    return S_BASE + ((a - L_BASE) * V_CUENTA + (b - V_BASE)) * T_CUENTA;
  }
  // Only a syllable without a trailing consonant can take one. T_BASE itself stands for "none",
  // hence the strict comparison: U+AC00 with U+11A8 gives U+AC01.
  if (a >= S_BASE && a < S_BASE + S_CUENTA && (a - S_BASE) % T_CUENTA == 0 && b > T_BASE &&
      b < T_BASE + T_CUENTA) {
    return a + (b - T_BASE);
  }
  const auto it = std::lower_bound(std::begin(COMPOSICIONES), std::end(COMPOSICIONES), std::pair(a, b),
                                   [](const Composicion& e, std::pair<char32_t, char32_t> p) {
                                     return std::pair(e.primero, e.segundo) < p;
                                   });
  if (it != std::end(COMPOSICIONES) && it->primero == a && it->segundo == b) return it->compuesto;
  return std::nullopt;
}

}  // namespace

std::string componer(std::string_view nombre) {
  // Pure ASCII has nothing to decompose or join, so it skips the decoding.
  if (std::all_of(nombre.begin(), nombre.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::string(nombre);
  }
  const std::optional<std::u32string> puntos = utf8::decodificar(nombre);
  if (!puntos) return std::string(nombre);

  std::vector<char32_t> d;
  d.reserve(puntos->size() + 4);
  for (const char32_t c : *puntos) descomponer(c, d);
  // Canonical order: each run of combining marks sorted by class, stably.
  for (std::size_t i = 0; i < d.size();) {
    if (clase(d[i]) == 0) {
      ++i;
      continue;
    }
    std::size_t fin = i;
    while (fin < d.size() && clase(d[fin]) != 0) ++fin;
    // Stable, because the order of marks of equal class is significant and must survive.
    std::stable_sort(d.begin() + static_cast<std::ptrdiff_t>(i), d.begin() + static_cast<std::ptrdiff_t>(fin),
                     [](char32_t a, char32_t b) { return clase(a) < clase(b); });
    i = fin;
  }
  // Canonical composition: each code point joins the last starter unless something between
  // them blocks it (any mark of the same or a higher class; after the starter only marks can
  // stand, and a starter itself joins only what is right after it).
  std::vector<char32_t> c;
  c.reserve(d.size());
  // Index in `c` of the last starter; empty while only marks have been seen, which therefore join
  // nothing.
  std::optional<std::size_t> inicial;
  int ultima_clase = 0;
  for (const char32_t p : d) {
    const int cp = clase(p);
    if (inicial) {
      // Adjacency is what lets two starters join, such as Hangul U+1100 and U+1161: their class 0
      // never exceeds `ultima_clase`.
      const bool adyacente = c.size() == *inicial + 1;
      if (adyacente || ultima_clase < cp) {
        if (const std::optional<char32_t> junto = componer_par(c[*inicial], p)) {
          c[*inicial] = *junto;
          // `ultima_clase` stays as it was: an absorbed mark is not in `c` and so blocks nothing
          // after it.
          continue;
        }
      }
    }
    if (cp == 0) inicial = c.size();
    ultima_clase = cp;
    c.push_back(p);
  }
  std::string r;
  r.reserve(nombre.size());
  for (const char32_t p : c) utf8::codificar(p, r);
  return r;
}

}  // namespace velmora::io
