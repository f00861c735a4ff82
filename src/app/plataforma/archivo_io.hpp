// The platform's file system, behind small functions: opening sources, exclusive hidden
// temporary files, complete writes, forcing data and directory entries to the device,
// publishing without replacing, free space and the kind of file system. Every system call of
// the data path lives here, so another platform needs another implementation of this file
// and nothing else. Failures are std::system_error whose text names the action, the path and
// the system's reason.
#pragma once

#include <cerrno>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/plataforma/memoria_segura.hpp"

namespace velmora::io {

namespace fs = std::filesystem;

// What the platform hands out for an open file: a descriptor, or a HANDLE on Windows (whose
// invalid value is -1 too).
#ifdef _WIN32
using Nativo = std::intptr_t;
#else
using Nativo = int;
#endif

// Text and paths: names are UTF-8 inside the program on every platform. On Windows a
// std::string given to or taken from std::filesystem goes through the ANSI code page, which
// mangles or refuses most names; these two convert as UTF-8 everywhere. Every path built from
// text, and every path turned into text, goes through them.
fs::path ruta_de_utf8(std::string_view texto);
std::string utf8_de_ruta(const fs::path& ruta);

// A path as the user gave it (UTF-8). On Windows a bare drive letter ('E:') names that
// drive's root, the way Windows users name a USB drive; the system would take it for the
// current folder of that drive.
fs::path ruta_dada(std::string_view texto);

// One name found in a directory.
struct Entrada {
  std::string nombre;       // UTF-8
  bool carpeta = false;     // a directory, or a link to one
  bool enlace = false;      // a symbolic link (or, on Windows, any reparse point)
};

// The names in `carpeta` other than "." and "..", in no particular order. Returns the error
// (an errno value in the generic category) that cut the listing short; what was read by then
// stays in `entradas`. Paths past MAX_PATH work on Windows too.
std::error_code listar_carpeta(const fs::path& carpeta, std::vector<Entrada>& entradas);

// Owns one open file and closes it when it goes out of scope.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(Nativo fd) noexcept : fd_(fd) {}
  Descriptor(Descriptor&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Descriptor& operator=(Descriptor&& o) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor();

  Nativo get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ != -1; }
  void cerrar() noexcept;

 private:
  Nativo fd_ = -1;
};

// Throws std::system_error "<accion> '<ruta>': <reason of errno_valor>". On Windows the
// system's own errors are first turned into the nearest errno value. The reason is Spanish
// (see razon). `ruta` is always a name the user knows: never one of our hidden temporary names.
[[noreturn]] void fallo_sistema(std::string_view accion, const fs::path& ruta, int errno_valor);

// The Spanish reason for an errno value, as fallo_sistema words it: a few words for the
// failures a user meets, and for any other the number alone, never the C library's English.
std::string razon(int errno_valor);

// A failure of the system as one Spanish sentence without its final period: what could not be
// done, the path when there is one, and the reason. The reason of an error code from the C
// or C++ library (std::generic_category, std::system_category, std::filesystem) is put into
// Spanish; that of our own category is already.
std::string explicar(const std::system_error& e);

// What identifies one version of a file: the same entry (device and inode), the same size
// and the same modification time.
struct Huella {
  std::uint64_t dispositivo = 0;
  std::uint64_t nodo = 0;
  std::uint64_t tamano = 0;
  std::int64_t modificado_s = 0;
  std::int64_t modificado_ns = 0;
  std::uint32_t permisos = 0;  // rwx bits for owner, group and others
  std::uint32_t propietario = 0;
  std::uint32_t grupo = 0;
  std::uint64_t enlaces = 0;   // hard links
  bool regular = false;
  bool enlace_simbolico = false;

  bool mismo_contenido(const Huella& o) const {
    return dispositivo == o.dispositivo && nodo == o.nodo && tamano == o.tamano &&
           modificado_s == o.modificado_s && modificado_ns == o.modificado_ns;
  }
};

// The entry at `ruta` itself (a link is not followed); none when nothing is there.
std::optional<Huella> mirar(const fs::path& ruta);
Huella huella(const Descriptor& fd, const fs::path& ruta);

