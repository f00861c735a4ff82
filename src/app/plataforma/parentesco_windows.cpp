// The folders above a folder on Windows: its name resolved by the system, links and
// junctions included (canonica), then each folder of that name up to the root, opened to ask
// its volume and file index. Windows has no bind mounts: a folder has one such chain.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/plataforma/parentesco.hpp"

namespace velmora::io {
namespace {

HANDLE como_handle(const Descriptor& fd) noexcept { return reinterpret_cast<HANDLE>(fd.get()); }

// An absolute path in the "\\?\" form, which no name rule of Win32 rewrites.
std::wstring larga(const fs::path& ruta) {
  std::wstring w = fs::path(ruta).make_preferred().wstring();
  if (w.starts_with(L"\\\\?\\")) return w;
  if (w.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + w.substr(2);
  return L"\\\\?\\" + w;
}

// A handle of the folder at `ruta` that asks for no access to its contents.
Descriptor abrir_carpeta(const fs::path& ruta) {
  const HANDLE h = ::CreateFileW(larga(ruta).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  return Descriptor(h == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<Nativo>(h));
}

std::optional<IdArchivo> identidad(const Descriptor& fd) {
  BY_HANDLE_FILE_INFORMATION i{};
  if (!fd || !::GetFileInformationByHandle(como_handle(fd), &i)) return std::nullopt;
  if ((i.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return std::nullopt;
  return IdArchivo{i.dwVolumeSerialNumber, (static_cast<std::uint64_t>(i.nFileIndexHigh) << 32) | i.nFileIndexLow};
}

}  // namespace

bool subir(const fs::path& carpeta, const std::function<bool(Ascendiente&)>& cada) {
  std::error_code ec;
  fs::path r = canonica(carpeta.empty() ? fs::path(".") : carpeta, ec);
  if (ec) return false;
  std::vector<IdArchivo> vistos;
  for (bool primera = true;; primera = false) {
    Descriptor fd = abrir_carpeta(r);
    const std::optional<IdArchivo> id = identidad(fd);
    if (!id && primera) return false;
    if (id && std::find(vistos.begin(), vistos.end(), *id) == vistos.end()) {
      vistos.push_back(*id);
      Ascendiente a{*id, std::move(fd), r};
      if (!cada(a)) return true;
    }
    fs::path padre = r.parent_path();
    if (!r.has_relative_path() || padre == r) return true;  // the root of its volume
    r = std::move(padre);
  }
}

CarpetaAbierta::CarpetaAbierta(const fs::path& ruta) {
  std::error_code ec;
  const fs::path r = canonica(ruta.empty() ? fs::path(".") : ruta, ec);
  if (!ec) fd_ = abrir_carpeta(r);
  const std::optional<IdArchivo> id = identidad(fd_);
  if (!id) fallo_sistema("no se pudo abrir la carpeta", ruta, ENOENT);
  id_ = *id;
}

bool CarpetaAbierta::sigue_en(const fs::path& ruta) const noexcept {
  try {
    std::error_code ec;
    const fs::path r = canonica(ruta.empty() ? fs::path(".") : ruta, ec);
    if (ec) return false;
    const std::optional<IdArchivo> id = identidad(abrir_carpeta(r));
    return id && *id == id_;
  } catch (...) {
    return false;
  }
}

std::optional<fs::path> CarpetaAbierta::ruta_actual() const {
  wchar_t nombre[32768];
  const DWORD n = ::GetFinalPathNameByHandleW(como_handle(fd_), nombre, 32768, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0 || n >= 32768) return std::nullopt;
  const fs::path r(std::wstring(nombre, n));
  const std::optional<IdArchivo> id = identidad(abrir_carpeta(r));
  if (!id || *id != id_) return std::nullopt;
  return r;
}

}  // namespace velmora::io
