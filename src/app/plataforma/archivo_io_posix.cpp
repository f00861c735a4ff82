#include "app/plataforma/archivo_io.hpp"
#include "app/plataforma/lectura_dispositivo.hpp"
#include "app/plataforma/nfc.hpp"
#include "app/plataforma/programa_propio.hpp"
#include "app/plataforma/sin_interrupcion.hpp"
#include "app/plataforma/temporales.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

// What only Linux has (its file-system magic numbers, sync_file_range, renameat2) stays behind
// __linux__; elsewhere the BSD statfs names the file system, and the hints are left out.
#ifdef __linux__
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#else
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/param.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>

namespace velmora::io {

void Descriptor::cerrar() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

// The reasons of system failures as fallo_sistema gives them: Spanish first.
class CategoriaPosix : public std::error_category {
 public:
  const char* name() const noexcept override { return "velmora"; }
  std::string message(int valor) const override { return razon(valor); }
  std::error_condition default_error_condition(int valor) const noexcept override {
    return std::generic_category().default_error_condition(valor);
  }
};

const std::error_category& categoria() {
  static const CategoriaPosix c;
  return c;
}

}  // namespace

void fallo_sistema(std::string_view accion, const fs::path& ruta, int errno_valor) {
  std::string que(accion);
  que += " '";
  que += ruta.string();
  que += "'";
  throw std::system_error(errno_valor, categoria(), que);
}

namespace {

Descriptor abrir(const fs::path& ruta, int flags, std::string_view accion, mode_t modo = 0666) {
  const int fd = sin_interrupcion([&] { return ::open(ruta.c_str(), flags | O_CLOEXEC, modo); });
  if (fd < 0) fallo_sistema(accion, ruta, errno);
  return Descriptor(fd);
}

Huella de_stat(const struct stat& st) {
  Huella h;
  h.dispositivo = static_cast<std::uint64_t>(st.st_dev);
  h.nodo = static_cast<std::uint64_t>(st.st_ino);
  h.tamano = static_cast<std::uint64_t>(st.st_size);
#ifdef __APPLE__
  h.modificado_s = static_cast<std::int64_t>(st.st_mtimespec.tv_sec);
  h.modificado_ns = static_cast<std::int64_t>(st.st_mtimespec.tv_nsec);
#else
  h.modificado_s = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  h.modificado_ns = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
#endif
  h.permisos = static_cast<std::uint32_t>(st.st_mode & 0777);
  h.propietario = static_cast<std::uint32_t>(st.st_uid);
  h.grupo = static_cast<std::uint32_t>(st.st_gid);
  h.enlaces = static_cast<std::uint64_t>(st.st_nlink);
  h.regular = S_ISREG(st.st_mode);
  h.enlace_simbolico = S_ISLNK(st.st_mode);
  return h;
}

// Only a regular file that this name alone points at is zeroed. A symbolic link is never
// written through (its target may lie anywhere, outside the chosen folder included), and
// a file with several hard links still holds data under its other names: for both, only
// this name is removed.
bool se_puede_sobrescribir(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

}  // namespace

std::optional<Huella> mirar(const fs::path& ruta) {
  struct stat st {};
  if (::lstat(ruta.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    fallo_sistema("no se pudo examinar", ruta, errno);
  }
  return de_stat(st);
}

Huella huella(const Descriptor& fd, const fs::path& ruta) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) fallo_sistema("no se pudo examinar", ruta, errno);
  return de_stat(st);
}

// std::filesystem takes every name as it is here.
bool existe(const fs::path& ruta) noexcept {
  std::error_code ec;
  return fs::exists(ruta, ec);
}

bool es_archivo(const fs::path& ruta) noexcept {
  std::error_code ec;
  return fs::is_regular_file(ruta, ec);
}

bool es_carpeta(const fs::path& ruta) noexcept {
  std::error_code ec;
  return fs::is_directory(ruta, ec);
}

