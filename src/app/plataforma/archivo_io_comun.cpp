// The parts of the file layer that every platform shares: UTF-8 paths, whole small reads.
// Each platform's system calls are in archivo_io_<platform>.cpp.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "app/plataforma/archivo_io.hpp"
#include "app/plataforma/a_la_vez.hpp"
#include "app/plataforma/nfc.hpp"

namespace velmora::io {

// Only closing differs between platforms (archivo_io_<platform>.cpp).
Descriptor& Descriptor::operator=(Descriptor&& o) noexcept {
  // Without this check a self-move would close the descriptor and then copy back the -1 that
  // cerrar() leaves.
  if (this != &o) {
    cerrar();
    fd_ = o.fd_;
    // The source must give up its number: otherwise both destructors would close it, and the
    // second close could hit an unrelated file that had since received the same number.
    o.fd_ = -1;
  }
  return *this;
}

Descriptor::~Descriptor() { cerrar(); }

// Maps an errno to a reason that explicar() can put after a colon, hence no capital and no final
// stop. An unlisted value keeps its number, so 9999 gives "error del sistema numero 9999".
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
    // Where both names share one value, a second label would be a duplicate case and would not
    // compile.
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
    // Turns a platform's own code into the portable errno that razon() knows. A code without such
    // an equivalent stays outside the generic category and is shown by its raw number. Errors of
    // other categories skip this block and keep their own message.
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
  // The code's message is cut off so that the reason appears once and in Spanish: "no se pudo
  // abrir 'x': no existe" shrinks to "no se pudo abrir 'x'" and then gets motivo. An error raised
  // without text leaves nothing, which the generic opening below covers.
  if (que.ends_with(propio)) que.remove_suffix(propio.size());
  if (que.ends_with(": ")) que.remove_suffix(2);
  if (que.empty()) return "fallo del sistema: " + motivo;
  return std::string(que) + ": " + motivo;
}

// The char8_t view tells fs::path that the bytes are UTF-8; plain char would be read in the native
// narrow encoding, which on Windows need not be UTF-8.
fs::path ruta_de_utf8(std::string_view texto) {
  return fs::path(std::u8string_view(reinterpret_cast<const char8_t*>(texto.data()), texto.size()));
}

fs::path ruta_dada(std::string_view texto) {
#ifdef _WIN32
  // On Windows "C:" alone means the current folder of that drive, so it becomes "C:\", the root.
  // Longer texts such as "C:datos" pass unchanged.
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
  // An empty optional means not asked yet, so a false answer is remembered too.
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
// Innermost live RecordarCarpetas of this thread, not owned; null means that every question goes
// to the system.
thread_local RecordarCarpetas* recordando = nullptr;
}  // namespace

// anterior_ takes the old pointer before the body replaces it, so these objects can nest. They
// must end in reverse order, on the thread that made them.
RecordarCarpetas::RecordarCarpetas() : anterior_(recordando), memoria_(std::make_unique<Memoria>()) {
  recordando = this;
}

RecordarCarpetas::~RecordarCarpetas() { recordando = anterior_; }

// The reference always points at the same storage: asking about another folder wipes the answers
// behind it. Folders are compared by spelling, so "a" and "a/" count as different.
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
    // A 0 is stored as well, so a folder without a known limit is not asked again.
    if (!r) r = _largo_maximo_nombre(carpeta);
    maximo = *r;
  }
  // No answer (no limit, or none known): the creation itself will tell.
  return maximo == 0 || _largo_de_nombre(nombre) <= maximo;
}

bool es_fat(const fs::path& carpeta) {
  if (recordando == nullptr) return _es_fat(carpeta);
  std::optional<bool>& r = recordando->de(carpeta).fat;
  // If _es_fat throws, nothing is stored and the next call asks again.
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
    // The span is rebuilt each round because resize may move the buffer.
    const std::size_t n = leer(fd, std::span(datos).subspan(leidos), ruta);
    leidos += n;
    // leer() fills its span unless the file ends, so a short count means the end. A file of 5000
    // bytes gives 4096, then 904, and is trimmed to 5000; one of exactly 4096 needs a second read
    // that returns 0.
    if (n < 4096) break;
  }
  datos.resize(leidos);
  return datos;
}

// Returns the folders that could not be forced, each with its exception; an empty result means
// that all were. Repeats are dropped by path comparison, so two spellings of one folder are both
// forced.
std::vector<CarpetaSinForzar> forzar_carpetas(const std::vector<fs::path>& carpetas) {
  std::vector<fs::path> distintas;
  for (const fs::path& c : carpetas) {
    if (std::find(distintas.begin(), distintas.end(), c) == distintas.end()) distintas.push_back(c);
  }
  // Sized beforehand so that each task writes only its own slot and the vector never grows under
  // them.
  std::vector<std::exception_ptr> fallos(distintas.size());
  a_la_vez(distintas.size(), [&](std::size_t i) {
    // Catching here lets the other folders still be forced when one fails.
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
      // Only forced folders go on to forzar_volumenes, so one that already failed is not reported
      // twice.
      forzadas.push_back(std::move(distintas[i]));
    }
  }
  // Then the volumes themselves, where forcing their folders leaves part of them behind.
  for (CarpetaSinForzar& s : forzar_volumenes(forzadas)) sin_forzar.push_back(std::move(s));
  return sin_forzar;
}

}  // namespace velmora::io
