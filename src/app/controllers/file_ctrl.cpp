#include "app/controllers/file_ctrl.hpp"

#include <cerrno>
#include <exception>
#include <system_error>
#include <utility>

#include "app/controllers/fases.hpp"
#include "app/errores.hpp"
#include "app/models/crypto_engine.hpp"
#include "app/models/registro.hpp"
#include "app/plataforma/archivo_io.hpp"

namespace velmora::file_ctrl {
namespace {

constexpr std::string_view TXT_ENLACE =
    "Es un enlace simbolico: borrarlo solo quitaria el enlace y los datos quedarian en su destino. "
    "No se hizo nada.";
constexpr std::string_view TXT_ENLACES_DUROS =
    "El archivo tiene otros nombres (enlaces duros): borrarlo solo quitaria este nombre y los datos "
    "quedarian. No se hizo nada.";

constexpr std::string_view TXT_REGISTRO_SIN_CERRAR = "El registro de esta operacion no se pudo cerrar: ";
constexpr std::string_view TXT_BORRADO_REGISTRO_SIN_CERRAR =
    "El original se sobrescribio con ceros y se borro, pero el registro de esta operacion no se pudo cerrar: ";

// A path that ends in a separator names a folder, never a file: Linux refuses it when it
// is opened, Windows would quietly drop the separator or fail with an odd reason.
void exigir_archivo(const fs::path& origen) {
  if (!origen.has_filename() || !io::es_archivo(origen)) throw ErrorVelmora("No existe el archivo: " + io::utf8_de_ruta(origen));
}

// Destroying a link or one of several hard links would remove a name and leave the data:
// the request is refused before anything is done.
void exigir_borrable(const fs::path& origen) {
  const auto h = io::mirar(origen);
  if (h && h->enlace_simbolico) throw ErrorVelmora(std::string(TXT_ENLACE));
  if (h && h->enlaces > 1) throw ErrorVelmora(std::string(TXT_ENLACES_DUROS));
}

// The given folder when there is one, else the source's own folder (as an absolute path,
// so the caller gets an absolute output path back).
fs::path carpeta_destino(const fs::path& origen, const std::optional<fs::path>& salida) {
  if (salida && !salida->empty()) {
    if (!io::es_carpeta(*salida)) io::fallo_sistema("no se pudo usar la carpeta de destino", *salida, ENOENT);
    return *salida;
  }
  return io::absoluta(origen).parent_path();
}

// The folders of a single-file run: the destination's, and the source's when it differs, each
// locked with its leftovers settled and a record of its own (output temporaries are recorded
// where they are made, the hidden source where it lies).
class Carpetas {
 public:
  Carpetas(const fs::path& origen, const fs::path& destino) : destino_(destino, cerrojo_) {
    const fs::path fuente = io::absoluta(origen).parent_path();
    if (!io::misma_entrada(fuente, destino)) fuente_.emplace(fuente, cerrojo_);
  }
  registro::Registro& destino() { return destino_.registro(); }
  // Runs `hacer`, in which a platform failure that came of either folder's moving away is told
  // as that.
  template <class Hacer>
  Resultado en_su_sitio(Hacer&& hacer) {
    return trayecto::en_su_sitio(destino_, [&] { return fuente_ ? trayecto::en_su_sitio(*fuente_, hacer) : hacer(); });
  }
  registro::Registro& fuente() { return fuente_ ? fuente_->registro() : destino_.registro(); }
  void cerrar() {
    fuente().cerrar();
    destino().cerrar();
  }

