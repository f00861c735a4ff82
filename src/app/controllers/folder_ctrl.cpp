#include "app/controllers/folder_ctrl.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <utility>

#include "app/config.hpp"
#include "app/controllers/file_ctrl.hpp"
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

using Lista = std::vector<ArchivoHallado>;

void exigir_carpeta(const fs::path& carpeta) {
  std::error_code ec;
  if (!fs::is_directory(carpeta, ec)) throw ErrorVelmora("No existe la carpeta: " + carpeta.string());
}

bool termina_en_k8v(const ArchivoHallado& a) { return a.ruta.filename().string().ends_with(EXT); }

// Only regular files are read, and the test looks at the name itself: a link is never
// followed (its target may lie outside the folder, and destroying the source must not reach
// it), and a pipe, socket or device is never opened (reading one may block for ever).
void exigir_archivo_regular(const fs::path& ruta) {
  struct stat st {};
  if (::lstat(ruta.c_str(), &st) != 0) io::fallo_sistema("no se pudo examinar", ruta, errno);
  if (S_ISLNK(st.st_mode)) throw ErrorVelmora(std::string(TXT_ENLACE));
  if (!S_ISREG(st.st_mode)) throw ErrorVelmora(std::string(TXT_NO_REGULAR));
}

// One directory's listing, split into files and subdirectories. Returns the error that cut
// the listing short, if any; the caller then drops what was read.
std::error_code listar(const fs::path& dir, std::vector<std::string>& archivos,
                       std::vector<std::string>& subcarpetas) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string nombre = it->path().filename().string();
    std::error_code ignorado;  // an entry that vanished meanwhile counts as a file
    if (it->is_directory(ignorado)) {
      if (!it->is_symlink(ignorado) && !nombres::se_excluye(nombre)) subcarpetas.push_back(std::move(nombre));
    } else if (nombre != config::META_NOMBRE && !nombres::se_excluye(nombre)) {
      archivos.push_back(std::move(nombre));
    }
  }
  return ec;
}

// What a walk found: the files whose names end in ".k8v" (`contenedores`) or the others,
// and the directories it could not list.
struct Hallazgo {
  Lista archivos;
  std::vector<ListadoFallido> sin_listar;
};

Hallazgo buscar(const fs::path& carpeta, bool contenedores) {
  Hallazgo h;
  h.sin_listar = _recorrer(carpeta, [&](ArchivoHallado a) {
    if (termina_en_k8v(a) == contenedores) h.archivos.push_back(std::move(a));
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
    detalle.push_back(relativa.string() + ": " + std::string(texto));
  }
};

// Runs `trabajo` on each file in list order. An ordinary failure of one file becomes a
// detail line and the loop goes on; a stop request (not a std::exception) and a failure of
// the progress callback are outside the per-file handling and end the whole operation.
template <class Trabajo>
void procesar(const Lista& lista, const Progreso& progreso, const Parada& parar, Cuenta& cuenta,
              Trabajo&& trabajo) {
  const auto total = static_cast<long long>(lista.size());
  for (const ArchivoHallado& archivo : lista) {
    comprobar_parada(parar);
    informar(progreso, cuenta.hechos, total, archivo.relativa.string());
    try {
      trabajo(archivo);
      ++cuenta.hechos;
    } catch (const std::exception& e) {
      cuenta.fallo(archivo.relativa, e.what());
    }
  }
}

// The output is on the storage device (data and directory entry) before the source is
// destroyed; between the two lies a safe point where the operation may stop.
void reemplazar(const fs::path& origen, const Parada& parar) {
  comprobar_parada(parar);
  borrado_seguro::borrar_sobrescribiendo(origen);
}

ArchivoPlano abrir_contenedor(const Bytes& contenedor, const Clave& clave, std::string_view password) {
  try {
    return descifrar_con_clave_maestra(contenedor, clave);
  } catch (const ErrorVersionArchivoSuelto&) {
    // A single-file container carries its own salt: one more derivation, for it alone.
    return descifrar_archivo(contenedor, password);
  }
}

}  // namespace

