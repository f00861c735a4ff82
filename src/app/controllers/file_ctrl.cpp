#include "app/controllers/file_ctrl.hpp"

#include <system_error>

#include "app/config.hpp"
#include "app/errores.hpp"
#include "app/models/archivo_io.hpp"
#include "app/models/crypto_engine.hpp"
#include "app/models/nombres.hpp"

namespace velmora::file_ctrl {
namespace {

constexpr std::string_view TXT_ENLACE =
    "Es un enlace simbolico: borrarlo solo quitaria el enlace y los datos quedarian en su destino. "
    "No se hizo nada.";
constexpr std::string_view TXT_ENLACES_DUROS =
    "El archivo tiene otros nombres (enlaces duros): borrarlo solo quitaria este nombre y los datos "
    "quedarian. No se hizo nada.";
constexpr std::string_view TXT_NO_SE_BORRO = "El original no se pudo borrar: ";

void exigir_archivo(const fs::path& origen) {
  std::error_code ec;
  if (!fs::is_regular_file(origen, ec)) throw ErrorVelmora("No existe el archivo: " + io::utf8_de_ruta(origen));
}

// Destroying a link or one of several hard links would remove a name and leave the data:
// the request is refused before anything is done.
void exigir_borrable(const fs::path& origen) {
  const auto h = io::mirar(origen);
  if (h && h->enlace_simbolico) throw ErrorVelmora(std::string(TXT_ENLACE));
  if (h && h->enlaces > 1) throw ErrorVelmora(std::string(TXT_ENLACES_DUROS));
}

// The given folder when there is one, else the source's own folder (as an absolute path,
// so the caller gets an absolute output path back).
fs::path carpeta_destino(const fs::path& origen, const std::optional<fs::path>& salida) {
  if (salida && !salida->empty()) return *salida;
  return fs::absolute(origen).parent_path();
}

// Leftovers of an earlier run killed while it worked on this same name.
void limpiar(const fs::path& origen, const fs::path& destino, std::string_view clave_salida) {
  const std::string nombre = io::utf8_de_ruta(origen.filename());
  trayecto::limpiar_temporales(destino, clave_salida);
  trayecto::limpiar_temporales(fs::absolute(origen).parent_path(), nombre);
}

// Everything after the output was written: publish it durably and, on request, read it back
// and destroy the source.
Resultado terminar(trayecto::Viaje& v, bool borrar, const Parada& parar) {
  comprobar_parada(parar);
  trayecto::forzar(v);
  trayecto::publicar(v, borrar);
  io::forzar_directorio(v.carpeta);
  Resultado r{v.publicado, std::nullopt};
  if (v.origen_cambio) {
    r.aviso = std::string(trayecto::TXT_CAMBIO_AL_LEER);
    return r;
  }
  if (!borrar) return r;
  trayecto::verificar(v);
  comprobar_parada(parar);
  try {
    const fs::path oculto = trayecto::ocultar_origen(v);
    io::forzar_directorio(oculto.parent_path());
    trayecto::borrar_oculto(oculto);
  } catch (const std::exception& e) {
    r.aviso = std::string(TXT_NO_SE_BORRO) + e.what();
  }
  return r;
}

}  // namespace

fs::path _ruta_libre(const fs::path& carpeta, std::string_view nombre) {
  for (unsigned long long n = 0;; ++n) {
    fs::path ruta = carpeta / io::ruta_de_utf8(nombres::nombre_numerado(nombre, n));
    if (!fs::exists(ruta)) return ruta;
  }
}

Resultado cifrar(const fs::path& origen, std::string_view password, const std::optional<fs::path>& salida,
                 bool borrar_original, const Parada& parar, const ProgresoBytes& avance) {
  exigir_archivo(origen);
  if (borrar_original) exigir_borrable(origen);
  const fs::path destino = carpeta_destino(origen, salida);
  limpiar(origen, destino, io::utf8_de_ruta(origen.filename()) + std::string(config::EXT));
  trayecto::Viaje v = trayecto::cifrar(
      origen, destino, true, [&](std::string_view nombre) { return Sellador::archivo(password, nombre); },
      parar, avance);
  return terminar(v, borrar_original, parar);
}

Resultado descifrar(const fs::path& origen, std::string_view password, const std::optional<fs::path>& salida,
                    bool borrar_cifrado, const Parada& parar, const ProgresoBytes& avance) {
  exigir_archivo(origen);
  if (borrar_cifrado) exigir_borrable(origen);
  const fs::path destino = carpeta_destino(origen, salida);
  limpiar(origen, destino, io::utf8_de_ruta(origen.filename()));
  trayecto::Viaje v = trayecto::descifrar(origen, destino, true, Abridor::archivo(password), parar, avance);
  return terminar(v, borrar_cifrado, parar);
}

}  // namespace velmora::file_ctrl
