#include "app/models/nombres.hpp"

#include <algorithm>

#include "app/plataforma/archivo_io.hpp"

namespace velmora::nombres {
namespace {

constexpr unsigned MAX_RECHAZOS = 16;
constexpr unsigned long long MAX_CANDIDATAS = 100000;

// Reserved names and the exclusion list are plain ASCII, so changing the case of ASCII
// letters alone is enough to compare; the bytes of other characters are left as they are.
char mayuscula(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char minuscula(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool prohibido_en_windows(char c) {
  return static_cast<unsigned char>(c) < 32 ||
         std::find(PROHIBIDOS_WINDOWS.begin(), PROHIBIDOS_WINDOWS.end(), c) != PROHIBIDOS_WINDOWS.end();
}

bool es_reservado_windows(std::string_view base) {
  std::string alta(base);
  std::transform(alta.begin(), alta.end(), alta.begin(), mayuscula);
  return std::find(RESERVADOS_WINDOWS.begin(), RESERVADOS_WINDOWS.end(), alta) !=
         RESERVADOS_WINDOWS.end();
}

bool corre_en_windows() {
#ifdef _WIN32
  return true;
#else
  return false;
#endif
}

}  // namespace

std::string nombre_numerado(std::string_view nombre, unsigned long long n) {
  if (n == 0) return std::string(nombre);
  const auto [base, extension] = dividir_nombre(nombre);
  return base + " (" + std::to_string(n) + ")" + extension;
}

std::pair<std::string, std::string> dividir_nombre(std::string_view nombre) {
  const std::size_t primero = nombre.find_first_not_of('.');
  const std::size_t punto = nombre.rfind('.');
  // No dot, or only the leading dots of a hidden name ('.profile', '..').
  if (punto == std::string_view::npos || primero == std::string_view::npos || punto < primero) {
    return {std::string(nombre), std::string()};
  }
  return {std::string(nombre.substr(0, punto)), std::string(nombre.substr(punto))};
}

std::string nombre_seguro(std::string_view nombre, std::optional<bool> para_windows) {
  const bool windows = para_windows.value_or(corre_en_windows());

  // A stored name never brings a directory part along, whatever separator it uses.
  const std::size_t barra = nombre.find_last_of("/\\");
  if (barra != std::string_view::npos) nombre.remove_prefix(barra + 1);
  std::string r(nombre);
  std::erase(r, '\0');

  if (windows) {
    std::replace_if(r.begin(), r.end(), prohibido_en_windows, '_');
    const std::size_t fin = r.find_last_not_of(" .");
    r.erase(fin == std::string::npos ? 0 : fin + 1);
  }
  if (r.empty()) return std::string(NOMBRE_RESPALDO);
  if (windows) {
    // Windows takes a name for a device when the part before its first dot, without
    // trailing blanks and dots, is a device name: 'com1.tar.gz' and 'con .txt' are devices
    // too, and no file can be created under them, nor under any numbered form of them.
    const std::size_t punto = r.find('.');
    const std::string_view primera = std::string_view(r).substr(0, punto);
    const std::string_view dispositivo = primera.substr(0, primera.find_last_not_of(' ') + 1);
    if (es_reservado_windows(dispositivo)) {
      r = std::string(dispositivo) + "_" + (punto == std::string::npos ? std::string() : r.substr(punto));
    }
  }
  return r;
}

bool se_excluye(std::string_view nombre) {
  std::string baja(nombre);
  std::transform(baja.begin(), baja.end(), baja.begin(), minuscula);
  return baja.starts_with(".trash-") ||
         std::find(EXCLUIDOS.begin(), EXCLUIDOS.end(), baja) != EXCLUIDOS.end();
}

std::optional<std::filesystem::path> nombre_libre(const std::filesystem::path& carpeta, std::string_view nombre,
                                                  const std::function<bool(const std::filesystem::path&)>& tomar,
                                                  const std::function<std::string(unsigned long long)>& numerado) {
  unsigned rechazos = 0;
  for (unsigned long long n = 0; n < MAX_CANDIDATAS; ++n) {
    std::filesystem::path candidata =
        carpeta / io::ruta_de_utf8(numerado ? numerado(n) : nombre_numerado(nombre, n));
    if (tomar(candidata)) return candidata;
    if (!io::mirar(candidata) && ++rechazos == MAX_RECHAZOS) break;
  }
  return std::nullopt;
}

bool nombre_doble_apple(std::string_view nombre) { return nombre.size() > 2 && nombre.starts_with("._"); }

bool es_doble_apple(std::string_view nombre, std::string_view inicio) {
  return nombre_doble_apple(nombre) && inicio.size() >= MAGIC_DOBLE_APPLE.size() &&
         std::equal(MAGIC_DOBLE_APPLE.begin(), MAGIC_DOBLE_APPLE.end(), inicio.begin(),
                    [](unsigned char m, char c) { return m == static_cast<unsigned char>(c); });
}

}  // namespace velmora::nombres
