// Pages for secrets and the process's own protection, on Windows.
#include <windows.h>

#include <new>

#include "app/plataforma/memoria_segura.hpp"

namespace velmora {

namespace {

// A crash that nothing handled ends the process here, at once, with the exception's code as
// its status. Left to the system's default, Windows Error Reporting would take over: it may
// write a dump of the whole process (key, password and plaintext in it) to the disk of the
// borrowed computer, or send it away.
LONG WINAPI terminar_sin_informe(EXCEPTION_POINTERS* excepcion) {
  ::TerminateProcess(::GetCurrentProcess(), excepcion != nullptr && excepcion->ExceptionRecord != nullptr
                                                ? excepcion->ExceptionRecord->ExceptionCode
                                                : 1);
  return EXCEPTION_EXECUTE_HANDLER;
}

SIZE_T redondear_a_paginas(std::size_t n) {
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  const SIZE_T pagina = info.dwPageSize;
  return (n + pagina - 1) / pagina * pagina;
}

}  // namespace

void proteger_proceso() noexcept {
  // No error-reporting box for a crash, and the crash itself never reaches error reporting.
  // Nothing is written to the registry: WerAddExcludedApplication would leave a setting
  // behind on a computer that the stick only visited.
  ::SetErrorMode(::GetErrorMode() | SEM_NOGPFAULTERRORBOX);
  ::SetUnhandledExceptionFilter(terminar_sin_informe);
}

void* _paginas_propias(std::size_t n) {
  const SIZE_T largo = redondear_a_paginas(n == 0 ? 1 : n);
  void* p = ::VirtualAlloc(nullptr, largo, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (p == nullptr) throw std::bad_alloc();
  // Refused beyond the process's minimum working set: the pages still serve, only unlocked.
  ::VirtualLock(p, largo);
  return p;
}

void _soltar_paginas_propias(void* p, std::size_t n) noexcept {
  if (p == nullptr) return;
  const SIZE_T largo = redondear_a_paginas(n == 0 ? 1 : n);
  borrar_memoria(p, largo);
  ::VirtualUnlock(p, largo);
  ::VirtualFree(p, 0, MEM_RELEASE);
}

}  // namespace velmora
