// The name rules on any bytes, raw and as the opener hands names on (UTF-8 with
// replacement characters): the output-name rule under both rule sets (the Windows one built
// and checked here on Linux), the numbered names built on its result, name splitting, the
// walk's exclusions and the UTF-8 helpers. Every name the program may create from a stored
// name stays a name: joined to the destination it names an entry of the destination itself,
// under either system's separators, and a well-formed name stays well-formed.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/models/nombres.hpp"
#include "app/utf8.hpp"
#include "verificar.hpp"

namespace {

using namespace velmora;
using namespace velmora::nombres;

// Only the ASCII letters a to z change; every other byte, including those of multi-byte UTF-8
// characters, is copied as it is, so the result does not depend on the locale.
std::string en_mayusculas(std::string_view s) {
  std::string r(s);
  for (char& c : r) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return r;
}

// Whether Windows takes the name for a device, as it reads names: the part before the first
// dot, without trailing blanks, in any case, is one of the device names.
bool dispositivo_windows(std::string_view nombre) {
  std::string_view primera = nombre.substr(0, nombre.find('.'));
  while (primera.ends_with(' ')) primera.remove_suffix(1);
  const std::string alta = en_mayusculas(primera);
  if (alta == "CON" || alta == "PRN" || alta == "AUX" || alta == "NUL") return true;
  return alta.size() == 4 && (alta.starts_with("COM") || alta.starts_with("LPT")) && alta[3] >= '1' && alta[3] <= '9';
}

// What any name the program creates must be; `windows` adds the Windows rules.
void verificar_creable(const std::string& r, bool windows) {
  VERIFICAR(!r.empty(), "un nombre seguro nunca queda vacio");
  VERIFICAR(r.find('/') == std::string::npos, "un nombre seguro no lleva carpeta");
  VERIFICAR(r.find('\0') == std::string::npos, "un nombre seguro no lleva NUL");
  if (!windows) return;
  for (char c : r) {
    VERIFICAR(static_cast<unsigned char>(c) >= 32, "sin caracteres de control en Windows");
    VERIFICAR(std::find(PROHIBIDOS_WINDOWS.begin(), PROHIBIDOS_WINDOWS.end(), c) == PROHIBIDOS_WINDOWS.end(),
              "sin caracteres prohibidos en Windows");
  }
  VERIFICAR(r.find('\\') == std::string::npos, "sin barra invertida en Windows");
  VERIFICAR(r.back() != ' ' && r.back() != '.', "sin espacio ni punto al final en Windows");
  VERIFICAR(!dispositivo_windows(r), "Windows no lo toma por un dispositivo");
}

// What joining a created name to the destination gives, read as a path with '/' and, for
// Windows, '\\' as separators: exactly one more component, which is neither '.' nor '..'
// nor carries a drive or stream (':').
void verificar_dentro(const std::string& r, bool windows) {
  const std::filesystem::path destino = "/destino";
  std::string como_posix = r;
  if (windows) std::replace(como_posix.begin(), como_posix.end(), '\\', '/');
  const std::filesystem::path unida = (destino / como_posix).lexically_normal();
  VERIFICAR(unida.parent_path() == destino, "unido al destino, el nombre queda en el destino");
  VERIFICAR(unida.filename() == como_posix, "unido al destino, el nombre sigue siendo el mismo");
  if (windows) VERIFICAR(r.find(':') == std::string::npos, "en Windows, sin unidad ni flujo alternativo");
}

void verificar_division(std::string_view nombre) {
  const auto [base, extension] = dividir_nombre(nombre);
  VERIFICAR(base + extension == nombre, "base y extension vuelven a dar el nombre");
  VERIFICAR(dividir_nombre(base + extension) == dividir_nombre(nombre), "la division es estable");
  if (!extension.empty()) {
    // For "a.tar.gz" the only extension that passes is ".gz": ".tar.gz" holds a second dot.
    VERIFICAR(extension.front() == '.' && extension.find('.', 1) == std::string::npos,
              "la extension es un punto y lo que sigue al ultimo");
    // A name such as ".perfil" must therefore come back whole as the base, since taking ".perfil"
    // as the extension would leave an empty base.
    VERIFICAR(base.find_first_not_of('.') != std::string::npos, "una extension deja una base que no es solo puntos");
  }
}

void verificar_nombre(std::string_view nombre) {
  verificar_division(nombre);
  for (const bool windows : {false, true}) {
    const std::string r = nombre_seguro(nombre, windows);
    verificar_creable(r, windows);
    VERIFICAR(nombre_seguro(r, windows) == r, "un nombre ya seguro no cambia");
    if (utf8::es_valido(nombre)) VERIFICAR(utf8::es_valido(r), "un nombre bien formado sigue bien formado");
    // '.' and '..' pass the rule elsewhere (the free-name search takes them as taken, since
    // every folder has them); what is created is then a numbered form.
    if (windows || (r != "." && r != "..")) verificar_dentro(r, windows);
    // The free names tried after a taken one stay as creatable as the first.
    for (const unsigned long long n : {1ULL, 18446744073709551615ULL}) {
      const std::string numerado = nombre_numerado(r, n);
      verificar_creable(numerado, windows);
      VERIFICAR(numerado != r, "un nombre numerado difiere del original");
      VERIFICAR(numerado.ends_with(dividir_nombre(r).second), "un nombre numerado conserva la extension");
      verificar_dentro(numerado, windows);
    }
  }
  VERIFICAR(nombre_numerado(nombre, 0) == nombre, "el intento 0 es el nombre mismo");
  VERIFICAR(se_excluye(nombre) == se_excluye(en_mayusculas(nombre)), "las exclusiones no miran mayusculas");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view crudo(reinterpret_cast<const char*>(data), size);
  const std::string texto = utf8::con_reemplazo(crudo);

  VERIFICAR(utf8::con_reemplazo(texto) == texto, "el reemplazo deja texto bien formado");
  VERIFICAR(utf8::contar_caracteres(texto) == utf8::contar_caracteres(crudo),
            "cada parte mal formada cuenta como un caracter, igual que su reemplazo");
  // An empty input also meets this condition, and so must give an empty text.
  if (std::all_of(crudo.begin(), crudo.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    VERIFICAR(texto == crudo, "el ASCII pasa sin cambios");
  }
  const std::size_t total = utf8::contar_caracteres(crudo);
  // With five characters the requests are 0, 1, 2, 5 and 6, and the last must yield just five:
  // asking for more than there are returns everything.
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, total / 2, total, total + 1}) {
    const std::string_view prefijo = utf8::primeros_caracteres(crudo, n);
    VERIFICAR(crudo.starts_with(prefijo), "los primeros caracteres son un prefijo");
    VERIFICAR(utf8::contar_caracteres(prefijo) == std::min(n, total), "el prefijo tiene n caracteres");
  }

  verificar_nombre(crudo);
  verificar_nombre(texto);
  return 0;
}