bool misma_entrada(const fs::path& a, const fs::path& b) noexcept {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

fs::path absoluta(const fs::path& ruta) { return fs::absolute(ruta); }

fs::path canonica(const fs::path& ruta, std::error_code& ec) { return fs::canonical(ruta, ec); }

fs::path canonica_debil(const fs::path& ruta, std::error_code& ec) { return fs::weakly_canonical(ruta, ec); }

Descriptor abrir_para_leer(const fs::path& ruta, bool seguir_enlaces, Huella& vista) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer forever.
  Descriptor fd = abrir(ruta, O_RDONLY | O_NONBLOCK | (seguir_enlaces ? 0 : O_NOFOLLOW), "no se pudo abrir");
  vista = huella(fd, ruta);
  if (!vista.regular) fallo_sistema("no es un archivo regular", ruta, EINVAL);
  // Reads of a regular file never block; clearing the flag keeps them plain everywhere.
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

Descriptor abrir_para_escribir(const fs::path& ruta) {
  Descriptor fd = abrir(ruta, O_RDWR | O_NONBLOCK | O_NOFOLLOW, "no se pudo abrir");
  if (!huella(fd, ruta).regular) fallo_sistema("no es un archivo regular", ruta, EINVAL);
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::size_t leer(const Descriptor& fd, std::span<std::uint8_t> destino, const fs::path& ruta) {
  std::size_t leidos = 0;
  while (leidos < destino.size()) {
    const ssize_t n = sin_interrupcion([&] { return ::read(fd.get(), destino.data() + leidos, destino.size() - leidos); });
    if (n < 0) fallo_sistema("no se pudo leer", ruta, errno);
    if (n == 0) break;
    leidos += static_cast<std::size_t>(n);
  }
  return leidos;
}

Descriptor crear_nuevo(const fs::path& ruta, bool privado) {
  const int fd = sin_interrupcion([&] { return ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, privado ? 0600 : 0666); });
  if (fd < 0) {
    if (errno == EEXIST) return Descriptor();
    fallo_sistema("no se pudo crear", ruta, errno);
  }
  return Descriptor(fd);
}

Descriptor abrir_para_anadir(const fs::path& ruta) {
  const int fd = sin_interrupcion([&] { return ::open(ruta.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC); });
  if (fd < 0) fallo_sistema("no se pudo abrir", ruta, errno);
  return Descriptor(fd);
}

void escribir_todo(const Descriptor& fd, std::span<const std::uint8_t> datos, const fs::path& ruta) {
  std::size_t escritos = 0;
  while (escritos < datos.size()) {
    const ssize_t n = sin_interrupcion([&] { return ::write(fd.get(), datos.data() + escritos, datos.size() - escritos); });
    if (n < 0) fallo_sistema("no se pudo escribir", ruta, errno);
    if (n == 0) fallo_sistema("no se pudo escribir", ruta, EIO);
    escritos += static_cast<std::size_t>(n);
  }
}

namespace {

// fsync on macOS stops at the drive's cache; F_FULLFSYNC asks the drive itself, and only a
// file system without it gets the plain fsync (forzar_con).
int forzar_descriptor(int fd) noexcept {
  const auto simple = [fd] { return ::fsync(fd) == 0 ? 0 : errno; };
#ifdef F_FULLFSYNC
  return forzar_con([fd] { return ::fcntl(fd, F_FULLFSYNC) == 0 ? 0 : errno; }, simple);
#else
  return simple();
#endif
}

}  // namespace

void forzar_a_disco(const Descriptor& fd, const fs::path& ruta) {
  if (const int e = forzar_descriptor(fd.get()); e != 0) fallo_sistema("no se pudo llevar al disco", ruta, e);
}

void forzar_directorio(const fs::path& carpeta) {
  const fs::path dir = carpeta.empty() ? fs::path(".") : carpeta;
  Descriptor fd = abrir(dir, O_RDONLY | O_DIRECTORY, "no se pudo abrir la carpeta");
  // Some file systems (and FAT drivers) refuse fsync on a directory; the entry is then
  // as safe as the platform allows, which is not a reason to fail the operation.
  const int e = forzar_descriptor(fd.get());
  if (e != 0 && e != EINVAL && e != ENOTSUP && e != EROFS) {
    fallo_sistema("no se pudo llevar al disco la carpeta", dir, e);
  }
}

#ifdef __APPLE__
namespace {

// The volume's own sync, for the Mac drivers that keep the allocation table back (see
// forzar_volumenes): 0 when done or when the volume needs none, else the errno.
int forzar_volumen_si_hace_falta(int fd, std::uint64_t& dispositivo) noexcept {
  struct stat st {};
  struct statfs sf {};
  if (::fstat(fd, &st) != 0 || ::fstatfs(fd, &sf) != 0) return errno;
  dispositivo = static_cast<std::uint64_t>(st.st_dev);
  const std::string_view tipo(sf.f_fstypename);
  if (tipo != "msdos" && tipo != "exfat") return 0;
  if (::fsync_volume_np(fd, SYNC_VOLUME_FULLSYNC | SYNC_VOLUME_WAIT) == 0) return 0;
  return errno == ENOTSUP || errno == ENOTTY ? 0 : errno;
}

}  // namespace

std::vector<CarpetaSinForzar> forzar_volumenes(const std::vector<fs::path>& carpetas) {
  std::vector<std::pair<std::uint64_t, int>> hechos;  // device, errno of its sync
  std::vector<CarpetaSinForzar> sin_forzar;
  for (const fs::path& c : carpetas) {
    const fs::path dir = c.empty() ? fs::path(".") : c;
    struct stat st {};
    int e = ::stat(dir.c_str(), &st) == 0 ? 0 : errno;
    if (e == 0) {
      const auto dev = static_cast<std::uint64_t>(st.st_dev);
      const auto hecho = std::find_if(hechos.begin(), hechos.end(), [&](const auto& h) { return h.first == dev; });
      if (hecho != hechos.end()) {
        e = hecho->second;
      } else {
        const int abierto = sin_interrupcion([&] { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
        if (abierto < 0) {
          e = errno;
        } else {
          const Descriptor fd(abierto);
          std::uint64_t d = dev;
          e = forzar_volumen_si_hace_falta(fd.get(), d);
          hechos.emplace_back(dev, e);
        }
      }
    }
    if (e != 0) {
      sin_forzar.push_back({c, std::make_exception_ptr(std::system_error(
                                   e, std::generic_category(), "no se pudo llevar al disco la memoria de " + c.string()))});
    }
  }
  return sin_forzar;
}
#else
std::vector<CarpetaSinForzar> forzar_volumenes(const std::vector<fs::path>&) { return {}; }
#endif

#ifdef __linux__
namespace {

// syncfs reports the write errors of the file system since Linux 5.8.
bool syncfs_informa_errores() {
  struct utsname u {};
  if (::uname(&u) != 0) return false;
  int mayor = 0, menor = 0;
  if (std::sscanf(u.release, "%d.%d", &mayor, &menor) != 2) return false;
  return mayor > 5 || (mayor == 5 && menor >= 8);
}

// How a file system's syncfs may stand for the fsync of each of its files. Only local file
// systems whose syncfs is known to write every file and wait for the device are trusted. A
// FUSE file system is not: the kernel does not pass syncfs on to the program behind it, which
// may still hold the data, while each file's fsync reaches it. Nor are network file systems,
// nor any other: their files are forced one by one, as always.
enum class Descarga { NoFiable, Sola, ConCarpeta };

Descarga descarga_de(const struct statfs& sf) {
  constexpr long EXFAT = 0x2011BAB0;  // EXFAT_SUPER_MAGIC, missing from older headers
  switch (static_cast<long>(sf.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4 share it
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:       // nothing to flush
      return Descarga::Sola;
    case MSDOS_SUPER_MAGIC:
    case EXFAT:
      // Their syncfs writes everything but sends the device no flush of its cache; the fsync
      // of a folder does.
      return Descarga::ConCarpeta;
    default:
      return Descarga::NoFiable;
  }
}

}  // namespace

Volumen Volumen::abrir(const fs::path& carpeta) noexcept {
  Volumen v;
  static const bool informa = syncfs_informa_errores();
  if (!informa) return v;
  const fs::path dir = carpeta.empty() ? fs::path(".") : carpeta;
  const int fd = sin_interrupcion([&] { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return v;
  v.fd_ = Descriptor(fd);
  struct stat st {};
  struct statfs sf {};
  if (::fstat(fd, &st) != 0 || ::fstatfs(fd, &sf) != 0) return v;
  const Descarga d = descarga_de(sf);
  if (d == Descarga::NoFiable) return v;
  v.dispositivo_ = static_cast<std::uint64_t>(st.st_dev);
  v.fat_ = d == Descarga::ConCarpeta;
  v.fiable_ = true;
  return v;
}

bool Volumen::forzar() noexcept {
  if (!fiable_) return false;
  if (::syncfs(fd_.get()) != 0) return false;
  return !fat_ || ::fsync(fd_.get()) == 0;
}
#else
// Elsewhere no call flushes a file system and reports the errors of its files.
Volumen Volumen::abrir(const fs::path&) noexcept { return Volumen(); }

bool Volumen::forzar() noexcept { return false; }
#endif

int forzar_por_nombre(const fs::path& ruta) noexcept {
  const int abierto =
      sin_interrupcion([&] { return ::open(ruta.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); });
  if (abierto < 0) return errno;
  const Descriptor fd(abierto);
  return forzar_descriptor(fd.get());
}

namespace {

// A name as the folder lists it; on macOS composed, as the other systems have it (nfc.hpp).
std::string nombre_listado(const fs::path& ruta) {
#ifdef __APPLE__
  return componer(ruta.filename().string());
#else
  return ruta.filename().string();
#endif
}

}  // namespace

std::error_code listar_carpeta(const fs::path& carpeta, std::vector<Entrada>& entradas) {
  std::error_code ec;
  for (fs::directory_iterator it(carpeta, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code ignorado;  // an entry that vanished meanwhile counts as a file
    entradas.push_back({.nombre = nombre_listado(it->path()),
                        .carpeta = it->is_directory(ignorado),
                        .enlace = it->is_symlink(ignorado)});
  }
  return ec;
}

void adelantar_escritura([[maybe_unused]] const Descriptor& fd) noexcept {
#ifdef __linux__
  ::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

std::size_t archivos_abiertos_posibles() noexcept {
  constexpr rlim_t TECHO = 65536;
  struct rlimit l {};
  if (::getrlimit(RLIMIT_NOFILE, &l) != 0) return 1024;
  const rlim_t deseado = l.rlim_max == RLIM_INFINITY ? TECHO : std::min<rlim_t>(l.rlim_max, TECHO);
  if (l.rlim_cur != RLIM_INFINITY && l.rlim_cur < deseado) {
    struct rlimit nuevo = l;
    nuevo.rlim_cur = deseado;
    if (::setrlimit(RLIMIT_NOFILE, &nuevo) == 0) l = nuevo;
  }
  return l.rlim_cur == RLIM_INFINITY ? static_cast<std::size_t>(TECHO) : static_cast<std::size_t>(l.rlim_cur);
}

void leer_adelantado([[maybe_unused]] const Descriptor& fd, [[maybe_unused]] bool si) noexcept {
#if defined(POSIX_FADV_RANDOM)
  ::posix_fadvise(fd.get(), 0, 0, si ? POSIX_FADV_NORMAL : POSIX_FADV_RANDOM);
#elif defined(F_RDAHEAD)
  ::fcntl(fd.get(), F_RDAHEAD, si ? 1 : 0);
#endif
}

void descartar_cache([[maybe_unused]] const Descriptor& fd) noexcept {
#if defined(POSIX_FADV_DONTNEED)
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
#elif defined(__APPLE__)
  // macOS has no posix_fadvise. A shared mapping of the whole file, invalidated, drops the
  // file's cached pages (written out first, MS_SYNC, should any be dirty); only address space
  // is taken, no page is touched, whatever the file's size.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || st.st_size <= 0) return;
  const auto largo = static_cast<std::size_t>(st.st_size);
  void* mapa = ::mmap(nullptr, largo, PROT_READ, MAP_SHARED, fd.get(), 0);
  if (mapa == MAP_FAILED) return;
  ::msync(mapa, largo, MS_SYNC | MS_INVALIDATE);
  ::munmap(mapa, largo);
#endif
}

std::optional<std::uint64_t> espacio_libre(const fs::path& carpeta) {
  struct statvfs sv {};
  if (::statvfs(carpeta.c_str(), &sv) != 0) fallo_sistema("no se pudo examinar", carpeta, errno);
  if (sv.f_blocks == 0) return std::nullopt;
  return static_cast<std::uint64_t>(sv.f_bavail) * static_cast<std::uint64_t>(sv.f_frsize);
}

bool _solo_lectura(const fs::path& carpeta) {
  struct statvfs sv {};
  return ::statvfs(carpeta.c_str(), &sv) == 0 && (sv.f_flag & ST_RDONLY) != 0;
}

std::size_t _largo_maximo_nombre(const fs::path& carpeta) {
  errno = 0;
  const long maximo = ::pathconf(carpeta.c_str(), _PC_NAME_MAX);
  return maximo <= 0 ? 0 : static_cast<std::size_t>(maximo);
}

std::size_t _largo_de_nombre(std::string_view nombre) { return nombre.size(); }

bool _es_fat(const fs::path& carpeta) {
  struct statfs sf {};
  if (::statfs(carpeta.c_str(), &sf) != 0) fallo_sistema("no se pudo examinar", carpeta, errno);
#ifdef __linux__
  return sf.f_type == MSDOS_SUPER_MAGIC;
#else
  return std::strcmp(sf.f_fstypename, "msdos") == 0 || std::strcmp(sf.f_fstypename, "msdosfs") == 0;
#endif
}

namespace {

// A descriptor for looking at the entry at `ruta` itself: a link is not followed and nothing
// is read; none when nothing is there.
std::optional<Descriptor> abrir_para_mirar(const fs::path& ruta) {
#ifdef O_PATH
  constexpr int SOLO_MIRAR = O_PATH | O_NOFOLLOW | O_CLOEXEC;
#else
  constexpr int SOLO_MIRAR = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
#endif
  const int fd = sin_interrupcion([&] { return ::open(ruta.c_str(), SOLO_MIRAR); });
  if (fd >= 0) return Descriptor(fd);
  if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
  fallo_sistema("no se pudo examinar", ruta, errno);
}

}  // namespace

Apartado apartar(const fs::path& desde, const fs::path& hacia, const Huella& leida) {
  const std::optional<Descriptor> fd = abrir_para_mirar(desde);
  if (!fd) return Apartado::cambiado_antes;
  const Huella antes = huella(*fd, desde);
  if (!antes.regular || !antes.mismo_contenido(leida)) return Apartado::cambiado_antes;
  if (!renombrar_sin_reemplazar(desde, hacia)) return Apartado::ocupado;
  const std::optional<Huella> movida = mirar(hacia);
  if (!movida || !movida->regular) return Apartado::cambiado;
  // Where the file system has no rename that refuses to replace, the move was a second link
  // and the removal of the old name, and some (ntfs-3g) then report the held descriptor gone
  // although the file lives on under the new name. A link keeps the file's number, so the
  // new name is judged by the numbers looked at before the move.
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) {
    if (errno != ENOENT && errno != ESTALE) fallo_sistema("no se pudo examinar", hacia, errno);
    return movida->dispositivo == antes.dispositivo && movida->nodo == antes.nodo ? Apartado::hecho
                                                                                 : Apartado::cambiado;
  }
  const Huella tenida = de_stat(st);
  const bool mismo = movida->dispositivo == tenida.dispositivo && movida->nodo == tenida.nodo;
  return mismo ? Apartado::hecho : Apartado::cambiado;
}

bool renombrar_sin_reemplazar(const fs::path& desde, const fs::path& hacia) {
#if defined(__linux__)
  const bool hecho = ::renameat2(AT_FDCWD, desde.c_str(), AT_FDCWD, hacia.c_str(), RENAME_NOREPLACE) == 0;
#elif defined(__APPLE__)
  const bool hecho = ::renamex_np(desde.c_str(), hacia.c_str(), RENAME_EXCL) == 0;
#else
  errno = ENOSYS;  // no one-step form here: straight to the other two
  const bool hecho = false;
#endif
  if (hecho) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) fallo_sistema("no se pudo renombrar", desde, errno);
  // The file system cannot refuse to replace in one step: a second hard link cannot replace
  // anything either, and the temporary name then goes.
  if (::link(desde.c_str(), hacia.c_str()) == 0) {
    if (::unlink(desde.c_str()) != 0) {
      // The file must not stand under both names: the old one may be zeroed or removed as a
      // temporary later, through the very file now under the new one. The new name goes.
      const int e = errno;
      ::unlink(hacia.c_str());
      fallo_sistema("no se pudo borrar", desde, e);
    }
    return true;
  }
  if (errno == EEXIST) return false;
  if (errno != EPERM && errno != ENOTSUP && errno != ENOSYS && errno != EMLINK) {
    fallo_sistema("no se pudo renombrar", desde, errno);
  }
  // Neither (FAT): look, then rename. Only another program creating this very name in the
  // instant between the two could be replaced; nothing of ours ever is, and nothing partial
  // ever stands under the final name.
  struct stat st {};
  if (::lstat(hacia.c_str(), &st) == 0) return false;
  if (errno != ENOENT) fallo_sistema("no se pudo examinar", hacia, errno);
  if (::rename(desde.c_str(), hacia.c_str()) != 0) fallo_sistema("no se pudo renombrar", desde, errno);
  return true;
}

void borrar(const fs::path& ruta) {
  if (::unlink(ruta.c_str()) != 0 && errno != ENOENT) fallo_sistema("no se pudo borrar", ruta, errno);
}

void marcar_oculto(const fs::path&) noexcept {}

void quitar_solo_lectura(const fs::path& ruta) noexcept {
  struct stat st {};
  if (::lstat(ruta.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
  const mode_t modo = (st.st_mode & 07777) | S_IWUSR;
  // AT_SYMLINK_NOFOLLOW: if a link has taken the name meanwhile, its target is not touched.
  // Where the C library cannot do that (no /proc), the plain form is the best left.
  if (::fchmodat(AT_FDCWD, ruta.c_str(), modo, AT_SYMLINK_NOFOLLOW) != 0 && errno == EOPNOTSUPP) {
    ::chmod(ruta.c_str(), modo);
  }
}

// errno of the failure that left the zeros undone, 0 when they are on the device (or when
// there was nothing this name may zero).
int sobrescribir_con_ceros(const fs::path& ruta, bool forzar) {
  struct stat st {};
  if (::lstat(ruta.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
  if (!se_puede_sobrescribir(st)) return 0;
  quitar_solo_lectura(ruta);
  // O_NOFOLLOW and a second look through the descriptor: the name may have been swapped
  // for a link or another file since the first look. O_NONBLOCK keeps a FIFO from blocking.
  const int abierto =
      sin_interrupcion([&] { return ::open(ruta.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); });
  if (abierto < 0) return errno;
  const Descriptor fd(abierto);
  if (::fstat(fd.get(), &st) != 0) return errno;
  if (!se_puede_sobrescribir(st)) return 0;
  return escribir_ceros(fd, static_cast<std::uint64_t>(st.st_size), forzar);
}

namespace {

// What a file system answers when it keeps no owners or permission bits (FAT answers EPERM,
// FUSE mounts ENOSYS): the file is then as private as the medium allows.
bool sin_soporte(int e) { return e == EPERM || e == ENOTSUP || e == ENOSYS || e == EINVAL; }

}  // namespace

namespace {

// umask() can only be read by changing it, which would race with any other thread creating a
// file meanwhile (it would get 077, or keep bits it should have lost). Linux shows it in /proc
// (4.7 and later); elsewhere it is read once while the program loads, before main, when no
// other thread of the program exists yet.
std::uint32_t leer_mascara() {
  std::ifstream estado("/proc/self/status");
  std::string linea;
  while (std::getline(estado, linea)) {
    if (linea.starts_with("Umask:")) return static_cast<std::uint32_t>(std::stoul(linea.substr(6), nullptr, 8));
  }
  const mode_t m = ::umask(077);
  ::umask(m);
  return static_cast<std::uint32_t>(m);
}

#ifndef __linux__
const std::uint32_t MASCARA_AL_CARGAR = leer_mascara();
#endif

}  // namespace

std::uint32_t mascara_de_creacion() {
#ifdef __linux__
  static const std::uint32_t mascara = leer_mascara();
  return mascara;
#else
  return MASCARA_AL_CARGAR;
#endif
}

void poner_permisos(const Descriptor& fd, const Huella& origen, const fs::path& ruta) {
  // Owner first: a change of owner may clear bits that the mode then sets.
  if (::geteuid() == 0 && ::fchown(fd.get(), origen.propietario, origen.grupo) != 0 && !sin_soporte(errno)) {
    fallo_sistema("no se pudo poner el propietario de", ruta, errno);
  }
  const mode_t modo = static_cast<mode_t>(origen.permisos & 0777 & ~mascara_de_creacion());
  if (::fchmod(fd.get(), modo) != 0 && !sin_soporte(errno)) {
    fallo_sistema("no se pudieron poner los permisos de", ruta, errno);
  }
}

void poner_fecha(const Descriptor& fd, const Huella& origen, const fs::path& ruta) {
  struct timespec tiempos[2];
  tiempos[0].tv_sec = 0;
  tiempos[0].tv_nsec = UTIME_OMIT;  // the access time is the system's to keep
  // ...but some FUSE drivers (fusefat) ignore a change that leaves it out: it is given as it
  // is now.
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0) {
#ifdef __APPLE__
    tiempos[0] = st.st_atimespec;
#else
    tiempos[0] = st.st_atim;
#endif
  }
  tiempos[1].tv_sec = static_cast<time_t>(origen.modificado_s);
  tiempos[1].tv_nsec = static_cast<long>(origen.modificado_ns);
  if (::futimens(fd.get(), tiempos) != 0 && !sin_soporte(errno)) {
    fallo_sistema("no se pudo poner la fecha de", ruta, errno);
  }
}

bool crear_carpeta(const fs::path& ruta) {
  if (::mkdir(ruta.c_str(), 0777) == 0) return true;
  const int e = errno;
  if (e == EEXIST && es_carpeta(ruta)) return false;
  fallo_sistema("no se pudo crear la carpeta", ruta, e);
}

void _anadir_id(std::vector<IdArchivo>& ids, const fs::path& ruta) {
  struct stat st {};
  if (::stat(ruta.c_str(), &st) != 0) return;
  const IdArchivo id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

std::optional<ArchivoTemporal> ArchivoTemporal::crear_en(const fs::path& ruta, const fs::path& visible,
                                                         bool con_ceros) {
  const int fd = sin_interrupcion([&] { return ::open(ruta.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); });
  if (fd >= 0) return ArchivoTemporal(Descriptor(fd), ruta, visible, con_ceros);
  if (errno == EEXIST) return std::nullopt;
  fallo_sistema("no se pudo crear", visible, errno);
}

void truncar(const Descriptor& fd, std::uint64_t largo, const fs::path& ruta) {
  if (::ftruncate(fd.get(), static_cast<off_t>(largo)) != 0 ||
      ::lseek(fd.get(), static_cast<off_t>(largo), SEEK_SET) < 0) {
    fallo_sistema("no se pudo escribir", ruta, errno);
  }
}

void ArchivoTemporal::descartar() noexcept {
  if (!activo_) return;
  activo_ = false;
  if (con_ceros_ && fd_) {
    struct stat st {};
    // An empty one holds no plaintext: nothing to zero, and no sync to wait for (a wrong
    // password leaves one per file).
    if (::fstat(fd_.get(), &st) == 0 && st.st_size > 0 && ::lseek(fd_.get(), 0, SEEK_SET) == 0) {
      escribir_ceros(fd_, static_cast<std::uint64_t>(st.st_size));
    }
  }
  fd_.cerrar();
  ::unlink(ruta_.c_str());
}

int escribir_ceros(const Descriptor& fd, std::uint64_t tamano, bool forzar) {
  // Zero-initialised static storage: nothing to allocate, and the pages are only mapped
  // when first read.
  static const char CEROS[BLOQUE_CEROS] = {};
  while (tamano > 0) {
    const std::size_t bloque = static_cast<std::size_t>(std::min<std::uint64_t>(tamano, sizeof CEROS));
    std::size_t escritos = 0;
    while (escritos < bloque) {
      const ssize_t n = sin_interrupcion([&] { return ::write(fd.get(), CEROS + escritos, bloque - escritos); });
      if (n < 0) return errno;
      if (n == 0) return EIO;
      escritos += static_cast<std::size_t>(n);
    }
    tamano -= bloque;
  }
  if (!forzar) return 0;
  return forzar_descriptor(fd.get());
}

}  // namespace velmora::io
