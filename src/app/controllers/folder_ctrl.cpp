#include "app/controllers/folder_ctrl.hpp"

#include <cerrno>
#include <exception>
#include <optional>
#include <utility>

#include "app/config.hpp"
#include "app/controllers/fases.hpp"
#include "app/controllers/recorrido.hpp"
#include "app/controllers/trayecto.hpp"
#include "app/errores.hpp"
#include "app/models/crypto_engine.hpp"
#include "app/models/registro.hpp"
#include "app/models/vault_meta.hpp"
#include "app/plataforma/archivo_io.hpp"
#include "app/plataforma/temporales.hpp"

namespace velmora::folder_ctrl {
namespace {

using recorrido::ArchivoHallado;
using recorrido::Lista;

constexpr std::string_view TXT_ACTIVO = TXT_VAULT_ACTIVO;
constexpr std::string_view TXT_NADA_QUE_CIFRAR = "No se encontraron archivos para cifrar en esa ubicacion.";
constexpr std::string_view TXT_VAULT_VACIO =
    "No se encontraron archivos .k8v; el vault estaba vacio y quedo desactivado. Ya puedes cifrar "
    "esta ubicacion de nuevo.";
constexpr std::string_view TXT_INCOMPLETA = "escritura incompleta; el original no fue borrado";
constexpr std::string_view TXT_ENLACE = "Es un enlace simbolico; se dejo sin tocar.";
constexpr std::string_view TXT_NO_REGULAR = "No es un archivo regular; se dejo sin tocar.";
constexpr std::string_view TXT_ENLACES_DUROS =
    "El archivo tiene otros nombres (enlaces duros): cifrarlo o borrarlo aqui dejaria los datos en los "
    "otros nombres. Se dejo sin tocar.";
constexpr std::string_view TXT_META_QUEDA =
    "no se pudo borrar; la carpeta sigue marcada como vault cifrado";

// Files are made durable, verified and destroyed in groups, each phase of a group with one
// flush (see fases::Grupo). A group is bounded by its bytes and by the memory it holds rather
// than by its files, so that a folder of small files is one group with one flush a phase. The
// temporaries of a group stay open until they are published: the files of a group are also
// kept within the descriptors the process may open (its limit raised as far as it may be),
// less a margin for everything else a run holds open.
constexpr std::size_t GRUPO_ARCHIVOS_MAX = 16384;
constexpr std::size_t DESCRIPTORES_APARTE = 256;
constexpr std::uint64_t GRUPO_BYTES = std::uint64_t{64} * 1024 * 1024;
// A file in hand holds about fifteen paths (source, output, temporaries, record), and a path
// costs some 40 bytes per part in each of them: a group is also bounded by the sum of the
// parts of its files' paths (as given: an absolute one has the parts of the folder above too)
// and of what each file holds besides, about nine parts' worth, so that memory does not grow
// with files times depth: some 10 MiB for 16 files at a depth of 1,000 or 1,300 shallow ones.
constexpr std::size_t GRUPO_PROFUNDIDAD = 16384;
constexpr std::size_t PARTES_DE_UN_MIEMBRO = 9;

// Only regular files are read, and the test looks at the name itself: a link is never
// followed (its target may lie outside the folder, and destroying the source must not reach
// it), and a pipe, socket or device is never opened (reading one may block for ever).
// A file with other hard links is left as it is too when its source is to be destroyed:
// destroying this name would leave the data readable under the others.
void exigir_archivo_regular(const fs::path& ruta, bool destruir) {
  const auto h = io::mirar(ruta);
  if (!h) io::fallo_sistema("no se pudo examinar", ruta, ENOENT);
  if (h->enlace_simbolico) throw ErrorVelmora(std::string(TXT_ENLACE));
  if (!h->regular) throw ErrorVelmora(std::string(TXT_NO_REGULAR));
  if (destruir && h->enlaces > 1) throw ErrorVelmora(std::string(TXT_ENLACES_DUROS));
}

// Where a run's outputs go: beside their sources, or under another folder in the same tree (a
// copy), whose subfolders are made as the first file that needs each comes. A new folder's
// name is forced into its parent at once, before any output in it can be published.
class Salidas {
 public:
  Salidas() = default;
  explicit Salidas(fs::path raiz) : raiz_(std::move(raiz)) {}

