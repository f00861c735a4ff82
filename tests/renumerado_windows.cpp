// The test program's own calls of GetFileInformationByHandle go through its import table: the
// entry is pointed at a wrapper for as long as a session is set, so the program under test,
// linked in, reads the renumbered values and carries nothing of this itself.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "renumerado_windows.hpp"

#include <atomic>
#include <cstdlib>
#include <cstdio>

namespace prueba {
namespace {

using Informacion = BOOL(WINAPI*)(HANDLE, LPBY_HANDLE_FILE_INFORMATION);

std::atomic<std::uint32_t> sesion_actual{0};
Informacion original = nullptr;

void renumerar(HANDLE h, std::uint32_t sesion, BY_HANDLE_FILE_INFORMATION& i) {
  wchar_t nombre[4096];
  const DWORD n = ::GetFinalPathNameByHandleW(h, nombre, 4096, FILE_NAME_NORMALIZED);
  if (n == 0 || n >= 4096) return;
  std::uint64_t mezcla = 1469598103934665603ull ^ (std::uint64_t{sesion} * 0x9E3779B97F4A7C15ull);
  for (DWORD k = 0; k < n; ++k) mezcla = (mezcla ^ static_cast<std::uint64_t>(nombre[k])) * 1099511628211ull;
  const std::uint64_t indice = ((std::uint64_t{i.nFileIndexHigh} << 32) | i.nFileIndexLow) ^ (mezcla | 1);
  i.nFileIndexHigh = static_cast<DWORD>(indice >> 32);
  i.nFileIndexLow = static_cast<DWORD>(indice);
  // The same second, another fraction of it.
  const std::uint64_t pasos = (std::uint64_t{i.ftLastWriteTime.dwHighDateTime} << 32) | i.ftLastWriteTime.dwLowDateTime;
  const std::uint64_t otros = pasos - pasos % 10000000 + (pasos % 10000000 + (mezcla >> 17) % 10000000) % 10000000;
  i.ftLastWriteTime.dwHighDateTime = static_cast<DWORD>(otros >> 32);
  i.ftLastWriteTime.dwLowDateTime = static_cast<DWORD>(otros);
  i.dwVolumeSerialNumber ^= static_cast<DWORD>(std::uint64_t{sesion} * 2654435761u);
}

BOOL WINAPI renumerada(HANDLE h, LPBY_HANDLE_FILE_INFORMATION i) {
  if (!original(h, i)) return FALSE;
  const std::uint32_t s = sesion_actual.load();
  const DWORD ni_carpeta_ni_enlace = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  // A device or a pipe opened through a name is no regular file either.
  if (s != 0 && (i->dwFileAttributes & ni_carpeta_ni_enlace) == 0 && ::GetFileType(h) == FILE_TYPE_DISK) {
    const DWORD error = ::GetLastError();
    renumerar(h, s, *i);
    ::SetLastError(error);
  }
  return TRUE;
}

// Points every entry of this program's import table that leads to `de` at `a`.
void desviar(void* de, void* a) {
  auto* base = reinterpret_cast<std::uint8_t*>(::GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  bool hallada = false;
  for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name != 0; ++d) {
    for (auto* t = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk); t->u1.Function != 0; ++t) {
      if (reinterpret_cast<void*>(t->u1.Function) != de) continue;
      DWORD antes = 0;
      if (!::VirtualProtect(&t->u1.Function, sizeof t->u1.Function, PAGE_READWRITE, &antes)) std::abort();
      t->u1.Function = reinterpret_cast<ULONG_PTR>(a);
      ::VirtualProtect(&t->u1.Function, sizeof t->u1.Function, antes, &antes);
      hallada = true;
    }
  }
  if (!hallada) {
    std::fputs("GetFileInformationByHandle no esta en la tabla de importaciones\n", stderr);
    std::abort();
  }
}

}  // namespace

Renumerado::Renumerado(std::uint32_t sesion) {
  if (original == nullptr) {
    original = reinterpret_cast<Informacion>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetFileInformationByHandle")));
    desviar(reinterpret_cast<void*>(original), reinterpret_cast<void*>(&renumerada));
  }
  sesion_actual.store(sesion);
}

Renumerado::~Renumerado() { sesion_actual.store(0); }

}  // namespace prueba
