// Names read on a Mac come in decomposed form; composed, they must be byte for byte what the
// other systems store for the same name.
#include <gtest/gtest.h>

#include <string>

#include "app/plataforma/nfc.hpp"

namespace {

using velmora::io::componer;

TEST(Componer, NombresDeMacComoLosDeLosDemas) {
  const struct {
    const char* como_macos;
    const char* compuesto;
  } casos[] = {
      {"informe.pdf", "informe.pdf"},
      {"", ""},
      {"a\u00F1o nuevo.txt", "a\u00F1o nuevo.txt"},               // composed already
      {"an\u0303o nuevo.txt", "a\u00F1o nuevo.txt"},              // n + tilde
      {"cafe\u0301 \u00C5ngstro\u0308m", "caf\u00E9 \u00C5ngstr\u00F6m"},
      {"A\u030A", "\u00C5"},
      {"\u1100\u1161\u11A8", "\uAC01"},                          // Hangul jamo into one syllable
      {"\u1100\u1161", "\uAC00"},
      // Marks out of canonical order are sorted before composing: dot below (220) then
      // circumflex (230) gives the one letter that has both.
      {"a\u0302\u0323", "\u1EAD"},
      {"a\u0323\u0302", "\u1EAD"},
      // A mark that the letter does not take stays, and does not block one of a higher class
      // behind it.
      {"a\u0316\u0301", "\u00E1\u0316"},
      // One of the same class does block it.
      {"a\u0300\u0301", "\u00E0\u0301"},
      // Composition exclusions stay decomposed, as in every NFC text.
      {"\u0915\u093C", "\u0915\u093C"},
      // Singletons decompose as NFC wants (Ohm sign to omega, Angstrom sign to A-ring)...
      {"\u2126", "\u2126"},                                      // ...except where macOS does not
      {"\u212B", "\u212B"},
      {"\uF900", "\uF900"},
      {"\u0340", "\u0300"},                                      // outside those ranges, as NFC
      // Marks with no letter before them are kept.
      {"\u0301x", "\u0301x"},
      // Emoji and other astral code points pass through.
      {"\U0001F600 foto.jpg", "\U0001F600 foto.jpg"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(componer(c.como_macos), c.compuesto) << c.como_macos;
    EXPECT_EQ(componer(componer(c.como_macos)), c.compuesto) << c.como_macos;  // settled
  }
}

TEST(Componer, BytesQueNoSonUtf8SeQuedan) {
  for (const std::string& malo : {std::string("caf\xC3"), std::string("\xC0\xAF"), std::string("\xED\xA0\x80"),
                                  std::string("a\xCC\x81\xFF"), std::string("\xF4\x90\x80\x80")}) {
    EXPECT_EQ(componer(malo), malo);
  }
}

}  // namespace
