#include "app/controllers/folder_ctrl.hpp"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "app/config.hpp"
#include "app/controllers/fases.hpp"
#include "app/controllers/recorrido.hpp"
#include "app/controllers/trayecto.hpp"
#include "app/errores.hpp"
#include "app/models/bitacora_copia.hpp"
#include "app/models/cambio_clave.hpp"
#include "app/models/crypto_engine.hpp"
#include "app/models/registro.hpp"
#include "app/models/vault_meta.hpp"
#include "app/plataforma/archivo_io.hpp"
#include "app/plataforma/parentesco.hpp"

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
constexpr std::string_view TXT_META_SIN_ASENTAR =
    "se borro, pero el borrado no se pudo llevar al disco; si la unidad pierde la corriente, la carpeta "
    "puede volver a quedar marcada como vault cifrado";


// A folder's key, derived on a thread of its own from the moment the salt is known, while the
// run goes on with what does not need it yet (the walk, the first group's look at its files
// and the flush that makes its record durable, which waits on the device). Its first use
// waits for it, and a failure of the derivation comes out there.
class ClaveEnCamino {
 public:
  ClaveEnCamino(std::string_view password, const Sal& sal) {
    const auto derivar = [this, password, sal] {
      try {
        clave_.emplace(derivar_clave(password, sal));
      } catch (...) {
        fallo_ = std::current_exception();
      }
    };
    try {
      hilo_ = std::thread(derivar);
    } catch (const std::system_error&) {
      derivar();
    }
  }
  ~ClaveEnCamino() {
    if (hilo_.joinable()) hilo_.join();
  }
  ClaveEnCamino(const ClaveEnCamino&) = delete;
  ClaveEnCamino& operator=(const ClaveEnCamino&) = delete;

  // Any thread may ask; the first to ask waits for the derivation.
  operator const Clave&() {  // NOLINT: used where the derived key was
    std::call_once(unido_, [this] {
      if (hilo_.joinable()) hilo_.join();
    });
    if (fallo_) std::rethrow_exception(fallo_);
    return *clave_;
  }

 private:
  std::optional<Clave> clave_;
  std::exception_ptr fallo_;
  std::once_flag unido_;
  std::thread hilo_;
};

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
  long long ya_publicados = 0;  // done with an output that stood there already
  std::vector<std::string> renombrados;  // see ResumenCarpeta
  std::set<std::string> vaults_con_fallo;  // the vaults (relative; "" the folder's own) of failed files

  void fallo_en(const ArchivoHallado& a, const std::exception& e) {
    vaults_con_fallo.insert(io::utf8_de_ruta(a.vault));
    fallo(a.relativa, e);
  }
  void fallo(const fs::path& relativa, std::string_view texto) {
    ++errores;
    detalle.push_back(io::utf8_de_ruta(relativa) + ": " + std::string(texto));
  }
  void fallo(const fs::path& relativa, const std::exception& e) {
    if (es_de_tipo(e, TipoError::clave_o_danado)) ++sin_abrir;
    fallo(relativa, e.what());
  }
};

