// A USB stick, as far as the cost of durability goes, preloaded with LD_PRELOAD into the
// program (by the flush-count test) or into a plain loop (by the folder benchmark). A stick
// has one queue: every flush of its cache waits for the one before it, and costs a fixed
// time plus the time to move the data written since the previous flush. Reads of data whose
// cache was dropped (posix_fadvise DONTNEED, or O_DIRECT) wait on the same queue. Every flush
// is counted. Everything is read from the environment of the process:
//
//   VELMORA_PENDRIVE_RAIZ    only descriptors of files under this folder count; unset: all
//   VELMORA_PENDRIVE_MS      milliseconds a flush costs (default 20; 0 only counts)
//   VELMORA_PENDRIVE_MBS     write speed in MB/s charged at each flush (default 20; 0: free)
//   VELMORA_PENDRIVE_LEER_MBS  read speed in MB/s of uncached reads (default 40; 0: free)
//   VELMORA_PENDRIVE_CUENTA  file to which "descargas N" is appended at exit
//   VELMORA_PENDRIVE_ORIGEN_MBS  read speed in MB/s of the other reads, those of files opened
//                            without O_DIRECT, as the files of a stick just plugged in are read
//                            (default 0: they come from the cache, free)
//
// The queue keeps its own clock: each request is charged from the moment it was made or the
// moment the device is done with those before it, whichever is later, and the real call on
// the disk below (made first) is inside that time rather than added to it; so neither the
// host's disk nor a thread that wakes late makes the stick slower than it is.
//
// Flushes are fsync, fdatasync, syncfs, sync, and sync_file_range when it waits
// (SYNC_FILE_RANGE_WAIT_BEFORE or _AFTER). sync() has no descriptor and always counts.
#undef _FORTIFY_SOURCE
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "../precarga.h"

static pthread_once_t una_vez = PTHREAD_ONCE_INIT;
static char raiz[4096];
static size_t largo_raiz = 0;
static double ms_descarga = 20;
static double mbs_escritura = 20;
static double mbs_lectura = 40;
static double mbs_origen = 0;

// The one queue of the device.
static pthread_mutex_t cola = PTHREAD_MUTEX_INITIALIZER;
static unsigned long long sin_descargar = 0;  // bytes written since the last flush
static long descargas = 0;

// Descriptors whose reads come from the device (cache dropped, or opened with O_DIRECT).
#define MAX_FD 65536
static unsigned char frio[MAX_FD];

static double numero(const char* variable, double por_omision) {
  const char* v = getenv(variable);
  return v && *v ? strtod(v, NULL) : por_omision;
}

static void leer_entorno(void) {
  const char* r = getenv("VELMORA_PENDRIVE_RAIZ");
  if (r && strlen(r) < sizeof raiz) {
    strcpy(raiz, r);
    largo_raiz = strlen(raiz);
    while (largo_raiz > 1 && raiz[largo_raiz - 1] == '/') raiz[--largo_raiz] = '\0';
  }
  ms_descarga = numero("VELMORA_PENDRIVE_MS", 20);
  mbs_escritura = numero("VELMORA_PENDRIVE_MBS", 20);
  mbs_lectura = numero("VELMORA_PENDRIVE_LEER_MBS", 40);
  mbs_origen = numero("VELMORA_PENDRIVE_ORIGEN_MBS", 0);
}

static void preparar(void) { pthread_once(&una_vez, leer_entorno); }

// Sleeps end as close to their moment as the kernel allows (50 us late by default, which a
// thousand small reads would add up to most of their time); threads made later inherit it.
__attribute__((constructor)) static void sin_holgura(void) { prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); }

static int en_la_memoria(int fd) {
  preparar();
  if (largo_raiz == 0) return 1;
  return fd_bajo(fd, raiz, largo_raiz);
}

static double ahora(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void esperar_hasta(double momento) {
  struct timespec t;
  t.tv_sec = (time_t)momento;
  t.tv_nsec = (long)((momento - (double)t.tv_sec) * 1e9);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, NULL) == EINTR) {
  }
}

// The moment at which the device is done with everything asked of it so far (under `cola`).
static double libre = 0;

// Puts `segundos` of work, asked for at the moment `pedido`, at the end of the queue, and
// waits until the device has done it. The queue keeps its own time: a caller that wakes late
// does not delay the requests behind it, as a device that works through its queue does not
// wait for the host to notice; and the time the real call took on the disk below (made first,
// from `pedido` on) is inside the device's, not added to it.
static void en_cola(double pedido, double segundos) {
  pthread_mutex_lock(&cola);
  double fin = pedido;
  if (libre > fin) fin = libre;
  fin += segundos;
  libre = fin;
  pthread_mutex_unlock(&cola);
  esperar_hasta(fin);
}

// One flush on the queue: its fixed cost and the data it moves. errno is kept as the real
// call left it.
static void descargar(double pedido) {
  const int guardado = errno;
  pthread_mutex_lock(&cola);
  ++descargas;
  double s = ms_descarga / 1000.0;
  if (mbs_escritura > 0) s += (double)sin_descargar / (mbs_escritura * 1e6);
  sin_descargar = 0;
  pthread_mutex_unlock(&cola);
  if (s > 0) en_cola(pedido, s);
  errno = guardado;
}

static void leido_del_dispositivo(double pedido, ssize_t n, int como) {
  const double mbs = como == 2 ? mbs_origen : mbs_lectura;
  if (como == 0 || n <= 0 || mbs <= 0) return;
  const int guardado = errno;
  en_cola(pedido, (double)n / (mbs * 1e6));
  errno = guardado;
}

