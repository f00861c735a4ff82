// Fault injector for the data path, loaded into the program with LD_PRELOAD by the tests.
// It counts the system calls of one kind that touch the test's own folder and makes the
// N-th of them fail with a chosen errno, or (mode "alterar") store one byte different from
// what it was given while reporting success. It can also report a chosen amount of free
// space and pretend that every file system is FAT. Everything is read from the environment
// of the process:
//
//   VELMORA_FALLO_RAIZ     only paths (and descriptors of files) under this folder count;
//                          calls elsewhere (the terminal, pipes, /proc, /dev) never do
//   VELMORA_FALLO_TIPO     crear | escribir | forzar | renombrar | borrar | alterar
//   VELMORA_FALLO_N        which call of that kind fails (1 = the first; "todas": every one)
//   VELMORA_FALLO_ERRNO    ENOSPC | EIO | EROFS | EEXIST (or a number), or SIGKILL: the process
//                          kills itself just before the N-th call instead (a kill at that step)
//   VELMORA_FALLO_INFORME  file to which one line is appended each time the fault fires, so
//                          the test knows whether the run reached the N-th call at all
//   VELMORA_FALLO_CUENTAS  file to which the calls counted of each kind are appended at exit
//   VELMORA_VOLCAR         file (outside VELMORA_FALLO_RAIZ) to which every byte that write()
//                          and pwrite() store in files under VELMORA_FALLO_RAIZ is appended, so
//                          that a test can look for plaintext among them
//   VELMORA_LEIDOS         file to which "leidos N" is appended at exit: the bytes that read()
//                          returned from descriptors of files under VELMORA_FALLO_RAIZ
//   VELMORA_LIBRE          bytes that statvfs reports as available
//   VELMORA_FAT            when set, statfs and fstatfs report the FAT type
//   VELMORA_DESCARGA_FALLA when set, every syncfs fails with EIO, wherever it points: the
//                          file system reports a write error of some file, whose own fsync
//                          (under VELMORA_FALLO_RAIZ) may then fail or not
//   VELMORA_CRECER         absolute path of a file that grows by a few bytes just before it
//                          is first read: a source that changes while it is being read
//   VELMORA_BLOQUES_CERO   when set, statvfs reports no blocks at all (total, free and
//                          available), as FAT through FUSE and phones over MTP do
//   VELMORA_SOLO_LECTURA   when set, statvfs reports a read-only mount
//   VELMORA_FCHMOD_ERRNO   fchmod and fchown fail with this errno (ENOSYS | EPERM | a number),
//                          as on FAT and FUSE mounts
//   VELMORA_SIN_ESCRITURA  when set, opening an existing file under VELMORA_FALLO_RAIZ for
//                          writing fails with EACCES (a file its user may delete but not
//                          write: the folder is writable, the file is not)
//   VELMORA_CAMBIAR        absolute path of a source that is swapped at the instant it is
//                          renamed away: just before the first rename of that path, a new
//                          file (another entry) takes its name; just after it, a third file
//                          takes the name again, so that putting the first back must find a
//                          free name of its own
//   VELMORA_SIN_DIRECTO    abrir | leer: the file system under VELMORA_FALLO_RAIZ refuses
//                          O_DIRECT with EINVAL, at the open (as tmpfs before Linux 6.6
//                          does) or at the first read of such a descriptor (as some FUSE
//                          mounts do); each refusal is reported as "sin_directo"
//   VELMORA_SENAL_TRAS     absolute path; right after the first rename or link that moves it
//                          away has succeeded, the process sends itself VELMORA_SENAL (a
//                          number): a stop arriving between two chosen steps
//   VELMORA_RENUMERAR      a number (a "session"): every regular file under
//                          VELMORA_FALLO_RAIZ is reported (stat, lstat, fstat, fstatat) with
//                          a file number and a modification time that depend on its current
//                          name and on the session, and a device number that depends on the
//                          session, as FAT, exFAT and FUSE drivers number a file by its
//                          directory entry, anew after a rename and after a remount: a run
//                          given another session sees every file under new numbers
//   VELMORA_COMO_NTFS      when set, the file system under VELMORA_FALLO_RAIZ behaves as
//                          ntfs-3g does: it has no rename that refuses to replace (renameat2
//                          with RENAME_NOREPLACE fails with EINVAL, uncounted), so a file is
//                          moved by a second link and the removal of the old name; and a
//                          descriptor opened with O_PATH on a name since removed reports that
//                          file gone (fstat fails with ENOENT), though it lives on under the
//                          new name
//   VELMORA_MATAR_AL_BORRAR when set, the process kills itself (SIGKILL) at the first unlink
//                          under VELMORA_FALLO_RAIZ of a name that is the file's only one,
//                          before it is done: a run stopped after a group's zeros are forced
//                          and before any source is removed
//
// Kinds: crear is open/openat with O_CREAT; escribir is write/pwrite; forzar is
// fsync/fdatasync/syncfs; renombrar is rename/renameat/renameat2/link/linkat; borrar is
// unlink/unlinkat/remove; alterar counts the same calls as escribir.
// The fortified inline forms of open() and friends would clash with these definitions.
#undef _FORTIFY_SOURCE
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include "../precarga.h"