// The end of a run's record. When it cannot be closed (its removal did not reach the device),
// the run's summary still stands, with one more line: the next run settles it.
// Without `forzar`, the caller forces the record's folder when it went (the return).
bool cerrar(registro::Registro& registro, Cuenta& cuenta, bool forzar = true) {
  try {
    return registro.cerrar(forzar);
  } catch (const std::system_error& e) {
    cuenta.fallo(registro::NOMBRE, e.what());
    return false;
  }
}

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
void anotar_fallo(Cuenta& cuenta, const ArchivoHallado& archivo, const fases::Miembro& m) {
  cuenta.vaults_con_fallo.insert(io::utf8_de_ruta(archivo.vault));
  try {
    std::rethrow_exception(m.fallo);
  } catch (const ErrorVelmora& e) {
    if (m.etapa == fases::Etapa::verificacion) {
      cuenta.fallo(archivo.relativa, TXT_INCOMPLETA);
    } else {
      cuenta.fallo(archivo.relativa, e);
    }
  } catch (const std::exception& e) {
    cuenta.fallo(archivo.relativa, e);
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
// Hears, after each group, of the outputs it published: each file and its output's name.
using AlPublicar = std::function<void(const std::vector<std::pair<const ArchivoHallado*, fs::path>>&)>;
// Hears, once a group's outputs are durable and before any of them gets its final name, of
// each file and its journey.
using AntesDePublicar = std::function<void(const std::vector<std::pair<const ArchivoHallado*, const trayecto::Viaje*>>&)>;

// A folder run's way through its list, group by group: what every group of it shares.
struct Tarea {
  const Lista& lista;
  const Progreso& progreso;
  const ProgresoFase& fase;
  const Parada& parar;
  Cuenta& cuenta;
  registro::Registro& registro;
  MetaPendiente& meta;
  Pedir pedir;        // the record's request for a file's output temporary
  Escribir escribir;  // a file's output, written where `salidas` says
  Salidas& salidas;
  bool destruir;      // whether the sources go
  AlPublicar al_publicar = {};            // told each group's outputs once published and verified
  AntesDePublicar antes_de_publicar = {};  // told each group's outputs before any takes its name
  Juzgar juzgar = {};  // a file's first look, before anything is written for it
  std::size_t siguiente = 0;  // the first file of the list not yet in a group
};

// The files chosen for one group, before anything of theirs is written.
struct Formado {
  std::vector<ArchivoHallado> archivos;
  std::vector<fs::path> carpetas;  // where each one's output goes
  std::vector<registro::Registro::Pedido> pedidos;
};

// The next files of the list, as many as a group may hold (fases::Cupo), so that the hidden names of
// their outputs go into the record with one sync. A file whose output folder cannot be made
// fails at once.
Formado formar(Tarea& t, fases::Grupo& grupo) {
  Formado f;
  fases::Cupo cupo;
  while (t.siguiente < t.lista.size() && !cupo.lleno()) {
    ArchivoHallado archivo = t.lista[t.siguiente++];
    fs::path carpeta;
    try {
      carpeta = t.salidas.carpeta_de(archivo);
    } catch (const std::exception& e) {
      t.cuenta.fallo_en(archivo, e);
      continue;
    }
    std::uint64_t tamano = 0;
    try {
      const auto h = io::mirar(archivo.ruta);
      if (h) tamano = h->tamano;
      // The flush of the file system must reach the device that the outputs are written to.
      const auto d = t.salidas.en_sitio() ? h : io::mirar(carpeta);
      grupo.anotar_dispositivo(d ? std::optional(d->dispositivo) : std::nullopt);
    } catch (const std::system_error&) {
      // Its own failure line comes when it is processed.
      grupo.anotar_dispositivo(std::nullopt);
    }
    cupo.anadir(archivo.ruta, tamano);
    f.pedidos.push_back(t.pedir(archivo.ruta, carpeta));
    f.archivos.push_back(std::move(archivo));
    f.carpetas.push_back(std::move(carpeta));
  }
  return f;
}

// What the writing of a group left: the file of each member, whether any name was recorded,
// and a new vault's metadata file written beside the outputs.
struct Escrito {
  std::vector<const ArchivoHallado*> de_cada;
  bool reservado = false;
  std::optional<MetaPorPublicar> meta;
};

// Writes each chosen file's output under its reserved temporary name, in list order; a file
// that fails here is a detail line and takes no further part. With `juzgar`, each file is
// judged on its first bytes before anything is written for it, and the group's names are
// recorded only once a file passed: a folder in which no container opens under the key (a
// wrong password) has nothing recorded, created or flushed, and stays exactly as it was.
// What each file needed only for its own writing goes as soon as it is written: a group's
// paths are most of its memory, each path holding every one of its parts.
Escrito escribir(Tarea& t, Formado& f, fases::Grupo& grupo) {
  const auto total = static_cast<long long>(t.lista.size());
  Escrito e;
  std::vector<fs::path> reservas;
  std::size_t primera_reservada = 0;
  grupo.reservar(f.archivos.size());
  for (std::size_t i = 0; i < f.archivos.size(); ++i) {
    const ArchivoHallado& archivo = f.archivos[i];
    comprobar_parada(t.parar);
    informar(t.progreso, static_cast<long long>(t.siguiente - f.archivos.size() + i), total,
             io::utf8_de_ruta(archivo.relativa));
    std::optional<trayecto::Inicio> inicio;
    try {
      exigir_archivo_regular(archivo.ruta, t.destruir);
      if (t.juzgar) inicio.emplace(t.juzgar(archivo));
    } catch (const std::exception& ex) {
      t.cuenta.fallo_en(archivo, ex);
      continue;
    }
    if (!e.reservado) {
      // The names of this file and those after it, and the metadata file's when a new vault
      // has none yet: it is written beside the first outputs and goes to the device with them.
      std::vector<registro::Registro::Pedido> estos(std::make_move_iterator(f.pedidos.begin() + static_cast<std::ptrdiff_t>(i)),
                                                    std::make_move_iterator(f.pedidos.end()));
      f.pedidos = {};
      const bool con_meta = t.meta.sal && !t.meta.escrita;
      if (con_meta) estos.push_back({t.registro.carpeta(), std::string(config::META_NOMBRE)});
      // One flush of the file system makes the record durable, the new file's name included.
      reservas = t.registro.reservar(estos, /*forzar=*/false);
      if (!grupo.forzar()) t.registro.forzar();
      e.reservado = true;
      primera_reservada = i;
      if (con_meta) e.meta.emplace(t.registro.carpeta(), *t.meta.sal, t.registro, reservas.back());
    }
    try {
      grupo.anadir(t.escribir(archivo, std::move(inicio), f.carpetas[i],
                              {t.registro, std::move(reservas[i - primera_reservada])}));
      e.de_cada.push_back(&archivo);
    } catch (const std::exception& ex) {
      t.cuenta.fallo_en(archivo, ex);
    }
    // Its journey holds its paths from here on; what stays of the file is what reports name.
    f.carpetas[i] = fs::path();
    f.archivos[i].ruta = fs::path();
  }
  return e;
}

// The group's outputs that are about to take their names, for whoever must know before.
void antes_de_publicar(Tarea& t, const fases::Grupo& grupo, const std::vector<const ArchivoHallado*>& de_cada) {
  if (!t.antes_de_publicar) return;
  std::vector<std::pair<const ArchivoHallado*, const trayecto::Viaje*>> vivos;
  for (std::size_t i = 0; i < grupo.miembros().size(); ++i) {
    if (grupo.miembros()[i].vivo()) vivos.emplace_back(de_cada[i], &grupo.miembros()[i].viaje);
  }
  t.antes_de_publicar(vivos);
}

// The group's outputs that took their names and were verified, for whoever keeps account.
void al_publicar(Tarea& t, const fases::Grupo& grupo, const std::vector<const ArchivoHallado*>& de_cada) {
  if (!t.al_publicar) return;
  std::vector<std::pair<const ArchivoHallado*, fs::path>> publicados;
  for (std::size_t i = 0; i < grupo.miembros().size(); ++i) {
    const fases::Miembro& m = grupo.miembros()[i];
    if (m.publicado && m.vivo()) publicados.emplace_back(de_cada[i], m.viaje.publicado);
  }
  if (!publicados.empty()) t.al_publicar(publicados);
}

// A finished group's outcome: a detail line for each member that failed, in the order they
// failed, and the count of those done (and of those a stopped run had published already).
void contar(Tarea& t, const fases::Grupo& grupo, const std::vector<const ArchivoHallado*>& de_cada) {
  for (const std::size_t i : grupo.fallidos()) anotar_fallo(t.cuenta, *de_cada[i], grupo.miembros()[i]);
  for (std::size_t i = 0; i < grupo.miembros().size(); ++i) {
    const fases::Miembro& m = grupo.miembros()[i];
    t.cuenta.publicados += m.publicado ? 1 : 0;
    t.cuenta.hechos += m.vivo() ? 1 : 0;
    t.cuenta.ya_publicados += m.vivo() && m.viaje.duplicado ? 1 : 0;
    if (m.vivo() && m.publicado && !m.viaje.nombre_guardado.empty()) {
      const fs::path dir = de_cada[i]->relativa.parent_path();
      // The stored name as it is, separators and all, after its folder.
      t.cuenta.renombrados.push_back(io::utf8_de_ruta(dir / "") + m.viaje.nombre_guardado + " -> " +
                                     io::utf8_de_ruta(dir / m.viaje.publicado.filename()));
    }
  }
}

// Runs the whole list, group by group: each is formed, written, taken through the phases of
// fases::Grupo and counted. An ordinary failure of one file becomes a detail line and the
// loop goes on; a stop request (not a std::exception) and a failure of the progress callback
// are outside the per-file handling and end the whole operation, and the outputs of the group
// in hand that were not published yet go. After each group the record is cut back.
void procesar(Tarea& t) {
  const auto total = static_cast<long long>(t.lista.size());
  while (t.siguiente < t.lista.size()) {
    fases::Grupo grupo(t.registro.carpeta());
    if (t.fase) {
      grupo.al_avanzar([&](fases::Fase f, std::size_t archivos) {
        t.fase(fases::texto_fase(f), t.cuenta.hechos + static_cast<long long>(archivos), total);
      });
    }
    Formado formado = formar(t, grupo);
    Escrito escrito = escribir(t, formado, grupo);
    // A group in which nothing was recorded has nothing to make durable.
    if (!escrito.reservado) continue;
    const std::vector<const ArchivoHallado*>& de_cada = escrito.de_cada;
    if (grupo.asentar_salidas()) {
      if (escrito.meta) {
        escrito.meta->publicar(grupo.asentado_entero());
        t.meta.escrita = true;
      }
      antes_de_publicar(t, grupo, de_cada);
      grupo.terminar(t.registro, t.destruir, t.parar);
    }
    escrito.meta.reset();
    al_publicar(t, grupo, de_cada);
    // The removals reach the device before the record stops naming them.
    const bool asentado = grupo.forzar();
    grupo.quitados_sin_asentar(t.registro.vaciar(asentado));
    contar(t, grupo, de_cada);
  }
}

constexpr std::string_view TXT_DESTINO_NO_VACIO =
    "La carpeta de destino no esta vacia: %. Elige una carpeta nueva o vacia para el vault.";
constexpr std::string_view TXT_DESTINO_ANIDADO =
    "La carpeta de destino y la de origen no pueden estar una dentro de la otra; elige otra carpeta de destino.";

std::string con_ruta(std::string_view texto, const fs::path& ruta) {
  std::string t(texto);
  t.replace(t.find('%'), 1, io::utf8_de_ruta(ruta));
  return t;
}

// The destination of a copy: made when it is missing (its parent must exist), and never the
// source, a folder in it, or one that holds it, since either walk would meet the other's
// files; both are refused before anything is made. A new one is made under the run's lock
// on the folders above it, so that no run holding one of them sees it appear.
fs::path preparar_destino(const fs::path& origen, const fs::path& destino, io::Cerrojo& cerrojo) {
  if (io::dentro_de(destino, origen)) throw ErrorVelmora(std::string(TXT_DESTINO_ANIDADO));
  if (!io::existe(destino)) {
    fs::path nueva = io::absoluta(destino).lexically_normal();
    if (!nueva.has_filename()) nueva = nueva.parent_path();  // given as 'D/'
    const fs::path padre = nueva.parent_path();
    if (io::es_carpeta(padre)) trayecto::tomar_encima(cerrojo, padre, destino);
    if (io::crear_carpeta(destino)) io::forzar_directorio(padre);
  }
  if (!io::es_carpeta(destino)) io::fallo_sistema("no se pudo usar la carpeta de destino", destino, ENOTDIR);
  if (io::dentro_de(origen, destino)) throw ErrorVelmora(std::string(TXT_DESTINO_ANIDADO));
  return destino;
}

// The files of `lista` that `queda` keeps, in their order.
template <class Queda>
Lista filtrar(const Lista& lista, Queda&& queda) {
  Lista r(lista.raiz());
  for (std::size_t i = 0; i < lista.size(); ++i) {
    const ArchivoHallado a = lista[i];
    if (queda(a)) r.anadir(a.relativa.parent_path(), io::utf8_de_ruta(a.relativa.filename()), a.vault);
  }
  return r;
}

// The name a journey's output asks for (the first free-name candidate).
fs::path nombre_pedido(const trayecto::Viaje& v) {
  if (!v.es_cifrado) return v.carpeta / io::ruta_de_utf8(v.nombre);
  return v.carpeta / io::ruta_de_utf8(trayecto::nombre_contenedor(v.carpeta, io::utf8_de_ruta(v.origen.filename())));
}

// A copy's outputs about to be published, in its record, before any of them has its name.
void reclamar_en_bitacora(bitacora_copia::Bitacora& b, const fs::path& raiz,
                          const std::vector<std::pair<const ArchivoHallado*, const trayecto::Viaje*>>& vivos) {
  std::vector<bitacora_copia::Escrito> nuevos;
  for (const auto& [archivo, viaje] : vivos) {
    nuevos.push_back({io::utf8_de_ruta(archivo->relativa),
                      io::utf8_de_ruta(nombre_pedido(*viaje).lexically_relative(raiz)), viaje->largo});
  }
  b.anotar(nuevos);
}

// A copy's outputs just published and verified, in its record: a copy stopped after them
// skips them. One that took another free name than it asked for is named anew.
void anotar_en_bitacora(bitacora_copia::Bitacora& b, const fs::path& raiz,
                        const std::vector<std::pair<const ArchivoHallado*, fs::path>>& publicados) {
  std::vector<bitacora_copia::Escrito> nuevos;
  for (const auto& [archivo, salida] : publicados) {
    const std::string rel = io::utf8_de_ruta(salida.lexically_relative(raiz));
    if (!b.nombra(rel)) {
      const auto h = io::mirar(salida);
      nuevos.push_back({io::utf8_de_ruta(archivo->relativa), rel, h ? h->tamano : 0});
    }
    nuevos.push_back({io::utf8_de_ruta(archivo->relativa), rel, 0, /*verificado=*/true});
  }
  b.anotar(nuevos);
}

// A new vault is built in a folder that holds nothing of the user's: the names there would be
// mixed with the containers, and a metadata file would claim them. The folder is held and what
// an earlier run recorded there was settled by now, so whatever stands there, hidden names and
// records included, is someone else's.
void exigir_vacia(const fs::path& carpeta) {
  std::vector<io::Entrada> entradas;
  if (const std::error_code ec = io::listar_carpeta(carpeta, entradas)) {
    io::fallo_sistema("no se pudo leer la carpeta", carpeta, ec.value());
  }
  if (!entradas.empty()) throw ErrorVelmora(con_ruta(TXT_DESTINO_NO_VACIO, carpeta));
}

// The source of a copy as its record names it: its path with links resolved.
std::string origen_de_copia(const fs::path& carpeta) {
  std::error_code ec;
  const fs::path c = io::canonica(carpeta, ec);
  if (ec) throw fs::filesystem_error("no se pudo resolver la carpeta", carpeta, ec);
  return io::utf8_de_ruta(c);
}

// The record of an encryption copy cut short in `raiz`, when the destination holds nothing but
// what that copy wrote: the files its record lists, at the sizes it lists, its folders, its
// metadata file and what this run's lock and record leave at the root. None otherwise.
std::optional<bitacora_copia::Bitacora> copia_a_continuar(const fs::path& raiz, const std::string& origen) {
  if (!bitacora_copia::Bitacora::hay(raiz, origen, true)) return std::nullopt;
  std::optional<bitacora_copia::Bitacora> b = bitacora_copia::Bitacora::abrir(raiz, origen, true);
  if (!b) return std::nullopt;
  std::map<std::string, std::uint64_t> escritos;
  for (const bitacora_copia::Escrito& w : b->escritos()) escritos[w.salida] = w.tamano;
  std::vector<std::pair<fs::path, fs::path>> pendientes{{raiz, fs::path()}};
  while (!pendientes.empty()) {
    const auto [dir, relativa] = std::move(pendientes.back());
    pendientes.pop_back();
    std::vector<io::Entrada> entradas;
    if (const std::error_code ec = io::listar_carpeta(dir, entradas)) {
      io::fallo_sistema("no se pudo leer la carpeta", dir, ec.value());
    }
    for (const io::Entrada& e : entradas) {
      if (e.enlace) return std::nullopt;
      const fs::path rel = relativa / io::ruta_de_utf8(e.nombre);
      if (e.carpeta) {
        pendientes.emplace_back(dir / io::ruta_de_utf8(e.nombre), rel);
        continue;
      }
      if (relativa.empty() && (e.nombre == bitacora_copia::NOMBRE || e.nombre == registro::NOMBRE ||
                               e.nombre == config::META_NOMBRE || e.nombre.starts_with(io::PREFIJO_TEMPORAL))) {
        continue;
      }
      const auto w = escritos.find(io::utf8_de_ruta(rel));
      if (w == escritos.end()) return std::nullopt;
      const auto h = io::mirar(dir / io::ruta_de_utf8(e.nombre));
      if (!h || !h->regular || h->tamano != w->second) return std::nullopt;
    }
  }
  return b;
}

// The outputs that a copy's record names, standing at the size it gave: each must prove that
// it holds its source (`prueba`: the source's path, the output's) before the copy goes on
// without writing it again. Those its record marks verified too: the record is only a claim
// (planted, or left by another version, it could make a copy skip files), and an output that
// holds its source is the copy's own whoever wrote it. Those that prove it are marked verified;
// the others are returned.
struct Probados {
  std::set<std::string> origenes;  // the sources whose outputs proved to hold them
  std::vector<std::string> ajenos;  // outputs standing at their size that do not
};
template <class Prueba>
Probados probar_reclamados(bitacora_copia::Bitacora& b, const fs::path& origen, const fs::path& raiz, Prueba&& prueba) {
  std::vector<bitacora_copia::Escrito> probados;
  Probados r;
  for (const bitacora_copia::Escrito& w : b.escritos()) {
    const fs::path salida = raiz / io::ruta_de_utf8(w.salida);
    const auto h = io::mirar(salida);
    if (!h || !h->regular || h->tamano != w.tamano) continue;
    if (prueba(origen / io::ruta_de_utf8(w.origen), salida)) {
      if (!w.verificado) probados.push_back({w.origen, w.salida, 0, true});
      r.origenes.insert(w.origen);
    } else {
      r.ajenos.push_back(w.salida);
    }
  }
  b.anotar(probados);
  return r;
}

// The files of `lista` whose outputs did not prove to be written already.
Lista sin_lo_escrito(const Lista& lista, const Probados& p) {
  if (p.origenes.empty()) return lista;
  return filtrar(lista, [&](const ArchivoHallado& a) { return !p.origenes.count(io::utf8_de_ruta(a.relativa)); });
}

// Every folder of the source under the destination too, the empty ones included; each new one
// is forced into its parent.
void hacer_carpetas(const fs::path& raiz, const std::vector<fs::path>& carpetas, Cuenta& cuenta) {
  for (const fs::path& relativa : carpetas) {
    try {
      fs::path dir = raiz;
      for (const fs::path& parte : relativa) {
        dir /= parte;
        if (io::crear_carpeta(dir)) io::forzar_directorio(dir.parent_path());
      }
    } catch (const std::exception& e) {
      cuenta.fallo(relativa, e);
    }
  }
}

// Proves that `clave` opens the vault at `raiz` before anything is touched: one of its own
// containers (a folder container, not one of a vault inside it) opens whole, its tag
// included. A vault with no such container left takes the key as it stands.
void probar_clave(const fs::path& raiz, const Clave& clave, const Parada& parar) {
  struct Abierto {};
  bool alguno = false;
  try {
    recorrido::recorrer(
        raiz,
        [&](ArchivoHallado a) {
          if (!io::utf8_de_ruta(a.ruta.filename()).ends_with(config::EXT)) return;
          const auto h = io::mirar(a.ruta);
          if (!h || !h->regular || h->enlace_simbolico) return;
          try {
            Abridor abridor = Abridor::carpeta(clave, std::nullopt);
            (void)trayecto::abrir_leyendo(a.ruta, abridor, parar, [](std::span<const std::uint8_t>) {});
          } catch (const ErrorVelmora& e) {
            if (e.tipo() == TipoError::clave_o_danado) alguno = true;
            return;
          } catch (const std::system_error&) {
            return;
          }
          throw Abierto{};
        },
        {}, nullptr, [](const fs::path&, const fs::path&) { return false; });
  } catch (const Abierto&) {
    return;
  }
  if (alguno) throw ErrorVelmora(std::string(TXT_CLAVE_NO_ABRE), TipoError::clave_o_danado);
}

// The container that a stopped run already published for `origen` in `carpeta`, when it holds
// exactly that file under this key (its stored name and every byte): then only the source's
// destruction is owed. The free-name rule publishes at the first free name, so the search
// ends at the first name that is free.
std::optional<trayecto::Viaje> ya_cifrado(const fs::path& origen, const fs::path& carpeta, const Clave& clave,
                                          const Parada& parar) {
  const auto h = io::mirar(origen);
  if (!h || !h->regular) return std::nullopt;
  const std::string nombre = io::utf8_de_ruta(origen.filename());
  const std::uint64_t largo = largo_contenedor(config::VER_CARPETA, nombre.size(), h->tamano);
  constexpr unsigned long long MAX_CANDIDATOS = 64;
  for (unsigned long long n = 0; n < MAX_CANDIDATOS; ++n) {
    const fs::path c = carpeta / io::ruta_de_utf8(trayecto::nombre_contenedor(carpeta, nombre, n));
    const auto hc = io::mirar(c);
    if (!hc) break;
    if (!hc->regular || hc->tamano != largo) continue;
    io::Huella leida;
    const std::optional<std::string> guardado =
        trayecto::guarda(c, Abridor::carpeta(clave, std::nullopt), origen, parar, &leida);
    if (guardado && *guardado == nombre) return trayecto::ya_publicado(origen, leida, c);
  }
  return std::nullopt;
}

// Whether the relative path `a` is `b` or lies below it.
bool dentro_de(const fs::path& a, const fs::path& b) {
  const fs::path r = a.lexically_relative(b);
  return !r.empty() && *r.begin() != "..";
}

// Whether one of the listing failures lies in the vault `vault` (relative; "" the folder's
// own), or holds it.
bool sin_listar_en(const std::vector<recorrido::ListadoFallido>& sin_listar, const std::string& vault) {
  const fs::path v = io::ruta_de_utf8(vault);
  for (const recorrido::ListadoFallido& f : sin_listar) {
    if (vault.empty() || f.relativa.empty() || dentro_de(f.relativa, v) || dentro_de(v, f.relativa)) return true;
  }
  return false;
}

}  // namespace

void exigir_carpeta(const fs::path& carpeta) {
  if (!io::es_carpeta(carpeta)) throw ErrorVelmora("No existe la carpeta: " + io::utf8_de_ruta(carpeta));
}

struct Preparada::Estado {
  fs::path carpeta;
  bool copia = false;             // a copy written to a destination; the folder only read
  bool anadir = false;            // adding to the vault that `raiz` already is
  fs::path raiz;                  // where the run writes: the folder, or the destination
  io::Cerrojo cerrojo;            // the run's locks: the folder, and a copy's destination
  std::optional<trayecto::Ocupacion> ocupacion;  // of `raiz`
  Sal sal{};                      // decryption, adding, a copy continued: the vault's
  bool vault_hecho = false;       // an encryption copy continued: its metadata file stands
  std::optional<bitacora_copia::Bitacora> bitacora;  // a copy: what it, or a stopped run of it, wrote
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
  if (e->copia) trayecto::tomar(e->cerrojo, carpeta);
  return e;
}

}  // namespace

