#include "app/controllers/recorrido.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <exception>
#include <optional>
#include <string_view>
#include <system_error>

#include "app/config.hpp"
#include "app/errores.hpp"
#include "app/models/bitacora_copia.hpp"
#include "app/models/nombres.hpp"
#include "app/models/registro.hpp"
#include "app/models/vault_meta.hpp"
#include "app/plataforma/archivo_io.hpp"
#include "app/plataforma/cerrojo.hpp"
#include "app/plataforma/programa_propio.hpp"

namespace velmora::recorrido {
namespace {

constexpr std::string_view ACCION_LISTAR = "no se pudo leer la carpeta";

bool termina_en_k8v(const ArchivoHallado& a) { return io::utf8_de_ruta(a.ruta.filename()).ends_with(config::EXT); }

// Whether the file `nombre` of `dir` is an AppleDouble file (see nombres::es_doble_apple).
// Only names of that form are opened, for their first four bytes; a file that cannot be read
// here is not one, and its own processing reports why.
bool doble_apple(const fs::path& dir, std::string_view nombre) {
  if (!nombres::nombre_doble_apple(nombre)) return false;
  try {
    const fs::path ruta = dir / io::ruta_de_utf8(nombre);
    const io::Descriptor fd = io::abrir_para_leer(ruta, false);
    std::array<std::uint8_t, nombres::MAGIC_DOBLE_APPLE.size()> inicio{};
    const std::size_t n = io::leer(fd, inicio, ruta);
    return nombres::es_doble_apple(nombre, std::string_view(reinterpret_cast<const char*>(inicio.data()), n));
  } catch (const std::system_error&) {
    return false;
  }
}

// One directory's listing, split into files and subdirectories. Returns the error that cut the
// listing short, if any (the caller then drops what was read), and whether the directory holds
// a run record.
std::error_code listar(const fs::path& dir, std::vector<std::string>& archivos, std::vector<std::string>& subcarpetas,
                       bool& con_registro, bool& con_meta) {
  std::vector<io::Entrada> entradas;
  const std::error_code ec = io::listar_carpeta(dir, entradas);
  con_registro = false;
  con_meta = false;
  for (io::Entrada& e : entradas) {
    std::string& nombre = e.nombre;
    if (e.carpeta) {
      if (!e.enlace && !nombres::se_excluye(nombre)) subcarpetas.push_back(std::move(nombre));
    } else if (nombre == registro::NOMBRE) {
      con_registro = true;
    } else if (registro::es_nombre_apartado(nombre)) {
      // A record that was not obeyed, kept for whoever wants to look at it.
    } else if (nombre == config::META_NOMBRE) {
      con_meta = true;
    } else if (nombre == bitacora_copia::NOMBRE) {
      // A folder copy's own record, in its destination.
    } else if (nombre != config::META_NOMBRE && !nombres::se_excluye(nombre) && !doble_apple(dir, nombre)) {
      archivos.push_back(std::move(nombre));
    }
  }
  return ec;
}

// A subdirectory that holds a record of another run (a single file's, made there): settled
// when its lock can be taken, as the chosen folder's own record is, and its outcome told the
// same way: files put back, a record set aside or something left unsettled stop the run, which
// has changed nothing yet. While that other run lives, the directory is left out whole. The
// walk's run holds the whole tree, so only a run that held this very folder before it came
// into the tree can live there.
std::error_code asentar_registro(const fs::path& raiz, const fs::path& dir) {
  const std::optional<io::Cerrojo> cerrojo = io::bloquear_sola(dir);
  if (!cerrojo) return std::make_error_code(std::errc::device_or_resource_busy);
  const std::vector<fs::path> devueltos = registro::recuperar(dir);
  if (!devueltos.empty()) throw ErrorVelmora(registro::aviso_devueltos(devueltos, raiz));
  return {};
}

// Whether `dir` holds a metadata file that reads as one (its magic and a whole salt): only
// that makes it a vault of its own; any other file of that name is passed over, as before.
bool meta_valida(const fs::path& dir) {
  try {
    (void)leer_meta(dir);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

void Lista::anadir(const fs::path& relativa_carpeta, std::string nombre, const fs::path& vault) {
  std::string dir = io::utf8_de_ruta(relativa_carpeta);
  if (carpetas_.empty() || carpetas_.back() != dir) {
    carpetas_.push_back(std::move(dir));
    std::string v = io::utf8_de_ruta(vault);
    if (vaults_.empty() || vaults_.back() != v) vaults_.push_back(std::move(v));
    vault_de_carpeta_.push_back(static_cast<std::uint32_t>(vaults_.size() - 1));
  }
  archivos_.push_back({static_cast<std::uint32_t>(carpetas_.size() - 1), nombres_.size()});
  nombres_ += nombre;
}

ArchivoHallado Lista::operator[](std::size_t i) const {
  const auto& [dir, desde] = archivos_[i];
  const std::size_t hasta = i + 1 < archivos_.size() ? archivos_[i + 1].second : nombres_.size();
  const fs::path relativa =
      io::ruta_de_utf8(carpetas_[dir]) / io::ruta_de_utf8(std::string_view(nombres_).substr(desde, hasta - desde));
  return {raiz_ / relativa, relativa, io::ruta_de_utf8(vaults_[vault_de_carpeta_[dir]])};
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

bool es_carpeta_del_programa(const fs::path& dir) {
  try {
    const io::Descriptor fd = io::abrir_para_leer(dir / io::ruta_de_utf8(config::MARCA_PROGRAMA), /*seguir_enlaces=*/false);
    if (!io::huella(fd, dir).regular) return false;
    // One byte more than the text, so that a longer file does not pass as the marker.
    std::array<std::uint8_t, config::TEXTO_MARCA_PROGRAMA.size() + 1> leido{};
    std::size_t n = 0;
    while (n < leido.size()) {
      const std::size_t r = io::leer(fd, std::span(leido).subspan(n), dir);
      if (r == 0) break;
      n += r;
    }
    return std::string_view(reinterpret_cast<const char*>(leido.data()), n) == config::TEXTO_MARCA_PROGRAMA;
  } catch (const std::system_error&) {
    // An unreadable marker proves nothing: the folder is walked as data.
    return false;
  }
}

std::vector<ListadoFallido> recorrer(const fs::path& carpeta, const std::function<void(ArchivoHallado)>& cada,
                                     const std::function<std::error_code(const fs::path&)>& cada_registro,
                                     std::vector<std::string>* del_programa,
                                     const std::function<bool(const fs::path&, const fs::path&)>& cada_vault,
                                     const std::function<void(const fs::path&)>& cada_carpeta) {
  std::vector<ListadoFallido> fallidos;
  // Directories still to walk, the next one last, with the vault each lies in; an explicit
  // stack keeps deep trees off the call stack.
  struct Pendiente {
    fs::path dir;
    fs::path relativa;
    fs::path vault;
  };
  std::vector<Pendiente> pendientes{{carpeta, fs::path(), fs::path()}};
  std::vector<std::string> archivos;
  std::vector<std::string> subcarpetas;
  while (!pendientes.empty()) {
    auto [dir, relativa, vault] = std::move(pendientes.back());
    pendientes.pop_back();
    bool con_registro = false;
    bool con_meta = false;
    std::error_code ec;
    for (int vez = 0; vez < 2; ++vez) {
      archivos.clear();
      subcarpetas.clear();
      ec = listar(dir, archivos, subcarpetas, con_registro, con_meta);
      // The chosen folder's own record was settled before the walk, by the run that holds it.
      if (ec || !con_registro || relativa.empty() || !cada_registro || vez == 1) break;
      ec = cada_registro(dir);
      if (ec) break;
    }
    if (ec) {
      fallidos.push_back({std::move(dir), std::move(relativa), ec});
      continue;
    }
    // A folder below the chosen one with a metadata file of its own is a vault of its own.
    if (cada_vault && con_meta && !relativa.empty() && meta_valida(dir)) {
      if (!cada_vault(dir, relativa)) continue;
      vault = relativa;
    }
    // Only a listing that holds the marker's name costs a read.
    if (del_programa && std::find(archivos.begin(), archivos.end(), config::MARCA_PROGRAMA) != archivos.end() &&
        es_carpeta_del_programa(dir)) {
      del_programa->push_back(relativa.empty() ? std::string(".") : io::utf8_de_ruta(relativa));
      continue;
    }
    if (cada_carpeta && !relativa.empty()) cada_carpeta(relativa);
    for (const std::string& nombre : archivos) {
      cada({dir / io::ruta_de_utf8(nombre), relativa / io::ruta_de_utf8(nombre), vault});
    }
    for (auto it = subcarpetas.rbegin(); it != subcarpetas.rend(); ++it) {
      pendientes.push_back({dir / io::ruta_de_utf8(*it), relativa / io::ruta_de_utf8(*it), vault});
    }
  }
  return fallidos;
}


Hallazgo buscar(const fs::path& carpeta, bool contenedores, bool asentar, bool con_carpetas) {
  Hallazgo h{Lista(carpeta), {}, {}, {}, {}, {}};
  const std::vector<io::IdArchivo> propios = io::archivos_del_programa(config::MODULO_VENTANA);
  h.sin_listar = recorrer(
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
        h.archivos.anadir(a.relativa.parent_path(), io::utf8_de_ruta(a.ruta.filename()), a.vault);
      },
      asentar ? std::function<std::error_code(const fs::path&)>(
                    [&](const fs::path& dir) { return asentar_registro(carpeta, dir); })
              : nullptr,
      contenedores ? nullptr : &h.carpetas_programa,
      [&](const fs::path&, const fs::path& relativa) {
        h.vaults.push_back(io::utf8_de_ruta(relativa));
        return contenedores;
      },
      con_carpetas ? std::function<void(const fs::path&)>([&](const fs::path& r) { h.carpetas.push_back(r); })
                   : nullptr);
  return h;
}

}  // namespace velmora::recorrido