 private:
  io::Cerrojo cerrojo_;  // both folders' locks, released after both holds end
  trayecto::Ocupacion destino_;
  std::optional<trayecto::Ocupacion> fuente_;
};

// Everything after the output was written: the phases of a group of one. The output is made
// durable under a free final name and, on request, read back before the source is destroyed.
// A failure before the output stands (or after it did not read back) throws; once it stands,
// what went wrong with the source is the result's warning.
Resultado terminar(trayecto::Viaje v, bool borrar, const Parada& parar, Carpetas& carpetas,
                   const fases::AvanceFase& fase) {
  comprobar_parada(parar);
  fases::Grupo grupo;
  grupo.al_avanzar(fase);
  grupo.anadir(std::move(v));
  if (grupo.asentar_salidas()) grupo.terminar(carpetas.fuente(), borrar, parar);
  // The source's removal reaches the device before the record stops naming it.
  grupo.quitados_sin_asentar(carpetas.fuente().vaciar());
  const fases::Miembro& m = grupo.miembros().front();
  Resultado r{m.viaje.publicado, std::nullopt};
  if (!m.vivo()) {
    if (m.etapa != fases::Etapa::origen) std::rethrow_exception(m.fallo);
    try {
      std::rethrow_exception(m.fallo);
    } catch (const ErrorVelmora& e) {
      r.aviso = e.what();
    } catch (const std::exception& e) {
      r.aviso = error_no_se_borro(e.what()).what();
    }
  }
  try {
    carpetas.cerrar();
  } catch (const std::system_error& e) {
    // The output and the source are as the result says; only the record could not be closed,
    // and the next run in that folder settles it.
    if (r.aviso) {
      r.aviso = *r.aviso + " " + std::string(TXT_REGISTRO_SIN_CERRAR) + e.what();
    } else {
      r.aviso = std::string(borrar ? TXT_BORRADO_REGISTRO_SIN_CERRAR : TXT_REGISTRO_SIN_CERRAR) + e.what();
    }
  }
  return r;
}

}  // namespace

struct Preparado::Estado {
  fs::path origen;
  fs::path destino;
  bool borrar = false;
  Carpetas carpetas;

  Estado(const fs::path& o, const fs::path& d, bool b) : origen(o), destino(d), borrar(b), carpetas(o, d) {}
};

namespace {

fs::path revisado(const fs::path& origen, const std::optional<fs::path>& salida, bool borrar) {
  exigir_archivo(origen);
  if (borrar) exigir_borrable(origen);
  return carpeta_destino(origen, salida);
}

}  // namespace

Preparado::Preparado(const fs::path& origen, const std::optional<fs::path>& salida, bool borrar)
    : e_(std::make_unique<Estado>(origen, revisado(origen, salida, borrar), borrar)) {}
Preparado::~Preparado() = default;
Preparado::Preparado(Preparado&&) noexcept = default;
Preparado& Preparado::operator=(Preparado&&) noexcept = default;

Resultado cifrar(Preparado preparado, std::string_view password, const Parada& parar, const ProgresoBytes& avance,
                 const fases::AvanceFase& fase) {
  Preparado::Estado& p = preparado.estado();
  return p.carpetas.en_su_sitio([&] {
    registro::Registro& registro = p.carpetas.destino();
    const fs::path reservada = registro.reservar({trayecto::pedido_cifrar(p.origen, p.destino)}).front();
    trayecto::Viaje v = trayecto::cifrar(p.origen, p.destino, true, trayecto::Llave{nullptr, password}, parar,
                                         avance, {registro, reservada});
    return terminar(std::move(v), p.borrar, parar, p.carpetas, fase);
  });
}

Resultado descifrar(Preparado preparado, std::string_view password, const Parada& parar,
                    const ProgresoBytes& avance, const fases::AvanceFase& fase) {
  Preparado::Estado& p = preparado.estado();
  return p.carpetas.en_su_sitio([&] {
    registro::Registro& registro = p.carpetas.destino();
    // A wrong password shows in the first bytes: nothing is recorded or written then.
    trayecto::Inicio inicio = trayecto::juzgar(p.origen, true, Abridor::archivo(password));
    const fs::path reservada = registro.reservar({trayecto::pedido_descifrar(p.origen, p.destino)}).front();
    trayecto::Viaje v = trayecto::descifrar(p.destino, std::move(inicio), parar, avance, {registro, reservada});
    return terminar(std::move(v), p.borrar, parar, p.carpetas, fase);
  });
}

Resultado cifrar(const fs::path& origen, std::string_view password, const std::optional<fs::path>& salida,
                 bool borrar_original, const Parada& parar, const ProgresoBytes& avance,
                 const fases::AvanceFase& fase) {
  return cifrar(Preparado(origen, salida, borrar_original), password, parar, avance, fase);
}

Resultado descifrar(const fs::path& origen, std::string_view password, const std::optional<fs::path>& salida,
                    bool borrar_cifrado, const Parada& parar, const ProgresoBytes& avance,
                    const fases::AvanceFase& fase) {
  return descifrar(Preparado(origen, salida, borrar_cifrado), password, parar, avance, fase);
}

}  // namespace velmora::file_ctrl