namespace {

// Holds the run's folder; while a change of password is left unfinished there, the run is
// refused with the command that finishes it, also when the settling of what that change left
// had something to say first.
void ocupar_vault(Preparada::Estado& e, const fs::path& carpeta) {
  try {
    e.ocupacion.emplace(e.raiz, e.cerrojo);
  } catch (const ErrorVelmora&) {
    cambio_clave::exigir_sin_cambio(carpeta);
    throw;
  }
  cambio_clave::exigir_sin_cambio(carpeta);
}

}  // namespace

Preparada preparar_cifrado(const fs::path& carpeta, const std::optional<fs::path>& destino) {
  auto e = empezar(carpeta, destino);
  // Refused before the destination is made.
  if (e->copia && existe_meta(carpeta)) throw ErrorVelmora(std::string(TXT_ACTIVO));
  e->raiz = e->copia ? preparar_destino(carpeta, *destino, e->cerrojo) : carpeta;
  // Nothing is read before the folder is ours: not even whether it is a vault.
  ocupar_vault(*e, carpeta);
  if (existe_meta(carpeta)) throw ErrorVelmora(std::string(TXT_ACTIVO));
  if (e->copia) {
    // A copy cut short goes on where it stopped, when its destination holds nothing else.
    const std::string origen = origen_de_copia(carpeta);
    e->bitacora = copia_a_continuar(e->raiz, origen);
    if (e->bitacora) {
      if (existe_meta(e->raiz)) {
        e->sal = leer_meta(e->raiz);
        e->vault_hecho = true;
      }
    } else {
      exigir_vacia(e->raiz);
      e->bitacora = bitacora_copia::Bitacora::abrir(e->raiz, origen, true);
    }
  }
  return Preparada(std::move(e));
}

