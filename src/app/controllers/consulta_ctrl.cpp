#include "app/controllers/consulta_ctrl.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <system_error>
#include <utility>

#include "app/config.hpp"
#include "app/controllers/fases.hpp"
#include "app/controllers/recorrido.hpp"
#include "app/controllers/trayecto.hpp"
#include "app/errores.hpp"
#include "app/plataforma/archivo_io.hpp"
#include "app/models/cambio_clave.hpp"
#include "app/models/crypto_engine.hpp"
#include "app/models/nombres.hpp"
#include "app/models/registro.hpp"
#include "app/models/vault_meta.hpp"
#include "app/plataforma/cerrojo.hpp"
#include "app/plataforma/parentesco.hpp"

namespace velmora::consulta_ctrl {
namespace {

using Vista = std::span<const std::uint8_t>;

constexpr std::string_view TXT_SIN_VAULT =
    "Es un archivo de una carpeta cifrada y no se encontro el archivo .velmora_meta.bin de esa carpeta.";
constexpr std::string_view TXT_NO_REGULAR = "No es un archivo regular; no se comprobo.";
constexpr std::string_view TXT_AJENO = "no es un archivo cifrado de esta carpeta.";
constexpr std::string_view TXT_NO_ESTA = "no existe en esta carpeta cifrada.";
constexpr std::string_view TXT_CARPETA_SIN_CONTENEDORES = "esa carpeta no tiene archivos cifrados.";
constexpr std::string_view TXT_DESTINO_DENTRO =
    "La carpeta de destino esta dentro de la carpeta cifrada; elige una carpeta fuera de ella.";

using folder_ctrl::exigir_carpeta;

// Feeds the whole container to the opener made for its version byte, reading only; returns
// normally when its tag and name block verified. A key that cannot open it shows in its first
// bytes, and only they are read then.
template <class HacerAbridor>
void autenticar(const fs::path& ruta, HacerAbridor&& hacer_abridor, const Parada& parar,
                const file_ctrl::ProgresoBytes& avance) {
  comprobar_parada(parar);
  const io::Descriptor fd = io::abrir_para_leer(ruta, false);
  const std::uint64_t tamano = io::huella(fd, ruta).tamano;
  std::array<std::uint8_t, trayecto::PRIMEROS> primeros{};
  io::leer_adelantado(fd, false);
  const std::size_t n = io::leer(fd, primeros, ruta);
  // The version byte follows the four bytes of the magic.
  Abridor abridor = hacer_abridor(n > 4 ? primeros[4] : std::uint8_t{0});
  abridor.fijar_largo(tamano);
  const std::size_t tomados = abridor.juzgar_inicio(Vista(primeros.data(), n));
  io::leer_adelantado(fd, true);
  const Destino nada = [](Vista) {};
  abridor.alimentar(Vista(primeros.data() + tomados, n - tomados), nada);
  std::uint64_t leidos = n;
  if (avance && n > 0) avance(leidos, tamano);
  if (n == primeros.size()) {
    Bytes trozo;
    trozo.resize(static_cast<std::size_t>(std::clamp<std::uint64_t>(tamano - n, 4096, trayecto::TROZO)));
    for (;;) {
      comprobar_parada(parar);
      const std::size_t m = io::leer(fd, trozo, ruta);
      if (m == 0) break;
      abridor.alimentar(Vista(trozo.data(), m), nada);
      leidos += m;
      if (avance) avance(leidos, tamano);
    }
  }
  (void)abridor.terminar();
}

// The keys of a folder run that meets vaults inside its folder: each from the metadata file of
// its own vault (relative to the folder; "" the folder's own), derived once, when first needed.
// A vault whose metadata file cannot be read fails each of its containers with that text.
class Llaves {
 public:
  Llaves(fs::path carpeta, const Clave& propia, std::string_view password)
      : carpeta_(std::move(carpeta)), propia_(propia), password_(password) {}

  const Clave& de(const fs::path& vault) {
    if (vault.empty()) return propia_;
    auto [it, nueva] = internas_.try_emplace(io::utf8_de_ruta(vault));
    if (nueva) {
      try {
        it->second.clave = derivar_clave(password_, leer_meta(carpeta_ / vault));
      } catch (const ErrorVelmora& e) {
        it->second.fallo = e.what();
      }
    }
    if (!it->second.clave) throw ErrorVelmora(it->second.fallo);
    return *it->second.clave;
  }

