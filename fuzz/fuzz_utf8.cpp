// The UTF-8 helpers on any bytes, against ICU: the text with replacement is ICU's own
// conversion with U+FFFD for each maximal ill-formed subpart (the practice that browsers'
// TextDecoder and so the companion follow), the count of characters and the validity test
// agree with it, a prefix of n characters is the first n of them; and a name as shown is
// printable (no control, no direction override or isolate, well-formed) and tells back the
// bytes it came from.
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/utf8.hpp"
#include "icu.hpp"
#include "verificar.hpp"

namespace {

using namespace velmora;

struct Icu {
  std::u16string texto;
  bool valido = false;
};

Icu de_utf8(std::string_view bytes) {
  Icu r;
  UErrorCode e = U_ZERO_ERROR;
  int32_t largo = 0, sustituciones = 0;
  r.texto.resize(bytes.size() + 1);
  u_strFromUTF8WithSub(r.texto.data(), static_cast<int32_t>(r.texto.size()), &largo, bytes.data(),
                       static_cast<int32_t>(bytes.size()), 0xFFFD, &sustituciones, &e);
  VERIFICAR(U_SUCCESS(e), "ICU convierte");
  r.texto.resize(static_cast<std::size_t>(largo));
  r.valido = sustituciones == 0;
  return r;
}

// The first n code points of a UTF-16 text.
std::u16string_view primeros(std::u16string_view t, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < t.size(); ++k) {
    i += (t[i] >= 0xD800 && t[i] <= 0xDBFF && i + 1 < t.size()) ? 2 : 1;
  }
  return t.substr(0, i);
}

bool es_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

unsigned hex(std::string_view s) {
  unsigned v = 0;
  for (char c : s) v = v * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  return v;
}

std::size_t cifras_de_escape(std::string_view resto) {
  const std::size_t cifras = resto.starts_with('x') ? 2 : resto.starts_with('u') ? 4 : 0;
  if (cifras == 0 || resto.size() < 1 + cifras) return 0;
  for (std::size_t k = 1; k <= cifras; ++k) {
    if (!es_hex(resto[k])) return 0;
  }
  return cifras;
}

// Reads a shown name back: \xNN is that byte, \uNNNN that code point, a doubled backslash
// before what would read as an escape is one backslash, any other backslash is itself.
std::string leer_vista(std::string_view v) {
  std::string r;
  for (std::size_t i = 0; i < v.size();) {
    if (v[i] != '\\') {
      r += v[i++];
      continue;
    }
    const std::string_view resto = v.substr(i + 1);
    if (resto.starts_with('\\') && cifras_de_escape(resto.substr(1)) != 0) {
      r += '\\';
      i += 2;
    } else if (const std::size_t cifras = cifras_de_escape(resto); cifras == 2) {
      r += static_cast<char>(hex(resto.substr(1, 2)));
      i += 4;
    } else if (cifras == 4) {
      const auto c = static_cast<UChar32>(hex(resto.substr(1, 4)));
      char b[4];
      int32_t n = 0;
      UBool malo = false;
      U8_APPEND(reinterpret_cast<uint8_t*>(b), n, 4, c, malo);
      VERIFICAR(!malo, "un escape \\u es un punto de codigo");
      r.append(b, static_cast<std::size_t>(n));
      i += 6;
    } else {
      r += '\\';
      ++i;
    }
  }
  return r;
}

bool prohibido_a_la_vista(char16_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view crudo(reinterpret_cast<const char*>(data), size);
  const Icu icu = de_utf8(crudo);
  const std::string esperado = a_utf8(icu.texto);

  const std::string texto = utf8::con_reemplazo(crudo);
  VERIFICAR(texto == esperado, "el reemplazo es el de ICU: un U+FFFD por cada parte mal formada maxima");
  VERIFICAR(utf8::es_valido(crudo) == icu.valido, "la validez es la de ICU");
  VERIFICAR(utf8::es_valido(texto), "el texto con reemplazo esta bien formado");
  const auto puntos = static_cast<std::size_t>(u_countChar32(icu.texto.data(), static_cast<int32_t>(icu.texto.size())));
  VERIFICAR(utf8::contar_caracteres(crudo) == puntos, "cada parte mal formada cuenta como un caracter");
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, puntos / 3, puntos / 2, puntos, puntos + 1}) {
    const std::string_view prefijo = utf8::primeros_caracteres(crudo, n);
    VERIFICAR(crudo.starts_with(prefijo), "los primeros caracteres son un prefijo");
    VERIFICAR(utf8::con_reemplazo(prefijo) == a_utf8(primeros(icu.texto, n)),
              "los primeros n caracteres son los n primeros de ICU");
  }

  const std::string vista = utf8::a_la_vista(crudo);
  const Icu v = de_utf8(vista);
  VERIFICAR(v.valido, "lo que se muestra esta bien formado");
  for (const char16_t c : v.texto) VERIFICAR(!prohibido_a_la_vista(c), "lo que se muestra no lleva controles");
  if (leer_vista(vista) != crudo) {
    std::fprintf(stderr, "a la vista: '%s'\n", vista.c_str());
  }
  VERIFICAR(leer_vista(vista) == crudo, "lo que se muestra devuelve los bytes del nombre");
  if (icu.valido) {
    bool sin_escapes = true;
    for (const char16_t c : icu.texto) sin_escapes = sin_escapes && !prohibido_a_la_vista(c) && c != u'\\';
    if (sin_escapes) VERIFICAR(vista == crudo, "un nombre sin controles se muestra como es");
  }
  return 0;
}
