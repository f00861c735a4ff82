#include "app/controllers/cambio_ctrl.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <system_error>
#include <utility>

#include "app/config.hpp"
#include "app/controllers/fases.hpp"
#include "app/controllers/recorrido.hpp"
#include "app/errores.hpp"
#include "app/models/cambio_clave.hpp"
#include "app/models/crypto_engine.hpp"
#include "app/models/registro.hpp"
#include "app/models/vault_meta.hpp"
#include "app/plataforma/a_la_vez.hpp"
#include "app/plataforma/archivo_io.hpp"
#include "app/plataforma/lectura_dispositivo.hpp"
#include "app/plataforma/temporales.hpp"

namespace velmora::cambio_ctrl {
namespace {

using Vista = std::span<const std::uint8_t>;

constexpr std::string_view TXT_ENLACE = "Es un enlace simbolico; se dejo sin tocar.";
constexpr std::string_view TXT_NO_REGULAR = "No es un archivo regular; se dejo sin tocar.";
constexpr std::string_view TXT_ENLACES_DUROS =
    "El archivo tiene otros nombres (enlaces duros): la version anterior seguiria en ellos. Se dejo sin tocar.";
constexpr std::string_view TXT_NO_VERIFICADO =
    "No se pudo verificar la escritura del archivo con la nueva contrasena. El archivo quedo como estaba.";
constexpr std::string_view TXT_NOMBRE_OCUPADO =
    "Otro programa creo un archivo con este nombre mientras se cambiaba la contrasena; la version anterior "
    "se devolvera a su nombre en la proxima operacion en esta carpeta.";
constexpr std::string_view TXT_SIN_FORZAR =
    "El archivo ya tiene la nueva contrasena, pero su carpeta no se pudo llevar al disco; la version anterior "
    "queda apartada hasta la proxima operacion en esta carpeta.";
constexpr std::string_view TXT_REGISTRO_AJENO =
    "El registro del cambio de contrasena no corresponde a los metadatos de esta ubicacion. No se cambio nada.";

// The version byte of a container, from the first bytes read.
constexpr std::size_t POS_VERSION = 4;

bool version_de_archivo(std::uint8_t v) { return v == config::VER_ARCHIVO || v == config::VER_ARCHIVO_LEGADO; }

// A container in hand must be a regular file of one name: a link would lead elsewhere, and a
// file with other names would keep its old version under them.
void exigir_contenedor(const fs::path& ruta) {
  const auto h = io::mirar(ruta);
  if (!h) io::fallo_sistema("no se pudo examinar", ruta, ENOENT);
  if (h->enlace_simbolico) throw ErrorVelmora(std::string(TXT_ENLACE));
  if (!h->regular) throw ErrorVelmora(std::string(TXT_NO_REGULAR));
  if (h->enlaces > 1) throw ErrorVelmora(std::string(TXT_ENLACES_DUROS));
}

// What seals the new container, given the stored name (its bytes as stored) and the old
// container's version.
using Sellar = std::function<Sellador(std::string_view nombre, std::uint8_t version)>;

// Whether the file just written under `ruta` reads back from the device as the container
// that was sealed: the same first bytes, the same length, and a tag that verifies.
bool lee_igual(const fs::path& ruta, const Bytes& inicio, const Clave& clave, std::uint64_t largo) {
  try {
    Abridor abridor = Abridor::con_clave(clave);
    abridor.fijar_largo(largo);
    const Destino nada = [](Vista) {};
    std::uint64_t pos = 0;
    bool bien = true;
    io::leer_del_dispositivo(ruta, [&](std::span<std::uint8_t> trozo) {
      for (std::size_t i = 0; bien && pos + i < inicio.size() && i < trozo.size(); ++i) {
        bien = trozo[i] == inicio[pos + i];
      }
      abridor.alimentar_en_sitio(trozo, nada);
      pos += trozo.size();
    });
    abridor.terminar();
    return bien && pos == largo;
  } catch (const ErrorVelmora&) {
    return false;
  } catch (const std::system_error&) {
    return false;
  }
}

// One container on its way to its new key.
struct Recifrado {
  fs::path origen;
  std::string relativa;  // as failure lines name it
  io::Huella leida;      // the old container as it was read
  std::optional<io::ArchivoTemporal> temporal;  // the new one, until it takes the name
  Bytes inicio;          // its first bytes, compared on read-back
  std::optional<Clave> clave;  // what it was sealed with
  std::uint64_t largo = 0;
  registro::Oculto oculto;
  std::exception_ptr fallo;
  bool hecho = false;    // the new one has the name
  int sin_ceros = 0;
  std::optional<std::string> aviso;  // what went wrong once the new one had the name

