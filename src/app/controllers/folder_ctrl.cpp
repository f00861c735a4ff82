#include "app/controllers/folder_ctrl.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <thread>
#include <exception>
#include <utility>

#include "app/config.hpp"
#include "app/controllers/trayecto.hpp"
#include "app/errores.hpp"
#include "app/plataforma/archivo_io.hpp"
#include "app/models/borrado_seguro.hpp"
#include "app/models/crypto_engine.hpp"
#include "app/models/nombres.hpp"
#include "app/models/registro.hpp"
#include "app/models/vault_meta.hpp"
#include "app/plataforma/cerrojo.hpp"
#include "app/plataforma/programa_propio.hpp"

namespace velmora::folder_ctrl {
namespace {

using config::EXT;
using config::MODULO_VENTANA;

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
constexpr std::string_view ACCION_LISTAR = "no se pudo leer la carpeta";
constexpr std::string_view TXT_META_QUEDA =
    "no se pudo borrar; la carpeta sigue marcada como vault cifrado";

// The files a walk found, held compactly: each directory's path once, and per file only its
// directory's number and its name. A list of ArchivoHallado would hold two whole paths per
// file, and memory would grow with files times depth (10,000 files 1,000 folders deep took
// over 1 GiB).
class Lista {
 public:
  explicit Lista(fs::path raiz) : raiz_(std::move(raiz)) {}
  void anadir(const fs::path& relativa_carpeta, std::string nombre) {
    std::string dir = io::utf8_de_ruta(relativa_carpeta);
    if (carpetas_.empty() || carpetas_.back() != dir) carpetas_.push_back(std::move(dir));
    archivos_.push_back({static_cast<std::uint32_t>(carpetas_.size() - 1), std::move(nombre)});
  }
  std::size_t size() const noexcept { return archivos_.size(); }
  bool empty() const noexcept { return archivos_.empty(); }
  ArchivoHallado operator[](std::size_t i) const {
    const auto& [dir, nombre] = archivos_[i];
    const fs::path relativa = io::ruta_de_utf8(carpetas_[dir]) / io::ruta_de_utf8(nombre);
    return {raiz_ / relativa, relativa};
  }

