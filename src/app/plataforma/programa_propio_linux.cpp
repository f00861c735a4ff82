// The program's own files on Linux: the running file from /proc/self/exe, or from the map
// of the process when the dynamic loader was started in its place, and the libraries loaded
// from its folder from the loader's own list (dl_iterate_phdr).
#include "app/plataforma/programa_propio.hpp"

#include <link.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace velmora::io {

namespace {

struct Modulos {
  fs::path carpeta;
  std::vector<fs::path> hallados;
};

int cada_modulo(struct dl_phdr_info* info, std::size_t, void* datos) {
  auto& m = *static_cast<Modulos*>(datos);
  if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') return 0;
  const fs::path ruta(info->dlpi_name);
  std::error_code ec;
  if (fs::equivalent(ruta.parent_path(), m.carpeta, ec)) m.hallados.push_back(ruta);
  return 0;
}

#ifdef __linux__
// Where the main program is mapped: the first loaded segment of the first object the loader
// lists, which is always the program.
int primer_objeto(struct dl_phdr_info* info, std::size_t, void* datos) {
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    if (info->dlpi_phdr[i].p_type == PT_LOAD) {
      *static_cast<std::uintptr_t*>(datos) = info->dlpi_addr + info->dlpi_phdr[i].p_vaddr;
      break;
    }
  }
  return 1;
}

// The kernel's own record of the file mapped as the main program (/proc/self/maps): its
// name, device and file number.
struct Mapeo {
  std::string nombre;
  unsigned mayor = 0, menor = 0;
  unsigned long inodo = 0;
};

std::optional<Mapeo> programa_mapeado() {
  std::uintptr_t direccion = 0;
  ::dl_iterate_phdr(primer_objeto, &direccion);
  if (direccion == 0) return std::nullopt;
  std::ifstream mapas("/proc/self/maps");
  std::string linea;
  while (std::getline(mapas, linea)) {
    unsigned long desde = 0, hasta = 0;
    Mapeo m;
    int consumido = 0;
    if (std::sscanf(linea.c_str(), "%lx-%lx %*s %*s %x:%x %lu %n", &desde, &hasta, &m.mayor, &m.menor, &m.inodo,
                    &consumido) != 5) {
      continue;
    }
    if (direccion < desde || direccion >= hasta) continue;
    if (m.inodo == 0 || consumido <= 0) return std::nullopt;
    // The kernel writes a line break inside a name as \012; if that guess is wrong the name
    // fails the caller's check and is not used.
    const std::string_view escrito = std::string_view(linea).substr(static_cast<std::size_t>(consumido));
    for (std::size_t i = 0; i < escrito.size(); ++i) {
      if (escrito.substr(i, 4) == "\\012") {
        m.nombre += '\n';
        i += 3;
      } else {
        m.nombre += escrito[i];
      }
    }
    return m;
  }
  return std::nullopt;
}
#endif

}  // namespace

std::optional<fs::path> ruta_del_programa() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
#ifdef __linux__
  // Started as `ld-linux-x86-64.so.2 velmora` (velmora.sh, on a stick mounted without
  // execute bits) the kernel ran the loader, and /proc/self/exe names the loader; only the
  // map of the process still tells where the program is. Its name is taken only when it
  // leads to the very file mapped, so nothing from outside the process (environment,
  // arguments, a file put in its place since) can make another file count as the program.
  if (const std::optional<Mapeo> m = programa_mapeado()) {
    struct stat st {};
    if (!m->nombre.empty() && m->nombre.front() == '/' && ::stat(m->nombre.c_str(), &st) == 0 &&
        S_ISREG(st.st_mode) && st.st_ino == m->inodo && major(st.st_dev) == m->mayor &&
        minor(st.st_dev) == m->menor) {
      return fs::path(m->nombre);
    }
    // Some file systems (btrfs) show another device number to stat than in the map: the
    // started file is still the program when it is the file mapped.
    if (!ec && ::stat("/proc/self/exe", &st) == 0 && st.st_ino == m->inodo) return exe;
    return std::nullopt;
  }
#endif
  if (ec) return std::nullopt;
  return exe;
}

std::vector<IdArchivo> archivos_del_programa(std::string_view modulo_ventana) {
  std::vector<IdArchivo> ids;
  _anadir_id(ids, "/proc/self/exe");
  const std::optional<fs::path> programa = ruta_del_programa();
  if (!programa) return ids;
  _anadir_id(ids, *programa);
  std::error_code ec;
  Modulos m{programa->parent_path(), {}};
  ::dl_iterate_phdr(cada_modulo, &m);
  for (const fs::path& ruta : m.hallados) _anadir_id(ids, ruta);
  _anadir_id(ids, m.carpeta / std::string(modulo_ventana));
  _anadir_id(ids, m.carpeta.parent_path() / "lib" / "velmora" / std::string(modulo_ventana));
  // The portable folder keeps Qt's qt.conf beside the program and every library, plugin and
  // translation below lib/; a walk run without the window has loaded none of them, yet the
  // window needs them all on the next start.
  if (fs::is_regular_file(m.carpeta / "qt.conf", ec)) {
    _anadir_id(ids, m.carpeta / "qt.conf");
    // How the folder starts from a stick mounted without execute bits.
    _anadir_id(ids, m.carpeta / "velmora.sh");
    for (fs::recursive_directory_iterator it(m.carpeta / "lib", ec), fin; !ec && it != fin; it.increment(ec)) {
      std::error_code ignorado;
      if (it->is_regular_file(ignorado)) _anadir_id(ids, it->path());
    }
  }
  return ids;
}

}  // namespace velmora::io