// What std::filesystem's exists, is_regular_file and is_directory answer (links followed;
// false when the path cannot be examined), asked here so that on Windows they take the same
// road as every other call of this layer: std::filesystem there goes through the ordinary
// Win32 path rules, which drop a trailing dot or blank from a name ('abc.', 'notas ', names
// that a stick written on Linux holds) and so answer for another file, or for none.
bool existe(const fs::path& ruta) noexcept;
bool es_archivo(const fs::path& ruta) noexcept;
bool es_carpeta(const fs::path& ruta) noexcept;

// Whether two paths lead to the same file or folder (links followed); false when either
// cannot be examined.
bool misma_entrada(const fs::path& a, const fs::path& b) noexcept;

// `ruta` absolute and normal with every link resolved, as std::filesystem's canonical, and as
// its weakly_canonical, which lets the end of the path not exist yet. On Windows the system
// names the file opened there, and the name comes back without the "\\?\" form.
fs::path canonica(const fs::path& ruta, std::error_code& ec);
fs::path canonica_debil(const fs::path& ruta, std::error_code& ec);

// `ruta` made absolute against the current folder, as std::filesystem::absolute does. On
// Windows only names are joined, and the result made normal with '\' between them: the
// system's own rewriting (behind std::filesystem::absolute there) drops trailing dots and
// blanks from the names.
fs::path absoluta(const fs::path& ruta);

// Opens a regular file for reading. Opening never blocks on a pipe, and anything that is
// not a regular file once opened is refused, so a walk that meets a FIFO cannot hang.
// Without `seguir_enlaces` a symbolic link at the name is refused too.
Descriptor abrir_para_leer(const fs::path& ruta, bool seguir_enlaces = true);
// The same, with what the opened file is (the look that proved it regular).
Descriptor abrir_para_leer(const fs::path& ruta, bool seguir_enlaces, Huella& vista);

// Opens an existing regular file for reading and writing at its start, never through a link
// at its name and never creating anything (a run's record, settled by the next run).
Descriptor abrir_para_escribir(const fs::path& ruta);

// Fills `destino` as far as the file goes; returns the bytes read (fewer only at its end).
std::size_t leer(const Descriptor& fd, std::span<std::uint8_t> destino, const fs::path& ruta);

// Reads a whole regular file (small files only: the metadata file).
Bytes leer_todo(const fs::path& ruta);

// Creates `ruta` as a new file (never replacing anything there, links included) with the
// default permissions, or readable and writable by its owner only when `privado`. Returns an
// empty Descriptor when the name is already taken.
Descriptor crear_nuevo(const fs::path& ruta, bool privado = false);

// Opens the existing regular file `ruta` (a link is not followed) for writing at its end.
Descriptor abrir_para_anadir(const fs::path& ruta);

// Hides a file the user must not delete by mistake (a vault's metadata file). On Windows it
// gets the hidden attribute; elsewhere the leading dot of its name already hides it. Best
// effort: a file system without the attribute leaves the file as it is.
void marcar_oculto(const fs::path& ruta) noexcept;

// Writes all of `datos` at the descriptor's position.
void escribir_todo(const Descriptor& fd, std::span<const std::uint8_t> datos, const fs::path& ruta);

// fsync of the file's data and metadata.
void forzar_a_disco(const Descriptor& fd, const fs::path& ruta);

// fsync of a directory, so that a name just created, renamed or removed in it survives a
// power loss.
void forzar_directorio(const fs::path& carpeta);

// Forces each distinct folder of `carpetas` once, a few at the same time. Returns the folders
// that could not be forced, each with its failure (a std::system_error), in the order given.
struct CarpetaSinForzar {
  fs::path carpeta;
  std::exception_ptr fallo;
};
std::vector<CarpetaSinForzar> forzar_carpetas(const std::vector<fs::path>& carpetas);

// On a Mac, the FAT and exFAT drivers write a file's data and its directory entry when it is
// forced, but leave the allocation table to a timer of their own, which no cache flush of the
// drive follows. Before a source is zeroed, or its zeros unlinked, the volumes that hold
// `carpetas` are therefore synced as a whole and waited for (fsync_volume_np). Each distinct
// volume once; the folders of a volume whose sync failed come back with that failure. Nothing
// is done, and nothing returned, where files and folders forced one by one are enough (every
// other system and file system).
std::vector<CarpetaSinForzar> forzar_volumenes(const std::vector<fs::path>& carpetas);

