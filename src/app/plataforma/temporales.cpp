// Hidden temporary files, what every platform shares: their names and how a file is written
// and published. Creating one and discarding it are system calls, in archivo_io_<platform>.cpp.
#include "app/plataforma/temporales.hpp"

#include <cstdio>
#include <string>
#include <system_error>

#include "app/plataforma/cripto.hpp"

namespace velmora::io {

std::string sufijo_aleatorio() {
  std::uint8_t azar[6];
  bytes_aleatorios(azar);
  char hex[13];
  for (std::size_t i = 0; i < sizeof azar; ++i) std::snprintf(hex + 2 * i, 3, "%02x", azar[i]);
  return hex;
}

std::string raiz_temporal(std::string_view clave) {
  // FNV-1a: a short, stable tag for a name; it protects nothing and need not.
  std::uint64_t h = 14695981039346656037ull;
  for (const char c : clave) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return std::string(PREFIJO_TEMPORAL) + hex + ".";
}

fs::path nombre_temporal(const fs::path& carpeta, std::string_view clave) {
  return carpeta / (raiz_temporal(clave) + sufijo_aleatorio());
}

ArchivoTemporal::ArchivoTemporal(ArchivoTemporal&& o) noexcept
    : fd_(std::move(o.fd_)),
      ruta_(std::move(o.ruta_)),
      visible_(std::move(o.visible_)),
      con_ceros_(o.con_ceros_),
      activo_(o.activo_),
      sin_enviar_(o.sin_enviar_) {
  o.activo_ = false;
}

ArchivoTemporal::~ArchivoTemporal() { descartar(); }

void ArchivoTemporal::escribir(std::span<const std::uint8_t> datos) {
  escribir_todo(fd_, datos, visible_);
  // Large outputs reach the device while they are still being written, instead of all at
  // once in the sync before they are published.
  constexpr std::uint64_t CADA = 8 * 1024 * 1024;
  sin_enviar_ += datos.size();
  if (sin_enviar_ >= CADA) {
    adelantar_escritura(fd_);
    sin_enviar_ = 0;
  }
}

bool ArchivoTemporal::publicar(const fs::path& hacia) {
  try {
    if (!renombrar_sin_reemplazar(ruta_, hacia)) return false;
  } catch (const std::system_error& e) {
    fallo_sistema("no se pudo crear", hacia, e.code().value());
  }
  activo_ = false;
  ruta_ = hacia;
  return true;
}

}  // namespace velmora::io
