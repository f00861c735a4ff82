#include "app/controllers/file_ctrl.hpp"

#include "app/config.hpp"
#include "app/errores.hpp"
#include "app/models/archivo_io.hpp"
#include "app/models/borrado_seguro.hpp"
#include "app/models/crypto_engine.hpp"
#include "app/models/nombres.hpp"

namespace velmora::file_ctrl {
namespace {

constexpr std::string_view TXT_NO_VERIFICADO =
    "No se pudo verificar la escritura del archivo cifrado. El original NO fue borrado.";

// The n-th name tried for `nombre` in `carpeta`: the name itself, then 'base (n)ext'.
fs::path candidata(const fs::path& carpeta, std::string_view nombre, unsigned long long n) {
  if (n == 0) return carpeta / nombre;
  const auto [base, extension] = nombres::dividir_nombre(nombre);
  return carpeta / (base + " (" + std::to_string(n) + ")" + extension);
}

void exigir_archivo(const fs::path& origen) {
  std::error_code ec;
  if (!fs::is_regular_file(origen, ec)) throw ErrorVelmora("No existe el archivo: " + origen.string());
}

// The given folder when there is one, else the source's own folder (as an absolute path,
// so the caller gets an absolute output path back).
fs::path carpeta_destino(const fs::path& origen, const std::optional<fs::path>& salida) {
  if (salida && !salida->empty()) return *salida;
  return fs::absolute(origen).parent_path();
}

}  // namespace

fs::path _ruta_libre(const fs::path& carpeta, std::string_view nombre) {
  for (unsigned long long n = 0;; ++n) {
    fs::path ruta = candidata(carpeta, nombre, n);
    if (!fs::exists(ruta)) return ruta;
  }
}

Escrito _escribir_libre(const fs::path& carpeta, std::string_view nombre,
                        std::span<const std::uint8_t> datos, bool forzar) {
  // The exclusive creation is the existence test itself, so there is no gap between testing
  // a name and taking it. It also counts a link whose target is missing as taken, where
  // writing would create that target wherever the link points.
  for (unsigned long long n = 0;; ++n) {
    fs::path ruta = candidata(carpeta, nombre, n);
    const io::Descriptor fd = io::crear_nuevo(ruta);
    if (!fd) continue;
    io::escribir_todo(fd, datos, ruta);
    if (forzar) {
      io::forzar_a_disco(fd, ruta);
      io::forzar_directorio(carpeta);
    }
    return {std::move(ruta), io::tamano(fd, ruta)};
  }
}

fs::path cifrar(const fs::path& origen, std::string_view password, const std::optional<fs::path>& salida,
                bool borrar_original, const Parada& parar) {
  exigir_archivo(origen);
  const std::string nombre = origen.filename().string();
  const fs::path destino = carpeta_destino(origen, salida);
  const Bytes contenedor = cifrar_archivo(io::leer_todo(origen), nombre, password);

  comprobar_parada(parar);
  const Escrito escrito =
      _escribir_libre(destino, nombre + std::string(config::EXT), contenedor, borrar_original);
  if (borrar_original) {
    if (escrito.tamano != contenedor.size()) throw ErrorVelmora(std::string(TXT_NO_VERIFICADO));
    comprobar_parada(parar);
    borrado_seguro::borrar_sobrescribiendo(origen);
  }
  return escrito.ruta;
}

fs::path descifrar(const fs::path& origen, std::string_view password, const std::optional<fs::path>& salida,
                   bool borrar_cifrado, const Parada& parar) {
  exigir_archivo(origen);
  const fs::path destino = carpeta_destino(origen, salida);
  const ArchivoPlano plano = descifrar_archivo(io::leer_todo(origen), password);

  comprobar_parada(parar);
  const Escrito escrito =
      _escribir_libre(destino, nombres::nombre_seguro(plano.nombre), plano.contenido, borrar_cifrado);
  if (borrar_cifrado) {
    comprobar_parada(parar);
    borrado_seguro::borrar_sobrescribiendo(origen);
  }
  return escrito.ruta;
}

}  // namespace velmora::file_ctrl