// The rule for a flush that asks the drive itself to empty its cache (F_FULLFSYNC on a Mac):
// only a file system that has no such flush (ENOTTY, ENOTSUP, EOPNOTSUPP, EINVAL) gets the
// plain one instead. Any other failure, a drive that failed its flush among them, is the
// failure: an fsync after it would find nothing dirty, succeed, and hide it. `completo` and
// `simple` return 0 or an errno; so does this.
constexpr bool sin_descarga_completa(int e) noexcept {
  return e == ENOTTY || e == ENOTSUP || e == EOPNOTSUPP || e == EINVAL;
}
template <class Completo, class Simple>
int forzar_con(Completo&& completo, Simple&& simple) {
  const int e = completo();
  if (e == 0 || !sin_descarga_completa(e)) return e;
  return simple();
}

// The file system that holds a folder, flushed to the device as a whole: one flush for a
// whole phase of a folder run instead of one per file, which on a USB stick is most of the
// time. Opened before the writes it must answer for: `forzar` reports a write error of any
// file of the file system since the opening (or since its last call). On Linux that is
// syncfs, which reports such errors since 5.8 only; on FAT it is followed by an fsync of the
// folder, since FAT's syncfs sends the device no cache flush. Where it cannot answer for
// every file (Windows, whose volume flush needs administrator rights; an older kernel; FUSE,
// network and other file systems whose syncfs is not known to reach the device; a folder it
// could not open) `forzar` does nothing and returns false, as after an error: the caller then
// forces each file on its own, which names the one that failed.
class Volumen {
 public:
  static Volumen abrir(const fs::path& carpeta) noexcept;
  bool forzar() noexcept;
  // Whether a file of this device is flushed by `forzar`.
  bool contiene(std::uint64_t dispositivo) const noexcept { return fiable_ && dispositivo == dispositivo_; }

 private:
  Descriptor fd_;
  std::uint64_t dispositivo_ = 0;
  bool fiable_ = false;
  bool fat_ = false;
};

// How many files the process may hold open at once, its limit raised first as far as the
// system lets an ordinary process raise it (to at most 65,536).
std::size_t archivos_abiertos_posibles() noexcept;

// fsync of the file at `ruta` (never through a link): 0, or the errno of the failure.
int forzar_por_nombre(const fs::path& ruta) noexcept;

// Asks the device to start taking the file's written data now, without waiting, so that the
// final sync finds little left to do while the work goes on.
void adelantar_escritura(const Descriptor& fd) noexcept;

// Drops the file's clean cached pages, so that the next read comes from the device.
void descartar_cache(const Descriptor& fd) noexcept;

// Whether the system reads ahead of what is asked through this descriptor. Without it, a
// look at a container's header costs one page of the device rather than a window of them;
// with it again (the system's usual way) the rest of the file streams as before.
void leer_adelantado(const Descriptor& fd, bool si) noexcept;

// Bytes that an unprivileged user may still write in the file system of `carpeta`; none when
// the file system does not know (it reports no blocks at all: FAT through FUSE, phones over
// MTP, some network mounts). Such a destination is written without a check, and a full one
// shows as a failed write, which the data path handles like any other.
std::optional<std::uint64_t> espacio_libre(const fs::path& carpeta);

// True when `carpeta` lies on a file system mounted read-only.
bool solo_lectura(const fs::path& carpeta);

// True when a file called `nombre` (UTF-8) may exist in `carpeta`: its name is not longer
// than that file system allows.
bool nombre_cabe(const fs::path& carpeta, std::string_view nombre);

// True when `carpeta` lies on a FAT file system (files of at most 4 GiB - 1 byte).
bool es_fat(const fs::path& carpeta);

// While one lives on a thread, what solo_lectura, nombre_cabe and es_fat find for a folder is
// asked of the system once and remembered until another folder is asked about: a folder run
// asks them for every file, in the order of a walk that gives each folder's files together, and
// within a run they do not change for a folder (a file system that turns read-only part-way fails the
// writes themselves, as a full one does). One per run, on the thread that runs it; runs
// nest. Free space is always asked anew.
class RecordarCarpetas {
 public:
  RecordarCarpetas();
  ~RecordarCarpetas();
  RecordarCarpetas(const RecordarCarpetas&) = delete;
  RecordarCarpetas& operator=(const RecordarCarpetas&) = delete;

