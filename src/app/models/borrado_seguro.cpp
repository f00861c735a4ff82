#include "app/models/borrado_seguro.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "app/errores.hpp"

namespace velmora::borrado_seguro {
namespace {

constexpr std::string_view TXT_CAMBIO =
    "El archivo cambio mientras se procesaba; se dejo sin borrar.";

// Only a regular file that this name alone points at is zeroed. A symbolic link is never
// written through (its target may lie anywhere, outside the chosen folder included), and
// a file with several hard links still holds data under its other names: for both, only
// this name is removed.
bool se_puede_sobrescribir(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

// errno of the failure that left the zeros undone, 0 when they are on the device (or when
// there was nothing this name may zero).
int sobrescribir(const fs::path& ruta) {
  struct stat st {};
  if (::lstat(ruta.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
  if (!se_puede_sobrescribir(st)) return 0;
  _quitar_solo_lectura(ruta);
  // O_NOFOLLOW and a second look through the descriptor: the name may have been swapped
  // for a link or another file since the first look. O_NONBLOCK keeps a FIFO from blocking.
  const int abierto = ::open(ruta.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (abierto < 0) return errno;
  const io::Descriptor fd(abierto);
  if (::fstat(fd.get(), &st) != 0) return errno;
  if (!se_puede_sobrescribir(st)) return 0;
  return io::escribir_ceros(fd, static_cast<std::uint64_t>(st.st_size));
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

void borrar_sobrescribiendo(const fs::path& ruta) {
  const int fallo_ceros = sobrescribir(ruta);
  // Removes the name (a link itself, never its target), even when the overwrite failed:
  // a plain deletion is better than leaving the source intact.
  io::borrar(ruta);
  if (fallo_ceros != 0) io::fallo_sistema("no se pudo sobrescribir", ruta, fallo_ceros);
}

fs::path ocultar_origen(const fs::path& ruta, const io::Huella& leida) {
  const auto ahora = io::mirar(ruta);
  if (!ahora || ahora->enlace_simbolico || !ahora->mismo_contenido(leida)) {
    throw ErrorVelmora(std::string(TXT_CAMBIO));
  }
  const fs::path oculta = io::ocultar(ruta, ruta.filename().string());
  // The file might have been swapped in the instant between the look and the rename: then
  // it goes back under its own name.
  const auto movida = io::mirar(oculta);
  if (!movida || !movida->mismo_contenido(leida)) {
    io::renombrar_sin_reemplazar(oculta, ruta);
    throw ErrorVelmora(std::string(TXT_CAMBIO));
  }
  return oculta;
}

}  // namespace velmora::borrado_seguro
