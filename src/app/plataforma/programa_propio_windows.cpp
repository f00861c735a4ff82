// The program's own files on Windows: the running file and the libraries loaded from its
// folder, from the process's own list of modules.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/plataforma/programa_propio.hpp"

namespace velmora::io {

namespace {

fs::path ruta_de_modulo(HMODULE m) {
  std::wstring w(32768, L'\0');
  const DWORD n = ::GetModuleFileNameW(m, w.data(), static_cast<DWORD>(w.size()));
  if (n == 0 || n >= w.size()) return {};
  w.resize(n);
  return fs::path(w);
}

}  // namespace

std::vector<IdArchivo> archivos_del_programa(std::string_view modulo_ventana) {
  std::vector<IdArchivo> ids;
  const fs::path programa = ruta_de_modulo(nullptr);
  if (programa.empty()) return ids;
  _anadir_id(ids, programa);
  // The libraries that travel beside the program (the crypto DLLs of the zip).
  HMODULE modulos[512];
  DWORD bytes = 0;
  if (::K32EnumProcessModules(::GetCurrentProcess(), modulos, sizeof modulos, &bytes)) {
    const std::size_t cuantos = std::min<std::size_t>(bytes / sizeof(HMODULE), 512);
    for (std::size_t i = 0; i < cuantos; ++i) {
      const fs::path ruta = ruta_de_modulo(modulos[i]);
      if (!ruta.empty() && misma_entrada(ruta.parent_path(), programa.parent_path())) _anadir_id(ids, ruta);
    }
  }
  _anadir_id(ids, programa.parent_path() / ruta_de_utf8(modulo_ventana));
  return ids;
}

}  // namespace velmora::io
