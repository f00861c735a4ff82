#include "app/controllers/cambio_ctrl.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <system_error>
#include <utility>

#include "app/config.hpp"
#include "app/controllers/recorrido.hpp"
#include "app/errores.hpp"
#include "app/models/cambio_clave.hpp"
#include "app/models/crypto_engine.hpp"
#include "app/models/registro.hpp"
#include "app/models/vault_meta.hpp"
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
constexpr std::string_view TXT_SIN_CONTENEDORES = "No se encontraron archivos .k8v en esa carpeta.";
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

// The last steps, once `temporal` holds the proven replacement of `original` (as it was read,
// `leida`): `original` is recorded and hidden, the replacement takes its name, and the hidden
// one is overwritten with zeros and removed. A kill before the replacement has the name leaves
// the old one to go back under it; after, the old one to be finished off. Returns what went
// wrong after the replacement stood, if anything.
std::optional<std::string> reemplazar(io::ArchivoTemporal& temporal, const fs::path& original, const io::Huella& leida,
                                      registro::Registro& registro, const Parada& parar) {
  comprobar_parada(parar);
  const fs::path carpeta = original.parent_path();
  std::vector<registro::Oculto> ocultos(1);
  registro::Oculto& o = ocultos.front();
  o.original = original;
  o.leida = leida;
  o.salida = original;
  o.de_salida = io::huella(temporal.fd(), original);
  registro.reservar_ocultos(ocultos);
  o.oculto = registro.ocultar(o);
  if (!temporal.publicar(original)) throw ErrorVelmora(std::string(TXT_NOMBRE_OCUPADO));
  io::forzar_directorio(carpeta);
  registro.marcar_ceros(ocultos);
  registro.forzar();
  const int sin_ceros = io::sobrescribir_con_ceros(o.oculto);
  try {
    registro.quitar(o, sin_ceros);
  } catch (const ErrorVelmora& e) {
    return std::string(e.what());
  }
  io::forzar_directorio(carpeta);
  return std::nullopt;
}

// One container opened with `abridor` and sealed again by `sellar`, chunk by chunk, into a
// hidden temporary beside it; forced, read back, then put in its place. The contents and the
// stored name are only ever in memory; the temporary holds ciphertext under the new key alone.
// `antes_de_reemplazar` runs once the replacement is proven, before anything of the old one
// changes. Returns what went wrong after the replacement stood.
std::optional<std::string> recifrar(const fs::path& origen, Abridor abridor, const Sellar& sellar,
                                    registro::Registro& registro, const Parada& parar, const ProgresoBytes& avance,
                                    const std::function<void()>& antes_de_reemplazar) {
  exigir_contenedor(origen);
  io::Descriptor fd = io::abrir_para_leer(origen, false);
  const io::Huella leida = io::huella(fd, origen);
  const fs::path carpeta = origen.parent_path();
  const std::string nombre = io::utf8_de_ruta(origen.filename());
  io::ArchivoTemporal temporal =
      registro.crear_temporal(registro.reservar({{carpeta, nombre}}).front(), nombre, origen, false);

  std::optional<Sellador> sellador;
  Bytes inicio;
  std::uint8_t version = 0;
  std::uint64_t escritos = 0;
  const auto empezar = [&] {
    const std::optional<std::string> guardado = abridor.nombre_guardado();
    sellador.emplace(sellar(guardado.value_or(std::string()), version));
    inicio.assign(sellador->inicio().begin(), sellador->inicio().end());
    temporal.escribir(inicio);
    escritos += inicio.size();
  };
  Bytes claro;
  const Destino sellar_trozo = [&](Vista plano) {
    if (!sellador) empezar();
    if (claro.size() < plano.size()) claro.resize(std::max<std::size_t>(plano.size(), trayecto::TROZO));
    std::memcpy(claro.data(), plano.data(), plano.size());
    const std::span<std::uint8_t> t(claro.data(), plano.size());
    sellador->cifrar(t);
    temporal.escribir(t);
    escritos += t.size();
  };

  abridor.fijar_largo(leida.tamano);
  Bytes trozo;
  trozo.resize(static_cast<std::size_t>(std::clamp<std::uint64_t>(leida.tamano, 4096, trayecto::TROZO)));
  std::uint64_t leidos = 0;
  for (;;) {
    comprobar_parada(parar);
    const std::size_t n = io::leer(fd, trozo, origen);
    if (n == 0) break;
    if (leidos <= POS_VERSION && leidos + n > POS_VERSION) version = trozo[POS_VERSION - leidos];
    abridor.alimentar_en_sitio(std::span(trozo.data(), n), sellar_trozo);
    leidos += n;
    if (avance) avance(leidos, leida.tamano);
  }
  const io::Huella despues = io::huella(fd, origen);
  fd.cerrar();
  // The old container decides: only once its tag verified is anything of the new one kept.
  (void)abridor.terminar();
  if (leidos != leida.tamano || !despues.mismo_contenido(leida)) {
    throw ErrorVelmora(std::string(trayecto::TXT_CAMBIO_AL_LEER));
  }
  if (!sellador) empezar();  // no contents: the name block alone
  const Tag tag = sellador->fin();
  temporal.escribir(tag);
  escritos += tag.size();
  claro.clear();

  io::poner_permisos(temporal.fd(), leida, origen);
  io::poner_fecha(temporal.fd(), leida, origen);
  temporal.forzar();
  if (!lee_igual(temporal.ruta(), inicio, sellador->clave(), escritos)) {
    throw ErrorVelmora(std::string(TXT_NO_VERIFICADO));
  }
  if (antes_de_reemplazar) antes_de_reemplazar();
  return reemplazar(temporal, origen, leida, registro, parar);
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
  io::Huella leida;
  {
    const io::Descriptor fd = io::abrir_para_leer(ruta, false);
    leida = io::huella(fd, ruta);
  }
  Bytes datos(config::META_MAGIC.begin(), config::META_MAGIC.end());
  datos.insert(datos.end(), nueva.begin(), nueva.end());
  const std::string clave(config::META_NOMBRE);
  io::ArchivoTemporal temporal = registro.crear_temporal(registro.reservar({{carpeta, clave}}).front(), clave, ruta, false);
  temporal.escribir(datos);
  temporal.forzar();
  io::descartar_cache(temporal.fd());
  const Bytes guardado = io::leer_todo(temporal.ruta());
  if (!std::equal(guardado.begin(), guardado.end(), datos.begin(), datos.end())) {
    throw ErrorVelmora("No se pudo verificar la escritura de los metadatos del vault. El cambio de contrasena "
                       "sigue sin terminar; vuelve a ejecutar la misma orden.");
  }
  io::Huella como = io::mirar(carpeta).value_or(io::Huella{});
  como.permisos = 0666;
  io::poner_permisos(temporal.fd(), como, ruta);
  io::marcar_oculto(temporal.ruta());
  if (const std::optional<std::string> aviso = reemplazar(temporal, ruta, leida, registro, parar)) {
    // The old salt is no secret: a metadata file left with zeros or under another name
    // harms nothing, but the user should know.
    (void)aviso;
  }
}

