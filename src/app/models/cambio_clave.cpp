/*
 * Writes, reads and removes the fixed-size record that marks a change of password under way in a
 * vault folder. nuevo seals an empty container under each of the two keys, codificar lays out
 * salts and witnesses in the order in which leer cuts them apart, and abre tells whether a key
 * opens a witness. exigir_sin_cambio refuses with an error while existe finds anything at the
 * record's name.
 */
#include "app/models/cambio_clave.hpp"

#include <algorithm>
#include <cstring>

#include "app/errores.hpp"
#include "app/models/crypto_engine.hpp"
#include "app/plataforma/temporales.hpp"

namespace velmora::cambio_clave {
namespace {

constexpr std::string_view MAGIA = "K8VC";
constexpr std::uint8_t VERSION = 1;
// An empty version-4 container: header, IV, the sealed 4-byte name length, tag.
constexpr std::size_t LARGO_TESTIGO = 5 + config::LARGO_IV + 4 + config::LARGO_TAG;
// The magic, the version and two 32-byte salts take 4 + 1 + 64 = 69 bytes, so the first witness
// starts at offset 69. No field carries a length: a change to any size here changes the format.
constexpr std::size_t LARGO = MAGIA.size() + 1 + 2 * config::LARGO_SAL + 2 * LARGO_TESTIGO;

constexpr std::string_view TXT_NO_VERIFICADO =
    "No se pudo verificar la escritura del registro del cambio de contrasena. No se cambio nada.";

Bytes codificar(const Cambio& c) {
  Bytes b;
  b.insert(b.end(), MAGIA.begin(), MAGIA.end());
  b.push_back(VERSION);
  b.insert(b.end(), c.vieja.begin(), c.vieja.end());
  b.insert(b.end(), c.nueva.begin(), c.nueva.end());
  b.insert(b.end(), c.testigo_viejo.begin(), c.testigo_viejo.end());
  b.insert(b.end(), c.testigo_nuevo.begin(), c.testigo_nuevo.end());
  return b;
}

}  // namespace

Cambio nuevo(const Sal& vieja, const Clave& clave_vieja, const Sal& nueva, const Clave& clave_nueva) {
  Cambio c;
  c.vieja = vieja;
  c.nueva = nueva;
  c.testigo_viejo = cifrar_con_clave_maestra({}, "", clave_vieja);
  c.testigo_nuevo = cifrar_con_clave_maestra({}, "", clave_nueva);
  return c;
}

// A wrong key and a damaged witness both give false. Errors of other types pass through to the
// caller.
bool abre(const Bytes& testigo, const Clave& clave) {
  try {
    const ArchivoPlano p = descifrar_con_clave_maestra(testigo, clave);
    return p.nombre.empty() && p.contenido.empty();
  } catch (const ErrorVelmora&) {
    return false;
  }
}

void escribir(const fs::path& carpeta, const Cambio& c, registro::Registro& registro) {
  io::ArchivoTemporal temporal = preparar_propio(carpeta, NOMBRE, codificar(c), registro, TXT_NO_VERIFICADO);
  // The name is taken only after the contents were prepared and checked, so a run cut short before
  // this leaves no partial record under it.
  if (!temporal.publicar(carpeta / io::ruta_de_utf8(NOMBRE))) {
    throw ErrorVelmora("Ya hay un registro de cambio de contrasena en '" + io::utf8_de_ruta(carpeta) + "'.");
  }
  io::forzar_directorio(carpeta);
}

std::optional<Cambio> leer(const fs::path& carpeta) {
  const fs::path ruta = carpeta / io::ruta_de_utf8(NOMBRE);
  const auto h = io::mirar(ruta);
  if (!h) return std::nullopt;
  const auto danado = [&] {
    return ErrorVelmora("El registro del cambio de contrasena de '" + io::utf8_de_ruta(carpeta) +
                        "' no es valido; no se cambio nada. Si no lo creo Velmora, quitalo: " +
                        std::string(NOMBRE));
  };
  // The size is judged before reading, so a large foreign file is not loaded. It is tested again
  // on the bytes read, since the file may change in between and the copies below rely on it.
  if (!h->regular || h->enlace_simbolico || h->tamano != LARGO) throw danado();
  const Bytes b = io::leer_todo(ruta);
  if (b.size() != LARGO || std::memcmp(b.data(), MAGIA.data(), MAGIA.size()) != 0 || b[MAGIA.size()] != VERSION) {
    throw danado();
  }
  Cambio c;
  auto p = b.begin() + static_cast<std::ptrdiff_t>(MAGIA.size() + 1);
  std::copy_n(p, config::LARGO_SAL, c.vieja.begin());
  p += config::LARGO_SAL;
  std::copy_n(p, config::LARGO_SAL, c.nueva.begin());
  p += config::LARGO_SAL;
  c.testigo_viejo.assign(p, p + LARGO_TESTIGO);
  p += LARGO_TESTIGO;
  c.testigo_nuevo.assign(p, p + LARGO_TESTIGO);
  return c;
}

bool existe(const fs::path& carpeta) {
  try {
    return io::mirar(carpeta / io::ruta_de_utf8(NOMBRE)).has_value();
  } catch (const std::system_error&) {
    return true;  // cannot tell: the vault is not worked on
  }
}

void borrar(const fs::path& carpeta) {
  io::borrar(carpeta / io::ruta_de_utf8(NOMBRE));
  io::forzar_directorio(carpeta);
}

void exigir_sin_cambio(const fs::path& carpeta) {
  // Asks existe and not leer, so a damaged record blocks the vault too.
  if (!existe(carpeta)) return;
  throw ErrorVelmora("Esta ubicacion tiene un cambio de contrasena sin terminar. Terminalo con: velmora "
                     "--nueva-contrasena '" +
                     io::utf8_de_ruta(carpeta) + "' --carpeta");
}

}  // namespace velmora::cambio_clave
