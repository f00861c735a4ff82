// The locks on POSIX: flock on a descriptor of the folder itself, opened for reading.
#include "app/plataforma/cerrojo.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace velmora::io {
namespace {

Cerrojo::Toma bloquear_descriptor(int fd, int modo);

}  // namespace

Cerrojo::Toma Cerrojo::tomar_nativo_(Ascendiente& carpeta, bool exclusivo, Tomado& t) {
  // flock needs a descriptor that reads the folder; the one met on the way up may only name it.
  int fd;
  do {
    fd = ::openat(carpeta.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Toma::sin_cerrojo;  // a folder that may be entered but not read
  t.cerrojo = Descriptor(fd);
  const Toma r = bloquear_descriptor(fd, exclusivo ? LOCK_EX : LOCK_SH);
  if (r != Toma::tomada) t.cerrojo.cerrar();
  return r;
}

Cerrojo::Toma Cerrojo::convertir_nativo_(Tomado& t) {
  // The same descriptor: flock converts its lock in place.
  return bloquear_descriptor(t.cerrojo.get(), LOCK_EX);
}

namespace {

Cerrojo::Toma bloquear_descriptor(int fd, int modo) {
  int r;
  do {
    r = ::flock(fd, modo | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r == 0) return Cerrojo::Toma::tomada;
  if (errno == EWOULDBLOCK) return Cerrojo::Toma::ocupada;
  // ENOLCK, EINVAL, ENOTSUP: a file system that keeps no locks (some network mounts).
  return Cerrojo::Toma::sin_cerrojo;
}

}  // namespace
}  // namespace velmora::io
