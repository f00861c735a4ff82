#include "app/models/recuperacion.hpp"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "app/errores.hpp"
#include "app/models/borrado_seguro.hpp"
#include "app/models/nombres.hpp"

namespace velmora::registro {
namespace {

// ---- The plan ----

// Where an entry's hidden name lies, when it is one the program could have made.
struct Lugar {
  std::vector<std::string> carpeta;
  std::string nombre;
};

std::optional<Lugar> lugar_oculto(std::string_view texto) {
  std::optional<std::vector<std::string>> p = partes(texto);
  if (!p || !es_nombre_oculto(p->back())) return std::nullopt;
  Lugar l{std::move(*p), {}};
  l.nombre = std::move(l.carpeta.back());
  l.carpeta.pop_back();
  return l;
}

// The name a hidden file of `lugar` may go back to: one of the same folder, never a record's.
// (The vault's metadata file may go back: a change of password hides it while its successor
// takes its name. Like any file put back, it only ever takes a free name.)
std::optional<std::string> nombre_de_vuelta(const Lugar& lugar, std::string_view texto) {
  std::optional<std::vector<std::string>> p = partes(texto);
  if (!p) return std::nullopt;
  std::string nombre = std::move(p->back());
  p->pop_back();
  if (*p != lugar.carpeta || nombre == NOMBRE || es_nombre_apartado(nombre)) {
    return std::nullopt;
  }
  return nombre;
}

// An output that can be looked at: below the record's folder, or absolute.
std::string salida_legible(const std::string& texto) {
  if (partes(texto)) return texto;
  if (!texto.empty() && io::ruta_de_utf8(texto).is_absolute()) return texto;
  return {};
}

// ---- Carrying it out ----

// The folder an action's names lie in, when every folder on the way is a folder itself,
// never a link to one; none otherwise (nothing there can be ours).
std::optional<fs::path> carpeta_de(const fs::path& raiz, const Accion& a) {
  fs::path p = raiz;
  for (const std::string& n : a.carpeta) {
    p /= io::ruta_de_utf8(n);
    const std::optional<io::Huella> h = io::mirar(p);
    if (!h || h->enlace_simbolico || h->regular || !io::es_carpeta(p)) return std::nullopt;
  }
  return p;
}

fs::path ruta_de_salida(const fs::path& raiz, const std::string& salida) {
  if (const auto p = partes(salida)) {
    fs::path r = raiz;
    for (const std::string& n : *p) r /= io::ruta_de_utf8(n);
    return r;
  }
  return io::ruta_de_utf8(salida);
}

// A file that only this name points at: what a hidden file of ours always is.
bool solo_nuestro(const io::Huella& h) { return h.regular && !h.enlace_simbolico && h.enlaces == 1; }

enum class Decision { nada, quitar, destruir, devolver, quitar_nombre };

// What is done with one action's file, by what stands there now.
struct Paso {
  const Accion* accion;
  fs::path carpeta;
  Decision decision = Decision::nada;
  bool marcar = false;  // destroying it needs its 'Z' entry first
};

Decision decidir_temporal(const io::Huella& h) {
  // An output never published: never the only copy of anything. With other names it is an
  // output published by a link whose unlink was cut off (ntfs-3g), or not ours: either way
  // only this name goes, and the data stays under the others.
  if (!h.regular || h.enlace_simbolico) return Decision::nada;
  return h.enlaces == 1 ? Decision::quitar : Decision::quitar_nombre;
}

// Whether the hidden name `h` is a second name of the very file at the source's own name: a run
// killed between the link and the unlink that hide a source where the file system cannot
// rename without replacing (ntfs-3g). Removing the hidden name undoes that, and loses nothing.
bool segundo_nombre(const fs::path& dir, const Accion& a, const io::Huella& h) {
  if (!h.regular || h.enlace_simbolico || h.enlaces < 2) return false;
  const std::optional<io::Huella> o = io::mirar(dir / io::ruta_de_utf8(a.original));
  return o && o->regular && o->dispositivo == h.dispositivo && o->nodo == h.nodo;
}

Decision decidir_oculto(const fs::path& raiz, const fs::path& dir, const Accion& a, const io::Huella& h,
                        bool& marcar) {
  if (segundo_nombre(dir, a, h)) return Decision::quitar_nombre;
  // A link, a folder, a file with other names: none of ours, never moved.
  if (!solo_nuestro(h)) return Decision::nada;
  if (a.ceros) {
    // Its zeros had begun: its output was verified before it was hidden, and what is left of
    // it may be zeros, which must never stand under the user's name again. Its numbers decide
    // nothing (a FAT or exFAT remount gives every file new ones); its size, which zeros
    // written over it keep, does.
    return h.tamano == a.leida.tamano ? Decision::destruir : Decision::devolver;
  }
  // Destroyed only when it is still the file that was read and its output still the one
  // that was read back and matched; else it goes back, whole, since no zero touched it.
  const bool mismo = h.dispositivo == a.leida.dispositivo && h.nodo == a.leida.nodo;
  if (!mismo || a.salida.empty()) return Decision::devolver;
  const std::optional<io::Huella> s = io::mirar(ruta_de_salida(raiz, a.salida));
  if (!s || !s->mismo_contenido(a.de_salida)) return Decision::devolver;
  marcar = true;
  return Decision::destruir;
}

Decision decidir_devolver(const fs::path& dir, const Accion& a, const io::Huella& h) {
  if (segundo_nombre(dir, a, h)) return Decision::quitar_nombre;
  // A file swapped in under a source's name as it was hidden: it goes back, never destroyed.
  return solo_nuestro(h) ? Decision::devolver : Decision::nada;
}

// One kind, one way of settling it.
Paso decidir(const fs::path& raiz, const Accion& a) {
  Paso p{&a, {}};
  const std::optional<fs::path> dir = carpeta_de(raiz, a);
  if (!dir) return p;
  p.carpeta = *dir;
  const std::optional<io::Huella> h = io::mirar(*dir / io::ruta_de_utf8(a.oculto));
  if (!h) return p;  // never created, or already settled
  switch (a.tipo) {
    case Tipo::temporal:
      p.decision = decidir_temporal(*h);
      break;
    case Tipo::oculto:
      p.decision = decidir_oculto(raiz, *dir, a, *h, p.marcar);
      break;
    case Tipo::devolver:
      p.decision = decidir_devolver(*dir, a, *h);
      break;
    default:
      break;
  }
  return p;
}

// The record being settled, held open from its reading to its removal.
struct Abierto {
  fs::path ruta;
  io::Descriptor fd;
  bool escribible = false;
};

std::string leer_abierto(const Abierto& r, std::uint64_t tamano) {
  std::string datos(static_cast<std::size_t>(tamano), '\0');
  const std::size_t n =
      io::leer(r.fd, std::span(reinterpret_cast<std::uint8_t*>(datos.data()), datos.size()), r.ruta);
  datos.resize(n);
  return datos;
}

// The 'Z' entries of the hidden sources about to be destroyed, on the device before any zero
// is written over them, as the run itself does: after a kill in those zeros, whatever numbers
// the files carry then, no zeroed file goes back under its user's name.
void marcar_ceros(Abierto& r, std::size_t largo_valido, std::size_t leidos, const std::vector<Paso>& pasos) {
  std::string b;
  for (const Paso& p : pasos) {
    if (!p.marcar) continue;
    Asiento z;
    z.tipo = Tipo::ceros;
    for (const std::string& n : p.accion->carpeta) z.oculto += n + "/";
    z.oculto += p.accion->oculto;
    escribir_asiento(b, z);
  }
  if (b.empty()) return;
  if (!r.escribible) io::fallo_sistema("no se pudo escribir", r.ruta, EACCES);
  // Whatever follows the last whole entry goes first, or the new ones would never be read.
  // Otherwise the record was just read to its end, where they go (some FUSE drivers refuse
  // to cut a file, even to its own length).
  if (largo_valido < leidos) io::truncar(r.fd, largo_valido, r.ruta);
  io::escribir_todo(r.fd, std::span(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()), r.ruta);
  io::forzar_a_disco(r.fd, r.ruta);
}

// Settles one step; a put-back name is added to `devueltos`.
void asentar(const Paso& p, std::vector<fs::path>& devueltos) {
  const fs::path ruta = p.carpeta / io::ruta_de_utf8(p.accion->oculto);
  switch (p.decision) {
    case Decision::nada:
      return;
    case Decision::quitar:
    case Decision::destruir:
      borrado_seguro::borrar_sobrescribiendo(ruta);
      return;
    case Decision::devolver:
      devueltos.push_back(devolver(ruta, p.carpeta / io::ruta_de_utf8(p.accion->original)));
      return;
    case Decision::quitar_nombre:
      io::borrar(ruta);
      return;
  }
}

std::string aviso_apartado(const fs::path& carpeta, const std::string& apartado) {
  return "Se encontro en '" + io::utf8_de_ruta(carpeta) +
         "' un registro de una operacion anterior que no es de fiar: no se toco nada de lo que dice, y quedo "
         "apartado como '" + apartado + "'. Vuelve a ejecutar la operacion.";
}

// A record that cannot be trusted is renamed where no run reads it again, and the run stops
// to say so. Nothing it names is touched.
[[noreturn]] void apartar(Abierto& r, const fs::path& carpeta) {
  r.fd.cerrar();
  for (int vez = 0; vez < 8; ++vez) {
    const std::string nombre = nombre_apartado();
    bool hecho = false;
    try {
      hecho = io::renombrar_sin_reemplazar(r.ruta, carpeta / io::ruta_de_utf8(nombre));
      if (hecho) io::forzar_directorio(carpeta);
    } catch (const std::system_error& e) {
      throw ErrorVelmora("Se encontro en '" + io::utf8_de_ruta(carpeta) +
                         "' un registro de una operacion anterior que no es de fiar, y no se pudo apartar: " +
                         e.what() + ". No se toco nada de lo que dice.");
    }
    if (hecho) throw ErrorVelmora(aviso_apartado(carpeta, nombre));
  }
  throw ErrorVelmora("Se encontro en '" + io::utf8_de_ruta(carpeta) +
                     "' un registro de una operacion anterior que no es de fiar, y no se pudo apartar. No se toco "
                     "nada de lo que dice.");
}

Abierto abrir(const fs::path& ruta) {
  Abierto r{ruta, {}};
  try {
    r.fd = io::abrir_para_escribir(ruta);
    r.escribible = true;
  } catch (const std::system_error&) {
    // A record that cannot be written (a read-only stick) is still read: settling what it
    // names without zeros may work, and what needs a mark then fails on its own.
    r.fd = io::abrir_para_leer(ruta, /*seguir_enlaces=*/false);
  }
  return r;
}

// The plan of the record `r` names, which `h` looked at: only a file that this name alone points
// at is read, and later written to or removed. `leidos`: the bytes it holds.
Plan leer_plan(Abierto& r, const io::Huella& h, std::size_t& leidos) {
  if (!solo_nuestro(h)) return {};
  r = abrir(r.ruta);
  const io::Huella abierta = io::huella(r.fd, r.ruta);
  if (!solo_nuestro(abierta) || abierta.tamano > MAX_LARGO) return {};
  const std::string datos = leer_abierto(r, abierta.tamano);
  leidos = datos.size();
  return planear(datos);
}

// Carries out a trusted plan: each step decided by what stands there now, the marks its zeros
// need on the device first, then the steps, then their folders forced. Returns the files put
// back; ErrorVelmora when anything could not be settled (the record then stays).
std::vector<fs::path> cumplir(const fs::path& carpeta, const Plan& plan, Abierto& r, std::size_t leidos) {
  std::vector<Paso> pasos;
  std::string fallos;
  const auto anotar = [&](const std::exception& e) { fallos += (fallos.empty() ? "" : "; ") + std::string(e.what()); };
  for (const Accion& a : plan.acciones) {
    try {
      pasos.push_back(decidir(carpeta, a));
    } catch (const std::exception& e) {
      anotar(e);
    }
  }
  try {
    marcar_ceros(r, plan.largo_valido, leidos, pasos);
  } catch (const std::exception& e) {
    // No zero may be written over a source that the record does not mark: those stay.
    anotar(e);
    std::erase_if(pasos, [](const Paso& p) { return p.marcar; });
  }
  std::vector<fs::path> devueltos;
  std::vector<fs::path> carpetas;
  for (const Paso& p : pasos) {
    if (p.decision == Decision::nada) continue;
    try {
      carpetas.push_back(p.carpeta);
      asentar(p, devueltos);
    } catch (const std::exception& e) {
      anotar(e);
    }
  }
  if (const auto fallidas = io::forzar_carpetas(carpetas); !fallidas.empty()) {
    std::rethrow_exception(fallidas.front().fallo);
  }
  if (!fallos.empty()) {
    throw ErrorVelmora("No se pudo terminar de recuperar lo que dejo una operacion interrumpida en '" +
                       io::utf8_de_ruta(carpeta) + "': " + fallos);
  }
  return devueltos;
}

}  // namespace

Plan planear(std::string_view datos) {
  Plan plan;
  Lectura l = leer(datos);
  plan.estado = l.estado;
  plan.largo_valido = l.largo_valido;
  if (l.estado != Estado::bien) return plan;

  // The last entry for a name decides; 'X' strikes it, 'Z' marks its 'O'.
  std::map<std::string, Accion> por_nombre;
  std::vector<std::string> orden;
  std::set<std::string> nombrados;
  for (Asiento& s : l.asientos) {
    const std::optional<Lugar> lugar = lugar_oculto(s.oculto);
    if (!lugar) {
      plan.estado = Estado::ajeno;
      return plan;
    }
    const std::string clave = s.oculto;
    if (s.tipo == Tipo::anulado) {
      por_nombre.erase(clave);
      continue;
    }
    if (s.tipo == Tipo::ceros) {
      const auto o = por_nombre.find(clave);
      if (o != por_nombre.end() && o->second.tipo == Tipo::oculto) o->second.ceros = true;
      continue;
    }
    Accion a;
    a.tipo = s.tipo;
    a.carpeta = lugar->carpeta;
    a.oculto = lugar->nombre;
    if (s.tipo == Tipo::oculto || s.tipo == Tipo::devolver) {
      std::optional<std::string> vuelta = nombre_de_vuelta(*lugar, s.original);
      if (!vuelta) {
        plan.estado = Estado::ajeno;
        return plan;
      }
      a.original = std::move(*vuelta);
      a.leida = s.leida;
      if (s.tipo == Tipo::oculto) {
        a.salida = salida_legible(s.salida);
        a.de_salida = s.de_salida;
      }
    }
    if (nombrados.insert(clave).second) orden.push_back(clave);
    por_nombre[clave] = std::move(a);
  }
  for (const std::string& n : orden) {
    const auto it = por_nombre.find(n);
    if (it != por_nombre.end()) plan.acciones.push_back(std::move(it->second));
  }
  return plan;
}

std::vector<fs::path> recuperar(const fs::path& carpeta) {
  Abierto r{carpeta / io::ruta_de_utf8(NOMBRE), {}};
  const std::optional<io::Huella> h = io::mirar(r.ruta);
  if (!h) return {};
  std::size_t leidos = 0;
  const Plan plan = leer_plan(r, *h, leidos);
  if (plan.estado == Estado::ajeno) apartar(r, carpeta);
  std::vector<fs::path> devueltos;
  if (plan.estado == Estado::bien) devueltos = cumplir(carpeta, plan, r, leidos);
  // Settled, or cut short before its first entry (a run killed as it made it): names nothing.
  r.fd.cerrar();
  io::borrar(r.ruta);
  io::forzar_directorio(carpeta);
  return devueltos;
}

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