  bool en_sitio() const noexcept { return !raiz_; }

  fs::path carpeta_de(const ArchivoHallado& a) {
    if (!raiz_) return a.ruta.parent_path();
    const fs::path relativa = a.relativa.parent_path();
    fs::path dir = *raiz_;
    if (relativa.empty()) return dir;
    const fs::path buscada = dir / relativa;
    if (buscada == ultima_) return buscada;  // the files of one folder come together
    for (const fs::path& parte : relativa) {
      dir /= parte;
      if (io::crear_carpeta(dir)) {
        io::forzar_directorio(dir.parent_path());
        continue;
      }
      // A link among the destination's folders would lead the outputs somewhere else.
      const auto h = io::mirar(dir);
      if (h && h->enlace_simbolico) io::fallo_sistema("no se pudo usar la carpeta", dir, EEXIST);
    }
    ultima_ = buscada;
    return buscada;
  }

 private:
  std::optional<fs::path> raiz_;
  fs::path ultima_;
};

void informar(const Progreso& progreso, long long hechos, long long total, const std::string& nombre) {
  if (progreso) progreso(hechos, total, nombre);
}

struct Cuenta {
  long long hechos = 0;
  long long publicados = 0;  // outputs given a final name
  long long errores = 0;
  std::vector<std::string> detalle;

  long long sin_abrir = 0;  // failures of kind clave_o_danado