 private:
  fs::path raiz_;
  std::vector<std::string> carpetas_;
  std::vector<std::pair<std::uint32_t, std::string>> archivos_;
};

// Files are made durable, verified and destroyed in groups, each phase of a group with one
// flush (see Fases). A group is bounded by its bytes rather than by its files, so that a
// folder of small files takes few groups and few flushes; the temporaries of a group stay
// open until they are published, which bounds the files to what the usual limit of 1,024
// descriptors allows.
constexpr std::size_t GRUPO_ARCHIVOS = 512;
constexpr std::uint64_t GRUPO_BYTES = std::uint64_t{64} * 1024 * 1024;
// A file in hand holds about fifteen paths (source, output, temporaries, record), and a path
// costs some 50 bytes per folder of its depth: a group is also bounded by the sum of its
// files' depths, so that memory does not grow with files times depth (16 files at a depth of
// 1,000, about 12 MiB).
constexpr std::size_t GRUPO_PROFUNDIDAD = 16384;

bool termina_en_k8v(const ArchivoHallado& a) { return io::utf8_de_ruta(a.ruta.filename()).ends_with(EXT); }

// Only regular files are read, and the test looks at the name itself: a link is never
// followed (its target may lie outside the folder, and destroying the source must not reach
// it), and a pipe, socket or device is never opened (reading one may block for ever).
// A file with other hard links is left as it is too: destroying this name would leave the
// data readable under the others.
void exigir_archivo_regular(const fs::path& ruta) {
  const auto h = io::mirar(ruta);
  if (!h) io::fallo_sistema("no se pudo examinar", ruta, ENOENT);
  if (h->enlace_simbolico) throw ErrorVelmora(std::string(TXT_ENLACE));
  if (!h->regular) throw ErrorVelmora(std::string(TXT_NO_REGULAR));
  if (h->enlaces > 1) throw ErrorVelmora(std::string(TXT_ENLACES_DUROS));
}

// One directory's listing, split into files and subdirectories. Returns the error that cut the
// listing short, if any (the caller then drops what was read), and whether the directory holds
// a run record.
std::error_code listar(const fs::path& dir, std::vector<std::string>& archivos, std::vector<std::string>& subcarpetas,
                       bool& con_registro) {
  std::vector<io::Entrada> entradas;
  const std::error_code ec = io::listar_carpeta(dir, entradas);
  con_registro = false;
  for (io::Entrada& e : entradas) {
    std::string& nombre = e.nombre;
    if (e.carpeta) {
      if (!e.enlace && !nombres::se_excluye(nombre)) subcarpetas.push_back(std::move(nombre));
    } else if (nombre == registro::NOMBRE) {
      con_registro = true;
    } else if (nombre != config::META_NOMBRE && !nombres::se_excluye(nombre)) {
      archivos.push_back(std::move(nombre));
    }
  }
  return ec;
}

// What a walk found: the files whose names end in ".k8v" (`contenedores`) or the others,
// the directories it could not list, and the program's own files that it left alone.
struct Hallazgo {
  Lista archivos;
  std::vector<ListadoFallido> sin_listar;
  std::vector<std::string> propios;
};

// A subdirectory that holds a record of another run (a single file's, made there): settled
// when its lock can be taken; while that run lives, the directory is left out whole.
std::error_code asentar_registro(const fs::path& dir) {
  const std::optional<io::Cerrojo> cerrojo = io::bloquear(dir);
  if (!cerrojo) return std::make_error_code(std::errc::device_or_resource_busy);
  try {
    registro::recuperar(dir);
  } catch (const std::exception&) {
    return std::make_error_code(std::errc::io_error);
  }
  return {};
}

Hallazgo buscar(const fs::path& carpeta, bool contenedores) {
  Hallazgo h{Lista(carpeta), {}, {}};
  const std::vector<io::IdArchivo> propios = io::archivos_del_programa(MODULO_VENTANA);
  h.sin_listar = _recorrer(
      carpeta,
      [&](ArchivoHallado a) {
        if (termina_en_k8v(a) != contenedores) return;
        // The tool travels on the stick it encrypts: its own files are left alone, found by
        // device and file number, never by name.
        std::optional<io::Huella> id;
        try {
          id = io::mirar(a.ruta);
        } catch (const std::system_error&) {
        }
        if (id && std::find(propios.begin(), propios.end(), io::IdArchivo{id->dispositivo, id->nodo}) != propios.end()) {
          h.propios.push_back(io::utf8_de_ruta(a.relativa));
          return;
        }
        h.archivos.anadir(a.relativa.parent_path(), io::utf8_de_ruta(a.ruta.filename()));
      },
      asentar_registro);
  return h;
}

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
void informar_sin_listar(const std::vector<ListadoFallido>& sin_listar, Cuenta& cuenta) {
  for (std::string& linea : lineas_sin_listar(sin_listar)) {
    ++cuenta.errores;
    cuenta.detalle.push_back(std::move(linea));
  }
}

// One file of a group on its way; `vivo` turns false at its first failure.
struct EnGrupo {
  const ArchivoHallado* archivo;
  trayecto::Viaje viaje;
  bool vivo = true;
  registro::Oculto oculto;
  int sin_ceros = 0;  // the errno that left the zeros over the hidden source undone
};

// Runs `paso` on every file of the group still alive; a failure becomes its detail line.
template <class Paso>
void en_cada(std::vector<EnGrupo>& grupo, Cuenta& cuenta, Paso&& paso) {
  for (EnGrupo& g : grupo) {
    if (!g.vivo) continue;
    try {
      paso(g);
    } catch (const std::exception& e) {
      g.vivo = false;
      cuenta.fallo(g.archivo->relativa, e);
    }
  }
}

// Runs `tarea(i)` for every i below `cuantos` on a few threads, for the steps that wait on the
// device and touch nothing but their own file or folder (syncs, read-back, zeros): concurrent
// syncs share the file system's journal commits.
constexpr std::size_t HILOS_DE_DISCO = 8;

template <class Tarea>
void a_la_vez(std::size_t cuantos, Tarea&& tarea) {
  std::atomic<std::size_t> siguiente{0};
  const auto trabajar = [&] {
    for (std::size_t i = siguiente++; i < cuantos; i = siguiente++) tarea(i);
  };
  std::vector<std::thread> hilos;
  for (std::size_t h = 1; h < std::min(HILOS_DE_DISCO, cuantos); ++h) {
    try {
      hilos.emplace_back(trabajar);
    } catch (const std::system_error&) {
      break;  // fewer threads only make it slower
    }
  }
  trabajar();
  for (std::thread& h : hilos) h.join();
}

// en_cada on a few threads at once; failures are recorded afterwards, in list order.
template <class Paso>
void en_cada_a_la_vez(std::vector<EnGrupo>& grupo, Cuenta& cuenta, Paso&& paso) {
  std::vector<std::optional<std::string>> fallos(grupo.size());
  a_la_vez(grupo.size(), [&](std::size_t i) {
    if (!grupo[i].vivo) return;
    try {
      paso(grupo[i]);
    } catch (const std::exception& e) {
      fallos[i] = e.what();
    }
  });
  for (std::size_t i = 0; i < grupo.size(); ++i) {
    if (!fallos[i]) continue;
    grupo[i].vivo = false;
    cuenta.fallo(grupo[i].archivo->relativa, *fallos[i]);
  }
}

// Forces every distinct folder that `carpeta_de` names for the living files once, the folders
// at the same time; a folder that cannot be forced fails its files.
template <class CarpetaDe>
void forzar_carpetas(std::vector<EnGrupo>& grupo, Cuenta& cuenta, CarpetaDe&& carpeta_de) {
  std::vector<fs::path> carpetas;
  for (const EnGrupo& g : grupo) {
    if (!g.vivo) continue;
    const fs::path c = carpeta_de(g);
    if (std::find(carpetas.begin(), carpetas.end(), c) == carpetas.end()) carpetas.push_back(c);
  }
  std::vector<std::optional<std::string>> fallos(carpetas.size());
  a_la_vez(carpetas.size(), [&](std::size_t i) {
    try {
      io::forzar_directorio(carpetas[i]);
    } catch (const std::exception& e) {
      fallos[i] = e.what();
    }
  });
  for (EnGrupo& g : grupo) {
    if (!g.vivo) continue;
    const auto it = std::find(carpetas.begin(), carpetas.end(), carpeta_de(g));
    const auto& fallo = fallos[static_cast<std::size_t>(it - carpetas.begin())];
    if (!fallo) continue;
    g.vivo = false;
    cuenta.fallo(g.archivo->relativa, *fallo);
  }
}

// How a group's phases reach the device. Where one file system holds every file of the group
// and can answer for all of them, one flush of it makes a whole phase durable: on a USB stick
// each flush costs tens of milliseconds, and one per file was most of a folder's time. Where it
// cannot, or when it reports a write error, each file and folder is forced on its own, as every
// one was before, so that the failure lines name the files that failed.
struct Fases {
  io::Volumen volumen;
  bool un_volumen = true;  // every file of the group lies on the volume

