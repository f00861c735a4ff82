// The locks on Windows. A folder cannot be locked itself: each folder has a lock file in the
// user's temporary folder, named after its volume and file index, open for everyone, and a
// run locks its one byte with LockFileEx, shared or exclusive; the system drops the lock with
// the handle when the process ends. The files stay (a few bytes of nothing each): one removed
// while another run holds it would be recreated apart from that run's lock. A folder that a
// run holds exclusively is also kept open without sharing the right to delete, so that Windows
// refuses to move or remove it until the run ends (wine allows it: trayecto's Ocupacion notices
// a move either way).
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdio>
#include <string>

#include "app/plataforma/cerrojo.hpp"

namespace velmora::io {
namespace {

HANDLE como_handle(const Descriptor& fd) noexcept { return reinterpret_cast<HANDLE>(fd.get()); }

Cerrojo::Toma bloquear_byte(const Descriptor& fd, bool exclusivo) {
  OVERLAPPED o{};
  const DWORD modo = LOCKFILE_FAIL_IMMEDIATELY | (exclusivo ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  if (::LockFileEx(como_handle(fd), modo, 0, 1, 0, &o)) return Cerrojo::Toma::tomada;
  return ::GetLastError() == ERROR_LOCK_VIOLATION ? Cerrojo::Toma::ocupada : Cerrojo::Toma::sin_cerrojo;
}

}  // namespace

Cerrojo::Toma Cerrojo::tomar_nativo_(Ascendiente& carpeta, bool exclusivo, Tomado& t) {
  wchar_t temporal[MAX_PATH + 1] = {};
  const DWORD n = ::GetTempPathW(MAX_PATH, temporal);
  if (n == 0 || n > MAX_PATH) return Toma::sin_cerrojo;
  wchar_t nombre[64];
  std::swprintf(nombre, 64, L"velmora-%08llx-%016llx.lock", static_cast<unsigned long long>(carpeta.id.dispositivo),
                static_cast<unsigned long long>(carpeta.id.nodo));
  const std::wstring ruta = std::wstring(temporal) + nombre;
  const HANDLE f = ::CreateFileW(ruta.c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    // An older version of this program opened its lock file without sharing.
    const DWORD e = ::GetLastError();
    return e == ERROR_SHARING_VIOLATION || e == ERROR_ACCESS_DENIED ? Toma::ocupada : Toma::sin_cerrojo;
  }
  t.cerrojo = Descriptor(reinterpret_cast<Nativo>(f));
  const Toma r = bloquear_byte(t.cerrojo, exclusivo);
  if (r != Toma::tomada) {
    t.cerrojo.cerrar();
    return r;
  }
  if (exclusivo && !carpeta.ruta.empty()) {
    const HANDLE c = ::CreateFileW(carpeta.ruta.wstring().c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (c != INVALID_HANDLE_VALUE) t.carpeta = Descriptor(reinterpret_cast<Nativo>(c));
  }
  return r;
}

Cerrojo::Toma Cerrojo::convertir_nativo_(Tomado& t) {
  OVERLAPPED o{};
  ::UnlockFileEx(como_handle(t.cerrojo), 0, 1, 0, &o);
  return bloquear_byte(t.cerrojo, true);
}

}  // namespace velmora::io