std::vector<ListadoFallido> _recorrer(const fs::path& carpeta,
                                      const std::function<void(ArchivoHallado)>& cada) {
  std::vector<ListadoFallido> fallidos;
  // Directories still to walk, the next one last; an explicit stack keeps deep trees off
  // the call stack.
  std::vector<std::pair<fs::path, fs::path>> pendientes{{carpeta, fs::path()}};
  std::vector<std::string> archivos;
  std::vector<std::string> subcarpetas;
  while (!pendientes.empty()) {
    auto [dir, relativa] = std::move(pendientes.back());
    pendientes.pop_back();
    archivos.clear();
    subcarpetas.clear();
    if (const std::error_code ec = listar(dir, archivos, subcarpetas)) {
      fallidos.push_back({std::move(dir), std::move(relativa), ec});
      continue;
    }
    for (const std::string& nombre : archivos) cada({dir / nombre, relativa / nombre});
    for (auto it = subcarpetas.rbegin(); it != subcarpetas.rend(); ++it) {
      pendientes.emplace_back(dir / *it, relativa / *it);
    }
  }
  return fallidos;
}

ResumenCarpeta cifrar_carpeta(const fs::path& carpeta, std::string_view password,
                              const Progreso& progreso, const Parada& parar) {
  exigir_carpeta(carpeta);
  if (existe_meta(carpeta)) throw ErrorVelmora(std::string(TXT_ACTIVO));
  // The whole list is made before anything changes, so no container is walked again.
  const Lista lista = buscar(carpeta, /*contenedores=*/false).archivos;
  if (lista.empty()) throw ErrorVelmora(std::string(TXT_NADA_QUE_CIFRAR));

  // The salt reaches the device before the first file is touched: an encryption cut short
  // leaves every container already written recoverable.
  Sal sal;
  bytes_aleatorios(sal);
  escribir_meta(carpeta, sal);
  informar(progreso, -1, static_cast<long long>(lista.size()), std::string(TXT_DERIVANDO));
  const Clave clave = derivar_clave(password, sal);

  Cuenta cuenta;
  procesar(lista, progreso, parar, cuenta, [&](const ArchivoHallado& archivo) {
    exigir_archivo_regular(archivo.ruta);
    const std::string nombre = archivo.ruta.filename().string();
    const Bytes contenedor = cifrar_con_clave_maestra(io::leer_todo(archivo.ruta), nombre, clave);
    const auto escrito = file_ctrl::_escribir_libre(archivo.ruta.parent_path(), nombre + std::string(EXT),
                                                    contenedor, true);
    if (escrito.tamano != contenedor.size()) throw ErrorVelmora(std::string(TXT_INCOMPLETA));
    reemplazar(archivo.ruta, parar);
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
  // A directory that could not be listed may still hold containers, which need the salt:
  // it is reported, and the metadata file stays. When the chosen folder itself could not be
  // listed nothing was looked at, which is a failure of the whole operation.
  for (const ListadoFallido& f : sin_listar) {
    try {
      io::fallo_sistema(ACCION_LISTAR, f.ruta, f.error.value());
    } catch (const std::system_error& e) {
      if (f.relativa.empty()) throw;
      cuenta.fallo(f.relativa, e.what());
    }
  }
  if (lista.empty() && sin_listar.empty()) {
    borrar_meta(carpeta);
    throw ErrorVelmora(std::string(TXT_VAULT_VACIO));
  }

  procesar(lista, progreso, parar, cuenta, [&](const ArchivoHallado& archivo) {
    exigir_archivo_regular(archivo.ruta);
    const ArchivoPlano plano = abrir_contenedor(io::leer_todo(archivo.ruta), clave, password);
    file_ctrl::_escribir_libre(archivo.ruta.parent_path(), nombres::nombre_seguro(plano.nombre),
                               plano.contenido, true);
    reemplazar(archivo.ruta, parar);
  });
  if (cuenta.errores == 0) borrar_meta(carpeta);
  return {.descifrados = cuenta.hechos, .errores = cuenta.errores, .detalle = std::move(cuenta.detalle)};
}

}  // namespace velmora::folder_ctrl