// The subfolders of the vault that hold a vault of their own: their containers are under
// another salt, and are left as they are.
class VaultsInternos {
 public:
  explicit VaultsInternos(fs::path raiz) : raiz_(std::move(raiz)) {}

  // The inner vault that holds `relativa` (a container's path relative to the root), if any.
  std::optional<fs::path> de(const fs::path& relativa) {
    fs::path dir;
    for (auto it = relativa.begin(); it != relativa.end(); ++it) {
      if (std::next(it) == relativa.end()) break;
      dir /= *it;
      auto [pos, nuevo] = vistos_.try_emplace(dir, false);
      if (nuevo) pos->second = es_vault(raiz_ / dir);
      if (pos->second) return dir;
    }
    return std::nullopt;
  }

 private:
  static bool es_vault(const fs::path& dir) {
    try {
      (void)leer_meta(dir);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
  fs::path raiz_;
  std::map<fs::path, bool> vistos_;
};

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
void ocupar(std::optional<trayecto::Ocupacion>& ocupacion, const fs::path& carpeta) {
  std::vector<fs::path> devueltos;
  ocupacion.emplace(carpeta, devueltos);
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
    ocupar(e_->ocupacion, ruta);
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
  ocupar(e_->ocupacion, e_->ruta.parent_path());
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
  if (auto aviso = recifrar(p.ruta, Abridor::archivo(actual), sellar, registro, parar, avance, {})) {
    r.avisos.push_back(std::move(*aviso));
  }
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
    VaultsInternos internos(raiz);
    std::vector<recorrido::ArchivoHallado> lista;
    for (std::size_t i = 0; i < h.archivos.size(); ++i) {
      recorrido::ArchivoHallado a = h.archivos[i];
      if (const std::optional<fs::path> v = internos.de(a.relativa)) {
        const std::string t = io::utf8_de_ruta(*v);
        if (std::find(r.vaults_internos.begin(), r.vaults_internos.end(), t) == r.vaults_internos.end()) {
          r.vaults_internos.push_back(t);
        }
        continue;
      }
      lista.push_back(std::move(a));
    }
    if (lista.empty() && !reanudado && h.sin_listar.empty()) throw ErrorVelmora(std::string(TXT_SIN_CONTENEDORES));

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
    for (std::size_t i = 0; i < lista.size(); ++i) {
      const recorrido::ArchivoHallado& a = lista[i];
      comprobar_parada(parar);
      informar(progreso, static_cast<long long>(i), total, io::utf8_de_ruta(a.relativa));
      const auto linea = [&](std::string_view texto) {
        ++r.errores;
        r.detalle.push_back(io::utf8_de_ruta(a.relativa) + ": " + std::string(texto));
      };
      try {
        if (auto aviso = recifrar(a.ruta, Abridor::carpeta(clave_vieja, actual), sellar, registro, parar, {},
                                  escribir_cambio)) {
          r.avisos.push_back(io::utf8_de_ruta(a.relativa) + ": " + *aviso);
        }
        ++r.cambiados;
      } catch (const std::exception& e) {
        // Done already by the run that was interrupted?
        if (reanudado && es_de_tipo(e, TipoError::clave_o_danado) &&
            abre(a.ruta, Abridor::carpeta(clave_nueva, nueva), parar)) {
          ++r.ya_cambiados;
        } else {
          if (es_de_tipo(e, TipoError::clave_o_danado)) {
            ++r.sin_abrir;
          } else {
            ++bloqueantes;
          }
          linea(e.what());
        }
      }
      registro.vaciar();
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
