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

constexpr std::string_view TXT_CAMBIO = "El archivo cambio mientras se procesaba; se dejo sin borrar.";

bool existe(const fs::path& ruta) {
  try {
    return io::mirar(ruta).has_value();
  } catch (const std::system_error&) {
    return true;  // cannot tell: keep it recorded
  }
}

// `ruta` made absolute and normal, without a trailing separator, so that two names of one
// folder compare name by name however each was given (relative to the current folder or not).
fs::path normal(const fs::path& ruta) {
  fs::path r = io::absoluta(ruta).lexically_normal();
  if (!r.has_filename() && r.has_relative_path()) r = r.parent_path();
  return r;
}

// The names of `ruta` below `carpeta`, '/' between them; none when it does not lie below it.
std::optional<std::string> debajo(const fs::path& carpeta, const fs::path& ruta) {
  const fs::path rel = normal(ruta).lexically_relative(normal(carpeta));
  std::string t;
  for (const fs::path& p : rel) t += (t.empty() ? "" : "/") + io::utf8_de_ruta(p);
  if (!partes(t)) return std::nullopt;
  return t;
}

}  // namespace

// ---- This run's record ----

std::string Registro::relativa_(const fs::path& ruta) const {
  std::optional<std::string> t = debajo(carpeta_, ruta);
  // Every name a run makes lies in its folder or below it; recording another would leave the
  // next run a record that it must refuse.
  if (!t) io::fallo_sistema("no se pudo anotar en el registro", carpeta_, EINVAL);
  return *t;
}

Registro::Entrada Registro::entrada_(Tipo tipo, const fs::path& oculto) const {
  Entrada e{tipo, oculto.native(), {}};
  e.asiento.tipo = tipo;
  e.asiento.oculto = relativa_(oculto);
  return e;
}

Registro::Entrada Registro::entrada_(Tipo tipo, const Oculto& o) const {
  Entrada e = entrada_(tipo, o.oculto);
  Asiento& a = e.asiento;
  a.original = relativa_(o.original);
  a.leida = o.leida;
  // The output is only ever looked at: a single file's destination may lie elsewhere.
  a.salida = debajo(carpeta_, o.salida).value_or(io::utf8_de_ruta(normal(o.salida)));
  a.de_salida = o.de_salida;
  return e;
}

void Registro::escribir_(std::vector<Entrada> entradas, bool forzar) {
  std::string b;
  const bool nuevo = !fd_;
  if (nuevo) b = cabecera();
  // A cut left pending by vaciar is made now, in the same write and sync: the record starts
  // over with the names that still stand.
  const bool cortar = cortar_ && !nuevo;
  const auto asentar = [&](const Entrada& e) {
    escribir_asiento(b, e.asiento);
    if (e.tipo == Tipo::oculto && e.ceros) {
      Asiento z;
      z.tipo = Tipo::ceros;
      z.oculto = e.asiento.oculto;
      escribir_asiento(b, z);
    }
  };
  if (cortar) {
    for (const Entrada& e : vivas_) asentar(e);
  }
  for (const Entrada& e : entradas) asentar(e);
  const fs::path ruta = carpeta_ / io::ruta_de_utf8(NOMBRE);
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
  recordar_(std::move(entradas));
}

// The entries just written, among those still standing (an anulado one stands for nothing),
// moved rather than copied: a large group's names are most of a run's memory. A group's zeros
// mark all its hidden sources at once: found by name in one pass, not one pass over the record
// for each.
void Registro::recordar_(std::vector<Entrada> entradas) {
  std::unordered_set<fs::path::string_type> a_cero;
  vivas_.reserve(vivas_.size() + entradas.size());
  for (Entrada& e : entradas) {
    if (e.tipo == Tipo::ceros) {
      a_cero.insert(e.oculto);
    } else if (e.tipo != Tipo::anulado) {
      vivas_.push_back(std::move(e));
    }
  }
  if (a_cero.empty()) return;
  for (Entrada& v : vivas_) {
    if (v.tipo == Tipo::oculto && a_cero.count(v.oculto) != 0) v.ceros = true;
  }
}

void Registro::anular_(const fs::path& ruta) {
  std::erase_if(vivas_, [&](const Entrada& e) { return fs::path(e.oculto) == ruta; });
  escribir_({entrada_(Tipo::anulado, ruta)});
}