enum tipo { NINGUNO, CREAR, ESCRIBIR, FORZAR, RENOMBRAR, BORRAR, ALTERAR };

// The errno value that stands for a kill instead of a failure.
#define MATAR (-SIGKILL)

static int leido = 0;
static enum tipo tipo_elegido = NINGUNO;
static long n_elegido = 0;
static int errno_elegido = EIO;
static char raiz[4096];
static size_t largo_raiz = 0;
static char informe[4096];
static long cuentas[7];

static void leer_entorno(void) {
  if (leido) return;
  leido = 1;
  const char* r = getenv("VELMORA_FALLO_RAIZ");
  if (r && strlen(r) < sizeof raiz) {
    strcpy(raiz, r);
    largo_raiz = strlen(raiz);
    while (largo_raiz > 1 && raiz[largo_raiz - 1] == '/') raiz[--largo_raiz] = '\0';
  }
  const char* t = getenv("VELMORA_FALLO_TIPO");
  if (t) {
    if (!strcmp(t, "crear")) tipo_elegido = CREAR;
    else if (!strcmp(t, "escribir")) tipo_elegido = ESCRIBIR;
    else if (!strcmp(t, "forzar")) tipo_elegido = FORZAR;
    else if (!strcmp(t, "renombrar")) tipo_elegido = RENOMBRAR;
    else if (!strcmp(t, "borrar")) tipo_elegido = BORRAR;
    else if (!strcmp(t, "alterar")) tipo_elegido = ALTERAR;
  }
  const char* n = getenv("VELMORA_FALLO_N");
  if (n) n_elegido = !strcmp(n, "todas") ? -1 : strtol(n, NULL, 10);
  const char* e = getenv("VELMORA_FALLO_ERRNO");
  if (e) {
    if (!strcmp(e, "ENOSPC")) errno_elegido = ENOSPC;
    else if (!strcmp(e, "EIO")) errno_elegido = EIO;
    else if (!strcmp(e, "EROFS")) errno_elegido = EROFS;
    else if (!strcmp(e, "EEXIST")) errno_elegido = EEXIST;
    else if (!strcmp(e, "SIGKILL")) errno_elegido = MATAR;
    else errno_elegido = (int)strtol(e, NULL, 10);
  }
  const char* i = getenv("VELMORA_FALLO_INFORME");
  if (i && strlen(i) < sizeof informe) strcpy(informe, i);
}

static int bajo_raiz(const char* ruta) {
  if (largo_raiz == 0 || !ruta) return 0;
  if (strncmp(ruta, raiz, largo_raiz) != 0) return 0;
  return ruta[largo_raiz] == '\0' || ruta[largo_raiz] == '/';
}

