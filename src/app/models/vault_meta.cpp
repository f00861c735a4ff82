#include "app/models/vault_meta.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <system_error>

#include "app/errores.hpp"
#include "app/plataforma/temporales.hpp"

namespace velmora {

using namespace config;

namespace {
constexpr std::string_view TXT_META_NO_VERIFICADA =
    "No se pudo verificar la escritura de los metadatos del vault. No se cifro ningun archivo.";
}  // namespace

fs::path ruta_meta(const fs::path& carpeta) { return carpeta / META_NOMBRE; }

namespace {

// What a vault's own small file holds, written and forced in `temporal`, read back from the
// device and matched, then given the folder's permissions and hidden, ready for its name.
void comprobar_propio(io::ArchivoTemporal& temporal, const fs::path& carpeta, const fs::path& ruta,
                      std::span<const std::uint8_t> datos, std::string_view no_verificado) {
  // Every container of the vault is sealed under a key derived from what these files hold, and
  // the sources go once their containers verify: a salt stored wrong would leave all of them
  // unopenable. So it is read back from the device like any other output.
  io::descartar_cache(temporal.fd());
  const Bytes guardado = io::leer_todo(temporal.ruta());
  if (!std::equal(guardado.begin(), guardado.end(), datos.begin(), datos.end())) {
    throw ErrorVelmora(std::string(no_verificado));
  }
  // Not a secret, and whoever owns the folder must be able to read it to decrypt: the
  // default permissions, and the folder's owner when the run is root's.
  io::Huella como = io::mirar(carpeta).value_or(io::Huella{});
  como.permisos = 0666;
  io::poner_permisos(temporal.fd(), como, ruta);
  // Deleting it would leave every container of the folder unopenable: out of casual sight,
  // from the moment it has its name.
  io::marcar_oculto(temporal.ruta());
}

}  // namespace

io::ArchivoTemporal preparar_propio(const fs::path& carpeta, std::string_view nombre, std::span<const std::uint8_t> datos,
                                    registro::Registro& registro, std::string_view no_verificado) {
  const fs::path ruta = carpeta / io::ruta_de_utf8(nombre);
  const std::string clave(nombre);
  io::ArchivoTemporal temporal = registro.crear_temporal(registro.reservar({{carpeta, clave}}).front(), clave, ruta, false);
  temporal.escribir(datos);
  temporal.forzar();
  comprobar_propio(temporal, carpeta, ruta, datos, no_verificado);
  return temporal;
}

MetaPorPublicar::MetaPorPublicar(const fs::path& carpeta, std::span<const std::uint8_t, LARGO_SAL> sal,
                                 registro::Registro& registro, const fs::path& reservada)
    : carpeta_(carpeta),
      temporal_(registro.crear_temporal(reservada, META_NOMBRE, ruta_meta(carpeta), false)) {
  std::memcpy(datos_.data(), META_MAGIC.data(), META_MAGIC.size());
  std::memcpy(datos_.data() + META_MAGIC.size(), sal.data(), sal.size());
  temporal_.escribir(datos_);
}

void MetaPorPublicar::publicar(bool forzado) {
  const fs::path ruta = ruta_meta(carpeta_);
  if (!forzado) temporal_.forzar();
  comprobar_propio(temporal_, carpeta_, ruta, datos_, TXT_META_NO_VERIFICADA);
  if (!temporal_.publicar(ruta)) throw ErrorVelmora(std::string(TXT_VAULT_ACTIVO));
  io::forzar_directorio(carpeta_);
}

void escribir_meta(const fs::path& carpeta, std::span<const std::uint8_t, LARGO_SAL> sal,
                   registro::Registro& registro) {
  std::uint8_t datos[META_MAGIC.size() + LARGO_SAL];
  std::memcpy(datos, META_MAGIC.data(), META_MAGIC.size());
  std::memcpy(datos + META_MAGIC.size(), sal.data(), sal.size());
  io::ArchivoTemporal temporal = preparar_propio(carpeta, META_NOMBRE, datos, registro, TXT_META_NO_VERIFICADA);
  if (!temporal.publicar(ruta_meta(carpeta))) throw ErrorVelmora(std::string(TXT_VAULT_ACTIVO));
  io::forzar_directorio(carpeta);
}

void escribir_meta(const fs::path& carpeta, std::span<const std::uint8_t, LARGO_SAL> sal) {
  registro::Registro registro(carpeta);
  escribir_meta(carpeta, sal, registro);
  registro.cerrar();
}

Sal leer_meta(const fs::path& carpeta) {
  if (!existe_meta(carpeta)) {
    throw ErrorVelmora(
        "No se encontraron metadatos Velmora en esta ubicacion. Verifica que la carpeta o la USB "
        "haya sido cifrada con Velmora.");
  }
  const Bytes datos = io::leer_todo(ruta_meta(carpeta));
  if (datos.size() < META_MAGIC.size() + LARGO_SAL ||
      std::memcmp(datos.data(), META_MAGIC.data(), META_MAGIC.size()) != 0) {
    throw ErrorVelmora("Los metadatos del vault estan corruptos.");
  }
  Sal sal;
  std::copy_n(datos.begin() + META_MAGIC.size(), LARGO_SAL, sal.begin());
  return sal;
}

bool borrar_meta(const fs::path& carpeta) noexcept {
  const fs::path ruta = ruta_meta(carpeta);
  try {
    if (!io::mirar(ruta)) return true;
    io::borrar(ruta);
    // A removal that never reached the device comes back after a power cut.
    io::forzar_directorio(carpeta);
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

bool existe_meta(const fs::path& carpeta) { return io::es_archivo(ruta_meta(carpeta)); }

}  // namespace velmora
