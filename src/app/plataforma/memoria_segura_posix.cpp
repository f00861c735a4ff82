// Pages for secrets and the process's own protection, on Linux and other POSIX systems.
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

#include <new>

#include "app/plataforma/memoria_segura.hpp"

namespace velmora {

namespace {

std::size_t redondear_a_paginas(std::size_t n) {
  static const std::size_t pagina = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return (n + pagina - 1) / pagina * pagina;
}

}  // namespace

void proteger_proceso() noexcept {
  // A crash leaves no core file behind (systemd-coredump would keep it on disk, key and
  // plaintext included), and the limit cannot be raised again from inside.
  const struct rlimit nada {0, 0};
  ::setrlimit(RLIMIT_CORE, &nada);
#ifdef __linux__
  // Not dumpable: no core dump whatever the limit says, no ptrace from another process of
  // the same user, and /proc/PID/mem, maps and environ closed to them. The process itself
  // still reads its own /proc/self.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

void* _paginas_propias(std::size_t n) {
  const std::size_t largo = redondear_a_paginas(n == 0 ? 1 : n);
  void* p = ::mmap(nullptr, largo, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_DONTDUMP
  ::madvise(p, largo, MADV_DONTDUMP);
#endif
  // Refused past RLIMIT_MEMLOCK (8 MiB by default, one page per secret): the pages still
  // serve, only unlocked. On Linux the system call itself: the sanitizers turn mlock() into a
  // no-op (for the sake of mlockall and their shadow memory), and a sanitized build would
  // then keep its secrets unlocked.
#ifdef __linux__
  ::syscall(SYS_mlock, p, largo);
#else
  ::mlock(p, largo);
#endif
  return p;
}

void _soltar_paginas_propias(void* p, std::size_t n) noexcept {
  if (p == nullptr) return;
  const std::size_t largo = redondear_a_paginas(n == 0 ? 1 : n);
  borrar_memoria(p, largo);
  // munmap unlocks too.
  ::munmap(p, largo);
}

}  // namespace velmora
