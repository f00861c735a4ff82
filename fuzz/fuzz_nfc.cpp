// The composition of names read on a Mac against ICU's NFC, which Debian 12 builds on the
// same Unicode version as the table in the tree (checked once, at the start). The one
// difference the program wants: a code point that macOS leaves undecomposed (U+2000..U+2FFF,
// U+F900..U+FAFF, U+2F800..U+2FAFF) and that has a canonical decomposition stays as typed,
// and so stands as a boundary that nothing composes across; everything between such code
// points is exactly ICU's NFC. Text that is not well-formed UTF-8 comes back unchanged, and
// composing twice changes nothing.
//
// Bytes in, in one of two forms (byte 0, even or odd): the bytes as they are, or code points
// drawn from the blocks where composition happens, two or three bytes each (block, then
// offset), so that the fuzzer meets marks, jamo and the excepted blocks at every step.
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>
#include <unicode/uversion.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/plataforma/nfc.hpp"
#include "icu.hpp"
#include "verificar.hpp"

namespace {

const UNormalizer2* nfc() {
  static const UNormalizer2* n = [] {
    UErrorCode e = U_ZERO_ERROR;
    const UNormalizer2* r = unorm2_getNFCInstance(&e);
    VERIFICAR(U_SUCCESS(e), "ICU da su NFC");
    // The table's Unicode version (from its header, "Unicode 15.0.0") against ICU's ("15.0").
    const std::string_view tabla = VELMORA_UNICODE_TABLA;
    const std::string_view icu = U_UNICODE_VERSION;
    if (!tabla.starts_with(icu)) {
      std::fprintf(stderr, "tabla: Unicode %s, ICU: Unicode %s\n", VELMORA_UNICODE_TABLA, U_UNICODE_VERSION);
    }
    VERIFICAR(tabla.starts_with(icu), "ICU y la tabla son de la misma version de Unicode");
    return r;
  }();
  return n;
}

bool exceptuado(UChar32 c) {
  return (c >= 0x2000 && c <= 0x2FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FAFF);
}

bool tiene_descomposicion(UChar32 c) {
  UChar d[32];
  UErrorCode e = U_ZERO_ERROR;
  return unorm2_getRawDecomposition(nfc(), c, d, 32, &e) >= 0 && U_SUCCESS(e);
}

std::u16string normalizar(std::u16string_view t) {
  if (t.empty()) return {};
  std::u16string r(t.size() * 4 + 16, u'\0');
  UErrorCode e = U_ZERO_ERROR;
  const int32_t n = unorm2_normalize(nfc(), t.data(), static_cast<int32_t>(t.size()), r.data(),
                                     static_cast<int32_t>(r.size()), &e);
  VERIFICAR(U_SUCCESS(e), "ICU normaliza");
  r.resize(static_cast<std::size_t>(n));
  return r;
}

bool de_utf8(std::string_view b, std::u16string& t) {
  t.resize(b.size() + 1);
  UErrorCode e = U_ZERO_ERROR;
  int32_t largo = 0, sustituciones = 0;
  u_strFromUTF8WithSub(t.data(), static_cast<int32_t>(t.size()), &largo, b.data(), static_cast<int32_t>(b.size()),
                       0xFFFD, &sustituciones, &e);
  VERIFICAR(U_SUCCESS(e), "ICU convierte");
  t.resize(static_cast<std::size_t>(largo));
  return sustituciones == 0;
}

// NFC, with the excepted code points that have a decomposition kept as boundaries.
std::string referencia(std::u16string_view t) {
  std::u16string r, tramo;
  for (std::size_t i = 0; i < t.size();) {
    UChar32 c;
    U16_NEXT(t.data(), i, t.size(), c);
    if (exceptuado(c) && tiene_descomposicion(c)) {
      r += normalizar(tramo);
      tramo.clear();
      UChar u[2];
      int32_t n = 0;
      U16_APPEND_UNSAFE(u, n, c);
      r.append(u, static_cast<std::size_t>(n));
    } else {
      UChar u[2];
      int32_t n = 0;
      U16_APPEND_UNSAFE(u, n, c);
      tramo.append(u, static_cast<std::size_t>(n));
    }
  }
  r += normalizar(tramo);
  return a_utf8(r);
}

// Blocks where composition happens, to draw code points from: {first, how many}.
struct Bloque {
  UChar32 desde;
  unsigned cuantos;
};
constexpr Bloque BLOQUES[] = {
    {0x41, 58},       {0x300, 0x70},    {0xC0, 0xC0},     {0x1E00, 0x100},  {0x1100, 0x100},
    {0xAC00, 11172},  {0x2000, 0x1000}, {0xF900, 0x200},  {0x2F800, 0x300}, {0x370, 0x90},
    {0x1F00, 0x100},  {0x900, 0x500},   {0x591, 0x64},    {0x3040, 0xC0},   {0x1D15E, 0x10},
    {0x0, 0x110000},
};

std::string dibujar(const std::uint8_t* d, std::size_t n) {
  std::string r;
  for (std::size_t i = 0; i + 1 < n;) {
    const Bloque& b = BLOQUES[d[i] % std::size(BLOQUES)];
    unsigned desplazamiento = d[i + 1];
    i += 2;
    if (b.cuantos > 256 && i < n) desplazamiento = desplazamiento << 8 | d[i++];
    if (b.cuantos > 65536 && i < n) desplazamiento = desplazamiento << 8 | d[i++];
    UChar32 c = b.desde + static_cast<UChar32>(desplazamiento % b.cuantos);
    if (U_IS_SURROGATE(c)) c = 0xFFFD;
    char u[4];
    int32_t k = 0;
    U8_APPEND_UNSAFE(u, k, c);
    r.append(u, static_cast<std::size_t>(k));
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string texto = data[0] % 2 == 0 ? std::string(reinterpret_cast<const char*>(data + 1), size - 1)
                                             : dibujar(data + 1, size - 1);
  const std::string compuesto = velmora::io::componer(texto);
  std::u16string t;
  if (!de_utf8(texto, t)) {
    VERIFICAR(compuesto == texto, "lo que no es UTF-8 se queda como esta");
    return 0;
  }
  const std::string esperado = referencia(t);
  if (compuesto != esperado) {
    std::fprintf(stderr, "entrada:  ");
    for (unsigned char c : texto) std::fprintf(stderr, "%02X ", c);
    std::fprintf(stderr, "\ncompuesto:");
    for (unsigned char c : compuesto) std::fprintf(stderr, "%02X ", c);
    std::fprintf(stderr, "\nesperado: ");
    for (unsigned char c : esperado) std::fprintf(stderr, "%02X ", c);
    std::fprintf(stderr, "\n");
  }
  VERIFICAR(compuesto == esperado, "la composicion es la NFC de ICU, salvo los puntos que macOS no descompone");
  VERIFICAR(velmora::io::componer(compuesto) == compuesto, "componer otra vez no cambia nada");
  return 0;
}
