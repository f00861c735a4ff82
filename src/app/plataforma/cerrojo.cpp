#include "app/plataforma/cerrojo.hpp"

#include <algorithm>
#include <utility>

namespace velmora::io {

Cerrojo::Tomado* Cerrojo::buscar_(const IdArchivo& id) {
  const auto it = std::find_if(tomados_.begin(), tomados_.end(), [&](const Tomado& t) { return t.id == id; });
  return it == tomados_.end() ? nullptr : &*it;
}

bool Cerrojo::tomar_(const fs::path& carpeta, bool exclusivo) {
  std::vector<Ascendiente> cadena;
  if (!subir(carpeta, [&](Ascendiente& a) {
        cadena.push_back(std::move(a));
        return true;
      })) {
    // A folder that may be entered but not read, or none at all: the caller's own checks say
    // what is wrong with it.
    return true;
  }
  // Inside a folder that this run holds already: nothing more to take.
  for (const Ascendiente& a : cadena) {
    const Tomado* t = buscar_(a.id);
    if (t && t->exclusivo) return true;
  }
  const auto rechazar = [&] {
    tomados_.clear();
    return false;
  };
  // The folder itself first, then those above it: a run on a folder above that comes at the
  // same moment either finds this run's shared lock taken, or has its exclusive one first.
  std::size_t desde = 0;
  if (exclusivo) {
    desde = 1;
    if (Tomado* propio = buscar_(cadena.front().id)) {
      // Held shared as a folder above another of this run's folders.
      if (convertir_nativo_(*propio) == Toma::ocupada) return rechazar();
      propio->exclusivo = true;
    } else {
      Tomado t{cadena.front().id, {}, {}, true};
      const Toma r = tomar_nativo_(cadena.front(), true, t);
      if (r == Toma::ocupada) return rechazar();
      if (r == Toma::tomada) tomados_.push_back(std::move(t));
    }
  }
  for (std::size_t i = desde; i < cadena.size(); ++i) {
    if (buscar_(cadena[i].id)) continue;
    Tomado t{cadena[i].id, {}, {}, false};
    const Toma r = tomar_nativo_(cadena[i], false, t);
    if (r == Toma::ocupada) return rechazar();
    if (r == Toma::tomada) tomados_.push_back(std::move(t));
  }
  return true;
}

bool Cerrojo::anadir(const fs::path& carpeta) { return tomar_(carpeta, true); }

bool Cerrojo::anadir_encima(const fs::path& carpeta) { return tomar_(carpeta, false); }

std::optional<Cerrojo> bloquear(const fs::path& carpeta) {
  Cerrojo c;
  if (!c.anadir(carpeta)) return std::nullopt;
  return c;
}

std::optional<Cerrojo> bloquear_sola(const fs::path& carpeta) {
  Cerrojo c;
  bool libre = true;
  (void)subir(carpeta, [&](Ascendiente& a) {
    Cerrojo::Tomado t{a.id, {}, {}, true};
    const Cerrojo::Toma r = Cerrojo::tomar_nativo_(a, true, t);
    libre = r != Cerrojo::Toma::ocupada;
    if (r == Cerrojo::Toma::tomada) c.tomados_.push_back(std::move(t));
    return false;
  });
  if (!libre) return std::nullopt;
  return c;
}

}  // namespace velmora::io
