// The parts of the file layer that every platform shares: UTF-8 paths, whole small reads,
// temporary names and the ways out of a temporary file. Each platform's system calls are in archivo_io_<platform>.cpp.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/models/archivo_io.hpp"

namespace velmora::io {

// Only closing differs between platforms (archivo_io_<platform>.cpp).
Descriptor& Descriptor::operator=(Descriptor&& o) noexcept {
  if (this != &o) {
    cerrar();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

Descriptor::~Descriptor() { cerrar(); }

std::string razon(int errno_valor) {
  const char* es = nullptr;
  switch (errno_valor) {
    case EACCES:
    case EPERM:
      es = "sin permiso";
      break;
    case EROFS:
      es = "la unidad es de solo lectura";
      break;
#ifdef EDQUOT
    case EDQUOT:
#endif
    case ENOSPC:
      es = "no queda espacio en la unidad";
      break;
    case ENAMETOOLONG:
      es = "el nombre es demasiado largo para esta unidad";
      break;
    case EIO:
      es = "error de lectura o escritura en el dispositivo (puede estar danado o desconectado)";
      break;
    case EBUSY:
    case ETXTBSY:
      es = "el archivo esta en uso por otro programa";
      break;
    case EMLINK:
      es = "demasiados enlaces";
      break;
    case ENOENT:
      es = "no existe";
      break;
    case ENOTDIR:
      es = "una parte de la ruta no es una carpeta";
      break;
    case ELOOP:
      es = "es un enlace simbolico";
      break;
    default:
      break;
  }
  const std::string sistema = std::strerror(errno_valor);
  return es == nullptr ? sistema : std::string(es) + " (" + sistema + ")";
}

fs::path ruta_de_utf8(std::string_view texto) {
  return fs::path(std::u8string_view(reinterpret_cast<const char8_t*>(texto.data()), texto.size()));
}

fs::path ruta_dada(std::string_view texto) {
#ifdef _WIN32
  const bool letra = texto.size() == 2 && texto[1] == ':' &&
                     ((texto[0] >= 'A' && texto[0] <= 'Z') || (texto[0] >= 'a' && texto[0] <= 'z'));
  if (letra) return ruta_de_utf8(std::string(texto) + "\\");
#endif
  return ruta_de_utf8(texto);
}

std::string utf8_de_ruta(const fs::path& ruta) {
  const std::u8string u = ruta.u8string();
  return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}

Bytes leer_todo(const fs::path& ruta) {
  const Descriptor fd = abrir_para_leer(ruta);
  Bytes datos;
  std::size_t leidos = 0;
  for (;;) {
    datos.resize(leidos + 4096);
    const std::size_t n = leer(fd, std::span(datos).subspan(leidos), ruta);
    leidos += n;
    if (n < 4096) break;
  }
  datos.resize(leidos);
  return datos;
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
  fd_.cerrar();
  ruta_ = hacia;
  return true;
}

}  // namespace velmora::io