// The absolute form of `ruta` as seen from `dir` (AT_FDCWD or an open directory).
static int resolver(int dir, const char* ruta, char* destino, size_t cap) {
  if (!ruta) return 0;
  if (ruta[0] == '/') {
    snprintf(destino, cap, "%s", ruta);
    return 1;
  }
  char base[4096];
  if (dir == AT_FDCWD) {
    if (!getcwd(base, sizeof base)) return 0;
  } else {
    char enlace[64];
    snprintf(enlace, sizeof enlace, "/proc/self/fd/%d", dir);
    const ssize_t n = readlink(enlace, base, sizeof base - 1);
    if (n <= 0) return 0;
    base[n] = '\0';
  }
  snprintf(destino, cap, "%s/%s", base, ruta);
  return 1;
}

static int ruta_cuenta(int dir, const char* ruta) {
  char abs[8192];
  return resolver(dir, ruta, abs, sizeof abs) && bajo_raiz(abs);
}

static int fd_cuenta(int fd) {
  if (largo_raiz == 0) return 0;
  return fd_bajo(fd, raiz, largo_raiz);
}

static void anotar(const char* que, const char* donde) {
  if (!informe[0]) return;
  char linea[8400];
  snprintf(linea, sizeof linea, "%s %ld %s\n", que, n_elegido, donde ? donde : "");
  anadir_linea(informe, linea);
}

// Counts one call of `t` that touches the folder; true when it is the one that must fail.
static int toca(enum tipo t, const char* donde) {
  leer_entorno();
  const long k = __atomic_add_fetch(&cuentas[t], 1, __ATOMIC_SEQ_CST);
  const int elegido = tipo_elegido == t || (t == ESCRIBIR && tipo_elegido == ALTERAR);
  if (!elegido || (n_elegido != -1 && k != n_elegido)) return 0;
  anotar(tipo_elegido == ALTERAR ? "alterar" : errno_elegido == MATAR ? "matar" : "fallo", donde);
  if (errno_elegido == MATAR) kill(getpid(), SIGKILL);
  return 1;
}