 private:
  struct Interna {
    std::optional<Clave> clave;
    std::string fallo;
  };
  fs::path carpeta_;
  const Clave& propia_;
  std::string_view password_;
  std::map<std::string, Interna> internas_;
};

// The vault inside `vault` that holds the file `relativa` (relative to `vault`): the nearest
// folder at or above the file's own, below `vault`, with a metadata file of its own; empty for
// `vault` itself.
fs::path vault_interno(const fs::path& vault, const fs::path& relativa) {
  for (fs::path dir = relativa.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    if (existe_meta(vault / dir)) return dir;
  }
  return {};
}

// Counts one container's outcome. Tag failures wait for the end of the run, when it is known
// whether the password opened anything.
// A vault inside the folder is judged on its own: whether its password is right shows in its
// own containers.
struct Cuenta {
  ResumenComprobacion r;
  struct DeVault {
    long long abiertos = 0;
    long long por_etiqueta = 0;
  };
  std::map<std::string, DeVault> por_vault;

  void comprobar(const std::string& nombre, const std::function<void()>& autenticar_uno,
                 const std::string& vault = {}) {
    try {
      autenticar_uno();
      ++r.abiertos;
      ++por_vault[vault].abiertos;
      return;
    } catch (const ErrorVelmora& e) {
      if (e.tipo() == TipoError::clave_o_danado) {
        ++por_vault[vault].por_etiqueta;
      } else {
        ++r.danados;
      }
      r.detalle.push_back(nombre + ": " + e.what());
    } catch (const std::exception& e) {
      ++r.sin_leer;
      r.detalle.push_back(nombre + ": " + e.what());
    }
  }

