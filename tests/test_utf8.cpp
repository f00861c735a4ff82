// Decoding names with one U+FFFD per maximal ill-formed subpart, as browsers do.
#include <gtest/gtest.h>

#include "app/plataforma/archivo_io.hpp"
#include "app/utf8.hpp"
#include "apoyo.hpp"

using velmora::utf8::con_reemplazo;
using velmora::utf8::contar_caracteres;
using velmora::utf8::primeros_caracteres;

namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct Caso {
  const char* que;
  std::string entrada;
  std::string esperado;
};

void PrintTo(const Caso& c, std::ostream* os) { *os << c.que; }

class Utf8Reemplazo : public ::testing::TestWithParam<Caso> {};

TEST_P(Utf8Reemplazo, DecodificaComoElEstandar) {
  const Caso& c = GetParam();
  EXPECT_EQ(con_reemplazo(c.entrada), c.esperado) << c.que;
  // Well-formed exactly when decoding replaces nothing.
  EXPECT_EQ(velmora::utf8::es_valido(c.entrada), c.esperado == c.entrada) << c.que;
  // The code points come out only of a well-formed text, and encode back to its bytes.
  const auto puntos = velmora::utf8::decodificar(c.entrada);
  ASSERT_EQ(puntos.has_value(), c.esperado == c.entrada) << c.que;
  if (puntos) {
    std::string vuelta;
    for (const char32_t p : *puntos) velmora::utf8::codificar(p, vuelta);
    EXPECT_EQ(vuelta, c.entrada) << c.que;
  }
}