  bool forzar() { return un_volumen && volumen.forzar(); }

  template <class UnoAUno>
  void asentar(UnoAUno&& uno_a_uno) {
    if (!forzar()) uno_a_uno();
  }
};

// The journey of a group, one phase over all its files at a time, each phase made durable
// before the next begins: the outputs written under their temporary names are forced; they
// are published (and the hidden names their sources will take are recorded), which is forced;
// they are read back; the sources are hidden, which is forced; the sources are overwritten
// with zeros, which is forced; and they are removed. No source goes before its own output is
// durable and verified. `antes_de_publicar` runs once, before the first output of the run gets
// a name.
void completar(std::vector<EnGrupo>& grupo, Cuenta& cuenta, const Parada& parar, registro::Registro& registro,
               Fases& fases, const std::function<void()>& antes_de_publicar) {
  fases.asentar([&] { en_cada_a_la_vez(grupo, cuenta, [](EnGrupo& g) { trayecto::forzar(g.viaje); }); });
  if (std::none_of(grupo.begin(), grupo.end(), [](const EnGrupo& g) { return g.vivo; })) return;
  antes_de_publicar();
  en_cada(grupo, cuenta, [&](EnGrupo& g) {
    trayecto::publicar(g.viaje, true);
    ++cuenta.publicados;
    g.oculto = trayecto::para_ocultar(g.viaje);
  });
  // The hidden names of the whole group go into the record now, and reach the device with
  // the published names, before any of them exists.
  std::vector<registro::Oculto> ocultos;
  for (const EnGrupo& g : grupo) {
    if (g.vivo) ocultos.push_back(g.oculto);
  }
  try {
    registro.reservar_ocultos(ocultos, /*forzar=*/false);
  } catch (const std::exception& e) {
    en_cada(grupo, cuenta, [&](EnGrupo&) { throw error_no_se_borro(e.what()); });
    return;
  }
  std::size_t i = 0;
  for (EnGrupo& g : grupo) {
    if (g.vivo) g.oculto = ocultos[i++];
  }
  fases.asentar([&] {
    forzar_carpetas(grupo, cuenta, [](const EnGrupo& g) { return g.viaje.carpeta; });
    try {
      registro.forzar();
    } catch (const std::exception& e) {
      en_cada(grupo, cuenta, [&](EnGrupo&) { throw error_no_se_borro(e.what()); });
    }
  });
  en_cada_a_la_vez(grupo, cuenta, [](EnGrupo& g) {
    if (g.viaje.origen_cambio) throw ErrorVelmora(std::string(trayecto::TXT_CAMBIO_AL_LEER));
    try {
      trayecto::verificar(g.viaje);
    } catch (const ErrorVelmora&) {
      throw ErrorVelmora(std::string(TXT_INCOMPLETA));
    }
  });
  // Every output of the group is durable and verified; stopping here leaves each one beside
  // its untouched source.
  comprobar_parada(parar);
  en_cada(grupo, cuenta, [&](EnGrupo& g) { g.oculto.oculto = registro.ocultar(g.oculto); });
  // The zeros must not reach the device before the renames that hid their files.
  fases.asentar([&] { forzar_carpetas(grupo, cuenta, [](const EnGrupo& g) { return g.oculto.oculto.parent_path(); }); });
  a_la_vez(grupo.size(), [&](std::size_t k) {
    if (grupo[k].vivo) grupo[k].sin_ceros = io::sobrescribir_con_ceros(grupo[k].oculto.oculto, /*forzar=*/false);
  });
  fases.asentar([&] {
    a_la_vez(grupo.size(), [&](std::size_t k) {
      if (grupo[k].vivo && grupo[k].sin_ceros == 0) grupo[k].sin_ceros = io::forzar_por_nombre(grupo[k].oculto.oculto);
    });
  });
  en_cada_a_la_vez(grupo, cuenta, [&](EnGrupo& g) {
    try {
      registro.quitar(g.oculto, g.sin_ceros);
    } catch (const ErrorVelmora&) {
      throw;
    } catch (const std::exception& e) {
      throw error_no_se_borro(e.what());
    }
  });
  cuenta.hechos += std::count_if(grupo.begin(), grupo.end(), [](const EnGrupo& g) { return g.vivo; });
}

using Escribir = std::function<trayecto::Viaje(const ArchivoHallado&, const trayecto::Temporal&)>;
using Pedir = registro::Registro::Pedido (*)(const fs::path&, const fs::path&);

// Runs `escribir` on each file in list order, in groups. A group's members are chosen first
// (by count and by their sources' sizes), so that the hidden names of their outputs go into
// the record with one sync. An ordinary failure of one file becomes a detail line and the
// loop goes on; a stop request (not a std::exception) and a failure of the progress callback
// are outside the per-file handling and end the whole operation, and the outputs of the group
// in hand that were not published yet go. After each group the record is cut back.
void procesar(const Lista& lista, const Progreso& progreso, const Parada& parar, Cuenta& cuenta,
              registro::Registro& registro, const std::function<void()>& antes_de_publicar, Pedir pedir,
              const Escribir& escribir) {
  const auto total = static_cast<long long>(lista.size());
  std::size_t siguiente = 0;
  while (siguiente < lista.size()) {
    std::vector<ArchivoHallado> miembros;
    std::vector<registro::Registro::Pedido> pedidos;
    std::uint64_t bytes = 0;
    std::size_t profundidad = 0;
    // Opened before anything of the group is written: its flushes answer for every write since.
    Fases fases{io::Volumen::abrir(registro.carpeta())};
    while (siguiente < lista.size() && miembros.size() < GRUPO_ARCHIVOS && bytes < GRUPO_BYTES &&
           profundidad < GRUPO_PROFUNDIDAD) {
      miembros.push_back(lista[siguiente++]);
      const fs::path& relativa = miembros.back().relativa;
      profundidad += static_cast<std::size_t>(std::distance(relativa.begin(), relativa.end()));
      try {
        const auto h = io::mirar(miembros.back().ruta);
        if (h) bytes += h->tamano;
        // A file on another file system (a drive mounted inside the folder) is forced on its own.
        fases.un_volumen = fases.un_volumen && h && fases.volumen.contiene(h->dispositivo);
      } catch (const std::system_error&) {
        // Its own failure line comes when it is processed.
        fases.un_volumen = false;
      }
      pedidos.push_back(pedir(miembros.back().ruta, miembros.back().ruta.parent_path()));
    }
    const std::vector<fs::path> reservas = registro.reservar(pedidos);
    std::vector<EnGrupo> grupo;
    for (std::size_t i = 0; i < miembros.size(); ++i) {
      const ArchivoHallado& archivo = miembros[i];
      comprobar_parada(parar);
      informar(progreso, static_cast<long long>(siguiente - miembros.size() + i), total,
               io::utf8_de_ruta(archivo.relativa));
      try {
        exigir_archivo_regular(archivo.ruta);
        grupo.push_back({.archivo = &archivo, .viaje = escribir(archivo, {registro, reservas[i]}), .vivo = true, .oculto = {}});
      } catch (const std::exception& e) {
        cuenta.fallo(archivo.relativa, e);
      }
    }
    completar(grupo, cuenta, parar, registro, fases, antes_de_publicar);
    grupo.clear();
    // The removals reach the device before the record stops naming them.
    registro.vaciar(fases.forzar());
  }
}

}  // namespace

void exigir_carpeta(const fs::path& carpeta) {
  std::error_code ec;
  if (!fs::is_directory(carpeta, ec)) throw ErrorVelmora("No existe la carpeta: " + io::utf8_de_ruta(carpeta));
}

std::vector<std::string> lineas_sin_listar(const std::vector<ListadoFallido>& sin_listar) {
  std::vector<std::string> lineas;
  for (const ListadoFallido& f : sin_listar) {
    try {
      io::fallo_sistema(ACCION_LISTAR, f.ruta, f.error.value());
    } catch (const std::system_error& e) {
      if (f.relativa.empty()) throw;
      lineas.push_back(io::utf8_de_ruta(f.relativa) + ": " + e.what());
    }
  }
  return lineas;
}

std::vector<ListadoFallido> _recorrer(const fs::path& carpeta, const std::function<void(ArchivoHallado)>& cada,
                                      const std::function<std::error_code(const fs::path&)>& cada_registro) {
  std::vector<ListadoFallido> fallidos;
  // Directories still to walk, the next one last; an explicit stack keeps deep trees off
  // the call stack.
  std::vector<std::pair<fs::path, fs::path>> pendientes{{carpeta, fs::path()}};
  std::vector<std::string> archivos;
  std::vector<std::string> subcarpetas;
  while (!pendientes.empty()) {
    auto [dir, relativa] = std::move(pendientes.back());
    pendientes.pop_back();
    bool con_registro = false;
    std::error_code ec;
    for (int vez = 0; vez < 2; ++vez) {
      archivos.clear();
      subcarpetas.clear();
      ec = listar(dir, archivos, subcarpetas, con_registro);
      // The chosen folder's own record was settled before the walk, by the run that holds it.
      if (ec || !con_registro || relativa.empty() || !cada_registro || vez == 1) break;
      ec = cada_registro(dir);
      if (ec) break;
    }
    if (ec) {
      fallidos.push_back({std::move(dir), std::move(relativa), ec});
      continue;
    }
    for (const std::string& nombre : archivos) cada({dir / io::ruta_de_utf8(nombre), relativa / io::ruta_de_utf8(nombre)});
    for (auto it = subcarpetas.rbegin(); it != subcarpetas.rend(); ++it) {
      pendientes.emplace_back(dir / io::ruta_de_utf8(*it), relativa / io::ruta_de_utf8(*it));
    }
  }
  return fallidos;
}

struct Preparada::Estado {
  fs::path carpeta;
  trayecto::Ocupacion ocupacion;
  Sal sal{};  // decryption: the vault's

