// The folders above a folder, asked of the system through "..", on an open descriptor. On
// Linux a folder that is the root of a mount has more parents than the one ".." gives: the
// folders above every other place where it is mounted, and its parent in its own file
// system, reached through whatever mount shows that parent (/proc/self/mountinfo says where).
#include "app/plataforma/parentesco.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sysmacros.h>
#else
#include <sys/param.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::io {
namespace {

// Enough for any real tree; a loop of mounts cannot keep the climb going for ever.
constexpr std::size_t MAX_ASCENDIENTES = 4096;

// A descriptor that only names the folder: no right to read it is needed to climb past it.
#ifdef O_PATH
constexpr int SOLO_NOMBRE = O_PATH;
#else
constexpr int SOLO_NOMBRE = O_RDONLY;
#endif

int abrir_carpeta_en(int dir, const char* nombre) {
  int fd;
  do {
    fd = ::openat(dir, nombre, SOLO_NOMBRE | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::optional<IdArchivo> identidad(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return IdArchivo{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<Ascendiente> abrir_ascendiente(int dir, const std::string& nombre) {
  const int fd = abrir_carpeta_en(dir, nombre.c_str());
  if (fd < 0) return std::nullopt;
  Descriptor d(fd);
  const std::optional<IdArchivo> id = identidad(fd);
  if (!id) return std::nullopt;
  return Ascendiente{*id, std::move(d), {}};
}

#ifdef __linux__
// One mount: its device, the folder of its file system that it shows, and where it shows it.
struct Montaje {
  std::uint64_t dispositivo = 0;
  std::string raiz;
  std::string punto;
};

// mountinfo writes a blank, a tab, a newline and a backslash in a path as \ooo.
bool octal(char c) { return c >= '0' && c <= '7'; }

std::string sin_escapes(std::string_view s) {
  std::string r;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && octal(s[i + 1]) && octal(s[i + 2]) && octal(s[i + 3])) {
      r.push_back(static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0')));
      i += 3;
    } else {
      r.push_back(s[i]);
    }
  }
  return r;
}

std::vector<Montaje> leer_montajes() {
  std::vector<Montaje> m;
  std::ifstream f("/proc/self/mountinfo");
  std::string linea;
  while (std::getline(f, linea)) {
    // id, parent id, major:minor, root, mount point, then options.
    std::vector<std::string_view> campos;
    std::string_view resto(linea);
    while (campos.size() < 5 && !resto.empty()) {
      const std::size_t fin = resto.find(' ');
      campos.push_back(resto.substr(0, fin));
      resto = fin == std::string_view::npos ? std::string_view() : resto.substr(fin + 1);
    }
    if (campos.size() < 5) continue;
    const std::size_t dos_puntos = campos[2].find(':');
    if (dos_puntos == std::string_view::npos) continue;
    try {
      const unsigned mayor = static_cast<unsigned>(std::stoul(std::string(campos[2].substr(0, dos_puntos))));
      const unsigned menor = static_cast<unsigned>(std::stoul(std::string(campos[2].substr(dos_puntos + 1))));
      m.push_back({static_cast<std::uint64_t>(::makedev(mayor, menor)), sin_escapes(campos[3]), sin_escapes(campos[4])});
    } catch (const std::exception&) {
    }
  }
  return m;
}

// Whether the folder `ruta` of a file system lies in `ancestro` of the same file system (both
// as mountinfo gives them, from the file system's own root).
bool bajo(const std::string& ruta, const std::string& ancestro) {
  if (ancestro == "/") return true;
  return ruta == ancestro || (ruta.size() > ancestro.size() && ruta.starts_with(ancestro) && ruta[ancestro.size()] == '/');
}

// The parents that ".." does not give: `a` is the root of some mounts; the folders above each
// of them, and the parent of what they show in their file system.
void padres_de_montaje(const Ascendiente& a, const std::vector<Montaje>& montajes, std::vector<Ascendiente>& padres) {
  for (const Montaje& m : montajes) {
    if (m.dispositivo != a.id.dispositivo) continue;
    struct stat st {};
    if (::stat(m.punto.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_dev) != a.id.dispositivo ||
        static_cast<std::uint64_t>(st.st_ino) != a.id.nodo) {
      continue;
    }
    if (auto p = abrir_ascendiente(AT_FDCWD, m.punto + "/..")) padres.push_back(std::move(*p));
    if (m.raiz == "/") continue;
    const std::size_t barra = m.raiz.rfind('/');
    const std::string padre = barra == 0 ? "/" : m.raiz.substr(0, barra);
    for (const Montaje& n : montajes) {
      if (n.dispositivo != m.dispositivo || !bajo(padre, n.raiz)) continue;
      const std::string resto = n.raiz == "/" ? padre : padre.substr(n.raiz.size());
      const std::string camino = n.punto == "/" ? (resto.empty() ? "/" : resto) : n.punto + resto;
      auto p = abrir_ascendiente(AT_FDCWD, camino);
      if (p && p->id.dispositivo == a.id.dispositivo) {
        padres.push_back(std::move(*p));
        break;
      }
    }
  }
}
#endif

}  // namespace

bool subir(const fs::path& carpeta, const std::function<bool(Ascendiente&)>& cada) {
  std::optional<Ascendiente> inicio = abrir_ascendiente(AT_FDCWD, carpeta.empty() ? "." : carpeta.string());
  if (!inicio) return false;
  inicio->ruta = carpeta;
#ifdef __linux__
  std::optional<std::vector<Montaje>> montajes;
#endif
  std::vector<IdArchivo> vistos{inicio->id};
  std::deque<Ascendiente> pendientes;
  pendientes.push_back(std::move(*inicio));
  while (!pendientes.empty()) {
    Ascendiente a = std::move(pendientes.front());
    pendientes.pop_front();
    // Its parents are found before `cada` sees it: it may keep the descriptor.
    std::vector<Ascendiente> padres;
    if (auto p = abrir_ascendiente(a.fd.get(), "..")) padres.push_back(std::move(*p));
#ifdef __linux__
    if (!montajes) montajes = leer_montajes();
    padres_de_montaje(a, *montajes, padres);
#endif
    if (!cada(a)) return true;
    for (Ascendiente& p : padres) {
      if (vistos.size() >= MAX_ASCENDIENTES || std::find(vistos.begin(), vistos.end(), p.id) != vistos.end()) continue;
      vistos.push_back(p.id);
      pendientes.push_back(std::move(p));
    }
  }
  return true;
}

CarpetaAbierta::CarpetaAbierta(const fs::path& ruta) {
  std::optional<Ascendiente> a = abrir_ascendiente(AT_FDCWD, ruta.empty() ? "." : ruta.string());
  if (!a) fallo_sistema("no se pudo abrir la carpeta", ruta, errno);
  fd_ = std::move(a->fd);
  id_ = a->id;
}

bool CarpetaAbierta::sigue_en(const fs::path& ruta) const noexcept {
  struct stat st {};
  if (!fd_ || ::fstat(fd_.get(), &st) != 0 || st.st_nlink == 0) return false;  // removed
  if (::stat(ruta.empty() ? "." : ruta.c_str(), &st) != 0) return false;
  return static_cast<std::uint64_t>(st.st_dev) == id_.dispositivo && static_cast<std::uint64_t>(st.st_ino) == id_.nodo;
}

std::optional<fs::path> CarpetaAbierta::ruta_actual() const {
  if (!fd_) return std::nullopt;
  std::string ruta;
#ifdef __linux__
  char buf[PATH_MAX + 1];
  const std::string enlace = "/proc/self/fd/" + std::to_string(fd_.get());
  const ssize_t n = ::readlink(enlace.c_str(), buf, PATH_MAX);
  if (n <= 0) return std::nullopt;
  ruta.assign(buf, static_cast<std::size_t>(n));
#elif defined(F_GETPATH)
  char buf[MAXPATHLEN + 1] = {};
  if (::fcntl(fd_.get(), F_GETPATH, buf) != 0) return std::nullopt;
  ruta = buf;
#endif
  if (ruta.empty() || ruta.front() != '/') return std::nullopt;
  // The name the system gives must still lead to this folder (a removed one's does not).
  struct stat st {};
  if (::stat(ruta.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_dev) != id_.dispositivo ||
      static_cast<std::uint64_t>(st.st_ino) != id_.nodo) {
    return std::nullopt;
  }
  return fs::path(ruta);
}

}  // namespace velmora::io