  bool vivo() const noexcept { return !fallo; }
};

// Opens the container with `abridor` and seals it again by `sellar`, chunk by chunk, into the
// hidden temporary reserved for it beside it, with the old one's permission bits and date. The
// contents and the stored name are only ever in memory; the temporary holds ciphertext under
// the new key alone, and is kept only once the old container's tag verified.
Recifrado sellar_de_nuevo(const fs::path& origen, Abridor abridor, const Sellar& sellar, registro::Registro& registro,
                          const fs::path& reservada, const Parada& parar, const ProgresoBytes& avance) {
  exigir_contenedor(origen);
  Recifrado m;
  m.origen = origen;
  io::Descriptor fd = io::abrir_para_leer(origen, false);
  m.leida = io::huella(fd, origen);
  const std::string nombre = io::utf8_de_ruta(origen.filename());
  m.temporal.emplace(registro.crear_temporal(reservada, nombre, origen, false));

  std::optional<Sellador> sellador;
  std::uint8_t version = 0;
  const auto empezar = [&] {
    const std::optional<std::string> guardado = abridor.nombre_guardado();
    sellador.emplace(sellar(guardado.value_or(std::string()), version));
    m.inicio.assign(sellador->inicio().begin(), sellador->inicio().end());
    m.temporal->escribir(m.inicio);
    m.largo += m.inicio.size();
  };
  Bytes claro;
  const Destino sellar_trozo = [&](Vista plano) {
    if (!sellador) empezar();
    if (claro.size() < plano.size()) claro.resize(std::max<std::size_t>(plano.size(), trayecto::TROZO));
    std::memcpy(claro.data(), plano.data(), plano.size());
    const std::span<std::uint8_t> t(claro.data(), plano.size());
    sellador->cifrar(t);
    m.temporal->escribir(t);
    m.largo += t.size();
  };

  abridor.fijar_largo(m.leida.tamano);
  Bytes trozo;
  trozo.resize(static_cast<std::size_t>(std::clamp<std::uint64_t>(m.leida.tamano, 4096, trayecto::TROZO)));
  std::uint64_t leidos = 0;
  for (;;) {
    comprobar_parada(parar);
    const std::size_t n = io::leer(fd, trozo, origen);
    if (n == 0) break;
    if (leidos <= POS_VERSION && leidos + n > POS_VERSION) version = trozo[POS_VERSION - leidos];
    abridor.alimentar_en_sitio(std::span(trozo.data(), n), sellar_trozo);
    leidos += n;
    if (avance) avance(leidos, m.leida.tamano);
  }
  const io::Huella despues = io::huella(fd, origen);
  fd.cerrar();
  // The old container decides: only once its tag verified is anything of the new one kept.
  (void)abridor.terminar();
  if (leidos != m.leida.tamano || !despues.mismo_contenido(m.leida)) {
    throw ErrorVelmora(std::string(trayecto::TXT_CAMBIO_AL_LEER));
  }
  if (!sellador) empezar();  // no contents: the name block alone
  const Tag tag = sellador->fin();
  m.temporal->escribir(tag);
  m.largo += tag.size();
  m.clave = sellador->clave();
  io::poner_permisos(m.temporal->fd(), m.leida, origen);
  io::poner_fecha(m.temporal->fd(), m.leida, origen);
  return m;
}

// The last steps of a group of containers sealed anew, one phase over all of them at a time,
// each phase on the device before the next: the new ones are forced and read back; the old
// ones are recorded and moved aside, and each new one takes its old one's name (which is
// forced); the record marks that the zeros begin (forced); the old ones are overwritten with
// zeros (forced) and removed. With `volumen` each "forced" is one flush of the file system,
// else every file and folder is forced on its own. A kill before a new one has the name leaves
// the old one to go back under it; after, to be finished off. `antes` runs once some
// replacement is proven, before anything old changes.
void reemplazar(std::vector<Recifrado>& grupo, registro::Registro& registro, std::optional<io::Volumen>& volumen,
                const Parada& parar, const std::function<void()>& antes) {
  const auto en_cada = [&](auto&& paso) {
    for (Recifrado& m : grupo) {
      if (!m.vivo()) continue;
      try {
        paso(m);
      } catch (const std::exception&) {
        m.fallo = std::current_exception();
      }
    }
  };
  // The steps that wait on the device and touch only their own file run a few at a time.
  const auto a_la_vez = [&](auto&& paso) {
    io::a_la_vez(grupo.size(), [&](std::size_t i) {
      Recifrado& m = grupo[i];
      if (!m.vivo()) return;
      try {
        paso(m);
      } catch (const std::exception&) {
        m.fallo = std::current_exception();
      }
    });
  };
  const auto forzar_volumen = [&] { return volumen && volumen->forzar(); };

  if (!forzar_volumen()) a_la_vez([](Recifrado& m) { m.temporal->forzar(); });
  a_la_vez([](Recifrado& m) {
    if (m.clave && !lee_igual(m.temporal->ruta(), m.inicio, *m.clave, m.largo)) {
      throw ErrorVelmora(std::string(TXT_NO_VERIFICADO));
    }
  });
  if (std::none_of(grupo.begin(), grupo.end(), [](const Recifrado& m) { return m.vivo(); })) return;
  comprobar_parada(parar);
  if (antes) antes();

  std::vector<registro::Oculto> ocultos;
  std::vector<Recifrado*> de_cada;
  for (Recifrado& m : grupo) {
    if (!m.vivo()) continue;
    registro::Oculto o;
    o.original = m.origen;
    o.leida = m.leida;
    o.salida = m.origen;
    o.de_salida = io::huella(m.temporal->fd(), m.origen);
    ocultos.push_back(std::move(o));
    de_cada.push_back(&m);
  }
  registro.reservar_ocultos(ocultos);
  for (std::size_t i = 0; i < ocultos.size(); ++i) de_cada[i]->oculto = ocultos[i];
  std::vector<fs::path> carpetas;
  en_cada([&](Recifrado& m) {
    m.oculto.oculto = registro.ocultar(m.oculto);
    if (!m.temporal->publicar(m.origen)) throw ErrorVelmora(std::string(TXT_NOMBRE_OCUPADO));
    m.temporal.reset();
    m.hecho = true;
    carpetas.push_back(m.origen.parent_path());
  });
  ocultos.clear();
  for (Recifrado& m : grupo) {
    if (m.hecho) ocultos.push_back(m.oculto);
  }
  if (ocultos.empty()) return;
  if (!forzar_volumen()) {
    for (io::CarpetaSinForzar& f : io::forzar_carpetas(carpetas)) {
      // The new name may not survive a power cut: the old one stays, for the next run to settle.
      for (Recifrado& m : grupo) {
        if (m.hecho && m.origen.parent_path() == f.carpeta) m.aviso = std::string(TXT_SIN_FORZAR);
      }
    }
  }
  registro.marcar_ceros(ocultos);
  registro.forzar();
  const bool de_una_vez = volumen.has_value();
  const auto a_cero = [](const Recifrado& m) { return m.hecho && !m.aviso; };
  io::a_la_vez(grupo.size(), [&](std::size_t i) {
    Recifrado& m = grupo[i];
    if (a_cero(m)) m.sin_ceros = io::sobrescribir_con_ceros(m.oculto.oculto, !de_una_vez);
  });
  if (de_una_vez && !forzar_volumen()) {
    io::a_la_vez(grupo.size(), [&](std::size_t i) {
      Recifrado& m = grupo[i];
      if (a_cero(m) && m.sin_ceros == 0) m.sin_ceros = io::forzar_por_nombre(m.oculto.oculto);
    });
  }
  io::a_la_vez(grupo.size(), [&](std::size_t i) {
    Recifrado& m = grupo[i];
    if (!a_cero(m)) return;
    try {
      registro.quitar(m.oculto, m.sin_ceros);
    } catch (const ErrorVelmora& e) {
      m.aviso = e.what();
    } catch (const std::exception& e) {
      m.aviso = error_no_se_borro(e.what()).what();
    }
  });
  if (!forzar_volumen()) (void)io::forzar_carpetas(carpetas);
}

// Whether a container opens with `abridor`, read whole and nothing written.
bool abre(const fs::path& ruta, Abridor abridor, const Parada& parar) {
  try {
    exigir_contenedor(ruta);
    const io::Descriptor fd = io::abrir_para_leer(ruta, false);
    const io::Huella h = io::huella(fd, ruta);
    abridor.fijar_largo(h.tamano);
    Bytes trozo;
    trozo.resize(static_cast<std::size_t>(std::clamp<std::uint64_t>(h.tamano, 4096, trayecto::TROZO)));
    const Destino nada = [](Vista) {};
    while (const std::size_t n = io::leer(fd, trozo, ruta)) {
      comprobar_parada(parar);
      abridor.alimentar_en_sitio(std::span(trozo.data(), n), nada);
    }
    (void)abridor.terminar();
    return true;
  } catch (const ErrorVelmora&) {
    return false;
  } catch (const std::system_error&) {
    return false;
  }
}

// The vault's metadata file takes the new salt the same way a container takes its new
// version: a hidden file forced and read back, then the old one hidden, the new one given its
// name, the old one removed.
void cambiar_meta(const fs::path& carpeta, const Sal& nueva, registro::Registro& registro, const Parada& parar) {
  const fs::path ruta = ruta_meta(carpeta);
  Recifrado m;
  m.origen = ruta;
  {
    const io::Descriptor fd = io::abrir_para_leer(ruta, false);
    m.leida = io::huella(fd, ruta);
  }
  Bytes datos(config::META_MAGIC.begin(), config::META_MAGIC.end());
  datos.insert(datos.end(), nueva.begin(), nueva.end());
  m.temporal.emplace(preparar_propio(carpeta, config::META_NOMBRE, datos, registro,
                                     "No se pudo verificar la escritura de los metadatos del vault. El cambio de "
                                     "contrasena sigue sin terminar; vuelve a ejecutar la misma orden."));
  std::vector<Recifrado> uno;
  uno.push_back(std::move(m));
  std::optional<io::Volumen> sin_volumen;
  reemplazar(uno, registro, sin_volumen, parar, {});
  // The old salt is no secret: a metadata file left with zeros or aside harms nothing, since
  // the new one stands.
  if (!uno.front().hecho) std::rethrow_exception(uno.front().fallo);
}

// Whether what an interrupted run put back under its name may simply go on to be changed: a
// container (or the vault's metadata file) back under its very own name is one that a kill
// caught between being moved aside and its replacement taking the name; it is whole, and this
// run changes it. Anything else, or a name that had to be numbered, is for the user to look at.
bool devuelto_propio(const fs::path& devuelto) {
  const std::string nombre = io::utf8_de_ruta(devuelto.filename());
  if (nombre == config::META_NOMBRE) return true;
  if (!nombre.ends_with(config::EXT)) return false;
  const std::string base = nombre.substr(0, nombre.size() - config::EXT.size());
  if (!base.ends_with(")")) return true;
  const auto abre_par = base.rfind(" (");
  if (abre_par == std::string::npos) return true;
  const std::string cifras = base.substr(abre_par + 2, base.size() - abre_par - 3);
  return cifras.empty() || cifras.find_first_not_of("0123456789") != std::string::npos;
}

// Holds `carpeta` for this run; the settling of an interrupted run's leftovers stops it only
// when it put back something other than what this run is about to change anyway.
void ocupar(std::optional<trayecto::Ocupacion>& ocupacion, io::Cerrojo& cerrojo, const fs::path& carpeta) {
  std::vector<fs::path> devueltos;
  ocupacion.emplace(carpeta, cerrojo, devueltos);
  if (!std::all_of(devueltos.begin(), devueltos.end(), devuelto_propio)) {
    throw ErrorVelmora(registro::aviso_devueltos(devueltos, carpeta));
  }
}

void informar(const Progreso& progreso, long long hechos, long long total, const std::string& nombre) {
  if (progreso) progreso(hechos, total, nombre);
}

}  // namespace

struct Preparado::Estado {
  fs::path ruta;  // the container, or the vault's root
  bool carpeta = false;
  io::Cerrojo cerrojo;  // the run's lock, released after the hold ends
  std::optional<trayecto::Ocupacion> ocupacion;
  Sal sal_meta{};
  std::optional<cambio_clave::Cambio> cambio;
};

Preparado::Preparado(const fs::path& ruta, bool carpeta) : e_(std::make_unique<Estado>()) {
  e_->ruta = ruta;
  e_->carpeta = carpeta;
  if (carpeta) {
    folder_ctrl::exigir_carpeta(ruta);
    // Nothing is read before the folder is ours.
    ocupar(e_->ocupacion, e_->cerrojo, ruta);
    e_->sal_meta = leer_meta(ruta);
    e_->cambio = cambio_clave::leer(ruta);
    if (e_->cambio && e_->cambio->vieja != e_->sal_meta && e_->cambio->nueva != e_->sal_meta) {
      throw ErrorVelmora(std::string(TXT_REGISTRO_AJENO));
    }
    return;
  }
  const auto no_existe = [&] { return ErrorVelmora("No existe el archivo: " + io::utf8_de_ruta(ruta)); };
  if (!ruta.has_filename()) throw no_existe();
  e_->ruta = io::absoluta(ruta);
  // The folder is held, and what an interrupted change left there settled, before the
  // container is looked at: a kill may have caught it moved aside for an instant.
  if (!io::es_carpeta(e_->ruta.parent_path())) throw no_existe();
  ocupar(e_->ocupacion, e_->cerrojo, e_->ruta.parent_path());
  if (!io::es_archivo(ruta)) throw no_existe();
  exigir_contenedor(ruta);
  // A container inside a vault with a change of its own under way is left to that change.
  cambio_clave::exigir_sin_cambio(e_->ruta.parent_path());
}

Preparado::~Preparado() = default;
Preparado::Preparado(Preparado&&) noexcept = default;
Preparado& Preparado::operator=(Preparado&&) noexcept = default;
bool Preparado::es_carpeta() const { return e_->carpeta; }

namespace {

ResumenCambio cambiar_archivo(Preparado::Estado& p, std::string_view actual, std::string_view nueva,
                              const Parada& parar, const ProgresoBytes& avance) {
  registro::Registro& registro = p.ocupacion->registro();
  ResumenCambio r;
  const Sellar sellar = [&](std::string_view nombre, std::uint8_t) { return Sellador::archivo(nueva, nombre); };
  const std::string nombre = io::utf8_de_ruta(p.ruta.filename());
  const fs::path reservada = registro.reservar({{p.ruta.parent_path(), nombre}}).front();
  std::vector<Recifrado> uno;
  uno.push_back(sellar_de_nuevo(p.ruta, Abridor::archivo(actual), sellar, registro, reservada, parar, avance));
  std::optional<io::Volumen> sin_volumen;
  reemplazar(uno, registro, sin_volumen, parar, {});
  const Recifrado& m = uno.front();
  if (!m.hecho) std::rethrow_exception(m.fallo);
  if (m.aviso) r.avisos.push_back(*m.aviso);
  r.cambiados = 1;
  registro.cerrar();
  return r;
}

ResumenCambio cambiar_carpeta(Preparado::Estado& p, std::string_view actual, std::string_view nueva,
                              const Progreso& progreso, const Parada& parar) {
  registro::Registro& registro = p.ocupacion->registro();
  const fs::path& raiz = p.ruta;
  const bool reanudado = p.cambio.has_value();
  informar(progreso, -1, 0, std::string(folder_ctrl::TXT_DERIVANDO));
  Sal vieja = p.sal_meta;
  Sal nueva_sal{};
  if (reanudado) {
    vieja = p.cambio->vieja;
    nueva_sal = p.cambio->nueva;
  } else {
    bytes_aleatorios(nueva_sal);
  }
  const Clave clave_vieja = derivar_clave(actual, vieja);
  const Clave clave_nueva = derivar_clave(nueva, nueva_sal);
  if (reanudado) {
    if (!cambio_clave::abre(p.cambio->testigo_viejo, clave_vieja)) throw ErrorVelmora(std::string(TXT_ACTUAL_DISTINTA));
    if (!cambio_clave::abre(p.cambio->testigo_nuevo, clave_nueva)) throw ErrorVelmora(std::string(TXT_NUEVA_DISTINTA));
  }
  const bool meta_nueva = reanudado && p.sal_meta == nueva_sal;

  ResumenCambio r;
  long long bloqueantes = 0;  // failures that leave a container under the old key
  if (!meta_nueva) {
    recorrido::Hallazgo h = recorrido::buscar(raiz, /*contenedores=*/true);
    for (std::string& linea : recorrido::lineas_sin_listar(h.sin_listar)) {
      ++r.errores;
      ++bloqueantes;
      r.detalle.push_back(std::move(linea));
    }
    // The containers of an inner vault are under its own salt: they are left as they are.
    r.vaults_internos = std::move(h.vaults);
    std::vector<std::size_t> lista;  // of h.archivos, held compactly there
    for (std::size_t i = 0; i < h.archivos.size(); ++i) {
      if (h.archivos[i].vault.empty()) lista.push_back(i);
    }
    if (lista.empty() && !reanudado && h.sin_listar.empty()) throw ErrorVelmora(std::string(folder_ctrl::TXT_SIN_CONTENEDORES));

    bool escrito = reanudado;
    const auto escribir_cambio = [&] {
      if (escrito) return;
      cambio_clave::escribir(raiz, cambio_clave::nuevo(vieja, clave_vieja, nueva_sal, clave_nueva), registro);
      escrito = true;
    };
    const Sellar sellar = [&](std::string_view nombre, std::uint8_t version) {
      // A single-file container met in the vault keeps its own salt, under the new password.
      return version_de_archivo(version) ? Sellador::archivo(nueva, nombre) : Sellador::carpeta(clave_nueva, nombre);
    };
    const auto total = static_cast<long long>(lista.size());
    const auto linea = [&](const std::string& relativa, std::string_view texto) {
      ++r.errores;
      r.detalle.push_back(relativa + ": " + std::string(texto));
    };
    std::size_t siguiente = 0;
    while (siguiente < lista.size()) {
      // A group's members are chosen first, so that their temporaries go into the record with
      // one sync, and its flushes answer for every write since the volume was opened.
      std::optional<io::Volumen> volumen(io::Volumen::abrir(raiz));
      std::vector<std::size_t> miembros;
      std::vector<registro::Registro::Pedido> pedidos;
      // A folder run's groups (fases::Cupo): each phase of a group costs one flush.
      fases::Cupo cupo;
      while (siguiente < lista.size() && !cupo.lleno()) {
        const recorrido::ArchivoHallado a = h.archivos[lista[siguiente]];
        std::uint64_t tamano = 0;
        try {
          const auto h = io::mirar(a.ruta);
          if (h) tamano = h->tamano;
          if (volumen && !(h && volumen->contiene(h->dispositivo))) volumen.reset();
        } catch (const std::system_error&) {
          volumen.reset();  // its own failure line comes when it is processed
        }
        cupo.anadir(a.ruta, tamano);
        pedidos.push_back({a.ruta.parent_path(), io::utf8_de_ruta(a.ruta.filename())});
        miembros.push_back(siguiente++);
      }
      const std::vector<fs::path> reservas = registro.reservar(pedidos);
      std::vector<Recifrado> grupo;
      for (std::size_t k = 0; k < miembros.size(); ++k) {
        const recorrido::ArchivoHallado a = h.archivos[lista[miembros[k]]];
        const std::string relativa = io::utf8_de_ruta(a.relativa);
        comprobar_parada(parar);
        informar(progreso, static_cast<long long>(miembros[k]), total, relativa);
        try {
          grupo.push_back(sellar_de_nuevo(a.ruta, Abridor::carpeta(clave_vieja, actual), sellar, registro, reservas[k],
                                          parar, {}));
          grupo.back().relativa = relativa;
        } catch (const std::exception& e) {
          // Done already by the run that was interrupted?
          if (reanudado && es_de_tipo(e, TipoError::clave_o_danado) &&
              abre(a.ruta, Abridor::carpeta(clave_nueva, nueva), parar)) {
            ++r.ya_cambiados;
          } else {
            ++(es_de_tipo(e, TipoError::clave_o_danado) ? r.sin_abrir : bloqueantes);
            linea(relativa, e.what());
          }
        }
      }
      reemplazar(grupo, registro, volumen, parar, escribir_cambio);
      for (Recifrado& m : grupo) {
        if (m.hecho) {
          ++r.cambiados;
          if (m.aviso) r.avisos.push_back(m.relativa + ": " + *m.aviso);
          continue;
        }
        // Its old container stays under the old key (or aside, for the next run to settle).
        ++bloqueantes;
        try {
          std::rethrow_exception(m.fallo);
        } catch (const std::exception& e) {
          linea(m.relativa, e.what());
        }
      }
      grupo.clear();
      registro.vaciar(volumen && volumen->forzar());
    }
    if (!escrito) {
      // Nothing was changed: no container opened with the current password.
      registro.cerrar();
      if (r.errores > 0 && r.sin_abrir == r.errores) throw ErrorVelmora(std::string(TXT_ACTUAL_INCORRECTA));
      r.terminado = false;
      return r;
    }
  }
  // A container that failed for any other reason than not opening is still under the old key,
  // which only the record still knows: the change stays open until the same command is run
  // again. One that opens with neither key never will, whatever salt stands.
  if (bloqueantes > 0) {
    r.terminado = false;
    registro.cerrar();
    return r;
  }
  comprobar_parada(parar);
  if (!meta_nueva) cambiar_meta(raiz, nueva_sal, registro, parar);
  registro.vaciar();
  cambio_clave::borrar(raiz);
  registro.cerrar();
  r.terminado = true;
  return r;
}

}  // namespace

ResumenCambio cambiar(Preparado preparado, std::string_view actual, std::string_view nueva, const Progreso& progreso,
                      const Parada& parar, const ProgresoBytes& avance) {
  Preparado::Estado& p = preparado.estado();
  return p.carpeta ? cambiar_carpeta(p, actual, nueva, progreso, parar) : cambiar_archivo(p, actual, nueva, parar, avance);
}

ResumenCambio cambiar_contrasena(const fs::path& ruta, bool carpeta, std::string_view actual, std::string_view nueva,
                                 const Progreso& progreso, const Parada& parar, const ProgresoBytes& avance) {
  return cambiar(Preparado(ruta, carpeta), actual, nueva, progreso, parar, avance);
}

}  // namespace velmora::cambio_ctrl