  explicit Estado(const fs::path& c) : carpeta(c), ocupacion(c) {}
};

Preparada::Preparada(std::unique_ptr<Estado> e) : e_(std::move(e)) {}
Preparada::~Preparada() = default;
Preparada::Preparada(Preparada&&) noexcept = default;
Preparada& Preparada::operator=(Preparada&&) noexcept = default;

namespace {

std::unique_ptr<Preparada::Estado> ocupar(const fs::path& carpeta) {
  exigir_carpeta(carpeta);
  // Nothing is read before the folder is ours: not even whether it is a vault.
  return std::make_unique<Preparada::Estado>(carpeta);
}

}  // namespace

Preparada preparar_cifrado(const fs::path& carpeta) {
  auto e = ocupar(carpeta);
  if (existe_meta(carpeta)) throw ErrorVelmora(std::string(TXT_ACTIVO));
  return Preparada(std::move(e));
}

Preparada preparar_descifrado(const fs::path& carpeta) {
  auto e = ocupar(carpeta);
  e->sal = leer_meta(carpeta);
  return Preparada(std::move(e));
}

ResumenCarpeta cifrar_carpeta(const fs::path& carpeta, std::string_view password, const Progreso& progreso,
                              const Parada& parar) {
  return cifrar_carpeta(preparar_cifrado(carpeta), password, progreso, parar);
}

ResumenCarpeta descifrar_carpeta(const fs::path& carpeta, std::string_view password, const Progreso& progreso,
                                 const Parada& parar) {
  return descifrar_carpeta(preparar_descifrado(carpeta), password, progreso, parar);
}

ResumenCarpeta cifrar_carpeta(Preparada preparada, std::string_view password, const Progreso& progreso,
                              const Parada& parar) {
  const fs::path& carpeta = preparada.estado().carpeta;
  registro::Registro& registro = preparada.estado().ocupacion.registro();
  // The whole list is made before anything changes, so no container is walked again.
  Hallazgo h = buscar(carpeta, /*contenedores=*/false);
  Cuenta cuenta;
  informar_sin_listar(h.sin_listar, cuenta);
  if (h.archivos.empty()) throw ErrorVelmora(std::string(TXT_NADA_QUE_CIFRAR));
  if (io::solo_lectura(carpeta)) {
    throw ErrorVelmora("La carpeta esta en una unidad de solo lectura: " + io::utf8_de_ruta(carpeta));
  }

  Sal sal;
  bytes_aleatorios(sal);
  informar(progreso, -1, static_cast<long long>(h.archivos.size()), std::string(TXT_DERIVANDO));
  const Clave clave = derivar_clave(password, sal);

  // The salt reaches the device just before the first container gets its name: a run that
  // dies earlier leaves no empty vault behind, and every container ever published can be
  // opened.
  bool meta_escrita = false;
  const auto escribir_meta_una_vez = [&] {
    if (meta_escrita) return;
    escribir_meta(carpeta, sal, registro);
    meta_escrita = true;
  };
  procesar(h.archivos, progreso, parar, cuenta, registro, escribir_meta_una_vez, trayecto::pedido_cifrar,
           [&](const ArchivoHallado& archivo, const trayecto::Temporal& temporal) {
             return trayecto::cifrar(
                 archivo.ruta, archivo.ruta.parent_path(), false,
                 [&](std::string_view nombre) { return Sellador::carpeta(clave, nombre); }, parar, {}, temporal);
           });
  // A run in which no container got its name leaves no vault behind: the folder stays as it
  // was, and can be encrypted again.
  if (meta_escrita && cuenta.publicados == 0) borrar_meta(carpeta);
  registro.cerrar();
  return {.cifrados = cuenta.hechos,
          .errores = cuenta.errores,
          .detalle = std::move(cuenta.detalle),
          .propios = std::move(h.propios)};
}

ResumenCarpeta descifrar_carpeta(Preparada preparada, std::string_view password, const Progreso& progreso,
                                 const Parada& parar) {
  const fs::path& carpeta = preparada.estado().carpeta;
  registro::Registro& registro = preparada.estado().ocupacion.registro();
  const Sal& sal = preparada.estado().sal;
  informar(progreso, -1, 0, std::string(TXT_DERIVANDO));
  const Clave clave = derivar_clave(password, sal);

  Hallazgo h = buscar(carpeta, /*contenedores=*/true);
  Cuenta cuenta;
  informar_sin_listar(h.sin_listar, cuenta);
  if (h.archivos.empty() && h.sin_listar.empty()) {
    borrar_meta(carpeta);
    throw ErrorVelmora(std::string(TXT_VAULT_VACIO));
  }

  procesar(h.archivos, progreso, parar, cuenta, registro, [] {}, trayecto::pedido_descifrar,
           [&](const ArchivoHallado& archivo, const trayecto::Temporal& temporal) {
             // A single-file container met in the folder carries its own salt: it is opened
             // with the password, one more derivation for it alone.
             return trayecto::descifrar(archivo.ruta, archivo.ruta.parent_path(), false,
                                        Abridor::carpeta(clave, password), parar, {}, temporal);
           });
  if (cuenta.errores == 0) {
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
          .propios = std::move(h.propios)};
}

}  // namespace velmora::folder_ctrl
