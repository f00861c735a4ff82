// The parts of the file layer that every platform shares: UTF-8 paths, whole small reads,
// temporary names and the ways out of a temporary file. Each platform's system calls are in archivo_io_<platform>.cpp.
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "app/plataforma/archivo_io.hpp"
#include "app/plataforma/a_la_vez.hpp"
#include "app/plataforma/nfc.hpp"
#include "app/plataforma/lectura_dispositivo.hpp"
#include "app/plataforma/temporales.hpp"

namespace velmora::io {

// Only closing differs between platforms (archivo_io_<platform>.cpp).
Descriptor& Descriptor::operator=(Descriptor&& o) noexcept {
  if (this != &o) {
    cerrar();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

Descriptor::~Descriptor() { cerrar(); }

std::string razon(int errno_valor) {
  switch (errno_valor) {
    case EACCES:
    case EPERM:
      return "sin permiso";
    case EROFS:
      return "la unidad es de solo lectura";
#ifdef EDQUOT
    case EDQUOT:
#endif
    case ENOSPC:
      return "no queda espacio en la unidad";
    case ENAMETOOLONG:
      return "el nombre es demasiado largo para esta unidad";
    case EIO:
      return "error de lectura o escritura en el dispositivo (puede estar danado o desconectado)";
    case EBUSY:
    case ETXTBSY:
      return "el archivo esta en uso por otro programa";
    case EMLINK:
      return "demasiados enlaces";
    case ENOENT:
      return "no existe";
    case ENOTDIR:
      return "una parte de la ruta no es una carpeta";
    case ELOOP:
      return "es un enlace simbolico";
    case EEXIST:
      return "ya existe";
    case ENOTEMPTY:
      return "la carpeta no esta vacia";
    case EISDIR:
      return "es una carpeta";
    case EXDEV:
      return "esta en otra unidad";
    case EFBIG:
      return "el archivo es demasiado grande para esta unidad";
    case EMFILE:
    case ENFILE:
      return "hay demasiados archivos abiertos";
    case ENOMEM:
      return "no queda memoria";
    case EINVAL:
      return "el sistema lo rechaza como no valido";
#if defined(EOPNOTSUPP) && EOPNOTSUPP != ENOTSUP
    case EOPNOTSUPP:
#endif
    case ENOTSUP:
    case ENOSYS:
      return "la unidad o el sistema no admite esta operacion";
    case ENODEV:
    case ENXIO:
      return "el dispositivo no esta disponible (puede estar desconectado)";
    case EPIPE:
      return "quien leia la salida ya no esta";
    case EAGAIN:
      return "el sistema no tiene recursos ahora mismo";
    case EINTR:
      return "se interrumpio";
    case EBADF:
      return "el archivo no esta abierto";
    default:
      return "error del sistema numero " + std::to_string(errno_valor);
  }
}

std::string explicar(const std::system_error& e) {
  const std::error_code& c = e.code();
  std::string motivo = c.message();
  if (c.category() == std::generic_category() || c.category() == std::system_category()) {
    const std::error_condition g = c.default_error_condition();
    motivo = g.category() == std::generic_category() ? razon(g.value()) : "error del sistema numero " + std::to_string(c.value());
  }
  if (const auto* f = dynamic_cast<const fs::filesystem_error*>(&e)) {
    // Its own text is the library's, in English: only the path is kept.
    std::string t = "no se pudo completar la operacion";
    if (!f->path1().empty()) t += " con '" + utf8_de_ruta(f->path1()) + "'";
    return t + ": " + motivo;
  }
  // what() is the text the error was raised with, ": " and the code's own message.
  std::string_view que = e.what();
  const std::string propio = c.message();
  if (que.ends_with(propio)) que.remove_suffix(propio.size());
  if (que.ends_with(": ")) que.remove_suffix(2);
  if (que.empty()) return "fallo del sistema: " + motivo;
  return std::string(que) + ": " + motivo;
}

fs::path ruta_de_utf8(std::string_view texto) {
  return fs::path(std::u8string_view(reinterpret_cast<const char8_t*>(texto.data()), texto.size()));
}

fs::path ruta_dada(std::string_view texto) {
#ifdef _WIN32
  const bool letra = texto.size() == 2 && texto[1] == ':' &&
                     ((texto[0] >= 'A' && texto[0] <= 'Z') || (texto[0] >= 'a' && texto[0] <= 'z'));
  if (letra) return ruta_de_utf8(std::string(texto) + "\\");
#endif
  return ruta_de_utf8(texto);
}

std::string utf8_de_ruta(const fs::path& ruta) {
  const std::u8string u = ruta.u8string();
#ifdef __APPLE__
  // Composed, as the other systems have them (see nfc.hpp); the composed form opens the same
  // file there.
  return componer(std::string_view(reinterpret_cast<const char*>(u.data()), u.size()));
#else
  return std::string(reinterpret_cast<const char*>(u.data()), u.size());
#endif
}

// ---- What a run remembers of its folders ----

struct RecordarCarpetas::Respuestas {
  std::optional<bool> solo_lectura;
  std::optional<std::size_t> largo_maximo;
  std::optional<bool> fat;
};

// The last folder asked about: a walk gives the files of one folder together, and keeping
// every folder's path would cost the sum of their lengths, which grows with depth squared.
struct RecordarCarpetas::Memoria {
  fs::path::string_type carpeta;
  Respuestas respuestas;
};

namespace {
thread_local RecordarCarpetas* recordando = nullptr;
}  // namespace

RecordarCarpetas::RecordarCarpetas() : anterior_(recordando), memoria_(std::make_unique<Memoria>()) {
  recordando = this;
}

RecordarCarpetas::~RecordarCarpetas() { recordando = anterior_; }

RecordarCarpetas::Respuestas& RecordarCarpetas::de(const fs::path& carpeta) {
  if (memoria_->carpeta != carpeta.native()) {
    memoria_->carpeta = carpeta.native();
    memoria_->respuestas = {};
  }
  return memoria_->respuestas;
}

bool solo_lectura(const fs::path& carpeta) {
  if (recordando == nullptr) return _solo_lectura(carpeta);
  std::optional<bool>& r = recordando->de(carpeta).solo_lectura;
  if (!r) r = _solo_lectura(carpeta);
  return *r;
}

bool nombre_cabe(const fs::path& carpeta, std::string_view nombre) {
  std::size_t maximo = 0;
  if (recordando == nullptr) {
    maximo = _largo_maximo_nombre(carpeta);
  } else {
    std::optional<std::size_t>& r = recordando->de(carpeta).largo_maximo;
    if (!r) r = _largo_maximo_nombre(carpeta);
    maximo = *r;
  }
  // No answer (no limit, or none known): the creation itself will tell.
  return maximo == 0 || _largo_de_nombre(nombre) <= maximo;
}

bool es_fat(const fs::path& carpeta) {
  if (recordando == nullptr) return _es_fat(carpeta);
  std::optional<bool>& r = recordando->de(carpeta).fat;
  if (!r) r = _es_fat(carpeta);
  return *r;
}

Descriptor abrir_para_leer(const fs::path& ruta, bool seguir_enlaces) {
  Huella vista;
  return abrir_para_leer(ruta, seguir_enlaces, vista);
}

Bytes leer_todo(const fs::path& ruta) {
  const Descriptor fd = abrir_para_leer(ruta);
  Bytes datos;
  std::size_t leidos = 0;
  for (;;) {
    datos.resize(leidos + 4096);
    const std::size_t n = leer(fd, std::span(datos).subspan(leidos), ruta);
    leidos += n;
    if (n < 4096) break;
  }
  datos.resize(leidos);
  return datos;
}

namespace {

// One chunk's buffer, aligned for direct reads and wiped when released: a decrypted file's
// read-back holds plaintext. Chunk-sized ones come from the run's stock.
static_assert(BLOQUE_LECTURA <= LARGO_TROZO && ALINEACION_DIRECTA <= ALINEACION_TROZO);
class BuferAlineado {
 public:
  explicit BuferAlineado(std::size_t largo) : largo_(largo), del_stock_(largo >= DESDE_TROZO) {
    void* p = nullptr;
    if (del_stock_) {
      tomar_trozos(1, &p);
    } else {
      p = ::operator new(largo, std::align_val_t{ALINEACION_DIRECTA});
    }
    datos_ = static_cast<std::uint8_t*>(p);
  }
  // A buffer of the stock already taken.
  BuferAlineado(void* del_stock, std::size_t largo) noexcept
      : datos_(static_cast<std::uint8_t*>(del_stock)), largo_(largo), del_stock_(true) {}
  BuferAlineado(const BuferAlineado&) = delete;
  BuferAlineado& operator=(const BuferAlineado&) = delete;
  ~BuferAlineado() {
    if (del_stock_) {
      devolver_trozo(datos_, largo_);
      return;
    }
    borrar_memoria(datos_, largo_);
    ::operator delete(datos_, std::align_val_t{ALINEACION_DIRECTA});
  }
  std::span<std::uint8_t> todo() const noexcept { return {datos_, largo_}; }

 private:
  std::uint8_t* datos_ = nullptr;
  std::size_t largo_;
  bool del_stock_;
};

// What the reading thread and the caller's thread share: which of the two buffers holds a
// chunk not yet checked, how much of it, and how the reading ended.
struct Relevo {
  std::mutex m;
  std::condition_variable cambio;
  bool lleno[2] = {false, false};
  std::size_t largo[2] = {0, 0};
  std::exception_ptr error;  // the reading's failure, given in place of the next chunk
  bool parar = false;        // the caller stopped taking chunks
};

// The reading thread: fills the buffers in turn, each once the caller has given it back,
// until the file ends (a chunk shorter than its buffer), a read fails or the caller stops.
void leer_por_delante(LecturaDispositivo& l, const BuferAlineado (&b)[2], Relevo& r) {
  for (int i = 0;; i ^= 1) {
    {
      std::unique_lock<std::mutex> cerrado(r.m);
      r.cambio.wait(cerrado, [&] { return r.parar || !r.lleno[i]; });
      if (r.parar) return;
    }
    std::size_t n = 0;
    std::exception_ptr error;
    try {
      n = _llenar_del_dispositivo(l, b[i].todo());
    } catch (...) {
      error = std::current_exception();
    }
    {
      const std::lock_guard<std::mutex> cerrado(r.m);
      r.largo[i] = n;
      r.lleno[i] = true;
      r.error = error;
    }
    r.cambio.notify_all();
    if (error || n < b[i].todo().size()) return;
  }
}

// Ends the reading thread however the caller leaves: asks it to stop, then waits for it.
struct HiloLector {
  Relevo& r;
  std::thread hilo;
  ~HiloLector() {
    if (!hilo.joinable()) return;
    {
      const std::lock_guard<std::mutex> cerrado(r.m);
      r.parar = true;
    }
    r.cambio.notify_all();
    hilo.join();
  }
};

using Cada = std::function<void(std::span<std::uint8_t>)>;

std::uint64_t leer_en_un_hilo(LecturaDispositivo& l, const BuferAlineado& b, const Cada& cada) {
  std::uint64_t total = 0;
  for (;;) {
    const std::size_t n = _llenar_del_dispositivo(l, b.todo());
    if (n > 0) cada(b.todo().first(n));
    total += n;
    if (n < b.todo().size()) return total;
  }
}

}  // namespace

std::uint64_t leer_del_dispositivo(const fs::path& ruta, const Cada& cada) {
  LecturaDispositivo l = _abrir_del_dispositivo(ruta);
  const std::uint64_t tamano = l.vista.tamano;
  // A small file gets a buffer of its own size (rounded up for direct reads): a folder of
  // small files would otherwise pay for wiping whole chunks. It is read in one go, so it needs
  // no second thread either.
  const std::uint64_t redondeado = (tamano + ALINEACION_DIRECTA - 1) / ALINEACION_DIRECTA * ALINEACION_DIRECTA;
  const std::size_t largo = static_cast<std::size_t>(
      std::clamp<std::uint64_t>(redondeado, ALINEACION_DIRECTA, BLOQUE_LECTURA));
  if (tamano <= BLOQUE_LECTURA) return leer_en_un_hilo(l, BuferAlineado(largo), cada);

  // Both at once: a thread that waited for the second while holding the first could wait on
  // another that does the same.
  void* dos[2];
  tomar_trozos(2, dos);
  const BuferAlineado b[2] = {BuferAlineado(dos[0], largo), BuferAlineado(dos[1], largo)};
  Relevo r;
  HiloLector lector{r, {}};
  try {
    lector.hilo = std::thread(leer_por_delante, std::ref(l), std::cref(b), std::ref(r));
  } catch (const std::system_error&) {
    return leer_en_un_hilo(l, b[0], cada);  // no thread to be had: slower, same result
  }
  std::uint64_t total = 0;
  for (int i = 0;; i ^= 1) {
    std::size_t n;
    {
      std::unique_lock<std::mutex> cerrado(r.m);
      r.cambio.wait(cerrado, [&] { return r.lleno[i]; });
      if (r.error) std::rethrow_exception(r.error);
      n = r.largo[i];
    }
    if (n > 0) cada(b[i].todo().first(n));
    total += n;
    if (n < largo) return total;
    {
      const std::lock_guard<std::mutex> cerrado(r.m);
      r.lleno[i] = false;
    }
    r.cambio.notify_all();
  }
}

std::string raiz_temporal(std::string_view clave) {
  // FNV-1a: a short, stable tag for a name; it protects nothing and need not.
  std::uint64_t h = 14695981039346656037ull;
  for (const char c : clave) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return std::string(PREFIJO_TEMPORAL) + hex + ".";
}

fs::path nombre_temporal(const fs::path& carpeta, std::string_view clave) {
  return carpeta / (raiz_temporal(clave) + sufijo_aleatorio());
}

ArchivoTemporal::ArchivoTemporal(ArchivoTemporal&& o) noexcept
    : fd_(std::move(o.fd_)),
      ruta_(std::move(o.ruta_)),
      visible_(std::move(o.visible_)),
      con_ceros_(o.con_ceros_),
      activo_(o.activo_),
      sin_enviar_(o.sin_enviar_) {
  o.activo_ = false;
}

ArchivoTemporal::~ArchivoTemporal() { descartar(); }

void ArchivoTemporal::escribir(std::span<const std::uint8_t> datos) {
  escribir_todo(fd_, datos, visible_);
  // Large outputs reach the device while they are still being written, instead of all at
  // once in the sync before they are published.
  constexpr std::uint64_t CADA = 8 * 1024 * 1024;
  sin_enviar_ += datos.size();
  if (sin_enviar_ >= CADA) {
    adelantar_escritura(fd_);
    sin_enviar_ = 0;
  }
}

bool ArchivoTemporal::publicar(const fs::path& hacia) {
  try {
    if (!renombrar_sin_reemplazar(ruta_, hacia)) return false;
  } catch (const std::system_error& e) {
    fallo_sistema("no se pudo crear", hacia, e.code().value());
  }
  activo_ = false;
  ruta_ = hacia;
  return true;
}

std::vector<CarpetaSinForzar> forzar_carpetas(const std::vector<fs::path>& carpetas) {
  std::vector<fs::path> distintas;
  for (const fs::path& c : carpetas) {
    if (std::find(distintas.begin(), distintas.end(), c) == distintas.end()) distintas.push_back(c);
  }
  std::vector<std::exception_ptr> fallos(distintas.size());
  a_la_vez(distintas.size(), [&](std::size_t i) {
    try {
      forzar_directorio(distintas[i]);
    } catch (...) {
      fallos[i] = std::current_exception();
    }
  });
  std::vector<fs::path> forzadas;
  std::vector<CarpetaSinForzar> sin_forzar;
  for (std::size_t i = 0; i < distintas.size(); ++i) {
    if (fallos[i]) {
      sin_forzar.push_back({std::move(distintas[i]), fallos[i]});
    } else {
      forzadas.push_back(std::move(distintas[i]));
    }
  }
  // Then the volumes themselves, where forcing their folders leaves part of them behind.
  for (CarpetaSinForzar& s : forzar_volumenes(forzadas)) sin_forzar.push_back(std::move(s));
  return sin_forzar;
}

}  // namespace velmora::io
