// The file layer on Windows: wide-character calls of the Win32 API on handles. Names are
// UTF-8 inside the program and UTF-16 here, converted by std::filesystem::path (never through
// the ANSI code page); every path reaches the system in the "\\?\" form, so that each name is
// taken as it is. Windows has no directory to force to the device (NTFS journals its entries)
// and no permission bits (files take the folder's access rules), so those steps are empty.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "app/plataforma/archivo_io.hpp"
#include "app/plataforma/lectura_dispositivo.hpp"
#include "app/plataforma/programa_propio.hpp"
#include "app/plataforma/temporales.hpp"

namespace velmora::io {
namespace {

HANDLE handle(const Descriptor& fd) noexcept { return reinterpret_cast<HANDLE>(fd.get()); }

// The nearest errno value of a Win32 error, so that every platform's failures read alike.
int errno_de(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_CANNOT_MAKE:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
      return EINVAL;
    case ERROR_NOT_SUPPORTED:
      return ENOTSUP;
    default:
      return EIO;
  }
}

int ultimo_errno() { return errno_de(::GetLastError()); }

// Reasons as the user should read them. A file held open by another program is the common
// failure on Windows, and the C library's "Device or resource busy" would not say what to do.
class CategoriaWindows : public std::error_category {
 public:
  const char* name() const noexcept override { return "velmora-windows"; }
  std::string message(int valor) const override {
    if (valor == EBUSY) return "el archivo esta abierto en otro programa; cierralo e intentalo de nuevo";
    return razon(valor);
  }
  std::error_condition default_error_condition(int valor) const noexcept override {
    return std::generic_category().default_error_condition(valor);
  }
};

const std::error_category& categoria() {
  static const CategoriaWindows c;
  return c;
}

// The current folder of drive `unidad` ('E:'), or the root of the current drive for '\':
// the system is asked only about a part of the path that holds no name.
fs::path base_de(const std::wstring& unidad, std::error_code& ec) {
  std::wstring w(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFullPathNameW(unidad.c_str(), static_cast<DWORD>(w.size()), w.data(), nullptr);
    if (n == 0) {
      ec = std::error_code(errno_de(::GetLastError()), std::generic_category());
      return {};
    }
    if (n < w.size()) {
      w.resize(n);
      return fs::path(w);
    }
    w.resize(n);
  }
}

// The absolute, normal form of a path, made by joining names. GetFullPathNameW (behind
// std::filesystem::absolute) would also drop a trailing dot or blank from the names: a file
// 'abc.' made on Linux would become 'abc', another file or none.
fs::path unida(const fs::path& ruta, std::error_code& ec) {
  ec.clear();
  if (ruta.is_absolute()) return ruta.lexically_normal();
  fs::path base;
  if (ruta.has_root_name() || ruta.has_root_directory()) {
    // 'E:datos' starts from drive E's own current folder, '\datos' from the current drive's root.
    base = base_de(ruta.has_root_directory() ? std::wstring(L"\\") : ruta.root_name().wstring(), ec);
  } else {
    base = fs::current_path(ec);
  }
  if (ec) return {};
  return (base / ruta.relative_path()).lexically_normal();
}

// The UTF-16 form of a path for the wide calls: always absolute, normal and with the "\\?\"
// prefix ("\\?\UNC\" for a network path). Without it the Win32 path rules drop trailing dots
// and blanks from every name and stop at MAX_PATH; with it nothing of the name is rewritten,
// not even '/' or '..', so the path is given its final form here first. A folder keeps no
// trailing separator but a drive's root does ("\\?\E:" would be the volume itself).
std::wstring ancha(const fs::path& ruta) {
  std::wstring w = fs::path(ruta).make_preferred().wstring();
  if (w.starts_with(L"\\\\?\\") || w.starts_with(L"\\\\.\\")) return w;
  std::error_code ec;
  fs::path normal = unida(ruta, ec);
  if (ec) return w;
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  w = normal.make_preferred().wstring();
  if (w.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + w.substr(2);
  return L"\\\\?\\" + w;
}

constexpr DWORD COMPARTIR_TODO = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// CreateFileW with every share mode, so that this program never keeps others (or itself)
// from renaming or deleting a file it has open, as on POSIX. Returns -1 with the error left
// in GetLastError.
Nativo crear_handle(const fs::path& ruta, DWORD acceso, DWORD disposicion, DWORD banderas) {
  const HANDLE h = ::CreateFileW(ancha(ruta).c_str(), acceso, COMPARTIR_TODO, nullptr, disposicion,
                                 banderas, nullptr);
  return reinterpret_cast<Nativo>(h);
}

Descriptor abrir(const fs::path& ruta, DWORD acceso, DWORD disposicion, DWORD banderas,
                 std::string_view accion) {
  const Nativo h = crear_handle(ruta, acceso, disposicion, banderas);
  if (h == -1) fallo_sistema(accion, ruta, ultimo_errno());
  return Descriptor(h);
}

std::int64_t entero(DWORD alto, DWORD bajo) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(alto) << 32) | bajo);
}

