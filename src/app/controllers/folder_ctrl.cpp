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
#include "app/models/archivo_io.hpp"
#include "app/models/borrado_seguro.hpp"
#include "app/models/crypto_engine.hpp"
#include "app/models/nombres.hpp"
#include "app/models/vault_meta.hpp"

namespace velmora::folder_ctrl {
namespace {

using config::EXT;

constexpr std::string_view TXT_ACTIVO =
    "Esta ubicacion ya tiene un vault Velmora activo. Desciframela primero antes de volver a cifrarla.";
constexpr std::string_view TXT_NADA_QUE_CIFRAR = "No se encontraron archivos para cifrar en esa ubicacion.";
constexpr std::string_view TXT_VAULT_VACIO =
    "No se encontraron archivos .k8v; el vault estaba vacio y quedo desactivado. Ya puedes cifrar "
    "esta ubicacion de nuevo.";
constexpr std::string_view TXT_INCOMPLETA = "escritura incompleta; el original no fue borrado";
constexpr std::string_view TXT_ENLACE = "Es un enlace simbolico; se dejo sin tocar.";
constexpr std::string_view TXT_NO_REGULAR = "No es un archivo regular; se dejo sin tocar.";
constexpr std::string_view ACCION_LISTAR = "no se pudo leer la carpeta";
constexpr std::string_view TXT_NO_SE_BORRO = "El original no se pudo borrar: ";
constexpr std::string_view TXT_META_QUEDA =
    "no se pudo borrar; la carpeta sigue marcada como vault cifrado";

using Lista = std::vector<ArchivoHallado>;

// Files are made durable, verified and destroyed in groups: one sync of each folder serves a
// whole group, where one per file would cost more than the cryptography.
constexpr std::size_t GRUPO_ARCHIVOS = 64;
constexpr std::uint64_t GRUPO_BYTES = std::uint64_t{64} * 1024 * 1024;

void exigir_carpeta(const fs::path& carpeta) {
  std::error_code ec;
  if (!fs::is_directory(carpeta, ec)) throw ErrorVelmora("No existe la carpeta: " + io::utf8_de_ruta(carpeta));
}

bool termina_en_k8v(const ArchivoHallado& a) { return io::utf8_de_ruta(a.ruta.filename()).ends_with(EXT); }

// Only regular files are read, and the test looks at the name itself: a link is never
// followed (its target may lie outside the folder, and destroying the source must not reach
// it), and a pipe, socket or device is never opened (reading one may block for ever).
void exigir_archivo_regular(const fs::path& ruta) {
  const auto h = io::mirar(ruta);
  if (!h) io::fallo_sistema("no se pudo examinar", ruta, ENOENT);
  if (h->enlace_simbolico) throw ErrorVelmora(std::string(TXT_ENLACE));
  if (!h->regular) throw ErrorVelmora(std::string(TXT_NO_REGULAR));
}

// One directory's listing, split into files, subdirectories and leftovers of an earlier run.
// Returns the error that cut the listing short, if any; the caller then drops what was read.
std::error_code listar(const fs::path& dir, std::vector<std::string>& archivos,
                       std::vector<std::string>& subcarpetas, std::vector<std::string>& temporales) {
  std::vector<io::Entrada> entradas;
  const std::error_code ec = io::listar_carpeta(dir, entradas);
  for (io::Entrada& e : entradas) {
    std::string& nombre = e.nombre;
    if (e.carpeta) {
      if (!e.enlace && !nombres::se_excluye(nombre)) subcarpetas.push_back(std::move(nombre));
    } else if (io::es_temporal(nombre)) {
      temporales.push_back(std::move(nombre));
    } else if (nombre != config::META_NOMBRE && !nombres::se_excluye(nombre)) {
      archivos.push_back(std::move(nombre));
    }
  }
  return ec;
}

// What a walk found: the files whose names end in ".k8v" (`contenedores`) or the others,
// and the directories it could not list. Leftover temporary files of a killed run are
// removed on the way: none of them is ever the only copy of anything.
struct Hallazgo {
  Lista archivos;
  std::vector<ListadoFallido> sin_listar;
};

Hallazgo buscar(const fs::path& carpeta, bool contenedores) {
  Hallazgo h;
  h.sin_listar = _recorrer(
      carpeta, [&](ArchivoHallado a) {
        if (termina_en_k8v(a) == contenedores) h.archivos.push_back(std::move(a));
      },
      [](const fs::path& temporal) {
        try {
          borrado_seguro::borrar_sobrescribiendo(temporal);
        } catch (const std::system_error&) {
          // It goes on a later run.
        }
      });
  return h;
}

void informar(const Progreso& progreso, long long hechos, long long total, const std::string& nombre) {
  if (progreso) progreso(hechos, total, nombre);
}

struct Cuenta {
  long long hechos = 0;
  long long errores = 0;
  std::vector<std::string> detalle;