// Each length's first and last code point, there and back.
TEST(Utf8Puntos, CodificaCadaLargoEnSusLimites) {
  const struct {
    char32_t punto;
    std::string bytes;
  } casos[] = {
      {0x00, std::string(1, '\0')}, {0x7F, "\x7F"},         {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},           {0x800, "\xE0\xA0\x80"}, {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : casos) {
    std::string t;
    velmora::utf8::codificar(c.punto, t);
    EXPECT_EQ(t, c.bytes) << std::hex << static_cast<unsigned>(c.punto);
    const velmora::utf8::Caracter leido = velmora::utf8::leer(c.bytes, 0);
    EXPECT_TRUE(leido.valido);
    EXPECT_EQ(leido.punto, c.punto);
    EXPECT_EQ(leido.largo, c.bytes.size());
  }
  // An ill-formed subpart reads as U+FFFD over its whole length.
  const velmora::utf8::Caracter roto = velmora::utf8::leer("\xF0\x9F\x94z", 0);
  EXPECT_FALSE(roto.valido);
  EXPECT_EQ(roto.punto, U'\uFFFD');
  EXPECT_EQ(roto.largo, 3u);
}

INSTANTIATE_TEST_SUITE_P(
    Tabla, Utf8Reemplazo,
    ::testing::Values(
        Caso{"ascii", "informe.pdf", "informe.pdf"},
        Caso{"vacio", "", ""},
        Caso{"bien formado de 2, 3 y 4 bytes", "\xC3\xB1\xE2\x80\x94\xF0\x9F\x94\x91",
             "\xC3\xB1\xE2\x80\x94\xF0\x9F\x94\x91"},
        Caso{"continuacion suelta", "a\x80" "b", "a" + R + "b"},
        Caso{"4 bytes cortado tras 3", "\xF0\x9F\x94", R},
        Caso{"4 bytes cortado tras 3, seguido de ascii", "\xF0\x9F\x94z", R + "z"},
        Caso{"surrogate codificado: tres reemplazos", "\xED\xA0\x80", R + R + R},
        Caso{"sobrelargo de 2 bytes", "\xC0\xAF", R + R},
        Caso{"sobrelargo de 3 bytes", "\xE0\x80\xAF", R + R + R},
        Caso{"mas alla de U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
        Caso{"bytes F5 a FF", "\xF5\xFF", R + R},
        Caso{"inicio de 3 sin continuacion", "\xE2\x80" "a", R + "a"},
        Caso{"inicio seguido de otro inicio", "\xC3\xC3\xB1", R + "\xC3\xB1"},
        Caso{"NUL se conserva", std::string("a\0b", 3), std::string("a\0b", 3)}),
    [](const auto& info) { return "caso" + std::to_string(info.index); });

TEST(Utf8Caracteres, CuentaPuntosDeCodigoNoBytes) {
  EXPECT_EQ(contar_caracteres(""), 0u);
  EXPECT_EQ(contar_caracteres("contrasena"), 10u);
  EXPECT_EQ(contar_caracteres("contrase\xC3\xB1" "a"), 10u);  // 11 bytes
  EXPECT_EQ(contar_caracteres("\xF0\x9F\x94\x91"), 1u);
  EXPECT_EQ(contar_caracteres("\xED\xA0\x80"), 3u);  // counts as it would be shown
}

TEST(Utf8Caracteres, CortaSinPartirUnCaracter) {
  EXPECT_EQ(primeros_caracteres("a\xC3\xB1" "bc", 2), "a\xC3\xB1");
  EXPECT_EQ(primeros_caracteres("abc", 10), "abc");
  EXPECT_EQ(primeros_caracteres("abc", 0), "");
}

// A name shown to a person: nothing in it reaches the terminal as a control, and two
// different names never look the same.
TEST(Utf8ALaVista, EscapaControlesYBytesRotosSinAmbiguedad) {
  using velmora::utf8::a_la_vista;
  const struct {
    const char* que;
    std::string nombre;
    std::string visto;
  } casos[] = {
      {"tal cual", "fotos/a\xC3\xB1o \xE2\x80\x94 \xF0\x9F\x94\x91.jpg", "fotos/a\xC3\xB1o \xE2\x80\x94 \xF0\x9F\x94\x91.jpg"},
      {"titulo de terminal", "x\033]0;TITULO\a", "x\\x1B]0;TITULO\\x07"},
      {"salto de linea y retorno", "a\nb\rc\td", "a\\x0Ab\\x0Dc\\x09d"},
      {"NUL y DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7F"},
      {"C1 en UTF-8", "a\xC2\x9B" "31m", "a\\u009B31m"},
      {"inversion de direccion", "abc\xE2\x80\xAEgpj.exe", "abc\\u202Egpj.exe"},
      {"byte suelto", "a\xFF" "b", "a\\xFFb"},
      {"secuencia cortada", "\xE2\x80", "\\xE2\\x80"},
      // A name that spells an escape is told apart from the byte it spells.
      {"texto que parece un escape", "a\\xFFb", "a\\\\xFFb"},
      {"texto que parece un escape largo", "a\\u00E9", "a\\\\u00E9"},
      {"dos barras antes de un escape", "a\\\\x41", "a\\\\\\x41"},
      {"barras de Windows", "C:\\Users\\usuario\\xy\\notas.txt", "C:\\Users\\usuario\\xy\\notas.txt"},
      {"ruta de red", "\\\\servidor\\u\\a", "\\\\servidor\\u\\a"},
      {"barra al final", "a\\", "a\\"},
      // Before an escape the backslash is an escape itself: neither doubled nor single would
      // tell it from a backslash and the text that the escape spells.
      {"barra antes de un byte suelto", "a\\\xFF", "a\\x5C\\xFF"},
      {"barra antes de un control", "a\\\n", "a\\x5C\\x0A"},
      {"barras antes de un byte suelto", "\\\\\xFF", "\\x5C\\x5C\\xFF"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(a_la_vista(c.nombre), c.visto) << c.que;
  }
  EXPECT_NE(a_la_vista("a\xFF"), a_la_vista("a\\xFF"));
  EXPECT_NE(a_la_vista("\\\xFF"), a_la_vista("\\\\xFF"));
  EXPECT_NE(a_la_vista("\\\x01"), a_la_vista("\\\\x01"));
}

// Paths made from UTF-8 text and turned back into text keep every character, whatever the
// system's code page: on Windows a std::string would go through the ANSI one.
TEST(RutasUtf8, IdaYVueltaSinPaginaDeCodigos) {
  const struct {
    std::string texto;
    std::wstring utf16;  // what the system gets on Windows
  } casos[] = {
      {"informe.pdf", L"informe.pdf"},
      {"a\xc3\xb1o nuevo", L"a\u00f1o nuevo"},                             // año
      {"\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x94\x91.bin", L"\u65e5\u672c \U0001F511.bin"},  // outside the BMP
      {"sub \xce\xa9/c.txt", L"sub \u03a9/c.txt"},
      {"", L""},
  };
  for (const auto& c : casos) {
    const std::filesystem::path ruta = velmora::io::ruta_de_utf8(c.texto);
    EXPECT_EQ(velmora::io::utf8_de_ruta(ruta), c.texto);
    EXPECT_EQ(ruta, prueba::u8ruta(c.texto)) << c.texto;
#ifdef _WIN32
    EXPECT_EQ(ruta.wstring(), c.utf16) << c.texto;
#endif
  }
}

}  // namespace