  struct Respuestas;
  Respuestas& de(const fs::path& carpeta);

 private:
  RecordarCarpetas* anterior_;
  struct Memoria;
  std::unique_ptr<Memoria> memoria_;
};

// What those three ask of each platform (archivo_io_<platform>.cpp): the longest name the
// folder's file system takes, in its own units (0: no limit known), and a name's length in them.
bool _solo_lectura(const fs::path& carpeta);
std::size_t _largo_maximo_nombre(const fs::path& carpeta);
std::size_t _largo_de_nombre(std::string_view nombre);
bool _es_fat(const fs::path& carpeta);

// Gives `desde` the name `hacia` unless something already stands there; false when the
// name is taken. Nothing existing is ever replaced.
bool renombrar_sin_reemplazar(const fs::path& desde, const fs::path& hacia);

// Creates the folder `ruta` (its parent must exist) with the default permissions: true when
// it was made, false when a folder already stands there (links followed). Anything else at
// the name, or a failure, throws. The caller forces the parent when the new name must last.
bool crear_carpeta(const fs::path& ruta);

// Moves the source at `desde` to the free name `hacia`, only while it is still the file that
// was read (`leida`, looked at under that same name: device, number, size, time). The file is
// held open from that look to the end, and what moved is judged by that handle, never by
// numbers taken before the rename: FAT, exFAT and some FUSE drivers give a file a new number,
// and maybe a new time, when it is renamed. On Windows the rename goes through the handle
// itself, so what moves is the file that was looked at; elsewhere the held descriptor and
// what stands at `hacia` are compared, both looked at after the rename.
enum class Apartado {
  hecho,
  ocupado,         // something stands at `hacia`; nothing was moved
  cambiado_antes,  // the file at `desde` is not the one that was read; nothing was moved
  cambiado,        // another file was swapped in at the last instant, and that one moved
};
Apartado apartar(const fs::path& desde, const fs::path& hacia, const Huella& leida);

// Removes a name; a missing one is not a failure.
void borrar(const fs::path& ruta);

// Adds the owner's write permission (clears the read-only attribute on Windows); a link is
// never followed. Never reports a failure.
void quitar_solo_lectura(const fs::path& ruta) noexcept;

// Zeroes the regular file that this name alone points at, in blocks of BLOQUE_CEROS, and
// forces the zeros to the device (unless `forzar` is false: a whole group's zeros then go
// with one flush of the file system); anything else at the name (a link, a file with other
// hard links, nothing) is left alone. Returns 0, or the errno of the failure that left the
// zeros undone.
int sobrescribir_con_ceros(const fs::path& ruta, bool forzar = true);

// Gives an output what its source had: the rwx bits less the process's umask and, when the
// process may (root), the source's owner and group. A file system that keeps no such things
// (FAT, some FUSE and network mounts) is not a failure. `ruta` names the output for messages.
void poner_permisos(const Descriptor& fd, const Huella& origen, const fs::path& ruta);

// Gives an output its source's modification time, as an archiver does: a folder of photos
// sorted by date keeps its order through a round trip. Set once the output is fully written
// (a later write would move it) and before it is forced, so that the durable file carries it.
// A file system that refuses to set times is not a failure. `ruta` names the output.
void poner_fecha(const Descriptor& fd, const Huella& origen, const fs::path& ruta);

// The process's umask (read without changing it where the system allows).
std::uint32_t mascara_de_creacion();

inline constexpr std::size_t BLOQUE_CEROS = 1048576;

// Writes `tamano` zero bytes from the descriptor's position, in blocks of BLOQUE_CEROS, and forces
// them to the device (when `forzar`). Returns 0, or the errno of the first failure.
int escribir_ceros(const Descriptor& fd, std::uint64_t tamano, bool forzar = true);

// Cuts a file back to `largo` bytes and leaves its position there.
void truncar(const Descriptor& fd, std::uint64_t largo, const fs::path& ruta);

}  // namespace velmora::io