Preparada preparar_anadido(const fs::path& carpeta, const std::optional<fs::path>& destino) {
  auto e = empezar(carpeta, destino);
  e->anadir = true;
  if (e->copia) {
    // The source of a copy is plain; the destination must be a vault already, and is not made.
    if (existe_meta(carpeta)) throw ErrorVelmora(std::string(TXT_ACTIVO));
    (void)leer_meta(*destino);
    e->raiz = preparar_destino(carpeta, *destino, e->cerrojo);
  } else {
    e->raiz = carpeta;
  }
  e->ocupacion.emplace(e->raiz, e->cerrojo);
  e->sal = leer_meta(e->raiz);
  return Preparada(std::move(e));
}

Preparada preparar_descifrado(const fs::path& carpeta, const std::optional<fs::path>& destino) {
  auto e = empezar(carpeta, destino);
  // A folder that is no vault is refused before the destination is made.
  if (e->copia) (void)leer_meta(carpeta);
  e->raiz = e->copia ? preparar_destino(carpeta, *destino, e->cerrojo) : carpeta;
  ocupar_vault(*e, carpeta);
  e->sal = leer_meta(carpeta);
  // A copy cut short goes on where it stopped (a destination of another copy's gets none).
  if (e->copia) e->bitacora = bitacora_copia::Bitacora::abrir(e->raiz, origen_de_copia(carpeta), false);
  return Preparada(std::move(e));
}

