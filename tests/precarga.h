// What the preloaded test libraries (the fault injector, the stick model) share: reaching the
// definition that they stand in front of, and the mode argument of the open family.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdarg.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

// The next definition of `nombre` (the C library's, or the sanitizer's interceptor). ISO C
// has no conversion from void* to a function pointer; copying the bits is what dlsym means.
#define REAL(nombre)                                          \
  static __typeof__(&nombre) real_##nombre = NULL;            \
  if (!real_##nombre) {                                       \
    void* simbolo_ = dlsym(RTLD_NEXT, #nombre);               \
    memcpy(&real_##nombre, &simbolo_, sizeof simbolo_);       \
  }

// The mode that open(), openat() and their 64-bit forms take only with O_CREAT or O_TMPFILE.
#define MODO_DE(flags, modo)                       \
  mode_t modo = 0;                                 \
  if ((flags) & (O_CREAT | __O_TMPFILE)) {         \
    va_list ap;                                    \
    va_start(ap, flags);                           \
    modo = (mode_t)va_arg(ap, int);                \
    va_end(ap);                                    \
  }

// Appends the text `linea` to the file at `destino`, through the definitions behind this
// library's own, so that what it reports is neither counted nor failed by it.
static void anadir_linea(const char* destino, const char* linea) {
  REAL(open);
  REAL(write);
  REAL(close);
  const int fd = real_open(destino, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const ssize_t escrito = real_write(fd, linea, strlen(linea));
  (void)escrito;
  real_close(fd);
}

// Whether the file open at `fd` lies at `raiz` (`largo` bytes, no trailing slash) or below it.
static int fd_bajo(int fd, const char* raiz, size_t largo) {
  char enlace[64], destino[4096];
  snprintf(enlace, sizeof enlace, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(enlace, destino, sizeof destino - 1);
  if (n <= 0) return 0;
  destino[n] = '\0';
  return strncmp(destino, raiz, largo) == 0 && (destino[largo] == '\0' || destino[largo] == '/');
}
