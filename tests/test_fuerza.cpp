// The password-strength estimate: the estimator gives what its own upstream test cases say, the
// score follows zxcvbn's steps of guesses, and the words say how long a guess would take.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/models/fuerza.hpp"
#include "app/plataforma/fuerza.hpp"

namespace {

namespace fuerza = velmora::fuerza;

// Passwords and entropies from the estimator's own test cases (its source's testcases.txt).
TEST(Fuerza, ElEstimadorDaLoQueSusCasosDicen) {
  if (!velmora::io::entropia_estimada("x")) GTEST_SKIP() << "this build has no estimator";
  const struct {
    const char* clave;
    double bits;
  } casos[] = {
      {"zxcvbn", 6.87},       {"qwER43@!", 26.44},       {"Tr0ub4dour&3", 30.87}, {"password1", 3.0},
      {"12345678", 1.59},     {"neverforget13/3/1997", 34.86}, {"1qaz2wsx3edc", 20.29},
      {"briansmith4mayor", 21.63}, {"do you know", 25.51},
  };
  for (const auto& c : casos) {
    const std::optional<double> bits = velmora::io::entropia_estimada(c.clave);
    ASSERT_TRUE(bits) << c.clave;
    EXPECT_NEAR(*bits, c.bits, 0.05) << c.clave;  // its figures are rounded, some from an older release
  }
}

TEST(Fuerza, LosPuntosSiguenLosEscalonesDeIntentos) {
  const struct {
    double log10_intentos;
    int puntos;
  } casos[] = {{0, 0}, {2.99, 0}, {3.01, 1}, {5.99, 1}, {6.01, 2}, {7.99, 2}, {8.01, 3}, {9.99, 3}, {10.01, 4}, {40, 4}};
  for (const auto& c : casos) {
    const fuerza::Estimacion e = fuerza::desde_entropia(c.log10_intentos / std::log10(2.0));
    EXPECT_EQ(e.puntos, c.puntos) << c.log10_intentos;
    EXPECT_NEAR(std::log10(e.intentos), c.log10_intentos, 1e-9);
  }
}

TEST(Fuerza, ElTiempoEnPalabras) {
  const double v = 2 * fuerza::INTENTOS_POR_SEGUNDO;  // guesses that take one second on average
  const struct {
    double segundos;
    const char* texto;
  } casos[] = {
      {1, "menos de un minuto"}, {59, "menos de un minuto"}, {60, "un minuto"}, {300, "unos 5 minutos"},
      {3600, "una hora"},        {3 * 3600, "unas 3 horas"}, {2 * 86400, "unos 2 dias"},
      {120 * 86400, "unos 4 meses"}, {30 * 365.25 * 86400, "unos 30 anos"}, {1e12, "mas de un siglo"},
  };
  for (const auto& c : casos) EXPECT_EQ(fuerza::tiempo_para_adivinar(c.segundos * v), c.texto) << c.segundos;
}

TEST(Fuerza, LaConsolaSoloAvisaPorDebajoDeAceptable) {
  fuerza::Estimacion debil{.puntos = 1, .intentos = 1e5};
  fuerza::Estimacion aceptable{.puntos = 2, .intentos = 1e7};
  EXPECT_EQ(fuerza::aviso_consola(debil),
            "  ! Esta contrasena es facil de adivinar (debil: se adivinaria en menos de un minuto). Una frase de "
            "varias palabras es mas segura.\n");
  EXPECT_EQ(fuerza::aviso_consola(aceptable), "");
  EXPECT_EQ(fuerza::linea_ventana(aceptable), "Fuerza: aceptable \u00b7 se adivinaria en unos 8 minutos");
  for (int p = 0; p <= 4; ++p) EXPECT_FALSE(fuerza::palabra(p).empty());
}

}  // namespace
