/*
 * Turns an entropy estimate in bits into a guess count and a score, then puts both into Spanish
 * words. estimar gets the bits from the platform layer and hands them to desde_entropia;
 * linea_ventana and aviso_consola take the resulting Estimacion and build their text with palabra
 * and tiempo_para_adivinar. No state is kept between calls.
 */
#include "app/models/fuerza.hpp"

#include <array>
#include <cmath>

#include "app/plataforma/fuerza.hpp"

namespace velmora::fuerza {

namespace {

constexpr std::array<std::string_view, 5> PALABRAS = {"muy debil", "debil", "aceptable", "fuerte", "muy fuerte"};
// zxcvbn's score: the powers of ten of guesses at which each step begins.
constexpr std::array<double, 4> UMBRALES_LOG10 = {3, 6, 8, 10};

// The article also picks the singular's gender: "unos" gives "un", anything else "una". Rounding
// comes after the unit is chosen, so 1.4 hours reads "una hora" and 59.9 minutes reads "unos 60
// minutos".
std::string cantidad(double n, std::string_view articulo, std::string_view singular, std::string_view plural) {
  const auto entero = static_cast<long long>(std::llround(n));
  if (entero <= 1) return std::string(articulo == "unos" ? "un " : "una ") + std::string(singular);
  return std::string(articulo) + " " + std::to_string(entero) + " " + std::string(plural);
}

}  // namespace

Estimacion desde_entropia(double bits) {
  Estimacion e;
  // 20 bits give about 6.02 here, which reaches 3 and 6 but not 8, so the score is 2.
  const double log10_intentos = bits * std::log10(2.0);
  e.intentos = std::pow(10.0, log10_intentos);
  e.puntos = 0;
  for (double u : UMBRALES_LOG10) {
    if (log10_intentos >= u) ++e.puntos;
  }
  return e;
}

std::optional<Estimacion> estimar(std::string_view clave) {
  const std::optional<double> bits = io::entropia_estimada(clave);
  if (!bits) return std::nullopt;
  return desde_entropia(*bits);
}

std::string_view palabra(int puntos) {
  if (puntos < 0) puntos = 0;
  if (puntos > 4) puntos = 4;
  return PALABRAS[static_cast<std::size_t>(puntos)];
}

std::string tiempo_para_adivinar(double intentos) {
  // On average half of all candidates are tried before the right one.
  const double s = intentos / 2 / INTENTOS_POR_SEGUNDO;
  constexpr double MINUTO = 60, HORA = 3600, DIA = 86400, MES = 30.44 * DIA, ANO = 365.25 * DIA;
  if (s < MINUTO) return "menos de un minuto";
  if (s < HORA) return cantidad(s / MINUTO, "unos", "minuto", "minutos");
  if (s < DIA) return cantidad(s / HORA, "unas", "hora", "horas");
  if (s < MES) return cantidad(s / DIA, "unos", "dia", "dias");
  if (s < ANO) return cantidad(s / MES, "unos", "mes", "meses");
  // This bound also keeps huge or infinite counts away from llround, whose result must fit a long
  // long.
  if (s < 100 * ANO) return cantidad(s / ANO, "unos", "ano", "anos");
  return "mas de un siglo";
}

std::string linea_ventana(const Estimacion& e) {
  return "Fuerza: " + std::string(palabra(e.puntos)) + " \u00b7 se adivinaria en " + tiempo_para_adivinar(e.intentos);
}

std::string aviso_consola(const Estimacion& e) {
  if (e.puntos >= PUNTOS_SUFICIENTES) return {};
  return "  ! Esta contrasena es facil de adivinar (" + std::string(palabra(e.puntos)) + ": se adivinaria en " +
         tiempo_para_adivinar(e.intentos) + "). Una frase de varias palabras es mas segura.\n";
}

}  // namespace velmora::fuerza