ResumenCarpeta cifrar_carpeta(const fs::path& carpeta, std::string_view password, const Progreso& progreso,
                              const Parada& parar, const std::optional<fs::path>& destino,
                              const ProgresoFase& fase, const ProgresoBytes& bytes) {
  return cifrar_carpeta(preparar_cifrado(carpeta, destino), password, progreso, parar, fase, bytes);
}

ResumenCarpeta anadir_carpeta(const fs::path& carpeta, std::string_view password, const Progreso& progreso,
                              const Parada& parar, const std::optional<fs::path>& destino,
                              const ProgresoFase& fase, const ProgresoBytes& bytes) {
  return cifrar_carpeta(preparar_anadido(carpeta, destino), password, progreso, parar, fase, bytes);
}

ResumenCarpeta descifrar_carpeta(const fs::path& carpeta, std::string_view password, const Progreso& progreso,
                                 const Parada& parar, const std::optional<fs::path>& destino,
                                 const ProgresoFase& fase, const ProgresoBytes& bytes) {
  return descifrar_carpeta(preparar_descifrado(carpeta, destino), password, progreso, parar, fase, bytes);
}

namespace {

// Which way a folder run goes: the record's request for an output's temporary, the writing of
// one, and a decryption's first look at each source.
struct Sentido {
  Pedir pedir;
  Escribir escribir;
  Juzgar juzgar = {};
};

// The copy record's two hooks over a run's groups, none for a run in place: told of the
// outputs before any takes its name, and once they are published and verified.
std::pair<AntesDePublicar, AlPublicar> ganchos_de_copia(std::optional<bitacora_copia::Bitacora>& bitacora,
                                                        const fs::path& raiz) {
  if (!bitacora) return {};
  bitacora_copia::Bitacora& b = *bitacora;
  return {[&b, &raiz](const auto& vivos) { reclamar_en_bitacora(b, raiz, vivos); },
          [&b, &raiz](const auto& publicados) { anotar_en_bitacora(b, raiz, publicados); }};
}

// A run's way through `lista`, the same both ways but for its `sentido`: a copy's sources
// stay, and its record hears of every group.
Tarea tarea_de(Preparada::Estado& st, Sentido sentido, const Lista& lista, Cuenta& cuenta, MetaPendiente& meta,
               Salidas& salidas, const Progreso& progreso, const ProgresoFase& fase, const Parada& parar) {
  auto [reclamar, anotar] = ganchos_de_copia(st.bitacora, st.raiz);
  return Tarea{.lista = lista,
               .progreso = progreso,
               .fase = fase,
               .parar = parar,
               .cuenta = cuenta,
               .registro = st.ocupacion->registro(),
               .meta = meta,
               .pedir = sentido.pedir,
               .escribir = std::move(sentido.escribir),
               .salidas = salidas,
               .destruir = !st.copia,
               .al_publicar = std::move(anotar),
               .antes_de_publicar = std::move(reclamar),
               .juzgar = std::move(sentido.juzgar)};
}

// What an encryption copy still has to write of `lista`: what a copy killed while it published
// left under final names must hold its sources, and is not written again; nor is a file whose
// container stands already in a vault that a copy built and that this run adds to.
Lista por_cifrar(Preparada::Estado& st, Lista lista, const Clave& clave, const Parada& parar) {
  const fs::path& raiz = st.raiz;
  if (st.bitacora) {
    const Probados p =
        probar_reclamados(*st.bitacora, st.carpeta, raiz, [&](const fs::path& origen, const fs::path& salida) {
          const std::optional<std::string> n = trayecto::guarda(salida, Abridor::carpeta(clave, std::nullopt), origen, parar);
          return n && *n == io::utf8_de_ruta(origen.filename());
        });
    if (!p.ajenos.empty()) throw ErrorVelmora(con_ruta(TXT_DESTINO_NO_VACIO, raiz));
    lista = sin_lo_escrito(lista, p);
  }
  if (st.anadir && st.copia) {
    lista = filtrar(lista, [&](const ArchivoHallado& a) {
      const fs::path dir = raiz / a.relativa.parent_path();
      return !io::es_carpeta(dir) || !ya_cifrado(a.ruta, dir, clave, parar);
    });
  }
  return lista;
}

ResumenCarpeta _cifrar_carpeta(Preparada& preparada, std::string_view password, const Progreso& progreso,
                               const Parada& parar, const ProgresoFase& fase, const ProgresoBytes& bytes) {
  Preparada::Estado& st = preparada.estado();
  const fs::path& carpeta = st.carpeta;
  const bool copia = st.copia;
  const fs::path& raiz = st.raiz;
  // The whole list is made before anything changes, so no container is walked again.
  recorrido::Hallazgo h = recorrido::buscar(carpeta, /*contenedores=*/false, /*asentar=*/!copia, /*con_carpetas=*/copia);
  Cuenta cuenta;
  informar_sin_listar(h.sin_listar, cuenta);
  if (h.archivos.empty()) throw ErrorVelmora(std::string(TXT_NADA_QUE_CIFRAR));
  if (io::solo_lectura(raiz)) {
    throw ErrorVelmora("La carpeta esta en una unidad de solo lectura: " + io::utf8_de_ruta(raiz));
  }
  Lista lista = std::move(h.archivos);

  // Adding, or a copy that goes on, seals with the vault's own key, once the password proved
  // to open it; a new vault gets a fresh salt.
  const bool vault_nuevo = !st.anadir && !st.vault_hecho;
  Sal sal = st.sal;
  if (vault_nuevo) bytes_aleatorios(sal);
  informar(progreso, -1, static_cast<long long>(lista.size()), std::string(TXT_DERIVANDO));
  ClaveEnCamino clave(password, sal);
  if (!vault_nuevo) probar_clave(raiz, clave, parar);
  lista = por_cifrar(st, std::move(lista), clave, parar);

  io::RecordarCarpetas recordar;
  MetaPendiente meta{.sal = &sal, .escrita = !vault_nuevo};
  Salidas salidas = copia ? Salidas(raiz) : Salidas();
  const bool en_sitio_anadiendo = st.anadir && !copia;
  // Made before anything of the copy is written, so that whatever it leaves is its own.
  if (st.bitacora) st.bitacora->anotar({});
  const Escribir escribir = [&](const ArchivoHallado& archivo, std::optional<trayecto::Inicio>, const fs::path& a_donde,
                                const trayecto::Reserva& reserva) {
    // A run stopped between publishing a container and destroying its source left both: the
    // source is not sealed twice, only destroyed.
    if (en_sitio_anadiendo) {
      if (std::optional<trayecto::Viaje> v = ya_cifrado(archivo.ruta, a_donde, clave, parar)) return std::move(*v);
    }
    return trayecto::cifrar(archivo.ruta, a_donde, false, trayecto::Llave{&static_cast<const Clave&>(clave), {}}, parar, bytes, reserva);
  };
  Tarea tarea = tarea_de(st, {.pedir = trayecto::pedido_cifrar, .escribir = escribir}, lista, cuenta, meta, salidas,
                         progreso, fase, parar);
  procesar(tarea);
  if (copia) hacer_carpetas(raiz, h.carpetas, cuenta);
  // A run in which no container got its name leaves no new vault behind: the folder stays as
  // it was, and can be encrypted again.
  if (vault_nuevo && meta.escrita && cuenta.publicados == 0) borrar_meta(raiz);
  // A copy that is complete needs its record no more.
  if (st.bitacora && (cuenta.errores == 0 || st.bitacora->escritos().empty())) st.bitacora->borrar();
  cerrar(st.ocupacion->registro(), cuenta);
  return {.cifrados = cuenta.hechos,
          .errores = cuenta.errores,
          .detalle = std::move(cuenta.detalle),
          .propios = std::move(h.propios),
          .carpetas_programa = std::move(h.carpetas_programa),
          .vaults_internos = std::move(h.vaults),
          .ya_cifrados = cuenta.ya_publicados,
          .renombrados = {}};
}

// The key of each vault inside a decryption's folder, one derivation each; a vault whose
// metadata cannot be read keeps the failure, told for each of its files.
struct LlaveVault {
  std::optional<Clave> clave;
  std::string fallo;
};
using LlavesVaults = std::map<std::string, LlaveVault>;

LlavesVaults llaves_vaults(const fs::path& carpeta, const std::vector<std::string>& vaults, std::string_view password) {
  LlavesVaults r;
  for (const std::string& v : vaults) {
    try {
      r[v].clave = derivar_clave(password, leer_meta(carpeta / io::ruta_de_utf8(v)));
    } catch (const ErrorVelmora& e) {
      r[v].fallo = e.what();
    }
  }
  return r;
}

// The key of the vault at `vault`, relative to the folder; empty, the folder's own.
const Clave& clave_de(const Clave& propia, const LlavesVaults& internas, const fs::path& vault) {
  if (vault.empty()) return propia;
  const LlaveVault& l = internas.at(io::utf8_de_ruta(vault));
  if (!l.clave) throw ErrorVelmora(l.fallo);
  return *l.clave;
}

// The nearest of `vaults` (relative to the folder) that holds the folder `rel`; empty, none.
std::string vault_de(const fs::path& rel, const std::vector<std::string>& vaults) {
  std::string vault;
  for (const std::string& v : vaults) {
    if (dentro_de(rel, io::ruta_de_utf8(v)) && v.size() > vault.size()) vault = v;
  }
  return vault;
}

// After a decryption in place, every vault that came back whole loses its metadata file: each
// one inside the folder, then the folder's own, once every container of its own came back (a
// vault inside it that failed keeps its own).
void quitar_metadatos(const fs::path& carpeta, const recorrido::Hallazgo& h, Cuenta& cuenta,
                      registro::Registro& registro) {
  for (const std::string& v : h.vaults) {
    if (cuenta.vaults_con_fallo.count(v) || sin_listar_en(h.sin_listar, v)) continue;
    const fs::path dir = carpeta / io::ruta_de_utf8(v);
    borrar_meta(dir);
    if (existe_meta(dir)) cuenta.fallo(fs::path(io::ruta_de_utf8(v)) / config::META_NOMBRE, TXT_META_QUEDA);
  }
  if (cuenta.vaults_con_fallo.count("") || sin_listar_en(h.sin_listar, "")) return;
  // A metadata file that stays marks the folder as a vault still: encrypting it again is
  // refused, so the run is not complete and must say so. So does one whose removal did not
  // reach the device, since it may come back. The run's record, which names nothing that
  // stands by now, goes first: the flush of the folder that removes the metadata file takes
  // the record's removal to the device too.
  const bool habia = existe_meta(carpeta);
  const bool sin_registro = cerrar(registro, cuenta, /*forzar=*/false);
  const bool asentado = borrar_meta(carpeta);
  const bool queda = existe_meta(carpeta);
  if (queda) {
    cuenta.fallo(config::META_NOMBRE, TXT_META_QUEDA);
  } else if (!asentado) {
    cuenta.fallo(config::META_NOMBRE, TXT_META_SIN_ASENTAR);
  }
  if (sin_registro && (!habia || queda || !asentado)) {
    try {
      io::forzar_directorio(registro.carpeta());
    } catch (const std::system_error& e) {
      cuenta.fallo(registro::NOMBRE, e.what());
    }
  }
}

// What a decryption copy still has to write of `lista`: what a copy killed while it published
// left is trusted once it holds its source; a file that does not is the destination's own,
// and its source is written again beside it.
template <class Llave>
Lista por_descifrar(Preparada::Estado& st, Lista lista, const std::vector<std::string>& vaults, Llave&& llave,
                    std::string_view password, const Parada& parar) {
  if (!st.bitacora) return lista;
  const fs::path& carpeta = st.carpeta;
  const Probados p = probar_reclamados(*st.bitacora, carpeta, st.raiz, [&](const fs::path& origen, const fs::path& salida) {
    const std::string vault = vault_de(origen.lexically_relative(carpeta).parent_path(), vaults);
    try {
      return trayecto::guarda(origen, Abridor::carpeta(llave(io::ruta_de_utf8(vault)), password), salida, parar)
          .has_value();
    } catch (const ErrorVelmora&) {
      return false;
    }
  });
  return sin_lo_escrito(lista, p);
}

ResumenCarpeta _descifrar_carpeta(Preparada& preparada, std::string_view password, const Progreso& progreso,
                                  const Parada& parar, const ProgresoFase& fase, const ProgresoBytes& bytes) {
  Preparada::Estado& st = preparada.estado();
  const fs::path& carpeta = st.carpeta;
  const bool copia = st.copia;
  const fs::path& raiz = st.raiz;
  informar(progreso, -1, 0, std::string(TXT_DERIVANDO));
  ClaveEnCamino clave(password, st.sal);

  recorrido::Hallazgo h = recorrido::buscar(carpeta, /*contenedores=*/true, /*asentar=*/!copia, /*con_carpetas=*/copia);
  Cuenta cuenta;
  informar_sin_listar(h.sin_listar, cuenta);
  if (h.archivos.empty() && h.sin_listar.empty()) {
    if (copia) throw ErrorVelmora(std::string(TXT_SIN_CONTENEDORES));
    for (const std::string& v : h.vaults) borrar_meta(carpeta / io::ruta_de_utf8(v));
    borrar_meta(carpeta);
    throw ErrorVelmora(std::string(TXT_VAULT_VACIO));
  }
  const LlavesVaults internas = llaves_vaults(carpeta, h.vaults, password);
  const auto llave = [&](const fs::path& vault) -> const Clave& { return clave_de(clave, internas, vault); };
  Lista lista = std::move(h.archivos);
  lista = por_descifrar(st, std::move(lista), h.vaults, llave, password, parar);

  io::RecordarCarpetas recordar;
  MetaPendiente meta;
  Salidas salidas = copia ? Salidas(raiz) : Salidas();
  // A copy's record is made with the first output it names: a copy that publishes nothing
  // leaves the destination as it was.
  Sentido sentido{
      .pedir = trayecto::pedido_descifrar,
      .escribir = [&](const ArchivoHallado&, std::optional<trayecto::Inicio> inicio, const fs::path& a_donde,
                      const trayecto::Reserva& reserva) {
        return trayecto::descifrar(a_donde, std::move(*inicio), parar, bytes, reserva);
      },
      .juzgar = [&](const ArchivoHallado& archivo) {
        // A single-file container met in the folder carries its own salt: it is opened with
        // the password, one more derivation for it alone.
        return trayecto::juzgar(archivo.ruta, false, Abridor::carpeta(llave(archivo.vault), password));
      }};
  Tarea tarea = tarea_de(st, std::move(sentido), lista, cuenta, meta, salidas, progreso, fase, parar);
  procesar(tarea);
  if (copia) hacer_carpetas(raiz, h.carpetas, cuenta);
  if (!copia) quitar_metadatos(carpeta, h, cuenta, st.ocupacion->registro());
  if (st.bitacora && (cuenta.errores == 0 || st.bitacora->escritos().empty())) st.bitacora->borrar();
  cerrar(st.ocupacion->registro(), cuenta);
  return {.descifrados = cuenta.hechos,
          .errores = cuenta.errores,
          .sin_abrir = cuenta.sin_abrir,
          .detalle = std::move(cuenta.detalle),
          .propios = std::move(h.propios),
          .carpetas_programa = {},
          .vaults_internos = {},
          .renombrados = std::move(cuenta.renombrados)};
}

// The run, whose folder must stay where it is: before each file, and at the end, the run
// checks that it was not moved away, and a platform failure that the move caused is told as
// that (see trayecto::Ocupacion).
template <class Correr>
ResumenCarpeta en_su_sitio(Preparada& preparada, const Progreso& progreso, Correr&& correr) {
  const trayecto::Ocupacion& ocupacion = *preparada.estado().ocupacion;
  const Progreso comprobado = [&](long long hechos, long long total, const std::string& nombre) {
    ocupacion.exigir_en_su_sitio();
    informar(progreso, hechos, total, nombre);
  };
  ResumenCarpeta r = trayecto::en_su_sitio(ocupacion, [&] { return correr(comprobado); });
  ocupacion.exigir_en_su_sitio();
  return r;
}

}  // namespace

ResumenCarpeta cifrar_carpeta(Preparada preparada, std::string_view password, const Progreso& progreso,
                              const Parada& parar, const ProgresoFase& fase, const ProgresoBytes& bytes) {
  return en_su_sitio(preparada, progreso, [&](const Progreso& p) {
    return _cifrar_carpeta(preparada, password, p, parar, fase, bytes);
  });
}

ResumenCarpeta descifrar_carpeta(Preparada preparada, std::string_view password, const Progreso& progreso,
                                 const Parada& parar, const ProgresoFase& fase, const ProgresoBytes& bytes) {
  return en_su_sitio(preparada, progreso, [&](const Progreso& p) {
    return _descifrar_carpeta(preparada, password, p, parar, fase, bytes);
  });
}

}  // namespace velmora::folder_ctrl
