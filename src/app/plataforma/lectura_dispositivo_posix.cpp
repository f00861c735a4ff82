// Reading back from the device on POSIX: O_DIRECT on Linux, F_NOCACHE on macOS, and the
// cache emptied of the file's pages before either.
#include "app/plataforma/lectura_dispositivo.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "app/plataforma/sin_interrupcion.hpp"

namespace velmora::io {

namespace {

// From here on the descriptor reads through the cache like any other, and the cache holds
// none of the file's pages, so those reads still come from the device.
void sin_directo(LecturaDispositivo& l) {
#ifdef O_DIRECT
  ::fcntl(l.fd.get(), F_SETFL, ::fcntl(l.fd.get(), F_GETFL) & ~O_DIRECT);
#endif
  l.directo = false;
  descartar_cache(l.fd);
}

}  // namespace

LecturaDispositivo _abrir_del_dispositivo(const fs::path& ruta) {
  LecturaDispositivo l;
  l.ruta = ruta;
#ifdef O_DIRECT
  // O_DIRECT: large reads straight from the device into our buffers, past the page cache
  // (which the written data may still be in). A file system that cannot do them (tmpfs before
  // Linux 6.6, some FUSE mounts) refuses at the open with EINVAL.
  const int fd =
      sin_interrupcion([&] { return ::open(ruta.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_DIRECT | O_CLOEXEC); });
  if (fd >= 0) {
    l.fd = Descriptor(fd);
    l.vista = huella(l.fd, ruta);
    if (!l.vista.regular) fallo_sistema("no es un archivo regular", ruta, EINVAL);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    l.directo = true;
    return l;
  }
  if (errno != EINVAL) fallo_sistema("no se pudo abrir", ruta, errno);
#endif
  l.fd = abrir_para_leer(ruta, false, l.vista);
#ifdef F_NOCACHE
  // macOS has no O_DIRECT: F_NOCACHE sends the reads of this descriptor to the device
  // unless the pages are in the cache already, which descartar_cache empties first.
  ::fcntl(l.fd.get(), F_NOCACHE, 1);
#endif
  descartar_cache(l.fd);
  return l;
}

std::size_t _llenar_del_dispositivo(LecturaDispositivo& l, std::span<std::uint8_t> destino) {
  std::size_t leidos = 0;
  while (leidos < destino.size()) {
    // A short read leaves the position unaligned, where a direct read may fail. At the end of
    // the file there is nothing left to read; anywhere else the rest is read the ordinary way.
    // (Dropping the cache for that costs tens of milliseconds on some machines: not for every
    // file whose size is not a multiple of the alignment.)
    if (l.directo && l.posicion % ALINEACION_DIRECTA != 0) {
      if (l.posicion >= huella(l.fd, l.ruta).tamano) break;
      sin_directo(l);
    }
    const ssize_t n = sin_interrupcion([&] { return ::read(l.fd.get(), destino.data() + leidos, destino.size() - leidos); });
    if (n < 0) {
      // Some file systems (FUSE mounts) accept O_DIRECT at the open and refuse the reads.
      if (errno == EINVAL && l.directo && l.posicion == 0) {
        sin_directo(l);
        continue;
      }
      fallo_sistema("no se pudo leer", l.ruta, errno);
    }
    if (n == 0) break;
    leidos += static_cast<std::size_t>(n);
    l.posicion += static_cast<std::uint64_t>(n);
  }
  return leidos;
}

}  // namespace velmora::io
