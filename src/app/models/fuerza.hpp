// How strong a password is, in words a user can act on: the estimator's score from 0 to 4 and
// how long an attacker would take to guess it. Shown wherever a password is chosen (the
// window's line under the password, the command line's warning at a terminal); it never
// refuses a password, the length rule does that.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::fuerza {

// Guesses a second against this program's key derivation (PBKDF2-HMAC-SHA-512, 210000
// iterations): what one current graphics card gets through, the attack a stolen stick faces.
inline constexpr double INTENTOS_POR_SEGUNDO = 1e4;

// Below this score a password is easy to guess, and the command line says so.
inline constexpr int PUNTOS_SUFICIENTES = 2;

struct Estimacion {
  int puntos = 0;      // 0 to 4, zxcvbn's score
  double intentos = 0; // guesses an attacker needs, on average
};

// The score for `bits` of entropy, as zxcvbn scores guesses: below 10^3 guesses 0, 10^6 1,
// 10^8 2, 10^10 3, else 4.
Estimacion desde_entropia(double bits);

// The estimate for `clave` (UTF-8); none when the estimator is not there.
std::optional<Estimacion> estimar(std::string_view clave);

// "muy debil", "debil", "aceptable", "fuerte" or "muy fuerte".
std::string_view palabra(int puntos);

// How long `intentos` take at INTENTOS_POR_SEGUNDO: "menos de un minuto", "unos 5 minutos",
// "unas 3 horas", "unos 2 dias", "unos 4 meses", "unos 30 anos", "mas de un siglo".
std::string tiempo_para_adivinar(double intentos);

// The window's line under the password field: "Fuerza: debil · se adivinaria en unas 3 horas".
std::string linea_ventana(const Estimacion& e);

// The command line's warning, one line with its line feed, for a score below
// PUNTOS_SUFICIENTES; empty otherwise.
std::string aviso_consola(const Estimacion& e);

}  // namespace velmora::fuerza
