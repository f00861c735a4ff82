#include "app/utf8.hpp"

namespace velmora::utf8 {
namespace {

// Length of the well-formed sequence or the maximal ill-formed subpart starting at `i`
// (at least 1), and whether it is well-formed. The ranges are those of the table of
// well-formed byte sequences: the second byte's range depends on the lead byte, which is
// what excludes overlong forms, surrogates and values above U+10FFFF.
struct Paso {
  std::size_t largo;
  bool valido;
};

Paso siguiente(std::span<const std::uint8_t> b, std::size_t i) {
  const std::uint8_t c = b[i];
  if (c < 0x80) return {1, true};
  std::size_t cola = 0;
  std::uint8_t min2 = 0x80, max2 = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    cola = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    cola = 2;
    if (c == 0xE0) min2 = 0xA0;
    if (c == 0xED) max2 = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    cola = 3;
    if (c == 0xF0) min2 = 0x90;
    if (c == 0xF4) max2 = 0x8F;
  } else {
    return {1, false};  // 0x80..0xC1, 0xF5..0xFF never start a sequence
  }
  std::size_t n = 1;
  for (std::size_t k = 0; k < cola; ++k, ++n) {
    if (i + n >= b.size()) return {n, false};
    const std::uint8_t lo = k == 0 ? min2 : 0x80;
    const std::uint8_t hi = k == 0 ? max2 : 0xBF;
    if (b[i + n] < lo || b[i + n] > hi) return {n, false};
  }
  return {n, true};
}

std::span<const std::uint8_t> como_bytes(std::string_view t) {
  return {reinterpret_cast<const std::uint8_t*>(t.data()), t.size()};
}

// The code point of the well-formed sequence `s`.
char32_t punto(std::span<const std::uint8_t> s) {
  if (s.size() == 1) return s[0];
  char32_t c = s[0] & (0x7F >> s.size());
  for (std::size_t k = 1; k < s.size(); ++k) c = (c << 6) | (s[k] & 0x3F);
  return c;
}

}  // namespace

Caracter leer(std::string_view texto, std::size_t i) {
  const auto b = como_bytes(texto);
  const Paso p = siguiente(b, i);
  return {p.valido ? punto(b.subspan(i, p.largo)) : U'\uFFFD', p.largo, p.valido};
}

std::optional<std::u32string> decodificar(std::string_view texto) {
  std::u32string puntos;
  puntos.reserve(texto.size());
  for (std::size_t i = 0; i < texto.size();) {
    const Caracter c = leer(texto, i);
    if (!c.valido) return std::nullopt;
    puntos.push_back(c.punto);
    i += c.largo;
  }
  return puntos;
}

void codificar(char32_t c, std::string& s) {
  if (c < 0x80) {
    s.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    s.push_back(static_cast<char>(0xC0 | (c >> 6)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    s.push_back(static_cast<char>(0xE0 | (c >> 12)));
    s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    s.push_back(static_cast<char>(0xF0 | (c >> 18)));
    s.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string con_reemplazo(std::span<const std::uint8_t> bytes) {
  static constexpr std::string_view REEMPLAZO = "\xEF\xBF\xBD";
  std::string texto;
  texto.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Paso p = siguiente(bytes, i);
    if (p.valido) {
      texto.append(reinterpret_cast<const char*>(bytes.data() + i), p.largo);
    } else {
      texto.append(REEMPLAZO);
    }
    i += p.largo;
  }
  return texto;
}

std::size_t contar_caracteres(std::string_view texto) {
  const auto b = como_bytes(texto);
  std::size_t n = 0;
  for (std::size_t i = 0; i < b.size(); i += siguiente(b, i).largo) ++n;
  return n;
}

bool es_valido(std::string_view texto) {
  const auto b = como_bytes(texto);
  for (std::size_t i = 0; i < b.size();) {
    const Paso p = siguiente(b, i);
    if (!p.valido) return false;
    i += p.largo;
  }
  return true;
}

std::string_view primeros_caracteres(std::string_view texto, std::size_t n) {
  const auto b = como_bytes(texto);
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < b.size(); ++k) i += siguiente(b, i).largo;
  return texto.substr(0, i);
}

namespace {

bool se_escapa(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void anadir_hex(std::string& t, char prefijo, unsigned valor, int cifras) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  t += '\\';
  t += prefijo;
  for (int k = cifras - 1; k >= 0; --k) t += HEX[(valor >> (4 * k)) & 0xF];
}

bool es_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Whether `resto`, right after a backslash, would read as one of our escapes: x and two hex
// digits, or u and four. Only such a backslash is doubled, so that Windows paths ("C:\Users",
// "\\servidor") are shown as they are.
bool parece_escape(std::string_view resto) {
  const std::size_t cifras = resto.starts_with('x') ? 2 : resto.starts_with('u') ? 4 : 0;
  if (cifras == 0 || resto.size() < 1 + cifras) return false;
  for (std::size_t k = 1; k <= cifras; ++k) {
    if (!es_hex(resto[k])) return false;
  }
  return true;
}

// Whether what starts at `i` is shown as an escape. The backslashes right before it are then
// shown as \x5C: doubled or single, a backslash and the byte 01 would look like a backslash
// and the text "\x01", or like that text alone.
bool se_muestra_escapado(std::span<const std::uint8_t> b, std::size_t i) {
  if (i >= b.size()) return false;
  const Paso p = siguiente(b, i);
  return !p.valido || se_escapa(punto(b.subspan(i, p.largo)));
}

}  // namespace

std::string a_la_vista(std::string_view nombre) {
  std::string t;
  t.reserve(nombre.size());
  const auto b = como_bytes(nombre);
  bool racha_escapada = false;  // the run of backslashes at i ends right before an escape
  for (std::size_t i = 0; i < nombre.size();) {
    const Caracter p = leer(nombre, i);
    const char32_t c = p.punto;
    if (nombre[i] == '\\' && (i == 0 || nombre[i - 1] != '\\')) {
      std::size_t fin = i;
      while (fin < nombre.size() && nombre[fin] == '\\') ++fin;
      racha_escapada = se_muestra_escapado(b, fin);
    }
    if (!p.valido) {
      for (std::size_t k = 0; k < p.largo; ++k) anadir_hex(t, 'x', static_cast<unsigned char>(nombre[i + k]), 2);
    } else if (se_escapa(c)) {
      if (c < 0x80) {
        anadir_hex(t, 'x', static_cast<unsigned>(c), 2);
      } else {
        anadir_hex(t, 'u', static_cast<unsigned>(c), 4);
      }
    } else {
      if (c == U'\\' && racha_escapada) {
        anadir_hex(t, 'x', static_cast<unsigned>(c), 2);
      } else {
        if (c == U'\\' && parece_escape(nombre.substr(i + 1))) t += '\\';
        t.append(nombre.substr(i, p.largo));
      }
    }
    i += p.largo;
  }
  return t;
}

}  // namespace velmora::utf8