  void fallo(const fs::path& relativa, std::string_view texto) {
    ++errores;
    detalle.push_back(io::utf8_de_ruta(relativa) + ": " + std::string(texto));
  }
};

// A directory that could not be listed may hold files that this run leaves untouched: each
// is a failure line. When the chosen folder itself could not be listed nothing was looked
// at, which is a failure of the whole operation.
void informar_sin_listar(const std::vector<ListadoFallido>& sin_listar, Cuenta& cuenta) {
  for (const ListadoFallido& f : sin_listar) {
    try {
      io::fallo_sistema(ACCION_LISTAR, f.ruta, f.error.value());
    } catch (const std::system_error& e) {
      if (f.relativa.empty()) throw;
      cuenta.fallo(f.relativa, e.what());
    }
  }
}

// One file of a group on its way; `vivo` turns false at its first failure.
struct EnGrupo {
  const ArchivoHallado* archivo;
  trayecto::Viaje viaje;
  bool vivo = true;
  fs::path oculto;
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
      cuenta.fallo(g.archivo->relativa, e.what());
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

// The journey of a group, step by step over all its files: outputs forced to the device,
// published, their folders forced, read back; then the sources hidden, their folders forced,
// and the sources overwritten and deleted. No source goes before its own output is durable
// and verified. `antes_de_publicar` runs once, before the first output of the run gets a name.
void completar(std::vector<EnGrupo>& grupo, Cuenta& cuenta, const Parada& parar,
               const std::function<void()>& antes_de_publicar) {
  en_cada_a_la_vez(grupo, cuenta, [](EnGrupo& g) { trayecto::forzar(g.viaje); });
  if (std::none_of(grupo.begin(), grupo.end(), [](const EnGrupo& g) { return g.vivo; })) return;
  antes_de_publicar();
  en_cada(grupo, cuenta, [](EnGrupo& g) { trayecto::publicar(g.viaje, true); });
  forzar_carpetas(grupo, cuenta, [](const EnGrupo& g) { return g.viaje.carpeta; });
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
  en_cada(grupo, cuenta, [](EnGrupo& g) { g.oculto = trayecto::ocultar_origen(g.viaje); });
  forzar_carpetas(grupo, cuenta, [](const EnGrupo& g) { return g.oculto.parent_path(); });
  en_cada_a_la_vez(grupo, cuenta, [](EnGrupo& g) {
    try {
      trayecto::borrar_oculto(g.oculto);
    } catch (const std::exception& e) {
      throw ErrorVelmora(std::string(TXT_NO_SE_BORRO) + e.what());
    }
  });
  cuenta.hechos += std::count_if(grupo.begin(), grupo.end(), [](const EnGrupo& g) { return g.vivo; });
}

// Runs `escribir` on each file in list order, in groups. An ordinary failure of one file
// becomes a detail line and the loop goes on; a stop request (not a std::exception) and a
// failure of the progress callback are outside the per-file handling and end the whole
// operation, and the outputs of the group in hand that were not published yet go.
template <class Escribir>
void procesar(const Lista& lista, const Progreso& progreso, const Parada& parar, Cuenta& cuenta,
              const std::function<void()>& antes_de_publicar, Escribir&& escribir) {
  const auto total = static_cast<long long>(lista.size());
  std::size_t siguiente = 0;
  while (siguiente < lista.size()) {
    std::vector<EnGrupo> grupo;
    std::uint64_t bytes = 0;
    long long escritos = 0;
    while (siguiente < lista.size() && grupo.size() < GRUPO_ARCHIVOS && bytes < GRUPO_BYTES) {
      const ArchivoHallado& archivo = lista[siguiente++];
      comprobar_parada(parar);
      informar(progreso, cuenta.hechos + escritos, total, io::utf8_de_ruta(archivo.relativa));
      try {
        exigir_archivo_regular(archivo.ruta);
        trayecto::Viaje v = escribir(archivo);
        bytes += v.largo;
        grupo.push_back({.archivo = &archivo, .viaje = std::move(v), .vivo = true, .oculto = {}});
        ++escritos;
      } catch (const std::exception& e) {
        cuenta.fallo(archivo.relativa, e.what());
      }
    }
    completar(grupo, cuenta, parar, antes_de_publicar);
  }
}

}  // namespace

std::vector<ListadoFallido> _recorrer(const fs::path& carpeta, const std::function<void(ArchivoHallado)>& cada,
                                      const std::function<void(const fs::path&)>& cada_temporal) {
  std::vector<ListadoFallido> fallidos;
  // Directories still to walk, the next one last; an explicit stack keeps deep trees off
  // the call stack.
  std::vector<std::pair<fs::path, fs::path>> pendientes{{carpeta, fs::path()}};
  std::vector<std::string> archivos;
  std::vector<std::string> subcarpetas;
  std::vector<std::string> temporales;
  while (!pendientes.empty()) {
    auto [dir, relativa] = std::move(pendientes.back());
    pendientes.pop_back();
    archivos.clear();
    subcarpetas.clear();
    temporales.clear();
    if (const std::error_code ec = listar(dir, archivos, subcarpetas, temporales)) {
      fallidos.push_back({std::move(dir), std::move(relativa), ec});
      continue;
    }
    if (cada_temporal) {
      for (const std::string& nombre : temporales) cada_temporal(dir / io::ruta_de_utf8(nombre));
    }
    for (const std::string& nombre : archivos) cada({dir / io::ruta_de_utf8(nombre), relativa / io::ruta_de_utf8(nombre)});
    for (auto it = subcarpetas.rbegin(); it != subcarpetas.rend(); ++it) {
      pendientes.emplace_back(dir / io::ruta_de_utf8(*it), relativa / io::ruta_de_utf8(*it));
    }
  }
  return fallidos;
}

ResumenCarpeta cifrar_carpeta(const fs::path& carpeta, std::string_view password,
                              const Progreso& progreso, const Parada& parar) {
  exigir_carpeta(carpeta);
  if (existe_meta(carpeta)) throw ErrorVelmora(std::string(TXT_ACTIVO));
  // The whole list is made before anything changes, so no container is walked again.
  const auto [lista, sin_listar] = buscar(carpeta, /*contenedores=*/false);
  Cuenta cuenta;
  informar_sin_listar(sin_listar, cuenta);
  if (lista.empty()) throw ErrorVelmora(std::string(TXT_NADA_QUE_CIFRAR));

  Sal sal;
  bytes_aleatorios(sal);
  informar(progreso, -1, static_cast<long long>(lista.size()), std::string(TXT_DERIVANDO));
  const Clave clave = derivar_clave(password, sal);

  // The salt reaches the device just before the first container gets its name: a run that
  // dies earlier leaves no empty vault behind, and every container ever published can be
  // opened.
  bool meta_escrita = false;
  const auto escribir_meta_una_vez = [&] {
    if (meta_escrita) return;
    escribir_meta(carpeta, sal);
    meta_escrita = true;
  };
  procesar(lista, progreso, parar, cuenta, escribir_meta_una_vez, [&](const ArchivoHallado& archivo) {
    return trayecto::cifrar(
        archivo.ruta, archivo.ruta.parent_path(), false,
        [&](std::string_view nombre) { return Sellador::carpeta(clave, nombre); }, parar, {});
  });
  return {.cifrados = cuenta.hechos, .errores = cuenta.errores, .detalle = std::move(cuenta.detalle)};
}

ResumenCarpeta descifrar_carpeta(const fs::path& carpeta, std::string_view password,
                                 const Progreso& progreso, const Parada& parar) {
  exigir_carpeta(carpeta);
  const Sal sal = leer_meta(carpeta);
  informar(progreso, -1, 0, std::string(TXT_DERIVANDO));
  const Clave clave = derivar_clave(password, sal);

  const auto [lista, sin_listar] = buscar(carpeta, /*contenedores=*/true);
  Cuenta cuenta;
  informar_sin_listar(sin_listar, cuenta);
  if (lista.empty() && sin_listar.empty()) {
    borrar_meta(carpeta);
    throw ErrorVelmora(std::string(TXT_VAULT_VACIO));
  }

  procesar(lista, progreso, parar, cuenta, [] {}, [&](const ArchivoHallado& archivo) {
    // A single-file container met in the folder carries its own salt: it is opened with the
    // password, one more derivation for it alone.
    return trayecto::descifrar(archivo.ruta, archivo.ruta.parent_path(), false,
                               Abridor::carpeta(clave, password), parar, {});
  });
  if (cuenta.errores == 0) {
    borrar_meta(carpeta);
    // A metadata file that stays marks the folder as a vault still: encrypting it again is
    // refused, so the run is not complete and must say so.
    if (existe_meta(carpeta)) cuenta.fallo(config::META_NOMBRE, TXT_META_QUEDA);
  }
  return {.descifrados = cuenta.hechos, .errores = cuenta.errores, .detalle = std::move(cuenta.detalle)};
}

}  // namespace velmora::folder_ctrl