std::vector<fs::path> Registro::reservar(const std::vector<Pedido>& pedidos, bool forzar) {
  std::vector<fs::path> nombres;
  std::vector<Entrada> entradas;
  for (const Pedido& p : pedidos) {
    nombres.push_back(io::nombre_temporal(p.carpeta, p.clave));
    entradas.push_back(entrada_(Tipo::temporal, nombres.back()));
  }
  if (!entradas.empty()) escribir_(std::move(entradas), forzar);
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
  io::forzar_a_disco(fd_, carpeta_ / io::ruta_de_utf8(NOMBRE));
  if (carpeta_sin_forzar_) {
    io::forzar_directorio(carpeta_);
    carpeta_sin_forzar_ = false;
  }
}

void Registro::reservar_ocultos(std::vector<Oculto>& ocultos, bool forzar) {
  std::vector<Entrada> entradas;
  entradas.reserve(ocultos.size());
  for (Oculto& o : ocultos) {
    o.oculto = io::nombre_temporal(o.original.parent_path(), io::utf8_de_ruta(o.original.filename()));
    entradas.push_back(entrada_(Tipo::oculto, o));
  }
  if (!entradas.empty()) escribir_(std::move(entradas), forzar);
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
    escribir_({entrada_(Tipo::oculto, o)});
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
      escribir_({entrada_(Tipo::devolver, o)});
    } catch (const std::system_error&) {
      // The hidden source's own entry keeps it safe as well when its identity no longer matches.
    }
    throw ErrorVelmora("No se pudo devolver a su nombre: " + e.code().message() +
                       ". La proxima operacion en esta carpeta lo devolvera.");
  }
}

void Registro::marcar_ceros(const std::vector<Oculto>& ocultos) {
  std::vector<fs::path> nombres;
  nombres.reserve(ocultos.size());
  for (const Oculto& o : ocultos) nombres.push_back(o.oculto);
  marcar_ceros(std::move(nombres));
}

void Registro::marcar_ceros(std::vector<fs::path> ocultos) {
  std::vector<Entrada> entradas;
  entradas.reserve(ocultos.size());
  for (const fs::path& o : ocultos) entradas.push_back(entrada_(Tipo::ceros, o));
  if (!entradas.empty()) escribir_(std::move(entradas), /*forzar=*/false);
}

void Registro::quitar(const Oculto& o, int sin_ceros) {
  try {
    io::borrar(o.oculto);
  } catch (const std::system_error& e) {
    std::string texto = std::string(TXT_NO_SE_BORRO) + e.code().message();
    // Its zeros began (the record says so), and any of them may have reached it: it is never
    // put back under its name, however the zeros failed. It stays recorded, and the next run
    // in this folder finishes it off; its output was verified before it was hidden.
    texto += sin_ceros != 0 ? "; quedo apartado, y la proxima operacion en esta carpeta lo terminara de borrar"
                            : "; quedo lleno de ceros";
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
    for (const Entrada& e : vivas_) carpetas.push_back(fs::path(e.oculto).parent_path());
    fallidas = io::forzar_carpetas(carpetas);
  }
  const auto en_sin_forzar = [&](const fs::path& c) {
    return std::any_of(fallidas.begin(), fallidas.end(), [&](const io::CarpetaSinForzar& f) { return f.carpeta == c; });
  };
  std::vector<Entrada> quedan;
  for (Entrada& e : vivas_) {
    const fs::path oculto(e.oculto);
    const bool forzada = !en_sin_forzar(oculto.parent_path());
    if (!forzada || existe(oculto)) quedan.push_back(std::move(e));
  }
  vivas_ = std::move(quedan);
  // The names that went are only forgotten with the next write (which then costs no sync of
  // its own): listing a name that is gone harms nothing, recovery passes over it.
  cortar_ = true;
  return fallidas;
}

bool Registro::cerrar(bool forzar) {
  vaciar();
  if (!fd_) return false;
  if (!vivas_.empty()) {
    escribir_({});
    return false;
  }
  fd_.cerrar();
  io::borrar(carpeta_ / io::ruta_de_utf8(NOMBRE));
  if (forzar) io::forzar_directorio(carpeta_);
  return true;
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

}  // namespace velmora::registro