  ResumenComprobacion cerrar() {
    for (const auto& [vault, c] : por_vault) (c.abiertos > 0 ? r.danados : r.sin_clave) += c.por_etiqueta;
    return std::move(r);
  }
};

}  // namespace

void revisar_archivo(const fs::path& ruta) {
  if (!io::es_archivo(ruta)) throw ErrorVelmora("No existe el archivo: " + io::utf8_de_ruta(ruta));
}

std::optional<fs::path> vault_de(const fs::path& ruta) {
  fs::path dir = io::absoluta(ruta).parent_path();
  for (;;) {
    if (existe_meta(dir)) return dir;
    if (dir == dir.parent_path()) return std::nullopt;
    dir = dir.parent_path();
  }
}

std::optional<fs::path> vault_del_miembro(const fs::path& ruta) {
  try {
    if (!io::es_archivo(ruta) || !io::utf8_de_ruta(ruta.filename()).ends_with(config::EXT)) return std::nullopt;
    // The magic, then the version byte.
    std::array<std::uint8_t, config::MAGIC.size() + 1> cabecera{};
    const io::Descriptor fd = io::abrir_para_leer(ruta);
    if (io::leer(fd, cabecera, ruta) != cabecera.size()) return std::nullopt;
    if (!std::equal(config::MAGIC.begin(), config::MAGIC.end(), cabecera.begin()) ||
        !config::es_version_carpeta(cabecera.back())) {
      return std::nullopt;
    }
    return vault_de(ruta);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void exigir_destino_fuera(const fs::path& destino, const fs::path& vault) {
  if (io::dentro_de(destino, vault)) throw ErrorVelmora(std::string(TXT_DESTINO_DENTRO));
}

ResumenComprobacion comprobar_archivo(const fs::path& ruta, std::string_view password, const Parada& parar,
                                      const file_ctrl::ProgresoBytes& avance) {
  revisar_archivo(ruta);
  Cuenta cuenta;
  cuenta.comprobar(io::utf8_de_ruta(ruta), [&] {
    autenticar(
        ruta,
        [&](std::uint8_t version) {
          if (!config::es_version_carpeta(version)) return Abridor::archivo(password);
          const std::optional<fs::path> vault = vault_de(ruta);
          if (!vault) throw ErrorVelmora(std::string(TXT_SIN_VAULT));
          return Abridor::carpeta(derivar_clave(password, leer_meta(*vault)), password);
        },
        parar, avance);
  });
  return cuenta.cerrar();
}

struct Preparada::Estado {
  fs::path vault;
  io::Cerrojo cerrojo;  // the run's locks: the vault, and an extraction's destination
  Sal sal{};
  // Extraction only: where the files go, held and recorded like any run's folder.
  fs::path a_donde;
  std::optional<trayecto::Ocupacion> destino;
};

Preparada::Preparada(std::unique_ptr<Estado> e) : e_(std::move(e)) {}
Preparada::~Preparada() = default;
Preparada::Preparada(Preparada&&) noexcept = default;
Preparada& Preparada::operator=(Preparada&&) noexcept = default;

Preparada preparar_comprobacion(const fs::path& carpeta) {
  exigir_carpeta(carpeta);
  auto e = std::make_unique<Preparada::Estado>();
  e->vault = carpeta;
  // Nothing is written, but a vault that another run is changing cannot be judged.
  trayecto::tomar(e->cerrojo, carpeta);
  cambio_clave::exigir_sin_cambio(carpeta);
  e->sal = leer_meta(carpeta);
  return Preparada(std::move(e));
}

Preparada preparar_extraccion(const fs::path& carpeta, const std::optional<fs::path>& destino) {
  exigir_carpeta(carpeta);
  auto e = std::make_unique<Preparada::Estado>();
  std::error_code ec;
  e->vault = io::canonica(carpeta, ec);
  if (ec) io::fallo_sistema("no se pudo resolver la carpeta", carpeta, ec.value());
  e->a_donde = destino && !destino->empty() ? *destino : fs::current_path();
  // Plaintext written inside the vault would sit among its containers, in clear, and change
  // the vault that this operation promises to leave as it was.
  exigir_destino_fuera(e->a_donde, e->vault);
  // The destination is written in (its leftovers are settled and recorded like any run's);
  // the vault is only read, but not while another run changes it.
  e->destino.emplace(e->a_donde, e->cerrojo);
  trayecto::tomar(e->cerrojo, e->vault);
  cambio_clave::exigir_sin_cambio(carpeta);
  e->sal = leer_meta(carpeta);
  return Preparada(std::move(e));
}

ResumenComprobacion comprobar_carpeta(const fs::path& carpeta, std::string_view password,
                                      const folder_ctrl::Progreso& progreso, const Parada& parar) {
  return comprobar_carpeta(preparar_comprobacion(carpeta), password, progreso, parar);
}

ResumenComprobacion comprobar_carpeta(Preparada preparada, std::string_view password,
                                      const folder_ctrl::Progreso& progreso, const Parada& parar) {
  const fs::path& carpeta = preparada.estado().vault;
  const Sal& sal = preparada.estado().sal;

  // The walk is given no handler for other runs' records: this run writes nothing, so it
  // settles nothing either.
  std::vector<recorrido::ArchivoHallado> lista;
  const std::vector<recorrido::ListadoFallido> sin_listar = recorrido::recorrer(
      carpeta,
      [&](recorrido::ArchivoHallado a) {
        if (io::utf8_de_ruta(a.ruta.filename()).ends_with(config::EXT)) lista.push_back(std::move(a));
      },
      {}, nullptr, [](const fs::path&, const fs::path&) { return true; });
  Cuenta cuenta;
  for (std::string& linea : recorrido::lineas_sin_listar(sin_listar)) {
    ++cuenta.r.sin_leer;
    cuenta.r.detalle.push_back(std::move(linea));
  }
  if (lista.empty() && sin_listar.empty()) throw ErrorVelmora(std::string(folder_ctrl::TXT_SIN_CONTENEDORES));

  if (progreso) progreso(-1, 0, std::string(folder_ctrl::TXT_DERIVANDO));
  const Clave clave = derivar_clave(password, sal);
  Llaves llaves(carpeta, clave, password);
  const auto total = static_cast<long long>(lista.size());
  for (const recorrido::ArchivoHallado& a : lista) {
    comprobar_parada(parar);
    const std::string relativa = io::utf8_de_ruta(a.relativa);
    if (progreso) progreso(cuenta.r.abiertos, total, relativa);
    cuenta.comprobar(relativa, [&] {
      const auto h = io::mirar(a.ruta);
      if (!h || h->enlace_simbolico || !h->regular) throw ErrorVelmora(std::string(TXT_NO_REGULAR));
      autenticar(a.ruta, [&](std::uint8_t) { return Abridor::carpeta(llaves.de(a.vault), password); }, parar, {});
    }, io::utf8_de_ruta(a.vault));
  }
  return cuenta.cerrar();
}

namespace {

// Whether `relativa` (inside the vault) names a file that a folder decryption of the vault
// would open: no excluded folder on the way, a container's name, not one of the program's own
// files.
bool es_de_la_carpeta(const fs::path& relativa) {
  if (relativa.empty() || relativa.is_absolute()) return false;
  for (const fs::path& parte : relativa) {
    const std::string nombre = io::utf8_de_ruta(parte);
    if (nombre == ".." || nombre == "." || nombres::se_excluye(nombre)) return false;
  }
  const std::string nombre = io::utf8_de_ruta(relativa.filename());
  return nombre.ends_with(config::EXT) && nombre != config::META_NOMBRE;
}

bool dentro_del_vault(const fs::path& ruta, const fs::path& vault) {
  try {
    return io::dentro_de(ruta, vault);
  } catch (const std::system_error&) {
    return false;
  }
}

// One container to take out: where it is, and its path relative to the vault, which its
// output keeps under the destination.
struct Pieza {
  fs::path origen;
  fs::path relativa;
};

// The containers that `pedido` names inside the vault `vault` (absolute, links resolved): a
// path relative to the vault, else to the current folder, or absolute; with or without the
// containers' extension; a container, or a folder of the vault for every container under it.
// ErrorVelmora when it names nothing there (TXT_NO_ESTA) or nothing of this vault (TXT_AJENO).
std::vector<Pieza> ubicar(const fs::path& vault, const std::string& pedido) {
  const fs::path p = io::ruta_de_utf8(pedido);
  if (pedido.empty()) throw ErrorVelmora(std::string(TXT_NO_ESTA));
  std::vector<fs::path> candidatas;
  for (const fs::path& base : p.is_absolute() ? std::vector<fs::path>{p} : std::vector<fs::path>{vault / p, io::absoluta(p)}) {
    // The container's name first: 'boda.mp4' is 'boda.mp4.k8v' in the vault.
    if (!pedido.ends_with(config::EXT)) candidatas.push_back(io::ruta_de_utf8(io::utf8_de_ruta(base) + std::string(config::EXT)));
    candidatas.push_back(base);
  }
  for (const fs::path& c : candidatas) {
    const auto h = io::mirar(c);
    if (!h) continue;
    if (h->enlace_simbolico) throw ErrorVelmora(std::string(TXT_AJENO));
    // Inside the vault by identity, so that '..', a linked folder or a mount cannot lead out
    // of it unseen; the name itself was just seen not to be a link.
    if (!dentro_del_vault(c, vault)) throw ErrorVelmora(std::string(TXT_AJENO));
    // Its path in the vault, which its output keeps: the folder part with its links resolved.
    // One that reaches the vault only by another road (a mount elsewhere) has no such path.
    std::error_code ec;
    const fs::path dir = io::canonica(c.parent_path(), ec);
    if (ec) throw ErrorVelmora(std::string(TXT_AJENO));
    const fs::path relativa = (dir / c.filename()).lexically_normal().lexically_relative(vault);
    if (io::es_carpeta(c)) {
      const bool la_raiz = relativa == ".";
      if (!la_raiz && (relativa.empty() || *relativa.begin() == ".." || relativa.is_absolute())) {
        throw ErrorVelmora(std::string(TXT_AJENO));
      }
      std::vector<Pieza> piezas;
      recorrido::recorrer(c, [&](recorrido::ArchivoHallado a) {
        const fs::path rel = la_raiz ? a.relativa : relativa / a.relativa;
        const auto ha = io::mirar(a.ruta);
        if (ha && ha->regular && !ha->enlace_simbolico && es_de_la_carpeta(rel)) piezas.push_back({vault / rel, rel});
      });
      if (piezas.empty()) throw ErrorVelmora(std::string(TXT_CARPETA_SIN_CONTENEDORES));
      return piezas;
    }
    if (!h->regular || !es_de_la_carpeta(relativa)) throw ErrorVelmora(std::string(TXT_AJENO));
    return {{vault / relativa, relativa}};
  }
  throw ErrorVelmora(std::string(TXT_NO_ESTA));
}

// The folders from `raiz` down to `raiz / relativa`, made where missing, each new one forced
// into its parent so that an output published in it survives a power cut.
fs::path carpeta_de_salida(const fs::path& raiz, const fs::path& relativa) {
  fs::path dir = raiz;
  for (const fs::path& parte : relativa) {
    dir /= parte;
    if (io::es_carpeta(dir)) continue;
    if (io::crear_carpeta(dir)) io::forzar_directorio(dir.parent_path());
  }
  return dir;
}

// The containers that all of `rutas` name, each once, in the order named; a name that names
// none, or that the system refuses (too long, a folder that cannot be read), is a failure line
// of its own.
std::vector<Pieza> ubicar_todas(const fs::path& vault, const std::vector<std::string>& rutas, ResumenExtraccion& r) {
  std::vector<Pieza> piezas;
  for (const std::string& pedido : rutas) {
    try {
      for (Pieza& p : ubicar(vault, pedido)) {
        // A file named on its own and again through its folder comes out once.
        const bool visto = std::any_of(piezas.begin(), piezas.end(), [&](const Pieza& q) { return q.origen == p.origen; });
        if (!visto) piezas.push_back(std::move(p));
      }
    } catch (const ErrorVelmora& e) {
      ++r.errores;
      r.detalle.push_back(pedido + ": " + e.what());
    } catch (const std::system_error& e) {
      ++r.errores;
      r.detalle.push_back(pedido + ": " + io::razon(e.code().value()) + ".");
    }
  }
  return piezas;
}

// A decrypted output's way out: the phases of a group of one that destroys nothing, as a
// single file without --borrar. Its final name, or the failure that left it without one (a
// source that changed while it was read fails although its output stands).
fs::path sacar(trayecto::Viaje v, registro::Registro& registro, const Parada& parar) {
  comprobar_parada(parar);
  fases::Grupo grupo;
  grupo.anadir(std::move(v));
  if (grupo.asentar_salidas()) grupo.terminar(registro, /*destruir=*/false, parar);
  const fases::Miembro& m = grupo.miembros().front();
  if (!m.vivo()) std::rethrow_exception(m.fallo);
  return m.viaje.publicado;
}

}  // namespace

ResumenExtraccion extraer(const fs::path& carpeta, const std::vector<std::string>& rutas, std::string_view password,
                          const std::optional<fs::path>& destino, const folder_ctrl::Progreso& progreso,
                          const Parada& parar, const folder_ctrl::ProgresoBytes& bytes) {
  return extraer(preparar_extraccion(carpeta, destino), rutas, password, progreso, parar, bytes);
}

ResumenExtraccion extraer(Preparada preparada, const std::vector<std::string>& rutas, std::string_view password,
                          const folder_ctrl::Progreso& progreso, const Parada& parar,
                          const folder_ctrl::ProgresoBytes& bytes) {
  const fs::path& vault = preparada.estado().vault;
  const fs::path& a_donde = preparada.estado().a_donde;
  registro::Registro& registro = preparada.estado().destino->registro();
  const Sal& sal = preparada.estado().sal;
  if (progreso) progreso(-1, 0, std::string(folder_ctrl::TXT_DERIVANDO));
  const Clave clave = derivar_clave(password, sal);
  Llaves llaves(vault, clave, password);

  ResumenExtraccion r;
  // Every name is looked up first, so that the counter knows how many containers there are.
  const std::vector<Pieza> piezas = ubicar_todas(vault, rutas, r);
  const auto total = static_cast<long long>(piezas.size());
  for (std::size_t i = 0; i < piezas.size(); ++i) {
    const Pieza& pieza = piezas[i];
    const std::string nombre = io::utf8_de_ruta(pieza.relativa);
    comprobar_parada(parar);
    preparada.estado().destino->exigir_en_su_sitio();
    if (progreso) progreso(static_cast<long long>(i), total, nombre);
    try {
      // A container that the key does not open is known before anything is made for it.
      const Clave& k = llaves.de(vault_interno(vault, pieza.relativa));
      trayecto::Inicio inicio = trayecto::juzgar(pieza.origen, false, Abridor::carpeta(k, password));
      const fs::path carpeta = carpeta_de_salida(a_donde, pieza.relativa.parent_path());
      const fs::path reservada = registro.reservar({trayecto::pedido_descifrar(pieza.origen, carpeta)}).front();
      r.extraidos.push_back(
          {nombre, sacar(trayecto::descifrar(carpeta, std::move(inicio), parar, bytes, {registro, reservada}), registro, parar)});
    } catch (const ErrorVelmora& e) {
      ++r.errores;
      if (e.tipo() == TipoError::clave_o_danado) ++r.sin_clave;
      r.detalle.push_back(nombre + ": " + e.what());
    } catch (const std::exception& e) {
      ++r.errores;
      r.detalle.push_back(nombre + ": " + e.what());
    }
    registro.vaciar();
  }
  preparada.estado().destino->exigir_en_su_sitio();
  // What came out stands whether or not the record's removal reached the device: that is a
  // line of its own, and the next run in the destination settles the record.
  try {
    registro.cerrar();
  } catch (const std::system_error& e) {
    ++r.errores;
    r.detalle.push_back(std::string(registro::NOMBRE) + ": " + e.what());
  }
  return r;
}

}  // namespace velmora::consulta_ctrl
