// Shared helpers for the tests: temporary folders, whole-file reads and writes, hex.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/plataforma/memoria_segura.hpp"

namespace prueba {

namespace fs = std::filesystem;

// A fresh empty folder under the system's temporary folder, removed with everything in it
// when the object goes out of scope.
class CarpetaTemporal {
 public:
  CarpetaTemporal();
  ~CarpetaTemporal();
  CarpetaTemporal(const CarpetaTemporal&) = delete;
  CarpetaTemporal& operator=(const CarpetaTemporal&) = delete;
  const fs::path& ruta() const { return ruta_; }
  fs::path operator/(const fs::path& p) const { return ruta_ / p; }

 private:
  fs::path ruta_;
};

// A folder whose name ends in a dot, made through the platform layer (the ordinary Win32 path
// rules would drop the dot), and renamed without it at the end, so that the temporary folder's
// clean-up, which takes those rules, can remove it.
class CarpetaConPunto {
 public:
  explicit CarpetaConPunto(fs::path ruta);
  ~CarpetaConPunto();
  CarpetaConPunto(const CarpetaConPunto&) = delete;
  CarpetaConPunto& operator=(const CarpetaConPunto&) = delete;

 private:
  fs::path ruta_;
};

// Paths from and to UTF-8 text, never through the ANSI code page of Windows (written here
// apart from the program's own conversion, so that a fault there shows).
fs::path u8ruta(std::string_view texto);
std::string u8texto(const fs::path& ruta);

// A relative path written with '/' the way the program shows it to the user on this
// platform: unchanged on Linux, with backslashes on Windows.
std::string nativa(std::string_view relativa);

// A relative path, as UTF-8 with '/' between its parts on every platform.
std::string generica(const fs::path& relativa);

std::string leer(const fs::path& ruta);
void escribir(const fs::path& ruta, std::string_view datos);
velmora::Bytes bytes(std::string_view datos);
std::string texto(const velmora::Bytes& b);
std::string hex_a_texto(std::string_view hex);
std::string sha256_hex(std::string_view datos);
fs::path vectores();

// Contents that do not repeat, so that a byte out of place shows.
inline std::string datos_variados(std::size_t largo, unsigned semilla) {
  std::string s(largo, '\0');
  std::uint32_t x = semilla * 2654435761u + 1;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

// The text of the ErrorVelmora that `f` raises, or "(sin error)".
std::string mensaje_de(const std::function<void()>& f);

// A stop test (pass it with std::ref) that answers true from its `limite`-th question on.
struct ParadaTras {
  int limite;
  int preguntas = 0;
  bool operator()() { return ++preguntas >= limite; }
};

#ifndef _WIN32
// A folder `nombre` in `raiz` whose deepest subfolders lie past PATH_MAX, so that they cannot
// be opened by name (what a walk does), holding `archivo` with `datos` at the bottom. Removed,
// through descriptors, when the object goes out of scope.
class CarpetaInalcanzable {
 public:
  CarpetaInalcanzable(const fs::path& raiz, const std::string& nombre, const std::string& archivo,
                      std::string_view datos);
  ~CarpetaInalcanzable();
  CarpetaInalcanzable(const CarpetaInalcanzable&) = delete;
  CarpetaInalcanzable& operator=(const CarpetaInalcanzable&) = delete;
  // The first folder, relative to `raiz` with '/' between names, that cannot be opened.
  const std::string& fallida() const { return fallida_; }

 private:
  fs::path raiz_;
  std::string nombre_;
  std::string fallida_;
};
#endif

// One run of a sweep of injected faults: a fresh temporary folder `raiz`, and the injector's
// settings that fail the `n`-th call of its kind under `usb` (where the run plants its tree).
struct Disparo {
  int n = 0;
  fs::path raiz;
  fs::path usb;
  fs::path informe;  // written by the injector when the fault comes
  std::vector<std::pair<std::string, std::string>> entorno;

  bool disparado() const;     // the run reached its n-th call, and failed there
  std::string traza() const;  // N and what the injector reported, for SCOPED_TRACE
};

// How a sweep went: the runs whose fault came, and whether a run ran clean to its end (its
// fault lay past the last call of the kind).
struct Barrido {
  int disparos = 0;
  bool final_alcanzado = false;
};

// Runs `correr` for N = 1, 2, ... until a run that its fault never reached, a failure of the
// test (one faulty N explained is enough; the next ones would repeat it), or `tope` runs.
Barrido barrer_fallos(std::string_view tipo, std::string_view error, int tope,
                      const std::function<void(const Disparo&)>& correr);

// Rows of a tab-separated file with a header line, each as a list of fields.
std::vector<std::vector<std::string>> leer_tsv(const fs::path& ruta);

}  // namespace prueba