static const char* ruta_de_fd(int fd, char* buf, size_t cap) {
  char enlace[64];
  snprintf(enlace, sizeof enlace, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(enlace, buf, cap - 1);
  if (n <= 0) return "";
  buf[n] = '\0';
  return buf;
}

// ---- create ----

static int falla_creacion(int dir, const char* ruta, int flags) {
  leer_entorno();
  const char* sin_directo = getenv("VELMORA_SIN_DIRECTO");
  if ((flags & O_DIRECT) && sin_directo && !strcmp(sin_directo, "abrir") && ruta_cuenta(dir, ruta)) {
    anotar("sin_directo", ruta);
    errno = EINVAL;
    return 1;
  }
  if (!(flags & O_CREAT) && (flags & O_ACCMODE) != O_RDONLY && getenv("VELMORA_SIN_ESCRITURA") &&
      ruta_cuenta(dir, ruta)) {
    errno = EACCES;
    return 1;
  }
  if (!(flags & O_CREAT) || !ruta_cuenta(dir, ruta)) return 0;
  if (!toca(CREAR, ruta)) return 0;
  errno = errno_elegido;
  return 1;
}

int open(const char* ruta, int flags, ...) {
  MODO_DE(flags, modo);
  if (falla_creacion(AT_FDCWD, ruta, flags)) return -1;
  REAL(open);
  return real_open(ruta, flags, modo);
}

int open64(const char* ruta, int flags, ...) {
  MODO_DE(flags, modo);
  if (falla_creacion(AT_FDCWD, ruta, flags)) return -1;
  REAL(open64);
  return real_open64(ruta, flags, modo);
}

int openat(int dir, const char* ruta, int flags, ...) {
  MODO_DE(flags, modo);
  if (falla_creacion(dir, ruta, flags)) return -1;
  REAL(openat);
  return real_openat(dir, ruta, flags, modo);
}

int openat64(int dir, const char* ruta, int flags, ...) {
  MODO_DE(flags, modo);
  if (falla_creacion(dir, ruta, flags)) return -1;
  REAL(openat64);
  return real_openat64(dir, ruta, flags, modo);
}

int creat(const char* ruta, mode_t modo) { return open(ruta, O_WRONLY | O_CREAT | O_TRUNC, modo); }

// ---- write ----

static ssize_t escribir_alterado(int fd, const void* datos, size_t cuantos) {
  REAL(write);
  const unsigned char* p = datos;
  const size_t medio = cuantos / 2;
  ssize_t hechos = 0;
  if (medio > 0) {
    const ssize_t a = real_write(fd, p, medio);
    if (a < (ssize_t)medio) return a;
    hechos += a;
  }
  const unsigned char otro = (unsigned char)(p[medio] ^ 0x01);
  const ssize_t b = real_write(fd, &otro, 1);
  if (b < 1) return hechos > 0 ? hechos : b;
  hechos += 1;
  if (cuantos > medio + 1) {
    const ssize_t c = real_write(fd, p + medio + 1, cuantos - medio - 1);
    if (c > 0) hechos += c;
  }
  return hechos;
}

// Appends what is about to be stored under the folder to VELMORA_VOLCAR.
static void volcar(const void* datos, size_t cuantos) {
  const char* destino = getenv("VELMORA_VOLCAR");
  if (!destino || cuantos == 0) return;
  REAL(open);
  REAL(write);
  REAL(close);
  const int fd = real_open(destino, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const char* p = datos;
  while (cuantos > 0) {
    const ssize_t n = real_write(fd, p, cuantos);
    if (n <= 0) break;
    p += n;
    cuantos -= (size_t)n;
  }
  real_close(fd);
}

ssize_t write(int fd, const void* datos, size_t cuantos) {
  REAL(write);
  leer_entorno();
  if (cuantos > 0 && fd_cuenta(fd)) volcar(datos, cuantos);
  if (cuantos > 0 && fd_cuenta(fd)) {
    char ruta[4096];
    if (toca(ESCRIBIR, ruta_de_fd(fd, ruta, sizeof ruta))) {
      if (tipo_elegido == ALTERAR) return escribir_alterado(fd, datos, cuantos);
      errno = errno_elegido;
      return -1;
    }
  }
  return real_write(fd, datos, cuantos);
}

ssize_t pwrite(int fd, const void* datos, size_t cuantos, off_t pos) {
  REAL(pwrite);
  leer_entorno();
  if (cuantos > 0 && fd_cuenta(fd)) volcar(datos, cuantos);
  if (cuantos > 0 && fd_cuenta(fd)) {
    char ruta[4096];
    if (toca(ESCRIBIR, ruta_de_fd(fd, ruta, sizeof ruta))) {
      errno = errno_elegido;
      return -1;
    }
  }
  return real_pwrite(fd, datos, cuantos, pos);
}

// ---- fsync ----

static int falla_forzado(int fd) {
  leer_entorno();
  if (!fd_cuenta(fd)) return 0;
  char ruta[4096];
  if (!toca(FORZAR, ruta_de_fd(fd, ruta, sizeof ruta))) return 0;
  errno = errno_elegido;
  return 1;
}

int fsync(int fd) {
  if (falla_forzado(fd)) return -1;
  REAL(fsync);
  return real_fsync(fd);
}

int fdatasync(int fd) {
  if (falla_forzado(fd)) return -1;
  REAL(fdatasync);
  return real_fdatasync(fd);
}

// A flush of the whole file system through a descriptor of the folder.
int syncfs(int fd) {
  if (getenv("VELMORA_DESCARGA_FALLA")) {
    errno = EIO;
    return -1;
  }
  if (falla_forzado(fd)) return -1;
  REAL(syncfs);
  return real_syncfs(fd);
}

// ---- rename and link ----

static int falla_renombrado(int dir, const char* ruta) {
  leer_entorno();
  if (!ruta_cuenta(dir, ruta) || !toca(RENOMBRAR, ruta)) return 0;
  errno = errno_elegido;
  return 1;
}

// ---- a source swapped around the rename that hides it ----

static int cambiado = 0;

// Writes `texto` as a new file at `ruta` (a new entry, via a name of its own and a rename).
static void plantar_nuevo(const char* ruta, const char* texto) {
  REAL(open);
  REAL(write);
  REAL(close);
  REAL(rename);
  char aparte[4200];
  snprintf(aparte, sizeof aparte, "%s.inyector", ruta);
  const int fd = real_open(aparte, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  real_write(fd, texto, strlen(texto));
  real_close(fd);
  real_rename(aparte, ruta);
}

static int es_cambio(int dir, const char* desde) {
  const char* objetivo = getenv("VELMORA_CAMBIAR");
  if (!objetivo || __atomic_load_n(&cambiado, __ATOMIC_SEQ_CST)) return 0;
  char abs[8192];
  if (!resolver(dir, desde, abs, sizeof abs) || strcmp(abs, objetivo) != 0) return 0;
  __atomic_store_n(&cambiado, 1, __ATOMIC_SEQ_CST);
  plantar_nuevo(objetivo, "version nueva");
  anotar("cambiar", objetivo);
  return 1;
}

static void ocupar_tras_cambio(int swap, int r) {
  if (swap && r == 0) plantar_nuevo(getenv("VELMORA_CAMBIAR"), "ocupante");
}

// ---- a stop signal between two chosen steps ----

static int senal_enviada = 0;

// Passes `r` through; first sends the chosen signal when this successful call moved the
// chosen path away.
static int tras_renombrado(int r, int dir, const char* desde) {
  const char* objetivo = getenv("VELMORA_SENAL_TRAS");
  const char* senal = getenv("VELMORA_SENAL");
  if (r != 0 || !objetivo || !senal || __atomic_load_n(&senal_enviada, __ATOMIC_SEQ_CST)) return r;
  char abs[8192];
  if (!resolver(dir, desde, abs, sizeof abs) || strcmp(abs, objetivo) != 0) return r;
  __atomic_store_n(&senal_enviada, 1, __ATOMIC_SEQ_CST);
  anotar("senal", abs);
  const int guardado = errno;
  kill(getpid(), (int)strtol(senal, NULL, 10));
  errno = guardado;
  return r;
}

int rename(const char* desde, const char* hacia) {
  if (falla_renombrado(AT_FDCWD, desde)) return -1;
  const int swap = es_cambio(AT_FDCWD, desde);
  REAL(rename);
  const int r = real_rename(desde, hacia);
  ocupar_tras_cambio(swap, r);
  return tras_renombrado(r, AT_FDCWD, desde);
}

int renameat(int d1, const char* desde, int d2, const char* hacia) {
  if (falla_renombrado(d1, desde)) return -1;
  const int swap = es_cambio(d1, desde);
  REAL(renameat);
  const int r = real_renameat(d1, desde, d2, hacia);
  ocupar_tras_cambio(swap, r);
  return tras_renombrado(r, d1, desde);
}

int renameat2(int d1, const char* desde, int d2, const char* hacia, unsigned int flags) {
  if ((flags & RENAME_NOREPLACE) && getenv("VELMORA_COMO_NTFS") && (leer_entorno(), ruta_cuenta(d1, desde))) {
    errno = EINVAL;
    return -1;
  }
  if (falla_renombrado(d1, desde)) return -1;
  const int swap = es_cambio(d1, desde);
  REAL(renameat2);
  const int r = real_renameat2(d1, desde, d2, hacia, flags);
  ocupar_tras_cambio(swap, r);
  return tras_renombrado(r, d1, desde);
}

int link(const char* desde, const char* hacia) {
  if (falla_renombrado(AT_FDCWD, desde)) return -1;
  REAL(link);
  return tras_renombrado(real_link(desde, hacia), AT_FDCWD, desde);
}

int linkat(int d1, const char* desde, int d2, const char* hacia, int flags) {
  if (falla_renombrado(d1, desde)) return -1;
  REAL(linkat);
  return tras_renombrado(real_linkat(d1, desde, d2, hacia, flags), d1, desde);
}

// ---- unlink ----

static int falla_borrado(int dir, const char* ruta) {
  leer_entorno();
  if (!ruta_cuenta(dir, ruta) || !toca(BORRAR, ruta)) return 0;
  errno = errno_elegido;
  return 1;
}

static void matar_al_borrar(int dir, const char* ruta) {
  if (!getenv("VELMORA_MATAR_AL_BORRAR")) return;
  leer_entorno();
  if (!ruta_cuenta(dir, ruta)) return;
  // Where a file is moved by a second link and the removal of its old name (ntfs-3g), that
  // removal leaves the file whole under its other name: it is not the removal looked for.
  struct stat st;
  if (fstatat(dir, ruta, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_nlink > 1) return;
  anotar("matar", ruta);
  kill(getpid(), SIGKILL);
}

int unlink(const char* ruta) {
  matar_al_borrar(AT_FDCWD, ruta);
  if (falla_borrado(AT_FDCWD, ruta)) return -1;
  REAL(unlink);
  return real_unlink(ruta);
}

int unlinkat(int dir, const char* ruta, int flags) {
  matar_al_borrar(dir, ruta);
  if (falla_borrado(dir, ruta)) return -1;
  REAL(unlinkat);
  return real_unlinkat(dir, ruta, flags);
}

int remove(const char* ruta) {
  matar_al_borrar(AT_FDCWD, ruta);
  if (falla_borrado(AT_FDCWD, ruta)) return -1;
  REAL(remove);
  return real_remove(ruta);
}

// ---- free space and file system type ----

static void ajustar_libre(struct statvfs* sv) {
  if (getenv("VELMORA_BLOQUES_CERO")) sv->f_blocks = sv->f_bfree = sv->f_bavail = 0;
  if (getenv("VELMORA_SOLO_LECTURA")) sv->f_flag |= ST_RDONLY;
  const char* libre = getenv("VELMORA_LIBRE");
  if (!libre || sv->f_frsize == 0) return;
  sv->f_bavail = (fsblkcnt_t)(strtoull(libre, NULL, 10) / sv->f_frsize);
}

// ---- permission changes that the file system refuses ----

static int falla_permisos(void) {
  const char* e = getenv("VELMORA_FCHMOD_ERRNO");
  if (!e) return 0;
  errno = !strcmp(e, "ENOSYS") ? ENOSYS : !strcmp(e, "EPERM") ? EPERM : (int)strtol(e, NULL, 10);
  return 1;
}

int fchmod(int fd, mode_t modo) {
  if (falla_permisos()) return -1;
  REAL(fchmod);
  return real_fchmod(fd, modo);
}

int fchown(int fd, uid_t u, gid_t g) {
  if (falla_permisos()) return -1;
  REAL(fchown);
  return real_fchown(fd, u, g);
}

int statvfs(const char* ruta, struct statvfs* sv) {
  REAL(statvfs);
  const int r = real_statvfs(ruta, sv);
  if (r == 0) ajustar_libre(sv);
  return r;
}

int statvfs64(const char* ruta, struct statvfs64* sv) {
  REAL(statvfs64);
  const int r = real_statvfs64(ruta, sv);
  if (r == 0) ajustar_libre((struct statvfs*)sv);
  return r;
}

int statfs(const char* ruta, struct statfs* sf) {
  REAL(statfs);
  const int r = real_statfs(ruta, sf);
  if (r == 0 && getenv("VELMORA_FAT")) sf->f_type = MSDOS_SUPER_MAGIC;
  return r;
}

int statfs64(const char* ruta, struct statfs64* sf) {
  REAL(statfs64);
  const int r = real_statfs64(ruta, sf);
  if (r == 0 && getenv("VELMORA_FAT")) sf->f_type = MSDOS_SUPER_MAGIC;
  return r;
}

int fstatfs(int fd, struct statfs* sf) {
  REAL(fstatfs);
  const int r = real_fstatfs(fd, sf);
  if (r == 0 && getenv("VELMORA_FAT")) sf->f_type = MSDOS_SUPER_MAGIC;
  return r;
}

int fstatfs64(int fd, struct statfs64* sf) {
  REAL(fstatfs64);
  const int r = real_fstatfs64(fd, sf);
  if (r == 0 && getenv("VELMORA_FAT")) sf->f_type = MSDOS_SUPER_MAGIC;
  return r;
}

// ---- file numbers that follow the name, and change with the session ----

static unsigned long long mezcla(const char* texto) {
  unsigned long long h = 1469598103934665603ull;
  for (const unsigned char* c = (const unsigned char*)texto; *c; ++c) h = (h ^ *c) * 1099511628211ull;
  return h;
}

static void renumerar(const char* abs, struct stat* st) {
  const char* sesion = getenv("VELMORA_RENUMERAR");
  if (!sesion || !S_ISREG(st->st_mode)) return;
  leer_entorno();
  if (!bajo_raiz(abs)) return;
  const unsigned long long s = strtoull(sesion, NULL, 10) * 0x9E3779B97F4A7C15ull;
  const unsigned long long h = mezcla(abs) ^ s;
  st->st_ino ^= (ino_t)(h | 1);
  st->st_mtim.tv_nsec = (long)(((unsigned long long)st->st_mtim.tv_nsec + (h >> 17)) % 1000000000ull);
  st->st_dev ^= (dev_t)((s >> 40) << 8);
}

static void renumerar_ruta(int dir, const char* ruta, struct stat* st) {
  if (!getenv("VELMORA_RENUMERAR")) return;
  char abs[8192];
  if (resolver(dir, ruta, abs, sizeof abs)) renumerar(abs, st);
}

int stat(const char* ruta, struct stat* st) {
  REAL(stat);
  const int r = real_stat(ruta, st);
  if (r == 0) renumerar_ruta(AT_FDCWD, ruta, st);
  return r;
}

int lstat(const char* ruta, struct stat* st) {
  REAL(lstat);
  const int r = real_lstat(ruta, st);
  if (r == 0) renumerar_ruta(AT_FDCWD, ruta, st);
  return r;
}

// As ntfs-3g: a descriptor opened with O_PATH on a name that was removed since.
static int perdido_como_ntfs(int fd) {
  if (!getenv("VELMORA_COMO_NTFS")) return 0;
  leer_entorno();
  const int banderas = fcntl(fd, F_GETFL);
  if (banderas < 0 || !(banderas & O_PATH) || !fd_cuenta(fd)) return 0;
  char donde[4096];
  const char* ruta = ruta_de_fd(fd, donde, sizeof donde);
  const size_t n = strlen(ruta);
  const char* marca = " (deleted)";
  if (n < strlen(marca) || strcmp(ruta + n - strlen(marca), marca) != 0) return 0;
  errno = ENOENT;
  return 1;
}

int fstatat(int dir, const char* ruta, struct stat* st, int flags) {
  if (!*ruta && perdido_como_ntfs(dir)) return -1;
  REAL(fstatat);
  const int r = real_fstatat(dir, ruta, st, flags);
  if (r == 0 && *ruta) renumerar_ruta(dir, ruta, st);
  if (r == 0 && !*ruta && getenv("VELMORA_RENUMERAR")) {
    char donde[4096];
    renumerar(ruta_de_fd(dir, donde, sizeof donde), st);
  }
  return r;
}

int fstat(int fd, struct stat* st) {
  if (perdido_como_ntfs(fd)) return -1;
  REAL(fstat);
  const int r = real_fstat(fd, st);
  if (r == 0 && getenv("VELMORA_RENUMERAR")) {
    char donde[4096];
    renumerar(ruta_de_fd(fd, donde, sizeof donde), st);
  }
  return r;
}

// The 64-bit forms, which some libraries call by that name (the same layout here).
int fstat64(int fd, struct stat64* st) {
  if (perdido_como_ntfs(fd)) return -1;
  REAL(fstat64);
  const int r = real_fstat64(fd, st);
  if (r == 0 && getenv("VELMORA_RENUMERAR")) {
    char donde[4096];
    renumerar(ruta_de_fd(fd, donde, sizeof donde), (struct stat*)st);
  }
  return r;
}

int stat64(const char* ruta, struct stat64* st) {
  REAL(stat64);
  const int r = real_stat64(ruta, st);
  if (r == 0) renumerar_ruta(AT_FDCWD, ruta, (struct stat*)st);
  return r;
}

int lstat64(const char* ruta, struct stat64* st) {
  REAL(lstat64);
  const int r = real_lstat64(ruta, st);
  if (r == 0) renumerar_ruta(AT_FDCWD, ruta, (struct stat*)st);
  return r;
}

// ---- a source that grows while it is read, and the bytes read ----

static long long leidos = 0;

static int crecido = 0;

ssize_t read(int fd, void* destino, size_t cuantos) {
  REAL(read);
  const char* sin_directo = getenv("VELMORA_SIN_DIRECTO");
  if (sin_directo && !strcmp(sin_directo, "leer") && (fcntl(fd, F_GETFL) & O_DIRECT) &&
      lseek(fd, 0, SEEK_CUR) == 0) {
    leer_entorno();
    char ruta[4096];
    if (fd_cuenta(fd)) {
      anotar("sin_directo", ruta_de_fd(fd, ruta, sizeof ruta));
      errno = EINVAL;
      return -1;
    }
  }
  const char* objetivo = getenv("VELMORA_CRECER");
  if (objetivo && !__atomic_load_n(&crecido, __ATOMIC_SEQ_CST)) {
    char ruta[4096];
    if (strcmp(ruta_de_fd(fd, ruta, sizeof ruta), objetivo) == 0) {
      __atomic_store_n(&crecido, 1, __ATOMIC_SEQ_CST);
      REAL(open);
      REAL(write);
      REAL(close);
      const int otro = real_open(objetivo, O_WRONLY | O_APPEND | O_CLOEXEC);
      if (otro >= 0) {
        static const char MAS[] = "mas datos que llegaron tarde";
        real_write(otro, MAS, sizeof MAS - 1);
        real_close(otro);
        anotar("crecer", objetivo);
      }
    }
  }
  const ssize_t n = real_read(fd, destino, cuantos);
  if (n > 0 && getenv("VELMORA_LEIDOS")) {
    leer_entorno();
    if (fd_cuenta(fd)) __atomic_add_fetch(&leidos, n, __ATOMIC_SEQ_CST);
  }
  return n;
}

// ---- counts, for whoever sizes a campaign ----

__attribute__((destructor)) static void escribir_leidos(void) {
  const char* destino = getenv("VELMORA_LEIDOS");
  if (!destino) return;
  char linea[64];
  snprintf(linea, sizeof linea, "leidos %lld\n", __atomic_load_n(&leidos, __ATOMIC_SEQ_CST));
  anadir_linea(destino, linea);
}

__attribute__((destructor)) static void escribir_cuentas(void) {
  const char* destino = getenv("VELMORA_FALLO_CUENTAS");
  if (!destino) return;
  char linea[256];
  snprintf(linea, sizeof linea, "crear %ld escribir %ld forzar %ld renombrar %ld borrar %ld\n", cuentas[CREAR],
           cuentas[ESCRIBIR], cuentas[FORZAR], cuentas[RENOMBRAR], cuentas[BORRAR]);
  anadir_linea(destino, linea);
}
