#include "app/models/registro.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <system_error>
#include <unordered_set>

#include "app/errores.hpp"
#include "app/models/borrado_seguro.hpp"
#include "app/models/nombres.hpp"
#include "app/plataforma/temporales.hpp"

namespace velmora::registro {
namespace {

constexpr std::string_view MAGIA = "K8VR";
constexpr char VERSION = 1;
constexpr std::size_t CABECERA = MAGIA.size() + 1;

constexpr std::string_view TXT_CAMBIO = "El archivo cambio mientras se procesaba; se dejo sin borrar.";

// ---- Encoding ----

void poner_u32(std::string& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void poner_u64(std::string& b, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void poner_texto(std::string& b, std::string_view t) {
  poner_u32(b, static_cast<std::uint32_t>(t.size()));
  b.append(t);
}

// A path as the record keeps it: relative to the record's folder when it lies below it.
std::string codificar(const fs::path& carpeta, const fs::path& ruta) {
  const fs::path rel = ruta.lexically_relative(carpeta);
  if (!rel.empty() && *rel.begin() != "..") return io::utf8_de_ruta(rel);
  return io::utf8_de_ruta(ruta);
}

void poner_huella(std::string& b, const io::Huella& h) {
  poner_u64(b, h.dispositivo);
  poner_u64(b, h.nodo);
  poner_u64(b, h.tamano);
  poner_u64(b, static_cast<std::uint64_t>(h.modificado_s));
  poner_u64(b, static_cast<std::uint64_t>(h.modificado_ns));
}

// ---- Decoding: every read is checked, and an entry cut short ends the record ----

struct Lector {
  std::string_view datos;
  bool bien = true;

  std::uint64_t entero(int bytes) {
    if (datos.size() < static_cast<std::size_t>(bytes)) {
      bien = false;
      return 0;
    }
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(datos[i])) << (8 * i);
    datos.remove_prefix(static_cast<std::size_t>(bytes));
    return v;
  }
  std::string_view texto() {
    const std::uint64_t n = entero(4);
    if (!bien || datos.size() < n) {
      bien = false;
      return {};
    }
    const std::string_view t = datos.substr(0, n);
    datos.remove_prefix(n);
    return t;
  }
  io::Huella huella() {
    io::Huella h;
    h.dispositivo = entero(8);
    h.nodo = entero(8);
    h.tamano = entero(8);
    h.modificado_s = static_cast<std::int64_t>(entero(8));
    h.modificado_ns = static_cast<std::int64_t>(entero(8));
    return h;
  }
};

fs::path decodificar(const fs::path& carpeta, std::string_view t) { return carpeta / io::ruta_de_utf8(t); }

bool existe(const fs::path& ruta) {
  try {
    return io::mirar(ruta).has_value();
  } catch (const std::system_error&) {
    return true;  // cannot tell: keep it recorded
  }
}

bool misma_entrada(const std::optional<io::Huella>& h, const io::Huella& esperada) {
  return h && h->dispositivo == esperada.dispositivo && h->nodo == esperada.nodo;
}

// Puts a hidden file back under `original`, or under the next free numbered name when that
// was taken meanwhile. Returns the name it got.
fs::path devolver(const fs::path& oculto, const fs::path& original) {
  const std::optional<fs::path> destino =
      nombres::nombre_libre(original.parent_path(), io::utf8_de_ruta(original.filename()), [&](const fs::path& d) {
        try {
          return io::renombrar_sin_reemplazar(oculto, d);
        } catch (const std::system_error& e) {
          io::fallo_sistema("no se pudo devolver a su nombre", original, e.code().value());
        }
      });
  if (!destino) io::fallo_sistema("no se pudo devolver a su nombre", original, EEXIST);
  return *destino;
}

}  // namespace

// ---- This run's record ----

void Registro::escribir_(const std::vector<Entrada>& entradas, bool forzar) {
  std::string b;
  const bool nuevo = !fd_;
  if (nuevo) {
    b.append(MAGIA);
    b.push_back(VERSION);
  }
  // A cut left pending by vaciar is made now, in the same write and sync: the record starts
  // over with the names that still stand.
  const bool cortar = cortar_ && !nuevo;
  std::vector<Entrada> todas;
  if (cortar) todas = vivas_;
  todas.insert(todas.end(), entradas.begin(), entradas.end());
  for (const Entrada& e : todas) {
    std::string cuerpo;
    poner_texto(cuerpo, codificar(carpeta_, e.datos.oculto));
    if (e.tipo == 'O' || e.tipo == 'D') {
      poner_texto(cuerpo, codificar(carpeta_, e.datos.original));
      poner_huella(cuerpo, e.datos.leida);
      poner_texto(cuerpo, codificar(carpeta_, e.datos.salida));
      poner_huella(cuerpo, e.datos.de_salida);
    }
    b.push_back(e.tipo);
    poner_u32(b, static_cast<std::uint32_t>(cuerpo.size()));
    b += cuerpo;
    if (e.tipo == 'O' && e.ceros) {
      std::string marca;
      poner_texto(marca, codificar(carpeta_, e.datos.oculto));
      b.push_back('Z');
      poner_u32(b, static_cast<std::uint32_t>(marca.size()));
      b += marca;
    }
  }
  const fs::path ruta = carpeta_ / NOMBRE;
  if (nuevo) {
    fd_ = io::crear_nuevo(ruta, true);
    if (!fd_) io::fallo_sistema("no se pudo crear", ruta, EEXIST);
  }
  if (cortar) {
    io::truncar(fd_, CABECERA, ruta);
    cortar_ = false;
  }
  try {
    io::escribir_todo(fd_, std::span(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()), ruta);
    if (forzar) {
      io::forzar_a_disco(fd_, ruta);
      // The record itself must survive a power cut whenever the names it lists may.
      if (nuevo) io::forzar_directorio(carpeta_);
    } else if (nuevo) {
      carpeta_sin_forzar_ = true;
    }
  } catch (...) {
    // None of the names was created yet; a record just made and never complete goes again.
    if (nuevo) {
      fd_.cerrar();
      try {
        io::borrar(ruta);
      } catch (const std::system_error&) {
      }
    }
    throw;
  }
  // A group's zeros mark all its hidden sources at once: found by name in one pass, not one
  // pass over the record for each.
  std::unordered_set<fs::path::string_type> a_cero;
  for (const Entrada& e : entradas) {
    if (e.tipo == 'Z') {
      a_cero.insert(e.datos.oculto.native());
    } else if (e.tipo != 'X') {
      vivas_.push_back(e);
    }
  }
  if (a_cero.empty()) return;
  for (Entrada& v : vivas_) {
    if (v.tipo == 'O' && a_cero.count(v.datos.oculto.native()) != 0) v.ceros = true;
  }
}

void Registro::anular_(const fs::path& ruta) {
  std::erase_if(vivas_, [&](const Entrada& e) { return e.datos.oculto == ruta; });
  Entrada x{'X', {}};
  x.datos.oculto = ruta;
  escribir_({x});
}

std::vector<fs::path> Registro::reservar(const std::vector<Pedido>& pedidos, bool forzar) {
  std::vector<fs::path> nombres;
  std::vector<Entrada> entradas;
  for (const Pedido& p : pedidos) {
    nombres.push_back(io::nombre_temporal(p.carpeta, p.clave));
    Entrada e{'T', {}};
    e.datos.oculto = nombres.back();
    entradas.push_back(std::move(e));
  }
  if (!entradas.empty()) escribir_(entradas, forzar);
  return nombres;
}

io::ArchivoTemporal Registro::crear_temporal(fs::path reservada, std::string_view clave, const fs::path& visible,
                                             bool con_ceros) {
  for (;;) {
    if (auto t = io::ArchivoTemporal::crear_en(reservada, visible, con_ceros)) return std::move(*t);
    anular_(reservada);
    reservada = reservar({{reservada.parent_path(), std::string(clave)}}).front();
  }
}

void Registro::forzar() {
  if (!fd_) return;
  io::forzar_a_disco(fd_, carpeta_ / NOMBRE);
  if (carpeta_sin_forzar_) {
    io::forzar_directorio(carpeta_);
    carpeta_sin_forzar_ = false;
  }
}

void Registro::reservar_ocultos(std::vector<Oculto>& ocultos, bool forzar) {
  std::vector<Entrada> entradas;
  for (Oculto& o : ocultos) {
    o.oculto = io::nombre_temporal(o.original.parent_path(), io::utf8_de_ruta(o.original.filename()));
    entradas.push_back({'O', o});
  }
  if (!entradas.empty()) escribir_(entradas, forzar);
}

// A failure in the middle of hiding may come after the rename (or after the link, with the
// old name still there): the file goes back to its own name, so that the failure reported is
// never followed by the source's destruction. ErrorVelmora when it cannot go back (it is then
// recorded as a file to put back).
void Registro::deshacer_apartado_(const Oculto& o) {
  std::optional<io::Huella> oculto, original;
  try {
    oculto = io::mirar(o.oculto);
    original = io::mirar(o.original);
  } catch (const std::system_error&) {
    oculto = io::Huella{};  // cannot tell: try to put it back
  }
  if (!oculto) return;
  if (original && original->dispositivo == oculto->dispositivo && original->nodo == oculto->nodo) {
    try {
      io::borrar(o.oculto);
      return;
    } catch (const std::system_error&) {
    }
  }
  devolver_a_su_nombre(o);
}

fs::path Registro::ocultar(Oculto o) {
  for (;;) {
    io::Apartado a;
    try {
      a = io::apartar(o.original, o.oculto, o.leida);
    } catch (const std::system_error& e) {
      try {
        deshacer_apartado_(o);
      } catch (const ErrorVelmora& d) {
        throw error_no_se_borro("no se pudo apartar para borrarlo '" + io::utf8_de_ruta(o.original) +
                                "': " + io::razon(e.code().value()) + ". " + d.what());
      }
      io::fallo_sistema("no se pudo apartar para borrarlo", o.original, e.code().value());
    }
    if (a == io::Apartado::hecho) return o.oculto;
    if (a == io::Apartado::cambiado_antes) throw ErrorVelmora(std::string(TXT_CAMBIO));
    if (a == io::Apartado::cambiado) break;
    anular_(o.oculto);
    o.oculto = io::nombre_temporal(o.original.parent_path(), io::utf8_de_ruta(o.original.filename()));
    escribir_({{'O', o}});
  }
  // Another file was swapped in the instant between the look and the rename, and that one
  // moved: it goes back under its own name, and a failure to do so is never passed over.
  fs::path devuelto;
  try {
    devuelto = devolver_a_su_nombre(o);
  } catch (const ErrorVelmora& e) {
    throw ErrorVelmora(std::string(TXT_CAMBIO) + " " + e.what());
  }
  if (devuelto == o.original) throw ErrorVelmora(std::string(TXT_CAMBIO));
  throw ErrorVelmora(std::string(TXT_CAMBIO) + " Quedo como '" + io::utf8_de_ruta(devuelto.filename()) + "'.");
}

fs::path Registro::devolver_a_su_nombre(const Oculto& o) {
  try {
    return devolver(o.oculto, o.original);
  } catch (const std::system_error& e) {
    try {
      escribir_({{'D', o}});
    } catch (const std::system_error&) {
      // The 'O' entry keeps it safe as well when its identity no longer matches.
    }
    throw ErrorVelmora("No se pudo devolver a su nombre: " + e.code().message() +
                       ". La proxima operacion en esta carpeta lo devolvera.");
  }
}

void Registro::marcar_ceros(const std::vector<Oculto>& ocultos) {
  std::vector<Entrada> entradas;
  for (const Oculto& o : ocultos) {
    Entrada z{'Z', {}};
    z.datos.oculto = o.oculto;
    entradas.push_back(std::move(z));
  }
  if (!entradas.empty()) escribir_(entradas, /*forzar=*/false);
}

void Registro::quitar(const Oculto& o, int sin_ceros) {
  try {
    io::borrar(o.oculto);
  } catch (const std::system_error& e) {
    std::string texto = std::string(TXT_NO_SE_BORRO) + e.code().message();
    if (sin_ceros != 0) {
      // Still readable: it goes back under its own name rather than stay hidden.
      try {
        const fs::path d = devolver(o.oculto, o.original);
        texto += "; sigue en su sitio";
        if (d != o.original) texto += " como '" + io::utf8_de_ruta(d.filename()) + "'";
      } catch (const std::system_error&) {
        texto += "; la proxima operacion en esta carpeta lo intentara de nuevo";
      }
    } else {
      texto += "; quedo lleno de ceros";
    }
    throw ErrorVelmora(texto + ".");
  }
  if (sin_ceros != 0) {
    throw ErrorVelmora("El original se borro, pero sin sobrescribirlo con ceros: " + io::razon(sin_ceros) + ".");
  }
}

std::vector<io::CarpetaSinForzar> Registro::vaciar(bool asentado) {
  if (!fd_) {
    vivas_.clear();
    return {};
  }
  // A folder that cannot be forced (its files already failed for it) keeps its entries: a
  // removal there may not survive a power cut, so the record goes on naming it, and the
  // next run settles it.
  std::vector<io::CarpetaSinForzar> fallidas;
  if (!asentado) {
    std::vector<fs::path> carpetas;
    for (const Entrada& e : vivas_) {
      carpetas.push_back(e.datos.oculto.parent_path());
      if (e.tipo != 'T') carpetas.push_back(e.datos.original.parent_path());
    }
    fallidas = io::forzar_carpetas(carpetas);
  }
  const auto en_sin_forzar = [&](const fs::path& c) {
    return std::any_of(fallidas.begin(), fallidas.end(), [&](const io::CarpetaSinForzar& f) { return f.carpeta == c; });
  };
  std::vector<Entrada> quedan;
  for (Entrada& e : vivas_) {
    const bool forzada = !en_sin_forzar(e.datos.oculto.parent_path()) &&
                         (e.tipo == 'T' || !en_sin_forzar(e.datos.original.parent_path()));
    if (!forzada || existe(e.datos.oculto)) quedan.push_back(std::move(e));
  }
  vivas_ = std::move(quedan);
  // The names that went are only forgotten with the next write (which then costs no sync of
  // its own): listing a name that is gone harms nothing, recovery passes over it.
  cortar_ = true;
  return fallidas;
}

void Registro::cerrar() {
  vaciar();
  if (!fd_) return;
  if (!vivas_.empty()) {
    escribir_({});
    return;
  }
  fd_.cerrar();
  io::borrar(carpeta_ / NOMBRE);
  io::forzar_directorio(carpeta_);
}

Registro::~Registro() {
  if (!fd_) return;
  fd_.cerrar();
  try {
    recuperar(carpeta_);
  } catch (...) {
    // What is left stays recorded for the next run.
  }
}

// ---- Recovery ----

std::vector<fs::path> recuperar(const fs::path& carpeta) {
  const fs::path ruta = carpeta / NOMBRE;
  const auto h = io::mirar(ruta);
  if (!h || !h->regular) return {};
  const Bytes crudo = io::leer_todo(ruta);
  const std::string_view datos(reinterpret_cast<const char*>(crudo.data()), crudo.size());
  const std::string cabecera = std::string(MAGIA) + VERSION;
  if (datos.size() < CABECERA && cabecera.starts_with(datos)) {
    // A record cut short before its first entry (a kill or a failed write just after it was
    // made): it names nothing.
    io::borrar(ruta);
    io::forzar_directorio(carpeta);
    return {};
  }
  // Not a record of ours (a user's file of that very name): not touched.
  if (!datos.starts_with(cabecera)) return {};

  // The last entry for a name decides; 'X' removes it.
  std::map<fs::path, Registro::Entrada> porNombre;
  std::vector<fs::path> orden;
  Lector l{datos.substr(CABECERA)};
  while (!l.datos.empty()) {
    const char tipo = l.datos.front();
    l.datos.remove_prefix(1);
    const std::uint64_t largo = l.entero(4);
    if (!l.bien || l.datos.size() < largo) break;
    Lector c{l.datos.substr(0, largo)};
    l.datos.remove_prefix(largo);
    Registro::Entrada e{tipo, {}};
    e.datos.oculto = decodificar(carpeta, c.texto());
    if (tipo == 'O' || tipo == 'D') {
      e.datos.original = decodificar(carpeta, c.texto());
      e.datos.leida = c.huella();
      e.datos.salida = decodificar(carpeta, c.texto());
      e.datos.de_salida = c.huella();
    }
    if (!c.bien) break;
    if (tipo == 'X') {
      porNombre.erase(e.datos.oculto);
    } else if (tipo == 'Z') {
      const auto o = porNombre.find(e.datos.oculto);
      if (o != porNombre.end() && o->second.tipo == 'O') o->second.ceros = true;
    } else if (tipo == 'T' || tipo == 'O' || tipo == 'D') {
      if (!porNombre.count(e.datos.oculto)) orden.push_back(e.datos.oculto);
      porNombre[e.datos.oculto] = std::move(e);
    }
  }

  std::vector<fs::path> devueltos;
  std::vector<fs::path> carpetas;
  std::string fallos;
  for (const fs::path& nombre : orden) {
    const auto it = porNombre.find(nombre);
    if (it == porNombre.end()) continue;
    const Oculto& o = it->second.datos;
    try {
      const auto ahora = io::mirar(o.oculto);
      if (!ahora) continue;
      carpetas.push_back(o.oculto.parent_path());
      if (it->second.tipo == 'T') {
        // An output never published: never the only copy of anything.
        borrado_seguro::borrar_sobrescribiendo(o.oculto);
        continue;
      }
      // A hidden source whose zeros had begun is finished off: its output was verified before
      // it was hidden, and what is left of it may be zeros, which must never stand under the
      // user's name again. Its numbers decide nothing then: a remount of a FAT or exFAT disk
      // gives every file new ones. Any other hidden source goes only when it is still the file
      // that was read and its output is still the one that was read back and matched; else
      // it goes back, whole, since no zero was ever written over it.
      const bool destruir = it->second.tipo == 'O' &&
                            (it->second.ceros || (misma_entrada(ahora, o.leida) && ahora->regular && [&] {
                               const auto salida = io::mirar(o.salida);
                               return salida && salida->mismo_contenido(o.de_salida);
                             }()));
      if (destruir) {
        borrado_seguro::borrar_sobrescribiendo(o.oculto);
      } else {
        devueltos.push_back(devolver(o.oculto, o.original));
        carpetas.push_back(o.original.parent_path());
      }
    } catch (const std::exception& e) {
      fallos += (fallos.empty() ? "" : "; ") + std::string(e.what());
    }
  }
  if (const auto fallidas = io::forzar_carpetas(carpetas); !fallidas.empty()) {
    std::rethrow_exception(fallidas.front().fallo);
  }
  if (!fallos.empty()) {
    throw ErrorVelmora("No se pudo terminar de recuperar lo que dejo una operacion interrumpida en '" +
                       io::utf8_de_ruta(carpeta) + "': " + fallos);
  }
  io::borrar(ruta);
  io::forzar_directorio(carpeta);
  return devueltos;
}

std::string aviso_devueltos(const std::vector<fs::path>& devueltos, const fs::path& carpeta) {
  std::string lista;
  for (const fs::path& d : devueltos) {
    const fs::path rel = d.lexically_relative(carpeta);
    lista += (lista.empty() ? "'" : ", '") + io::utf8_de_ruta(rel.empty() ? d : rel) + "'";
  }
  return "Una operacion anterior se interrumpio y dejo archivos apartados; se devolvieron a su nombre: " + lista +
         ". Revisalos y vuelve a ejecutar la operacion.";
}

}  // namespace velmora::registro
