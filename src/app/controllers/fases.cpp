#include "app/controllers/fases.hpp"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <system_error>
#include <utility>

#include "app/errores.hpp"
#include "app/plataforma/a_la_vez.hpp"

namespace velmora::fases {
namespace {

constexpr std::string_view TXT_BORRADO_SIN_ASENTAR =
    "El original se sobrescribio con ceros y se borro, pero ";

constexpr std::size_t GRUPO_ARCHIVOS_MAX = 16384;
constexpr std::size_t DESCRIPTORES_APARTE = 256;
constexpr std::uint64_t GRUPO_BYTES = std::uint64_t{64} * 1024 * 1024;
constexpr std::size_t GRUPO_PARTES = 8192;
constexpr std::size_t PARTES_DE_UN_MIEMBRO = 2;

std::size_t archivos_de_un_grupo() {
  static const std::size_t maximo = [] {
    const std::size_t posibles = io::archivos_abiertos_posibles();
    return std::clamp<std::size_t>(posibles > 2 * DESCRIPTORES_APARTE ? posibles - DESCRIPTORES_APARTE : posibles / 2,
                                   1, GRUPO_ARCHIVOS_MAX);
  }();
  return maximo;
}

}  // namespace

bool Cupo::lleno() const noexcept {
  return archivos_ >= archivos_de_un_grupo() || bytes_ >= GRUPO_BYTES || partes_ >= GRUPO_PARTES;
}

void Cupo::anadir(const fs::path& ruta, std::uint64_t tamano) noexcept {
  ++archivos_;
  bytes_ += tamano;
  partes_ += PARTES_DE_UN_MIEMBRO + static_cast<std::size_t>(std::distance(ruta.begin(), ruta.end()));
}

Grupo::Grupo(const fs::path& carpeta) : volumen_(io::Volumen::abrir(carpeta)) {}

void Grupo::anotar_dispositivo(std::optional<std::uint64_t> dispositivo) {
  if (volumen_ && !(dispositivo && volumen_->contiene(*dispositivo))) volumen_.reset();
}

std::string_view texto_fase(Fase f) noexcept {
  switch (f) {
    case Fase::escribiendo:
      return TXT_FASE_ESCRIBIENDO;
    case Fase::comprobando:
      return TXT_FASE_COMPROBANDO;
    case Fase::sobrescribiendo:
      return TXT_FASE_SOBRESCRIBIENDO;
  }
  return {};
}

void Grupo::avisar(Fase f) {
  if (!avance_) return;
  avance_(f, static_cast<std::size_t>(std::count_if(miembros_.begin(), miembros_.end(),
                                                    [](const Miembro& m) { return m.vivo(); })));
}

void Grupo::anadir(trayecto::Viaje viaje) { miembros_.emplace_back(std::move(viaje)); }

bool Grupo::forzar() { return volumen_ && volumen_->forzar(); }

void Grupo::fallar(std::size_t i, Etapa etapa, std::exception_ptr fallo) {
  miembros_[i].fallo = std::move(fallo);
  miembros_[i].etapa = etapa;
  fallidos_.push_back(i);
}

void Grupo::fallar_todos(Etapa etapa, const std::exception& e) {
  const auto fallo = std::make_exception_ptr(error_no_se_borro(e.what()));
  for (std::size_t i = 0; i < miembros_.size(); ++i) {
    if (miembros_[i].vivo()) fallar(i, etapa, fallo);
  }
}

// Runs `paso` on every member still alive, one after another.
template <class Paso>
void Grupo::en_cada(Etapa etapa, Paso&& paso) {
  for (std::size_t i = 0; i < miembros_.size(); ++i) {
    if (!miembros_[i].vivo()) continue;
    try {
      paso(miembros_[i]);
    } catch (const std::exception&) {
      fallar(i, etapa, std::current_exception());
    }
  }
}

// The same on a few threads at once, for the steps that wait on the device and touch nothing
// but their own file; failures are recorded afterwards, in the group's order. A step that
// changes `etapa` itself says where its failure leaves the file.
template <class Paso>
void Grupo::en_cada_a_la_vez(Etapa etapa, Paso&& paso) {
  std::vector<std::exception_ptr> fallos(miembros_.size());
  std::vector<Etapa> etapas(miembros_.size(), etapa);
  io::a_la_vez(miembros_.size(), [&](std::size_t i) {
    if (!miembros_[i].vivo()) return;
    try {
      paso(miembros_[i], etapas[i]);
    } catch (const std::exception&) {
      fallos[i] = std::current_exception();
    }
  });
  for (std::size_t i = 0; i < miembros_.size(); ++i) {
    if (fallos[i]) fallar(i, etapas[i], fallos[i]);
  }
}

// Forces every distinct folder that `carpeta_de` names for the living members once; a folder
// that cannot be forced fails its members.
template <class CarpetaDe>
void Grupo::forzar_carpetas(Etapa etapa, CarpetaDe&& carpeta_de) {
  std::vector<fs::path> carpetas;
  for (const Miembro& m : miembros_) {
    if (m.vivo()) carpetas.push_back(carpeta_de(m));
  }
  const std::vector<io::CarpetaSinForzar> sin_forzar = io::forzar_carpetas(carpetas);
  if (sin_forzar.empty()) return;
  for (std::size_t i = 0; i < miembros_.size(); ++i) {
    if (!miembros_[i].vivo()) continue;
    const fs::path c = carpeta_de(miembros_[i]);
    const auto f = std::find_if(sin_forzar.begin(), sin_forzar.end(), [&](const auto& s) { return s.carpeta == c; });
    if (f != sin_forzar.end()) fallar(i, etapa, f->fallo);
  }
}

// A phase is made durable by one flush of the file system where the group can have one and it
// reports no error; otherwise each file and folder is forced on its own, as every one was
// before, so that the failure lines name the files that failed.
template <class UnoAUno>
void Grupo::asentar(UnoAUno&& uno_a_uno) {
  entero_ = forzar();
  if (!entero_) uno_a_uno();
}

bool Grupo::asentar_salidas() {
  avisar(Fase::escribiendo);
  asentar([&] { en_cada_a_la_vez(Etapa::salida, [](Miembro& m, Etapa&) { trayecto::forzar(m.viaje); }); });
  return std::any_of(miembros_.begin(), miembros_.end(), [](const Miembro& m) { return m.vivo(); });
}

void Grupo::terminar(registro::Registro& registro, bool destruir, const Parada& parar) {
  publicar(destruir);
  if (destruir && !anotar_ocultos(registro)) return;
  asentar_publicados(registro, destruir);
  verificar(destruir);
  if (!destruir) return;
  // Every output of the group is durable and verified; stopping here leaves each one beside
  // its untouched source.
  comprobar_parada(parar);
  ocultar(registro);
  poner_ceros();
  quitar(registro);
}

void Grupo::forzar_registro(registro::Registro& registro) {
  try {
    registro.forzar();
  } catch (const std::exception& e) {
    fallar_todos(Etapa::origen, e);
  }
}

void Grupo::publicar(bool destruir) {
  en_cada(Etapa::salida, [&](Miembro& m) {
    trayecto::publicar(m.viaje, destruir);
    m.publicado = true;
    if (destruir) m.oculto = trayecto::para_ocultar(m.viaje);
  });
}

// The hidden names of the whole group go into the record now, and reach the device with the
// published names, before any of them exists. False when the record cannot take them: every
// member fails then, its output standing beside its untouched source.
bool Grupo::anotar_ocultos(registro::Registro& registro) {
  // Moved there and back: a group's paths are most of its memory.
  std::vector<std::size_t> de;
  std::vector<registro::Oculto> ocultos;
  for (std::size_t i = 0; i < miembros_.size(); ++i) {
    if (!miembros_[i].vivo()) continue;
    de.push_back(i);
    ocultos.push_back(std::move(miembros_[i].oculto));
  }
  try {
    registro.reservar_ocultos(ocultos, /*forzar=*/false);
  } catch (const std::exception& e) {
    // No hidden name was recorded: none is kept.
    for (std::size_t k = 0; k < de.size(); ++k) {
      miembros_[de[k]].oculto = std::move(ocultos[k]);
      miembros_[de[k]].oculto.oculto.clear();
    }
    fallar_todos(Etapa::origen, e);
    return false;
  }
  for (std::size_t k = 0; k < de.size(); ++k) miembros_[de[k]].oculto = std::move(ocultos[k]);
  return true;
}

// The published names reach the device, and with `destruir` the record's new entries (every
// other entry was forced as it was written).
void Grupo::asentar_publicados(registro::Registro& registro, bool destruir) {
  asentar([&] {
    forzar_carpetas(Etapa::salida, [](const Miembro& m) { return m.viaje.carpeta; });
    if (destruir) forzar_registro(registro);
  });
}

void Grupo::verificar(bool destruir) {
  if (destruir) avisar(Fase::comprobando);
  en_cada_a_la_vez(Etapa::origen, [&](Miembro& m, Etapa& etapa) {
    if (m.viaje.origen_cambio) throw ErrorVelmora(std::string(trayecto::TXT_CAMBIO_AL_LEER));
    etapa = Etapa::verificacion;
    if (destruir) trayecto::verificar(m.viaje);
  });
}

// The record says that the zeros begin, so that a next run never puts a zeroed file back
// under its user's name; that, and the renames that hid the files, reach the device before
// any zero does.
void Grupo::ocultar(registro::Registro& registro) {
  avisar(Fase::sobrescribiendo);
  en_cada(Etapa::origen, [&](Miembro& m) {
    m.oculto.oculto = registro.ocultar(m.oculto);
    m.apartado = true;
  });
  std::vector<fs::path> a_cero;
  for (const Miembro& m : miembros_) {
    if (m.vivo()) a_cero.push_back(m.oculto.oculto);
  }
  try {
    registro.marcar_ceros(std::move(a_cero));
  } catch (const std::exception& e) {
    fallar_todos(Etapa::origen, e);
  }
  asentar([&] {
    forzar_carpetas(Etapa::origen, [](const Miembro& m) { return m.oculto.oculto.parent_path(); });
    forzar_registro(registro);
  });
  devolver_apartados(registro);
}

namespace {

std::string texto_de(const std::exception_ptr& fallo) {
  try {
    std::rethrow_exception(fallo);
  } catch (const std::exception& e) {
    return e.what();
  }
}

// A failure after the output stood, as the sentence its line shows.
std::string texto_de_origen(const std::exception_ptr& fallo) {
  try {
    std::rethrow_exception(fallo);
  } catch (const ErrorVelmora& e) {
    return e.what();
  } catch (const std::exception& e) {
    return error_no_se_borro(e.what()).what();
  }
}

}  // namespace

// A member that failed while its source stood at its hidden name, before any zero, gets its
// source back under its own name: a failure is reported, so nothing may destroy that source,
// not even the settling of the record at the end of the run.
void Grupo::devolver_apartados(registro::Registro& registro) {
  for (Miembro& m : miembros_) {
    if (m.vivo() || !m.apartado) continue;
    m.apartado = false;
    std::string texto = texto_de_origen(m.fallo);
    try {
      const fs::path devuelto = registro.devolver_a_su_nombre(m.oculto);
      if (devuelto == m.oculto.original) continue;
      texto += " Quedo como '" + io::utf8_de_ruta(devuelto.filename()) + "'.";
    } catch (const std::exception& e) {
      texto += std::string(" ") + e.what();
    }
    m.fallo = std::make_exception_ptr(ErrorVelmora(texto));
  }
}

void Grupo::poner_ceros() {
  io::a_la_vez(miembros_.size(), [&](std::size_t i) {
    Miembro& m = miembros_[i];
    m.apartado = false;
    if (m.vivo()) m.sin_ceros = io::sobrescribir_con_ceros(m.oculto.oculto, /*forzar=*/false);
  });
  asentar([&] {
    io::a_la_vez(miembros_.size(), [&](std::size_t i) {
      Miembro& m = miembros_[i];
      if (m.vivo() && m.sin_ceros == 0) m.sin_ceros = io::forzar_por_nombre(m.oculto.oculto);
    });
  });
  // Where a file's flush leaves the volume's own bookkeeping behind (a Mac's FAT and exFAT), the
  // volume is synced too before any zeroed file is unlinked; elsewhere this does nothing.
  std::vector<fs::path> carpetas;
  for (const Miembro& m : miembros_) {
    if (m.vivo() && m.sin_ceros == 0) carpetas.push_back(m.oculto.oculto.parent_path());
  }
  for (const io::CarpetaSinForzar& s : io::forzar_volumenes(carpetas)) {
    int e = EIO;
    try {
      std::rethrow_exception(s.fallo);
    } catch (const std::system_error& x) {
      e = x.code().value();
    } catch (...) {
    }
    for (Miembro& m : miembros_) {
      if (m.vivo() && m.sin_ceros == 0 && m.oculto.oculto.parent_path() == s.carpeta) m.sin_ceros = e;
    }
  }
}

void Grupo::quitar(registro::Registro& registro) {
  en_cada_a_la_vez(Etapa::origen, [&](Miembro& m, Etapa&) {
    try {
      registro.quitar(m.oculto, m.sin_ceros);
    } catch (const ErrorVelmora&) {
      throw;
    } catch (const std::exception& e) {
      throw error_no_se_borro(e.what());
    }
    m.quitado = true;
  });
}

void Grupo::quitados_sin_asentar(const std::vector<io::CarpetaSinForzar>& carpetas) {
  for (std::size_t i = 0; i < miembros_.size(); ++i) {
    const Miembro& m = miembros_[i];
    if (!m.vivo() || !m.quitado) continue;
    const fs::path carpeta = m.oculto.oculto.parent_path();
    const auto f = std::find_if(carpetas.begin(), carpetas.end(), [&](const auto& c) { return c.carpeta == carpeta; });
    if (f == carpetas.end()) continue;
    fallar(i, Etapa::origen,
           std::make_exception_ptr(ErrorVelmora(std::string(TXT_BORRADO_SIN_ASENTAR) + texto_de(f->fallo))));
  }
}

}  // namespace velmora::fases