// FILETIME counts 100 ns steps since 1601; only equality matters here, not the epoch.
Huella de_informacion(const BY_HANDLE_FILE_INFORMATION& i) {
  const std::int64_t pasos = entero(i.ftLastWriteTime.dwHighDateTime, i.ftLastWriteTime.dwLowDateTime);
  Huella h;
  h.dispositivo = i.dwVolumeSerialNumber;
  h.nodo = static_cast<std::uint64_t>(entero(i.nFileIndexHigh, i.nFileIndexLow));
  h.tamano = static_cast<std::uint64_t>(entero(i.nFileSizeHigh, i.nFileSizeLow));
  h.modificado_s = pasos / 10000000;
  h.modificado_ns = (pasos % 10000000) * 100;
  h.permisos = (i.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  h.enlaces = i.nNumberOfLinks;
  h.enlace_simbolico = (i.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  h.regular = !h.enlace_simbolico && (i.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  return h;
}

// The file at `fd` as GetFileInformationByHandle sees it; false with GetLastError set.
bool informacion(HANDLE h, Huella& huella) {
  BY_HANDLE_FILE_INFORMATION i{};
  if (!::GetFileInformationByHandle(h, &i)) return false;
  huella = de_informacion(i);
  // A device or a pipe opened through a name is no regular file either.
  if (::GetFileType(h) != FILE_TYPE_DISK) huella.regular = false;
  return true;
}

fs::path carpeta_o_actual(const fs::path& carpeta) { return carpeta.empty() ? fs::path(".") : carpeta; }

}  // namespace

void Descriptor::cerrar() noexcept {
  if (fd_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(fd_));
  fd_ = -1;
}

void fallo_sistema(std::string_view accion, const fs::path& ruta, int errno_valor) {
  std::string que(accion);
  que += " '";
  que += utf8_de_ruta(ruta);
  que += "'";
  throw std::system_error(errno_valor, categoria(), que);
}

std::optional<Huella> mirar(const fs::path& ruta) {
  // No access asked for: only the attributes are read, which no other program's share mode
  // can refuse. The link itself is looked at, never its target.
  const Nativo h = crear_handle(ruta, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  if (h == -1) {
    const int e = ultimo_errno();
    if (e == ENOENT || e == ENOTDIR) return std::nullopt;
    fallo_sistema("no se pudo examinar", ruta, e);
  }
  const Descriptor fd(h);
  return huella(fd, ruta);
}

Huella huella(const Descriptor& fd, const fs::path& ruta) {
  Huella h;
  if (!informacion(handle(fd), h)) fallo_sistema("no se pudo examinar", ruta, ultimo_errno());
  return h;
}

namespace {

// What stands at `ruta` once links are followed, as GetFileInformationByHandle sees it; false
// when nothing can be opened there. No access is asked for, which no share mode refuses.
bool seguido(const fs::path& ruta, BY_HANDLE_FILE_INFORMATION& i, bool& disco) {
  const Nativo h = crear_handle(ruta, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (h == -1) return false;
  const Descriptor fd(h);
  disco = ::GetFileType(handle(fd)) == FILE_TYPE_DISK;
  return ::GetFileInformationByHandle(handle(fd), &i) != 0;
}

}  // namespace

bool existe(const fs::path& ruta) noexcept {
  BY_HANDLE_FILE_INFORMATION i{};
  bool disco = false;
  return seguido(ruta, i, disco);
}

bool es_archivo(const fs::path& ruta) noexcept {
  BY_HANDLE_FILE_INFORMATION i{};
  bool disco = false;
  return seguido(ruta, i, disco) && disco && (i.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool es_carpeta(const fs::path& ruta) noexcept {
  BY_HANDLE_FILE_INFORMATION i{};
  bool disco = false;
  return seguido(ruta, i, disco) && (i.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool misma_entrada(const fs::path& a, const fs::path& b) noexcept {
  BY_HANDLE_FILE_INFORMATION x{}, y{};
  bool disco = false;
  return seguido(a, x, disco) && seguido(b, y, disco) && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
         x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

fs::path absoluta(const fs::path& ruta) {
  std::error_code ec;
  fs::path r = unida(ruta, ec);
  if (ec) fallo_sistema("no se pudo hacer absoluta", ruta, ec.value());
  return r.make_preferred();
}

namespace {

// The path the system gives for what `ruta` leads to, without the "\\?\" form.
fs::path final_de(const fs::path& ruta, std::error_code& ec) {
  const Nativo h = crear_handle(ruta, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (h == -1) {
    ec = std::error_code(ultimo_errno(), std::generic_category());
    return {};
  }
  const Descriptor fd(h);
  std::wstring w(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(handle(fd), w.data(), static_cast<DWORD>(w.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) {
      ec = std::error_code(ultimo_errno(), std::generic_category());
      return {};
    }
    const bool cabe = n < w.size();
    w.resize(n);
    if (cabe) break;
  }
  if (w.starts_with(L"\\\\?\\UNC\\")) return fs::path(L"\\\\" + w.substr(8));
  if (w.starts_with(L"\\\\?\\")) return fs::path(w.substr(4));
  return fs::path(w);
}

}  // namespace

fs::path canonica(const fs::path& ruta, std::error_code& ec) {
  // Name by name, and the system asked only where a link stands: the final path it gives for
  // a whole path drops trailing dots and blanks from the names under wine at least, and
  // '..' needs no asking on Windows, where it is taken away by the name alone.
  fs::path normal = unida(ruta, ec);
  if (ec) return {};
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  fs::path r = normal.root_path();
  for (const fs::path& parte : normal.relative_path()) {
    r /= parte;
    std::optional<Huella> h;
    try {
      h = mirar(r);
    } catch (const std::system_error& e) {
      ec = e.code();
      return {};
    }
    if (!h) {
      ec = std::make_error_code(std::errc::no_such_file_or_directory);
      return {};
    }
    if (h->enlace_simbolico) {
      r = final_de(r, ec);
      if (ec) return {};
    }
  }
  return r.make_preferred();
}

fs::path canonica_debil(const fs::path& ruta, std::error_code& ec) {
  // The part that exists, resolved, and the names after it joined as they are.
  fs::path existente = unida(ruta, ec);
  if (ec) return {};
  if (!existente.has_filename() && existente.has_relative_path()) existente = existente.parent_path();
  fs::path resto;
  while (!existe(existente) && existente.has_relative_path()) {
    resto = resto.empty() ? existente.filename() : existente.filename() / resto;
    existente = existente.parent_path();
  }
  const fs::path base = canonica(existente, ec);
  if (ec) return {};
  return resto.empty() ? base : (base / resto).lexically_normal();
}

Descriptor abrir_para_leer(const fs::path& ruta, bool seguir_enlaces, Huella& vista) {
  Descriptor fd = abrir(ruta, GENERIC_READ, OPEN_EXISTING,
                        FILE_FLAG_SEQUENTIAL_SCAN | (seguir_enlaces ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                        "no se pudo abrir");
  vista = huella(fd, ruta);
  if (!vista.regular) fallo_sistema("no es un archivo regular", ruta, EINVAL);
  return fd;
}

Descriptor abrir_para_escribir(const fs::path& ruta) {
  Descriptor fd = abrir(ruta, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, "no se pudo abrir");
  if (!huella(fd, ruta).regular) fallo_sistema("no es un archivo regular", ruta, EINVAL);
  return fd;
}

std::size_t leer(const Descriptor& fd, std::span<std::uint8_t> destino, const fs::path& ruta) {
  std::size_t leidos = 0;
  while (leidos < destino.size()) {
    const DWORD pide = static_cast<DWORD>(std::min<std::size_t>(destino.size() - leidos, 1u << 30));
    DWORD n = 0;
    if (!::ReadFile(handle(fd), destino.data() + leidos, pide, &n, nullptr)) {
      fallo_sistema("no se pudo leer", ruta, ultimo_errno());
    }
    if (n == 0) break;
    leidos += n;
  }
  return leidos;
}

// Windows drops no single file's cached pages. FILE_FLAG_NO_BUFFERING would bypass them, but
// it wants every read sized and placed on the volume's sectors and a refusal undone by opening
// again; the read-back is an ordinary read here, and may come from memory.
Descriptor crear_nuevo(const fs::path& ruta, bool) {
  // CREATE_NEW fails on any existing entry, a link included, and never follows it.
  const Nativo h = crear_handle(ruta, GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
  if (h == -1) {
    const int e = ultimo_errno();
    if (e == EEXIST) return Descriptor();
    fallo_sistema("no se pudo crear", ruta, e);
  }
  return Descriptor(h);
}

Descriptor abrir_para_anadir(const fs::path& ruta) {
  // A reparse point is opened itself, never followed.
  return abrir(ruta, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, "no se pudo abrir");
}

void escribir_todo(const Descriptor& fd, std::span<const std::uint8_t> datos, const fs::path& ruta) {
  std::size_t escritos = 0;
  while (escritos < datos.size()) {
    const DWORD pide = static_cast<DWORD>(std::min<std::size_t>(datos.size() - escritos, 1u << 30));
    DWORD n = 0;
    if (!::WriteFile(handle(fd), datos.data() + escritos, pide, &n, nullptr)) {
      fallo_sistema("no se pudo escribir", ruta, ultimo_errno());
    }
    if (n == 0) fallo_sistema("no se pudo escribir", ruta, EIO);
    escritos += n;
  }
}

void forzar_a_disco(const Descriptor& fd, const fs::path& ruta) {
  if (!::FlushFileBuffers(handle(fd))) fallo_sistema("no se pudo llevar al disco", ruta, ultimo_errno());
}

void forzar_directorio(const fs::path&) {
  // Windows cannot open a folder to flush it; its file systems keep their entries in step
  // with the data flushed through the file's own handle.
}

// Its file systems keep their allocation in step with what a handle's flush writes.
std::vector<CarpetaSinForzar> forzar_volumenes(const std::vector<fs::path>&) { return {}; }

// Flushing a whole volume needs administrator rights here: every file is forced on its own.
Volumen Volumen::abrir(const fs::path&) noexcept { return Volumen(); }

bool Volumen::forzar() noexcept { return false; }

int forzar_por_nombre(const fs::path& ruta) noexcept {
  const Nativo h = crear_handle(ruta, GENERIC_WRITE, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
  if (h == -1) return ultimo_errno();
  const Descriptor fd(h);
  return ::FlushFileBuffers(handle(fd)) ? 0 : ultimo_errno();
}

namespace {

// A listing in progress, closed however the loop over it ends (a name that cannot be stored
// throws out of it).
struct Busqueda {
  HANDLE h;
  explicit Busqueda(HANDLE primera) : h(primera) {}
  ~Busqueda() {
    if (abierta()) ::FindClose(h);
  }
  Busqueda(const Busqueda&) = delete;
  Busqueda& operator=(const Busqueda&) = delete;
  bool abierta() const { return h != INVALID_HANDLE_VALUE; }
};

}  // namespace

std::error_code listar_carpeta(const fs::path& carpeta, std::vector<Entrada>& entradas) {
  // std::filesystem's listing goes through a MAX_PATH buffer in the mingw runtime; the wide
  // calls with the long-path form do not.
  const fs::path base = carpeta.empty() ? fs::path(".") : carpeta;
  WIN32_FIND_DATAW datos{};
  const Busqueda b(::FindFirstFileExW(ancha(base / "*").c_str(), FindExInfoBasic, &datos,
                                      FindExSearchNameMatch, nullptr, 0));
  if (!b.abierta()) {
    const DWORD e = ::GetLastError();
    if (e == ERROR_FILE_NOT_FOUND) return {};  // nothing at all, not even "." (a drive's root)
    return std::error_code(errno_de(e), std::generic_category());
  }
  std::error_code ec;
  for (;;) {
    const std::wstring nombre = datos.cFileName;
    if (nombre != L"." && nombre != L"..") {
      const bool reparse = (datos.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      entradas.push_back({.nombre = utf8_de_ruta(fs::path(nombre)),
                          .carpeta = (datos.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                          .enlace = reparse});
    }
    if (!::FindNextFileW(b.h, &datos)) {
      const DWORD e = ::GetLastError();
      if (e != ERROR_NO_MORE_FILES) ec = std::error_code(errno_de(e), std::generic_category());
      break;
    }
  }
  return ec;
}

void adelantar_escritura(const Descriptor&) noexcept {
  // No call starts the write-back of one file without waiting for it; FlushFileBuffers at
  // the end does all of it.
}

void descartar_cache(const Descriptor&) noexcept {
  // No call drops the cached pages of one file; the read-back may come from memory.
}

std::size_t archivos_abiertos_posibles() noexcept {
  // Handles of the system itself, not the C library's descriptors: no small limit stands.
  return 65536;
}

void leer_adelantado(const Descriptor&, bool) noexcept {
  // Windows takes its hint at the opening only; the first read of a small header costs
  // little there.
}

std::optional<std::uint64_t> espacio_libre(const fs::path& carpeta) {
  const fs::path c = carpeta_o_actual(carpeta);
  ULARGE_INTEGER disponible{};
  ULARGE_INTEGER total{};
  if (!::GetDiskFreeSpaceExW(ancha(c).c_str(), &disponible, &total, nullptr)) {
    fallo_sistema("no se pudo examinar", c, ultimo_errno());
  }
  if (total.QuadPart == 0) return std::nullopt;
  return disponible.QuadPart;
}

namespace {

// The volume's flags and longest name; false when they cannot be read.
bool volumen(const fs::path& carpeta, DWORD& banderas, DWORD& largo_maximo) {
  wchar_t raiz[MAX_PATH + 1] = {};
  std::error_code ec;
  const std::wstring absoluta = unida(carpeta_o_actual(carpeta), ec).make_preferred().wstring();
  if (ec || !::GetVolumePathNameW(absoluta.c_str(), raiz, MAX_PATH)) return false;
  return ::GetVolumeInformationW(raiz, nullptr, 0, nullptr, &largo_maximo, &banderas, nullptr, 0) != 0;
}

}  // namespace

bool _solo_lectura(const fs::path& carpeta) {
  DWORD banderas = 0, largo = 0;
  return volumen(carpeta, banderas, largo) && (banderas & FILE_READ_ONLY_VOLUME) != 0;
}

std::size_t _largo_maximo_nombre(const fs::path& carpeta) {
  DWORD banderas = 0, largo = 0;
  return volumen(carpeta, banderas, largo) ? largo : 0;
}

std::size_t _largo_de_nombre(std::string_view nombre) { return ruta_de_utf8(nombre).wstring().size(); }

bool _es_fat(const fs::path& carpeta) {
  const fs::path c = carpeta_o_actual(carpeta);
  wchar_t volumen[MAX_PATH + 1] = {};
  std::error_code ec;
  const std::wstring absoluta = unida(c, ec).make_preferred().wstring();
  if (ec || !::GetVolumePathNameW(absoluta.c_str(), volumen, MAX_PATH)) {
    fallo_sistema("no se pudo examinar", c, ec ? EINVAL : ultimo_errno());
  }
  wchar_t sistema[MAX_PATH + 1] = {};
  if (!::GetVolumeInformationW(volumen, nullptr, 0, nullptr, nullptr, nullptr, sistema, MAX_PATH)) {
    fallo_sistema("no se pudo examinar", c, ultimo_errno());
  }
  const std::wstring tipo(sistema);
  return tipo == L"FAT" || tipo == L"FAT32";
}

Apartado apartar(const fs::path& desde, const fs::path& hacia, const Huella& leida) {
  // DELETE access is what a rename needs; every share mode, so that nobody else is refused.
  const Nativo n = crear_handle(desde, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  if (n == -1) {
    const int e = ultimo_errno();
    if (e == ENOENT || e == ENOTDIR) return Apartado::cambiado_antes;
    fallo_sistema("no se pudo abrir", desde, e);
  }
  const Descriptor fd(n);
  const Huella antes = huella(fd, desde);
  if (!antes.regular || !antes.mismo_contenido(leida)) return Apartado::cambiado_antes;
  // The rename of this very handle: what moves is the file just looked at, whatever a FAT
  // volume numbers it afterwards.
  const std::wstring destino = ancha(hacia);
  const std::size_t bytes = destino.size() * sizeof(wchar_t);
  std::vector<unsigned char> memoria(sizeof(FILE_RENAME_INFO) + bytes + sizeof(wchar_t), 0);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(memoria.data());
  info->ReplaceIfExists = FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(bytes);
  std::memcpy(info->FileName, destino.data(), bytes);
  if (::SetFileInformationByHandle(handle(fd), FileRenameInfo, info, static_cast<DWORD>(memoria.size()))) {
    return Apartado::hecho;
  }
  const int e = ultimo_errno();
  if (e == EEXIST || (e == EACCES && mirar(hacia))) return Apartado::ocupado;
  fallo_sistema("no se pudo renombrar", desde, e);
}

bool renombrar_sin_reemplazar(const fs::path& desde, const fs::path& hacia) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when anything stands at the target.
  if (::MoveFileExW(ancha(desde).c_str(), ancha(hacia).c_str(), 0)) return true;
  const int e = ultimo_errno();
  if (e == EEXIST) return false;
  // A folder standing at the target answers "access denied" instead.
  if (e == EACCES && mirar(hacia)) return false;
  fallo_sistema("no se pudo renombrar", desde, e);
}

void borrar(const fs::path& ruta) {
  if (!::DeleteFileW(ancha(ruta).c_str())) {
    const int e = ultimo_errno();
    if (e != ENOENT) fallo_sistema("no se pudo borrar", ruta, e);
  }
}

void marcar_oculto(const fs::path& ruta) noexcept {
  const std::wstring w = ancha(ruta);
  const DWORD atributos = ::GetFileAttributesW(w.c_str());
  if (atributos == INVALID_FILE_ATTRIBUTES || (atributos & FILE_ATTRIBUTE_REPARSE_POINT)) return;
  if (!(atributos & FILE_ATTRIBUTE_HIDDEN)) ::SetFileAttributesW(w.c_str(), atributos | FILE_ATTRIBUTE_HIDDEN);
}

void quitar_solo_lectura(const fs::path& ruta) noexcept {
  const std::wstring w = ancha(ruta);
  const DWORD atributos = ::GetFileAttributesW(w.c_str());
  if (atributos == INVALID_FILE_ATTRIBUTES || (atributos & FILE_ATTRIBUTE_REPARSE_POINT)) return;
  if (atributos & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesW(w.c_str(), atributos & ~FILE_ATTRIBUTE_READONLY);
}

int sobrescribir_con_ceros(const fs::path& ruta, bool forzar) {
  // Only a regular file that this name alone points at is zeroed: never through a link, and
  // never a file whose data other hard links still hold.
  const auto poder = [](const Huella& h) { return h.regular && h.enlaces == 1; };
  std::optional<Huella> antes;
  try {
    antes = mirar(ruta);
  } catch (const std::system_error& e) {
    return e.code().value();
  }
  if (!antes || !poder(*antes)) return 0;
  quitar_solo_lectura(ruta);
  // A second look through the handle: the name may have been swapped since the first.
  const Nativo h = crear_handle(ruta, GENERIC_WRITE, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
  if (h == -1) return ultimo_errno();
  const Descriptor fd(h);
  Huella ahora;
  if (!informacion(handle(fd), ahora)) return ultimo_errno();
  if (!poder(ahora)) return 0;
  return escribir_ceros(fd, ahora.tamano, forzar);
}

void poner_permisos(const Descriptor&, const Huella&, const fs::path&) {
  // Access on Windows is the folder's rules, inherited by every new file; the read-only
  // attribute is not carried over, so an output can always be replaced or removed later.
}

std::uint32_t mascara_de_creacion() { return 0; }

void poner_fecha(const Descriptor& fd, const Huella& origen, const fs::path& ruta) {
  // The reverse of de_informacion: 100 ns steps since 1601. A time set through the handle is
  // the one the file keeps when the handle closes.
  const auto pasos = static_cast<std::uint64_t>(origen.modificado_s * 10000000 + origen.modificado_ns / 100);
  FILETIME escrito;
  escrito.dwLowDateTime = static_cast<DWORD>(pasos & 0xFFFFFFFFu);
  escrito.dwHighDateTime = static_cast<DWORD>(pasos >> 32);
  if (!::SetFileTime(handle(fd), nullptr, nullptr, &escrito)) {
    const DWORD e = ::GetLastError();
    // FAT on some drivers and network shares refuse it; the file is still complete.
    if (e != ERROR_INVALID_PARAMETER && e != ERROR_NOT_SUPPORTED && e != ERROR_INVALID_FUNCTION) {
      fallo_sistema("no se pudo poner la fecha de", ruta, ultimo_errno());
    }
  }
}

bool crear_carpeta(const fs::path& ruta) {
  if (::CreateDirectoryW(ancha(ruta).c_str(), nullptr)) return true;
  const int e = ultimo_errno();
  if (e == EEXIST && es_carpeta(ruta)) return false;
  fallo_sistema("no se pudo crear la carpeta", ruta, e);
}

void _anadir_id(std::vector<IdArchivo>& ids, const fs::path& ruta) {
  try {
    const auto h = mirar(ruta);
    if (!h) return;
    const IdArchivo id{h->dispositivo, h->nodo};
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  } catch (const std::system_error&) {
  }
}

std::optional<ArchivoTemporal> ArchivoTemporal::crear_en(const fs::path& ruta, const fs::path& visible,
                                                         bool con_ceros) {
  const Nativo h = crear_handle(ruta, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
  if (h != -1) return ArchivoTemporal(Descriptor(h), ruta, visible, con_ceros);
  const int e = ultimo_errno();
  if (e == EEXIST) return std::nullopt;
  fallo_sistema("no se pudo crear", visible, e);
}

void truncar(const Descriptor& fd, std::uint64_t largo, const fs::path& ruta) {
  LARGE_INTEGER pos{};
  pos.QuadPart = static_cast<LONGLONG>(largo);
  if (!::SetFilePointerEx(handle(fd), pos, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle(fd))) {
    fallo_sistema("no se pudo escribir", ruta, ultimo_errno());
  }
}

void ArchivoTemporal::descartar() noexcept {
  if (!activo_) return;
  activo_ = false;
  if (con_ceros_ && fd_) {
    LARGE_INTEGER t{};
    const LARGE_INTEGER inicio{};
    // An empty one holds no plaintext: nothing to zero, and no flush to wait for.
    if (::GetFileSizeEx(handle(fd_), &t) && t.QuadPart > 0 &&
        ::SetFilePointerEx(handle(fd_), inicio, nullptr, FILE_BEGIN)) {
      escribir_ceros(fd_, static_cast<std::uint64_t>(t.QuadPart));
    }
  }
  fd_.cerrar();
  ::DeleteFileW(ancha(ruta_).c_str());
}

int escribir_ceros(const Descriptor& fd, std::uint64_t tamano, bool forzar) {
  // Zero-initialised static storage: nothing to allocate, and the pages are only mapped
  // when first read.
  static const char CEROS[BLOQUE_CEROS] = {};
  while (tamano > 0) {
    const DWORD bloque = static_cast<DWORD>(std::min<std::uint64_t>(tamano, sizeof CEROS));
    DWORD escritos = 0;
    while (escritos < bloque) {
      DWORD n = 0;
      if (!::WriteFile(handle(fd), CEROS + escritos, bloque - escritos, &n, nullptr)) return ultimo_errno();
      if (n == 0) return EIO;
      escritos += n;
    }
    tamano -= bloque;
  }
  if (!forzar) return 0;
  return ::FlushFileBuffers(handle(fd)) ? 0 : ultimo_errno();
}

}  // namespace velmora::io
