#include "app/controllers/trayecto.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include "app/config.hpp"
#include "app/errores.hpp"
#include "app/models/borrado_seguro.hpp"
#include "app/models/nombres.hpp"
#include "app/plataforma/lectura_dispositivo.hpp"

namespace velmora::trayecto {
namespace {

using Vista = std::span<const std::uint8_t>;

constexpr std::uint64_t MIB = 1024 * 1024;
constexpr std::uint64_t LIMITE_FAT = std::uint64_t{4} * 1024 * MIB;  // FAT holds files below 4 GiB
constexpr std::uint64_t MARGEN_LIBRE = MIB;  // room left for the file system's own bookkeeping

constexpr std::string_view TXT_DEMASIADO_GRANDE =
    "El archivo es demasiado grande: un archivo cifrado puede guardar como maximo 64 GiB.";
constexpr std::string_view TXT_FAT =
    "El resultado ocuparia 4 GiB o mas y el destino usa el sistema de archivos FAT, que no admite "
    "archivos tan grandes. Usa una unidad con exFAT, NTFS o ext4.";

std::string en_mb(std::uint64_t bytes) { return std::to_string((bytes + MIB - 1) / MIB); }

// The output must fit where it goes before anything is written there. A file system that
// does not know its free space is written without this check: a full one fails the write,
// and the data path handles that like any failure.
void exigir_cabida(const fs::path& carpeta, std::uint64_t largo) {
  if (io::solo_lectura(carpeta)) {
    throw ErrorVelmora("La carpeta de destino esta en una unidad de solo lectura: " + io::utf8_de_ruta(carpeta));
  }
  if (largo >= LIMITE_FAT && io::es_fat(carpeta)) throw ErrorVelmora(std::string(TXT_FAT));
  const std::optional<std::uint64_t> libre = io::espacio_libre(carpeta);
  if (libre && *libre < largo + MARGEN_LIBRE) {
    throw ErrorVelmora("No hay espacio suficiente en el destino: hacen falta " + en_mb(largo + MARGEN_LIBRE) +
                       " MB y quedan " + std::to_string(*libre / MIB) + " MB libres.");
  }
}

// The name a decrypted output stands for in messages until its stored name is known.
fs::path visible_descifrado(const fs::path& origen, const fs::path& carpeta) {
  std::string nombre = io::utf8_de_ruta(origen.filename());
  if (nombre.ends_with(config::EXT) && nombre.size() > config::EXT.size()) {
    nombre.resize(nombre.size() - config::EXT.size());
  }
  return carpeta / io::ruta_de_utf8(nombre);
}

// Reads the source chunk by chunk into `trozo`, handing each to `cada`; stops are honoured
// between chunks. Marks the journey when the source changed while it was read.
template <class Cada>
void recorrer_origen(Viaje& v, const io::Descriptor& fd, Bytes& trozo, const Parada& parar,
                     const ProgresoBytes& avance, Cada&& cada, std::uint64_t leidos = 0) {
  for (;;) {
    comprobar_parada(parar);
    const std::size_t n = io::leer(fd, trozo, v.origen);
    if (n == 0) break;
    cada(std::span<std::uint8_t>(trozo.data(), n));
    leidos += n;
    if (avance) avance(leidos, v.leida.tamano);
  }
  const io::Huella despues = io::huella(fd, v.origen);
  v.origen_cambio = leidos != v.leida.tamano || !despues.mismo_contenido(v.leida);
}

Viaje empezar(const fs::path& origen, const fs::path& carpeta, bool seguir_enlaces, io::Descriptor& fd) {
  Viaje v;
  v.origen = origen;
  v.carpeta = carpeta;
  fd = io::abrir_para_leer(origen, seguir_enlaces, v.leida);
  return v;
}

// A buffer for a file of `tamano` bytes: one chunk, or less for a small file. Buffers are
// wiped when released, and a folder of small files would otherwise pay for wiping a whole
// chunk per file.
Bytes trozo_para(std::uint64_t tamano) {
  Bytes b;
  b.resize(static_cast<std::size_t>(std::clamp<std::uint64_t>(tamano, 4096, TROZO)));
  return b;
}

}  // namespace

registro::Registro::Pedido pedido_cifrar(const fs::path& origen, const fs::path& carpeta) {
  return {carpeta, io::utf8_de_ruta(origen.filename()) + std::string(config::EXT)};
}

registro::Registro::Pedido pedido_descifrar(const fs::path& origen, const fs::path& carpeta) {
  return {carpeta, io::utf8_de_ruta(origen.filename())};
}

Viaje cifrar(const fs::path& origen, const fs::path& carpeta, bool seguir_enlaces, const Llave& llave,
             const Parada& parar, const ProgresoBytes& avance, const Reserva& reserva) {
  io::Descriptor fd;
  Viaje v = empezar(origen, carpeta, seguir_enlaces, fd);
  v.es_cifrado = true;
  const std::string nombre = io::utf8_de_ruta(origen.filename());
  v.nombre = nombre + std::string(config::EXT);
  if (!cabe_en_gcm(nombre.size(), v.leida.tamano)) throw ErrorVelmora(std::string(TXT_DEMASIADO_GRANDE));
  // A name that the destination cannot hold with the extension gets a shorter container name
  // (publicar cuts it); one that fits nowhere would fail only at publishing, after the whole
  // file was written.
  if (!io::nombre_cabe(carpeta, nombre_contenedor(carpeta, nombre))) {
    throw ErrorVelmora("El nombre del archivo cifrado ('" + v.nombre +
                       "') seria demasiado largo para esta unidad; no se hizo nada.");
  }
  // Both container versions have room for their header within the margin.
  exigir_cabida(carpeta, largo_contenedor(config::VER_ARCHIVO, nombre.size(), v.leida.tamano));

  Sellador sellador = llave.maestra ? Sellador::carpeta(*llave.maestra, nombre) : Sellador::archivo(llave.password, nombre);
  v.temporal.emplace(reserva.registro.crear_temporal(reserva.nombre, v.nombre, carpeta / io::ruta_de_utf8(v.nombre), false));
  v.inicio.assign(sellador.inicio().begin(), sellador.inicio().end());
  v.temporal->escribir(v.inicio);
  Bytes trozo = trozo_para(v.leida.tamano);
  recorrer_origen(v, fd, trozo, parar, avance, [&](std::span<std::uint8_t> t) {
    sellador.cifrar(t);
    v.temporal->escribir(t);
  });
  const Tag tag = sellador.fin();
  v.temporal->escribir(tag);
  v.largo = v.inicio.size() + v.leida.tamano + tag.size();
  // The container carries its source's date: the format has no room for it, and the date
  // comes back from the container's own.
  io::poner_fecha(v.temporal->fd(), v.leida, carpeta / io::ruta_de_utf8(v.nombre));
  v.clave = sellador.clave();
  return v;
}

Inicio juzgar(const fs::path& origen, bool seguir_enlaces, Abridor abridor) {
  io::Huella leida;
  io::Descriptor fd = io::abrir_para_leer(origen, seguir_enlaces, leida);
  Inicio i{std::move(fd), origen, leida, std::move(abridor)};
  io::leer_adelantado(i.fd, false);
  i.leidos = io::leer(i.fd, i.primeros, origen);
  i.abridor.fijar_largo(i.leida.tamano);
  i.tomados = i.abridor.juzgar_inicio(std::span<const std::uint8_t>(i.primeros.data(), i.leidos));
  io::leer_adelantado(i.fd, true);
  return i;
}

Viaje descifrar(const fs::path& origen, const fs::path& carpeta, bool seguir_enlaces, Abridor abridor,
                const Parada& parar, const ProgresoBytes& avance, const Reserva& reserva) {
  return descifrar(carpeta, juzgar(origen, seguir_enlaces, std::move(abridor)), parar, avance, reserva);
}

Viaje descifrar(const fs::path& carpeta, Inicio inicio, const Parada& parar, const ProgresoBytes& avance,
                const Reserva& reserva) {
  Viaje v;
  v.origen = std::move(inicio.origen);
  v.carpeta = carpeta;
  v.leida = inicio.leida;
  const fs::path& origen = v.origen;
  const io::Descriptor& fd = inicio.fd;
  Abridor& abridor = inicio.abridor;
  // The contents are never longer than their container.
  exigir_cabida(carpeta, v.leida.tamano);

  // The plaintext may be half written when something fails: its temporary file is zeroed
  // before it goes.
  v.temporal.emplace(reserva.registro.crear_temporal(reserva.nombre, io::utf8_de_ruta(origen.filename()),
                                                     visible_descifrado(origen, carpeta), true));
  // Each chunk is opened where it was read and written from there: no second buffer for the
  // plaintext, whose copy cost more than the cipher on large files. The chunks lie a cache
  // line past the pages of the file, as the first look read that far.
  const Destino escribir = [&](Vista plano) {
    v.temporal->escribir(plano);
    v.largo += plano.size();
  };
  const std::span<std::uint8_t> resto(inicio.primeros.data() + inicio.tomados, inicio.leidos - inicio.tomados);
  if (!resto.empty()) abridor.alimentar_en_sitio(resto, escribir);
  if (avance && inicio.leidos > 0) avance(inicio.leidos, v.leida.tamano);
  Bytes trozo = trozo_para(v.leida.tamano);
  recorrer_origen(
      v, fd, trozo, parar, avance, [&](std::span<std::uint8_t> t) { abridor.alimentar_en_sitio(t, escribir); },
      inicio.leidos);
  std::string guardado = abridor.terminar();
  v.nombre = nombres::nombre_seguro(guardado);
  if (v.nombre != guardado) v.nombre_guardado = std::move(guardado);
  v.sello = abridor.sello();
  io::poner_fecha(v.temporal->fd(), v.leida, carpeta / io::ruta_de_utf8(v.nombre));
  return v;
}

std::string nombre_contenedor(const fs::path& carpeta, std::string_view nombre, unsigned long long n) {
  const std::string entero = nombres::nombre_numerado(std::string(nombre) + std::string(config::EXT), n);
  if (io::nombre_cabe(carpeta, entero)) return entero;
  // The inner extension stays when it is a short one ('.pdf'), so that the shorter name still
  // tells what the file is; the base gives way, a whole character at a time.
  auto [base, extension] = nombres::dividir_nombre(nombre);
  if (extension.size() > 16 || base.empty()) {
    base = std::string(nombre);
    extension.clear();
  }
  const std::string numero = n == 0 ? std::string() : " (" + std::to_string(n) + ")";
  const std::string cola = extension + numero + std::string(config::EXT);
  while (!base.empty()) {
    std::size_t corte = base.size() - 1;
    while (corte > 0 && (static_cast<unsigned char>(base[corte]) & 0xC0) == 0x80) --corte;
    base.resize(corte);
    if (!base.empty() && io::nombre_cabe(carpeta, base + cola)) return base + cola;
  }
  return entero;
}

std::string abrir_leyendo(const fs::path& ruta, Abridor& abridor, const Parada& parar, const Destino& contenido) {
  const io::Descriptor fd = io::abrir_para_leer(ruta, false);
  const std::uint64_t tamano = io::huella(fd, ruta).tamano;
  Bytes trozo = trozo_para(tamano);
  // With the length known, a wrong key shows in the first chunk.
  abridor.fijar_largo(tamano);
  for (;;) {
    comprobar_parada(parar);
    const std::size_t n = io::leer(fd, trozo, ruta);
    if (n == 0) break;
    abridor.alimentar(Vista(trozo.data(), n), contenido);
  }
  return abridor.terminar();
}

std::optional<std::string> guarda(const fs::path& contenedor, Abridor abridor, const fs::path& plano,
                                  const Parada& parar, io::Huella* leida) {
  try {
    const io::Descriptor fd = io::abrir_para_leer(plano, false);
    const io::Huella antes = io::huella(fd, plano);
    if (!antes.regular) return std::nullopt;
    Bytes trozo = trozo_para(antes.tamano);
    bool igual = true;
    std::uint64_t comparados = 0;
    const std::string nombre = abrir_leyendo(contenedor, abridor, parar, [&](Vista t) {
      while (igual && !t.empty()) {
        const std::size_t n = io::leer(fd, std::span(trozo.data(), std::min(trozo.size(), t.size())), plano);
        if (n == 0 || std::memcmp(trozo.data(), t.data(), n) != 0) igual = false;
        comparados += n;
        t = t.subspan(n);
      }
    });
    std::uint8_t sobra = 0;
    if (!igual || comparados != antes.tamano || io::leer(fd, std::span(&sobra, 1), plano) != 0) return std::nullopt;
    if (!io::huella(fd, plano).mismo_contenido(antes)) return std::nullopt;
    if (leida) *leida = antes;
    return nombre;
  } catch (const ErrorVelmora&) {
    return std::nullopt;
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

Viaje ya_publicado(const fs::path& origen, const io::Huella& leida, const fs::path& contenedor) {
  Viaje v;
  v.origen = origen;
  v.leida = leida;
  v.carpeta = contenedor.parent_path();
  v.nombre = io::utf8_de_ruta(contenedor.filename());
  v.publicado = contenedor;
  v.duplicado = true;
  v.es_cifrado = true;
  v.largo = io::mirar(contenedor).value_or(io::Huella{}).tamano;
  return v;
}

void forzar(Viaje& v) {
  if (v.temporal) v.temporal->forzar();
}

namespace {

// Whether the file at `ruta` holds exactly the plaintext that the journey's container was
// sealed over; false when it cannot be read.
bool sella_igual(const Viaje& v, const fs::path& ruta, bool desde_el_disco) {
  try {
    Resellador resellador(*v.sello);
    std::uint64_t leidos = 0;
    if (desde_el_disco) {
      leidos = io::leer_del_dispositivo(ruta, [&](std::span<std::uint8_t> t) { resellador.actualizar(t); });
    } else {
      const io::Descriptor fd = io::abrir_para_leer(ruta, false);
      Bytes trozo = trozo_para(v.largo);
      while (const std::size_t n = io::leer(fd, trozo, ruta)) {
        resellador.actualizar(Vista(trozo.data(), n));
        leidos += n;
      }
    }
    return leidos == v.largo && resellador.coincide();
  } catch (const std::system_error&) {
    return false;
  }
}

bool es_igual(const Viaje& v, const fs::path& existente) {
  const auto h = io::mirar(existente);
  if (!h || !h->regular || h->tamano != v.largo) return false;
  return sella_igual(v, existente, false);
}

}  // namespace

void publicar(Viaje& v, bool evitar_duplicado) {
  if (!v.temporal && v.duplicado) return;  // it stood there already
  io::poner_permisos(v.temporal->fd(), v.leida, v.carpeta / io::ruta_de_utf8(v.nombre));
  bool primera = true;
  const std::string origen = io::utf8_de_ruta(v.origen.filename());
  // A container's name is cut where the file system would not hold it whole.
  std::function<std::string(unsigned long long)> numerado;
  if (v.es_cifrado) numerado = [&](unsigned long long n) { return nombre_contenedor(v.carpeta, origen, n); };
  const std::optional<fs::path> publicado = nombres::nombre_libre(v.carpeta, v.nombre, [&](const fs::path& candidata) {
    if (v.temporal->publicar(candidata)) {
      v.publicado = candidata;
      return true;
    }
    // A rerun after a kill between publishing and destroying finds its own earlier output.
    if (std::exchange(primera, false) && evitar_duplicado && !v.es_cifrado && es_igual(v, candidata)) {
      v.duplicado = true;
      v.publicado = candidata;
      v.temporal->descartar();
      return true;
    }
    return false;
  }, numerado);
  if (!publicado) throw ErrorVelmora("No se encontro un nombre libre para el resultado: " + v.nombre);
  v.publicado = *publicado;
  // Some file systems give a file the current time when it is renamed (fusefat, whose mount
  // may go on showing the old date for a while): the source's date is set again, through the
  // file still open, under its final name. The output is complete whether or not it takes.
  if (!v.duplicado) {
    try {
      io::poner_fecha(v.temporal->fd(), v.leida, v.publicado);
    } catch (const std::system_error&) {
    }
  }
  v.temporal.reset();
}

void verificar(Viaje& v) {
  if (v.duplicado) return;  // just read whole and matched
  bool bien = false;
  try {
    if (v.es_cifrado) {
      Abridor abridor = Abridor::con_clave(*v.clave);
      abridor.fijar_largo(v.largo);
      const Destino nada = [](Vista) {};
      std::uint64_t pos = 0;
      bien = true;
      io::leer_del_dispositivo(v.publicado, [&](std::span<std::uint8_t> trozo) {
        // The header is not covered by the tag under a known key: compare it byte by byte.
        for (std::size_t i = 0; bien && pos + i < v.inicio.size() && i < trozo.size(); ++i) {
          bien = trozo[i] == v.inicio[pos + i];
        }
        abridor.alimentar_en_sitio(trozo, nada);
        pos += trozo.size();
      });
      abridor.terminar();
      bien = bien && pos == v.largo;
    } else {
      bien = sella_igual(v, v.publicado, true);
    }
  } catch (const ErrorVelmora&) {
    bien = false;
  }
  if (bien) return;
  // What the device holds is not what was written: that output cannot be trusted.
  if (v.es_cifrado) {
    io::borrar(v.publicado);
  } else {
    try {
      borrado_seguro::borrar_sobrescribiendo(v.publicado);
    } catch (const std::system_error&) {
      io::borrar(v.publicado);
    }
  }
  io::forzar_directorio(v.carpeta);
  throw ErrorVelmora(std::string(v.es_cifrado ? TXT_NO_VERIFICADO_CIFRADO : TXT_NO_VERIFICADO_DESCIFRADO));
}

namespace {

[[noreturn]] void ocupada(const fs::path& carpeta) {
  throw ErrorVelmora("Otra operacion de Velmora esta trabajando en '" + io::utf8_de_ruta(carpeta) +
                     "'. Espera a que termine y vuelve a intentarlo.");
}

}  // namespace

void tomar(io::Cerrojo& cerrojo, const fs::path& carpeta) {
  if (!cerrojo.anadir(carpeta)) ocupada(carpeta);
}

void tomar_encima(io::Cerrojo& cerrojo, const fs::path& carpeta, const fs::path& nueva) {
  if (!cerrojo.anadir_encima(carpeta)) ocupada(nueva);
}

Ocupacion::Ocupacion(const fs::path& carpeta, io::Cerrojo& cerrojo) : carpeta_(carpeta) { tomar_(cerrojo, nullptr); }

Ocupacion::Ocupacion(const fs::path& carpeta, io::Cerrojo& cerrojo, std::vector<fs::path>& devueltos)
    : carpeta_(carpeta) {
  tomar_(cerrojo, &devueltos);
}

void Ocupacion::tomar_(io::Cerrojo& cerrojo, std::vector<fs::path>* devueltos) {
  tomar(cerrojo, carpeta_);
  try {
    abierta_.emplace(carpeta_);
  } catch (const std::system_error&) {
    // Not a folder that can be opened: the run's own checks say what is wrong with it.
  }
  std::vector<fs::path> vueltos = registro::recuperar(carpeta_);
  if (devueltos != nullptr) {
    *devueltos = std::move(vueltos);
  } else if (!vueltos.empty()) {
    throw ErrorVelmora(registro::aviso_devueltos(vueltos, carpeta_));
  }
  registro_.emplace(carpeta_);
}

Ocupacion::~Ocupacion() {
  // A run cut short settles its own names first, where it finds them.
  registro_.reset();
  if (!abierta_ || abierta_->sigue_en(carpeta_)) return;
  // The folder went elsewhere while the run worked, and its record went with it, naming what
  // the run left unfinished there (relative to the record's folder).
  try {
    if (const std::optional<fs::path> ahora = abierta_->ruta_actual()) (void)registro::recuperar(*ahora);
  } catch (...) {
    // It stays recorded there for the next run in that folder.
  }
}

void Ocupacion::exigir_en_su_sitio() const {
  if (!abierta_ || abierta_->sigue_en(carpeta_)) return;
  throw ErrorVelmora("La carpeta '" + io::utf8_de_ruta(carpeta_) +
                     "' se movio o se borro durante la operacion. La operacion se detuvo; lo que ya estaba "
                     "terminado sigue en esa carpeta, donde este ahora.");
}



registro::Oculto para_ocultar(const Viaje& v) {
  registro::Oculto o;
  o.original = v.origen;
  o.leida = v.leida;
  o.salida = v.publicado;
  o.de_salida = io::mirar(v.publicado).value_or(io::Huella{});
  return o;
}

}  // namespace velmora::trayecto