  void fallo(const fs::path& relativa, std::string_view texto) {
    ++errores;
    detalle.push_back(io::utf8_de_ruta(relativa) + ": " + std::string(texto));
  }
  void fallo(const fs::path& relativa, const std::exception& e) {
    if (es_de_tipo(e, TipoError::clave_o_danado)) ++sin_abrir;
    fallo(relativa, e.what());
  }
};

// A directory that could not be listed may hold files that this run leaves untouched: each
// is a failure line.
void informar_sin_listar(const std::vector<recorrido::ListadoFallido>& sin_listar, Cuenta& cuenta) {
  for (std::string& linea : recorrido::lineas_sin_listar(sin_listar)) {
    ++cuenta.errores;
    cuenta.detalle.push_back(std::move(linea));
  }
}

// The line a failed member of a group leaves: an output that did not read back is named as
// an incomplete write, whatever the read-back found.
void anotar_fallo(Cuenta& cuenta, const fs::path& relativa, const fases::Miembro& m) {
  try {
    std::rethrow_exception(m.fallo);
  } catch (const ErrorVelmora& e) {
    if (m.etapa == fases::Etapa::verificacion) {
      cuenta.fallo(relativa, TXT_INCOMPLETA);
    } else {
      cuenta.fallo(relativa, e);
    }
  } catch (const std::exception& e) {
    cuenta.fallo(relativa, e);
  }
}

// A folder encryption's new salt, written just before the first container gets its name: a
// run that dies earlier leaves no empty vault behind, and every container ever published can
// be opened.
struct MetaPendiente {
  const Sal* sal = nullptr;  // none: a decryption, whose vault is already there
  bool escrita = false;
};

// Judges a file on its first bytes before anything is recorded or written for it (a
// decryption: the container under the key); none for an encryption.
using Juzgar = std::function<trayecto::Inicio(const ArchivoHallado&)>;
// Writes one file's output into the given folder, from what `juzgar` made of it.
using Escribir = std::function<trayecto::Viaje(const ArchivoHallado&, std::optional<trayecto::Inicio>,
                                               const fs::path&, const trayecto::Reserva&)>;
using Pedir = registro::Registro::Pedido (*)(const fs::path&, const fs::path&);

// Runs `escribir` on each file in list order, in groups, its output going where `salidas`
// says; the sources are destroyed when `destruir`. A group's members are chosen first
// (by count and by their sources' sizes), so that the hidden names of their outputs go into
// the record with one sync. An ordinary failure of one file becomes a detail line and the
// loop goes on; a stop request (not a std::exception) and a failure of the progress callback
// are outside the per-file handling and end the whole operation, and the outputs of the group
// in hand that were not published yet go. After each group the record is cut back.
//
// With `juzgar`, each member is judged while the group is chosen, and one that is refused
// there gets no name in the record: a folder in which no container opens under the key (a
// wrong password) has nothing recorded, created or flushed, and stays exactly as it was.
void procesar(const Lista& lista, const Progreso& progreso, const ProgresoFase& fase, const Parada& parar,
              Cuenta& cuenta, registro::Registro& registro, MetaPendiente& meta, Pedir pedir, const Juzgar& juzgar,
              const Escribir& escribir, Salidas& salidas, bool destruir) {
  const auto total = static_cast<long long>(lista.size());
  const std::size_t posibles = io::archivos_abiertos_posibles();
  const std::size_t max_archivos =
      std::clamp<std::size_t>(posibles > 2 * DESCRIPTORES_APARTE ? posibles - DESCRIPTORES_APARTE : posibles / 2, 1,
                              GRUPO_ARCHIVOS_MAX);
  std::size_t siguiente = 0;
  while (siguiente < lista.size()) {
    std::vector<ArchivoHallado> miembros;
    std::vector<fs::path> carpetas;  // where each member's output goes
    std::vector<registro::Registro::Pedido> pedidos;
    std::uint64_t bytes = 0;
    std::size_t profundidad = 0;
    fases::Grupo grupo(registro.carpeta());
    if (fase) {
      grupo.al_avanzar([&](fases::Fase f, std::size_t archivos) {
        fase(fases::texto_fase(f), cuenta.hechos + static_cast<long long>(archivos), total);
      });
    }
    while (siguiente < lista.size() && miembros.size() < max_archivos && bytes < GRUPO_BYTES &&
           profundidad < GRUPO_PROFUNDIDAD) {
      ArchivoHallado archivo = lista[siguiente++];
      fs::path carpeta;
      try {
        carpeta = salidas.carpeta_de(archivo);
      } catch (const std::exception& e) {
        cuenta.fallo(archivo.relativa, e);
        continue;
      }
      profundidad +=
          PARTES_DE_UN_MIEMBRO + static_cast<std::size_t>(std::distance(archivo.ruta.begin(), archivo.ruta.end()));
      try {
        const auto h = io::mirar(archivo.ruta);
        if (h) bytes += h->tamano;
        // The flush of the file system must reach the device that the outputs are written to.
        const auto d = salidas.en_sitio() ? h : io::mirar(carpeta);
        grupo.anotar_dispositivo(d ? std::optional(d->dispositivo) : std::nullopt);
      } catch (const std::system_error&) {
        // Its own failure line comes when it is processed.
        grupo.anotar_dispositivo(std::nullopt);
      }
      pedidos.push_back(pedir(archivo.ruta, carpeta));
      miembros.push_back(std::move(archivo));
      carpetas.push_back(std::move(carpeta));
    }
    grupo.reservar(miembros.size());
    // The names are recorded at the first member that is to be written, for it and every
    // member after it, with one write and one sync.
    std::vector<fs::path> reservas;
    std::size_t primera_reservada = 0;
    std::optional<MetaPorPublicar> meta_nueva;
    std::vector<const ArchivoHallado*> de_cada;  // the file of each member
    for (std::size_t i = 0; i < miembros.size(); ++i) {
      const ArchivoHallado& archivo = miembros[i];
      comprobar_parada(parar);
      informar(progreso, static_cast<long long>(siguiente - miembros.size() + i), total,
               io::utf8_de_ruta(archivo.relativa));
      std::optional<trayecto::Inicio> inicio;
      try {
        exigir_archivo_regular(archivo.ruta, destruir);
        if (juzgar) inicio.emplace(juzgar(archivo));
      } catch (const std::exception& e) {
        cuenta.fallo(archivo.relativa, e);
        continue;
      }
      if (reservas.empty()) {
        // With the names of the group, the metadata file's when a new vault has none yet: it
        // is written beside the first outputs and goes to the device with them.
        std::vector<registro::Registro::Pedido> estos(pedidos.begin() + static_cast<std::ptrdiff_t>(i), pedidos.end());
        if (meta.sal && !meta.escrita) estos.push_back({registro.carpeta(), std::string(config::META_NOMBRE)});
        // One flush of the file system makes the record durable, the new file's name included.
        reservas = registro.reservar(estos, /*forzar=*/false);
        if (!grupo.forzar()) registro.forzar();
        primera_reservada = i;
        if (meta.sal && !meta.escrita) meta_nueva.emplace(registro.carpeta(), *meta.sal, registro, reservas.back());
      }
      try {
        grupo.anadir(escribir(archivo, std::move(inicio), carpetas[i], {registro, reservas[i - primera_reservada]}));
        de_cada.push_back(&archivo);
      } catch (const std::exception& e) {
        cuenta.fallo(archivo.relativa, e);
      }
    }
    // A group in which nothing was recorded has nothing to make durable.
    if (reservas.empty()) continue;
    if (grupo.asentar_salidas()) {
      if (meta_nueva) {
        meta_nueva->publicar(grupo.asentado_entero());
        meta.escrita = true;
      }
      grupo.terminar(registro, destruir, parar);
    }
    meta_nueva.reset();
    for (const std::size_t i : grupo.fallidos()) anotar_fallo(cuenta, de_cada[i]->relativa, grupo.miembros()[i]);
    for (const fases::Miembro& m : grupo.miembros()) {
      cuenta.publicados += m.publicado ? 1 : 0;
      cuenta.hechos += m.vivo() ? 1 : 0;
    }
    // The removals reach the device before the record stops naming them.
    const bool asentado = grupo.forzar();
    registro.vaciar(asentado);
  }
}

constexpr std::string_view TXT_DESTINO_NO_VACIO =
    "La carpeta de destino no esta vacia: %. Elige una carpeta nueva o vacia para el vault.";
constexpr std::string_view TXT_DESTINO_ANIDADO =
    "La carpeta de destino y la de origen no pueden estar una dentro de la otra; elige otra carpeta de destino.";
constexpr std::string_view TXT_VAULT_SIN_CONTENEDORES = "No se encontraron archivos .k8v en esa carpeta.";

std::string con_ruta(std::string_view texto, const fs::path& ruta) {
  std::string t(texto);
  t.replace(t.find('%'), 1, io::utf8_de_ruta(ruta));
  return t;
}

// The destination of a copy: made when it is missing (its parent must exist), and never the
// source, a folder in it, or one that holds it, since either walk would meet the other's files.
fs::path preparar_destino(const fs::path& origen, const fs::path& destino) {
  if (!io::existe(destino)) {
    if (io::crear_carpeta(destino)) io::forzar_directorio(io::absoluta(destino).parent_path());
  }
  if (!io::es_carpeta(destino)) io::fallo_sistema("no se pudo usar la carpeta de destino", destino, ENOTDIR);
  std::error_code ec;
  const fs::path a = io::canonica(origen, ec);
  if (ec) io::fallo_sistema("no se pudo resolver la carpeta", origen, ec.value());
  const fs::path b = io::canonica(destino, ec);
  if (ec) io::fallo_sistema("no se pudo resolver la carpeta", destino, ec.value());
  const auto dentro = [](const fs::path& de, const fs::path& en) {
    const fs::path r = de.lexically_relative(en);
    return !r.empty() && *r.begin() != "..";
  };
  if (dentro(a, b) || dentro(b, a)) throw ErrorVelmora(std::string(TXT_DESTINO_ANIDADO));
  return destino;
}

// A new vault is built in a folder that holds nothing of the user's: the names there would be
// mixed with the containers, and a metadata file would claim them.
void exigir_vacia(const fs::path& carpeta) {
  std::vector<io::Entrada> entradas;
  if (const std::error_code ec = io::listar_carpeta(carpeta, entradas)) {
    io::fallo_sistema("no se pudo leer la carpeta", carpeta, ec.value());
  }
  for (const io::Entrada& e : entradas) {
    // What this run's own lock and record leave there.
    if (e.nombre == registro::NOMBRE || e.nombre.starts_with(io::PREFIJO_TEMPORAL)) continue;
    throw ErrorVelmora(con_ruta(TXT_DESTINO_NO_VACIO, carpeta));
  }
}

}  // namespace

void exigir_carpeta(const fs::path& carpeta) {
  if (!io::es_carpeta(carpeta)) throw ErrorVelmora("No existe la carpeta: " + io::utf8_de_ruta(carpeta));
}

struct Preparada::Estado {
  fs::path carpeta;
  bool copia = false;             // a copy written to a destination; the folder only read
  fs::path raiz;                  // where the run writes: the folder, or the destination
  std::optional<io::Cerrojo> cerrojo_origen;  // a copy: the folder's lock alone
  std::optional<trayecto::Ocupacion> ocupacion;  // of `raiz`
  Sal sal{};                      // decryption: the vault's
};

Preparada::Preparada(std::unique_ptr<Estado> e) : e_(std::move(e)) {}
Preparada::~Preparada() = default;
Preparada::Preparada(Preparada&&) noexcept = default;
Preparada& Preparada::operator=(Preparada&&) noexcept = default;

namespace {

std::unique_ptr<Preparada::Estado> empezar(const fs::path& carpeta, const std::optional<fs::path>& destino) {
  exigir_carpeta(carpeta);
  auto e = std::make_unique<Preparada::Estado>();
  e->carpeta = carpeta;
  e->copia = destino && !destino->empty();
  // A copy holds its destination, where it writes, and the source's lock alone, since it
  // changes nothing there.
  if (e->copia) e->cerrojo_origen.emplace(trayecto::bloquear(carpeta));
  return e;
}

}  // namespace

Preparada preparar_cifrado(const fs::path& carpeta, const std::optional<fs::path>& destino) {
  auto e = empezar(carpeta, destino);
  // Refused before the destination is made.
  if (e->copia && existe_meta(carpeta)) throw ErrorVelmora(std::string(TXT_ACTIVO));
  e->raiz = e->copia ? preparar_destino(carpeta, *destino) : carpeta;
  // Nothing is read before the folder is ours: not even whether it is a vault.
  e->ocupacion.emplace(e->raiz);
  if (existe_meta(carpeta)) throw ErrorVelmora(std::string(TXT_ACTIVO));
  if (e->copia) exigir_vacia(e->raiz);
  return Preparada(std::move(e));
}

Preparada preparar_descifrado(const fs::path& carpeta, const std::optional<fs::path>& destino) {
  auto e = empezar(carpeta, destino);
  // A folder that is no vault is refused before the destination is made.
  if (e->copia) (void)leer_meta(carpeta);
  e->raiz = e->copia ? preparar_destino(carpeta, *destino) : carpeta;
  e->ocupacion.emplace(e->raiz);
  e->sal = leer_meta(carpeta);
  return Preparada(std::move(e));
}

ResumenCarpeta cifrar_carpeta(const fs::path& carpeta, std::string_view password, const Progreso& progreso,
                              const Parada& parar, const std::optional<fs::path>& destino,
                              const ProgresoFase& fase) {
  return cifrar_carpeta(preparar_cifrado(carpeta, destino), password, progreso, parar, fase);
}

ResumenCarpeta descifrar_carpeta(const fs::path& carpeta, std::string_view password, const Progreso& progreso,
                                 const Parada& parar, const std::optional<fs::path>& destino,
                                 const ProgresoFase& fase) {
  return descifrar_carpeta(preparar_descifrado(carpeta, destino), password, progreso, parar, fase);
}

ResumenCarpeta cifrar_carpeta(Preparada preparada, std::string_view password, const Progreso& progreso,
                              const Parada& parar, const ProgresoFase& fase) {
  const fs::path& carpeta = preparada.estado().carpeta;
  const bool copia = preparada.estado().copia;
  const fs::path& raiz = preparada.estado().raiz;
  registro::Registro& registro = preparada.estado().ocupacion->registro();
  // The whole list is made before anything changes, so no container is walked again.
  recorrido::Hallazgo h = recorrido::buscar(carpeta, /*contenedores=*/false, /*asentar=*/!copia);
  Cuenta cuenta;
  informar_sin_listar(h.sin_listar, cuenta);
  if (h.archivos.empty()) throw ErrorVelmora(std::string(TXT_NADA_QUE_CIFRAR));
  if (io::solo_lectura(raiz)) {
    throw ErrorVelmora("La carpeta esta en una unidad de solo lectura: " + io::utf8_de_ruta(raiz));
  }

  io::RecordarCarpetas recordar;
  Sal sal;
  bytes_aleatorios(sal);
  informar(progreso, -1, static_cast<long long>(h.archivos.size()), std::string(TXT_DERIVANDO));
  const Clave clave = derivar_clave(password, sal);

  MetaPendiente meta{.sal = &sal};
  Salidas salidas = copia ? Salidas(raiz) : Salidas();
  procesar(
      h.archivos, progreso, fase, parar, cuenta, registro, meta, trayecto::pedido_cifrar, {},
      [&](const ArchivoHallado& archivo, std::optional<trayecto::Inicio>, const fs::path& a_donde,
          const trayecto::Reserva& reserva) {
        return trayecto::cifrar(archivo.ruta, a_donde, false, trayecto::Llave{&clave, {}}, parar, {}, reserva);
      },
      salidas, /*destruir=*/!copia);
  // A run in which no container got its name leaves no vault behind: the folder stays as it
  // was, and can be encrypted again.
  if (meta.escrita && cuenta.publicados == 0) borrar_meta(raiz);
  registro.cerrar();
  return {.cifrados = cuenta.hechos,
          .errores = cuenta.errores,
          .detalle = std::move(cuenta.detalle),
          .propios = std::move(h.propios),
          .carpetas_programa = std::move(h.carpetas_programa)};
}

ResumenCarpeta descifrar_carpeta(Preparada preparada, std::string_view password, const Progreso& progreso,
                                 const Parada& parar, const ProgresoFase& fase) {
  const fs::path& carpeta = preparada.estado().carpeta;
  const bool copia = preparada.estado().copia;
  const fs::path& raiz = preparada.estado().raiz;
  registro::Registro& registro = preparada.estado().ocupacion->registro();
  const Sal& sal = preparada.estado().sal;
  informar(progreso, -1, 0, std::string(TXT_DERIVANDO));
  const Clave clave = derivar_clave(password, sal);

  recorrido::Hallazgo h = recorrido::buscar(carpeta, /*contenedores=*/true, /*asentar=*/!copia);
  Cuenta cuenta;
  informar_sin_listar(h.sin_listar, cuenta);
  if (h.archivos.empty() && h.sin_listar.empty()) {
    if (copia) throw ErrorVelmora(std::string(TXT_VAULT_SIN_CONTENEDORES));
    borrar_meta(carpeta);
    throw ErrorVelmora(std::string(TXT_VAULT_VACIO));
  }

  io::RecordarCarpetas recordar;
  MetaPendiente meta;
  Salidas salidas = copia ? Salidas(raiz) : Salidas();
  procesar(
      h.archivos, progreso, fase, parar, cuenta, registro, meta, trayecto::pedido_descifrar,
      [&](const ArchivoHallado& archivo) {
        // A single-file container met in the folder carries its own salt: it is opened
        // with the password, one more derivation for it alone.
        return trayecto::juzgar(archivo.ruta, false, Abridor::carpeta(clave, password));
      },
      [&](const ArchivoHallado&, std::optional<trayecto::Inicio> inicio, const fs::path& a_donde,
          const trayecto::Reserva& reserva) {
        return trayecto::descifrar(a_donde, std::move(*inicio), parar, {}, reserva);
      },
      salidas, /*destruir=*/!copia);
  if (cuenta.errores == 0 && !copia) {
    borrar_meta(carpeta);
    // A metadata file that stays marks the folder as a vault still: encrypting it again is
    // refused, so the run is not complete and must say so.
    if (existe_meta(carpeta)) cuenta.fallo(config::META_NOMBRE, TXT_META_QUEDA);
  }
  registro.cerrar();
  return {.descifrados = cuenta.hechos,
          .errores = cuenta.errores,
          .sin_abrir = cuenta.sin_abrir,
          .detalle = std::move(cuenta.detalle),
          .propios = std::move(h.propios),
          .carpetas_programa = {}};
}

}  // namespace velmora::folder_ctrl