static void escrito(int fd, ssize_t n) {
  if (n <= 0 || !en_la_memoria(fd)) return;
  pthread_mutex_lock(&cola);
  sin_descargar += (unsigned long long)n;
  pthread_mutex_unlock(&cola);
}

static void marcar(int fd, int valor) {
  if (fd >= 0 && fd < MAX_FD) __atomic_store_n(&frio[fd], (unsigned char)valor, __ATOMIC_RELAXED);
}

static int es_frio(int fd) { return fd >= 0 && fd < MAX_FD ? __atomic_load_n(&frio[fd], __ATOMIC_RELAXED) : 0; }

// ---- flushes ----

int fsync(int fd) {
  REAL(fsync);
  const double pedido = ahora();
  const int r = real_fsync(fd);
  if (en_la_memoria(fd)) descargar(pedido);
  return r;
}

int fdatasync(int fd) {
  REAL(fdatasync);
  const double pedido = ahora();
  const int r = real_fdatasync(fd);
  if (en_la_memoria(fd)) descargar(pedido);
  return r;
}

int syncfs(int fd) {
  REAL(syncfs);
  const double pedido = ahora();
  const int r = real_syncfs(fd);
  if (en_la_memoria(fd)) descargar(pedido);
  return r;
}

void sync(void) {
  REAL(sync);
  const double pedido = ahora();
  real_sync();
  preparar();
  descargar(pedido);
}

int sync_file_range(int fd, off64_t desde, off64_t cuantos, unsigned int flags) {
  REAL(sync_file_range);
  const double pedido = ahora();
  const int r = real_sync_file_range(fd, desde, cuantos, flags);
  if ((flags & (SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WAIT_AFTER)) && en_la_memoria(fd)) descargar(pedido);
  return r;
}

// ---- writes, which the next flush must move ----

ssize_t write(int fd, const void* datos, size_t cuantos) {
  REAL(write);
  const ssize_t n = real_write(fd, datos, cuantos);
  escrito(fd, n);
  return n;
}

ssize_t pwrite(int fd, const void* datos, size_t cuantos, off_t pos) {
  REAL(pwrite);
  const ssize_t n = real_pwrite(fd, datos, cuantos, pos);
  escrito(fd, n);
  return n;
}

ssize_t pwrite64(int fd, const void* datos, size_t cuantos, off64_t pos) {
  REAL(pwrite64);
  const ssize_t n = real_pwrite64(fd, datos, cuantos, pos);
  escrito(fd, n);
  return n;
}

// ---- reads from the device ----

int posix_fadvise(int fd, off_t desde, off_t cuantos, int consejo) {
  REAL(posix_fadvise);
  const int r = real_posix_fadvise(fd, desde, cuantos, consejo);
  if (consejo == POSIX_FADV_DONTNEED && en_la_memoria(fd)) marcar(fd, 1);
  return r;
}

int posix_fadvise64(int fd, off64_t desde, off64_t cuantos, int consejo) {
  REAL(posix_fadvise64);
  const int r = real_posix_fadvise64(fd, desde, cuantos, consejo);
  if (consejo == POSIX_FADV_DONTNEED && en_la_memoria(fd)) marcar(fd, 1);
  return r;
}

static double origen_lento(void) {
  preparar();
  return mbs_origen;
}

// A descriptor's reads come from the device: at the speed of uncached reads (1) with
// O_DIRECT, at the speed of a source's reads (2) without.
static int abierto(int fd, int flags) {
  marcar(fd, 0);
  if (fd < 0) return fd;
  if (flags & O_DIRECT) {
    if (en_la_memoria(fd)) marcar(fd, 1);
  } else if (origen_lento() > 0 && !(flags & (O_PATH | O_DIRECTORY)) && en_la_memoria(fd)) {
    marcar(fd, 2);
  }
  return fd;
}

int open(const char* ruta, int flags, ...) {
  MODO_DE(flags, modo);
  REAL(open);
  return abierto(real_open(ruta, flags, modo), flags);
}

int open64(const char* ruta, int flags, ...) {
  MODO_DE(flags, modo);
  REAL(open64);
  return abierto(real_open64(ruta, flags, modo), flags);
}

int openat(int dir, const char* ruta, int flags, ...) {
  MODO_DE(flags, modo);
  REAL(openat);
  return abierto(real_openat(dir, ruta, flags, modo), flags);
}

int openat64(int dir, const char* ruta, int flags, ...) {
  MODO_DE(flags, modo);
  REAL(openat64);
  return abierto(real_openat64(dir, ruta, flags, modo), flags);
}

int close(int fd) {
  REAL(close);
  marcar(fd, 0);
  return real_close(fd);
}

ssize_t read(int fd, void* destino, size_t cuantos) {
  REAL(read);
  const double pedido = ahora();
  const ssize_t n = real_read(fd, destino, cuantos);
  leido_del_dispositivo(pedido, n, es_frio(fd));
  return n;
}

ssize_t pread(int fd, void* destino, size_t cuantos, off_t pos) {
  REAL(pread);
  const double pedido = ahora();
  const ssize_t n = real_pread(fd, destino, cuantos, pos);
  leido_del_dispositivo(pedido, n, es_frio(fd));
  return n;
}

ssize_t pread64(int fd, void* destino, size_t cuantos, off64_t pos) {
  REAL(pread64);
  const double pedido = ahora();
  const ssize_t n = real_pread64(fd, destino, cuantos, pos);
  leido_del_dispositivo(pedido, n, es_frio(fd));
  return n;
}

// ---- the count ----

__attribute__((destructor)) static void escribir_cuenta(void) {
  const char* destino = getenv("VELMORA_PENDRIVE_CUENTA");
  if (!destino) return;
  char linea[64];
  snprintf(linea, sizeof linea, "descargas %ld\n", descargas);
  anadir_linea(destino, linea);
}
