/*
 * Keeps the log of a folder copy on disk and a matching list in memory. abrir compares the start
 * of the file with the header built by cabecera, then replays the entries through poner and
 * verificar. anotar appends new entries, forces them to the device and only then replays them in
 * the same way, so the list does not run ahead of the file. por_salida_ maps each output path to
 * its index in escritos_, and existe_ decides whether anotar creates the file or appends to it.
 */
#include "app/models/bitacora_copia.hpp"

#include <cerrno>
#include <span>

#include "app/little_endian.hpp"

namespace velmora::bitacora_copia {
namespace {

constexpr std::string_view MAGIA = "K8VC";
constexpr char VERSION = 1;

using le::Lector;

// Source and direction are part of the bytes compared, so a record of another copy does not match.
// The length before the source keeps '/a' from matching a record made for '/ab'.
std::string cabecera(std::string_view origen, bool cifrando) {
  std::string b(MAGIA);
  b.push_back(VERSION);
  b.push_back(cifrando ? 1 : 0);
  le::anadir_texto(b, origen);
  return b;
}

// A relative path as a record may name it: no absolute path, no way up, and no NUL, which
// no name on disk holds and which the system would take for the path's end ('..\0x' is '..').
bool relativa_sana(std::string_view t) {
  const fs::path p = io::ruta_de_utf8(t);
  // On Windows 'C:x' is relative yet tied to a drive, hence the test for a root name as well.
  if (t.empty() || t.find('\0') != std::string_view::npos || p.is_absolute() || p.has_root_name()) return false;
  for (const fs::path& parte : p) {
    if (parte == ".." || parte == ".") return false;
  }
  return true;
}

}  // namespace

void Bitacora::poner(Escrito w) {
  // The path is copied as the key before w is moved from. For a known output the stored index
  // stays as it was.
  const auto [it, nueva] = por_salida_.try_emplace(w.salida, escritos_.size());
  if (nueva) {
    escritos_.push_back(std::move(w));
  } else {
    // Replacing the whole entry also drops an earlier verificado, so an output announced again has
    // to be verified again.
    escritos_[it->second] = std::move(w);  // named again: the last entry holds
  }
}

void Bitacora::verificar(const std::string& salida) {
  const auto it = por_salida_.find(salida);
  if (it != por_salida_.end()) escritos_[it->second].verificado = true;
}

bool Bitacora::hay(const fs::path& raiz, std::string_view origen, bool cifrando) {
  const fs::path ruta = raiz / io::ruta_de_utf8(NOMBRE);
  const auto h = io::mirar(ruta);
  if (!h || !h->regular) return false;
  const Bytes crudo = io::leer_todo(ruta);
  const std::string_view datos(reinterpret_cast<const char*>(crudo.data()), crudo.size());
  return datos.starts_with(cabecera(origen, cifrando));
}

std::optional<Bitacora> Bitacora::abrir(const fs::path& raiz, std::string_view origen, bool cifrando) {
  Bitacora b(raiz, std::string(origen), cifrando);
  const fs::path ruta = raiz / io::ruta_de_utf8(NOMBRE);
  const auto h = io::mirar(ruta);
  if (!h) return b;
  if (!h->regular) return std::nullopt;
  const Bytes crudo = io::leer_todo(ruta);
  const std::string_view datos(reinterpret_cast<const char*>(crudo.data()), crudo.size());
  const std::string c = cabecera(origen, cifrando);
  if (!datos.starts_with(c)) return std::nullopt;
  b.existe_ = true;
  Lector l{datos.substr(c.size())};
  while (!l.datos.empty()) {
    const auto tipo = l.entero<std::uint8_t>();
    // Reading the body through its own Lector keeps a malformed entry from running into the next
    // one.
    Lector e{l.bytes(l.entero<std::uint32_t>())};
    if (!l.bien) break;  // cut short by a kill: never written whole
    if (tipo == 'V') {
      const std::string salida(e.texto());
      if (e.bien) b.verificar(salida);
      continue;
    }
    // The length has already carried l past this entry, so an unknown kind is skipped whole.
    if (tipo != 'A') continue;
    Escrito w;
    w.origen = e.texto();
    w.salida = e.texto();
    w.tamano = e.entero<std::uint64_t>();
    if (e.bien && relativa_sana(w.origen) && relativa_sana(w.salida)) b.poner(std::move(w));
  }
  return b;
}

void Bitacora::anotar(const std::vector<Escrito>& nuevos) {
  // With no entries and no record yet, the call goes on and writes the header alone.
  if (nuevos.empty() && existe_) return;
  std::string b;
  const fs::path ruta = raiz_ / io::ruta_de_utf8(NOMBRE);
  io::Descriptor fd;
  if (!existe_) {
    fd = io::crear_nuevo(ruta, true);
    if (!fd) io::fallo_sistema("no se pudo crear", ruta, EEXIST);
    b = cabecera(origen_, cifrando_);
  } else {
    fd = io::abrir_para_anadir(ruta);
  }
  for (const Escrito& w : nuevos) {
    std::string cuerpo;
    if (w.verificado) {
      le::anadir_texto(cuerpo, w.salida);
    } else {
      le::anadir_texto(cuerpo, w.origen);
      le::anadir_texto(cuerpo, w.salida);
      le::anadir(cuerpo, static_cast<std::uint64_t>(w.tamano));
    }
    b.push_back(w.verificado ? 'V' : 'A');
    le::anadir(b, static_cast<std::uint32_t>(cuerpo.size()));
    b += cuerpo;
  }
  io::escribir_todo(fd, std::span(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()), ruta);
  io::forzar_a_disco(fd, ruta);
  if (!existe_) {
    // The file's bytes were forced above; the folder is forced too because the new name lives
    // there.
    io::forzar_directorio(raiz_);
    existe_ = true;
  }
  for (const Escrito& w : nuevos) {
    if (w.verificado) {
      verificar(w.salida);
    } else {
      poner(w);
    }
  }
}

void Bitacora::borrar() {
  if (!existe_) return;
  io::borrar(raiz_ / io::ruta_de_utf8(NOMBRE));
  io::forzar_directorio(raiz_);
  existe_ = false;
}

}  // namespace velmora::bitacora_copia
