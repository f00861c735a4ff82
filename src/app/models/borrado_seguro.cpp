#include "app/models/borrado_seguro.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "app/models/archivo_io.hpp"

namespace velmora::borrado_seguro {
namespace {

// Only a regular file that this name alone points at is zeroed. A symbolic link is never
// written through (its target may lie anywhere, outside the chosen folder included), and
// a file with several hard links still holds data under its other names: for both, only
// this name is removed.
bool se_puede_sobrescribir(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

// Zero-initialised static storage: nothing to allocate (this runs under noexcept), and
// the pages are only mapped when first read.
const char CEROS[BLOQUE_BORRADO] = {};

bool escribir_ceros(int fd, std::uintmax_t tamano) {
  while (tamano > 0) {
    const std::size_t bloque = static_cast<std::size_t>(std::min<std::uintmax_t>(tamano, BLOQUE_BORRADO));
    std::size_t escritos = 0;
    while (escritos < bloque) {
      const ssize_t n = ::write(fd, CEROS + escritos, bloque - escritos);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      escritos += static_cast<std::size_t>(n);
    }
    tamano -= bloque;
  }
  return true;
}

// Best effort: any failure leaves the rest undone, and the caller deletes the name anyway.
void sobrescribir(const fs::path& ruta) noexcept {
  struct stat st {};
  if (::lstat(ruta.c_str(), &st) != 0 || !se_puede_sobrescribir(st)) return;
  _quitar_solo_lectura(ruta);
  // O_NOFOLLOW and a second look through the descriptor: the name may have been swapped
  // for a link or another file since the first look. O_NONBLOCK keeps a FIFO from blocking.
  const int abierto = ::open(ruta.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (abierto < 0) return;
  const io::Descriptor fd(abierto);
  if (::fstat(fd.get(), &st) != 0 || !se_puede_sobrescribir(st)) return;
  if (escribir_ceros(fd.get(), static_cast<std::uintmax_t>(st.st_size))) ::fsync(fd.get());
}

}  // namespace

void _quitar_solo_lectura(const fs::path& ruta) noexcept {
  struct stat st {};
  if (::lstat(ruta.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
  const mode_t modo = (st.st_mode & 07777) | S_IWUSR;
  // AT_SYMLINK_NOFOLLOW: if a link has taken the name meanwhile, its target is not touched.
  // Where the C library cannot do that (no /proc), the plain form is the best left.
  if (::fchmodat(AT_FDCWD, ruta.c_str(), modo, AT_SYMLINK_NOFOLLOW) != 0 && errno == EOPNOTSUPP) {
    ::chmod(ruta.c_str(), modo);
  }
}

void borrar_sobrescribiendo(const fs::path& ruta) noexcept {
  sobrescribir(ruta);
  // Removes the name (a link itself, never its target), even when the overwrite failed:
  // a plain deletion is better than leaving the source intact.
  ::unlink(ruta.c_str());
}

}  // namespace velmora::borrado_seguro
