/*
 * Seals contents into GCM containers and opens them again piece by piece, so a file need not be
 * held in memory whole. Sellador builds the header and the sealed name block, then encrypts what
 * follows. Abridor gathers the header, settles the key and decrypts the body, which
 * LectorBloqueNombre splits into name and contents; legacy versions keep the name in the clear
 * header instead. Contents reach the caller before the tag is checked, so they count as genuine
 * only once terminar has returned. Resellador encrypts contents again from a Sello to compare
 * tags.
 */
#include "app/models/crypto_engine.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "app/little_endian.hpp"
#include "app/utf8.hpp"

namespace velmora {
namespace {

using namespace config;
using Vista = std::span<const std::uint8_t>;

constexpr std::string_view TXT_NO_VALIDO = "El archivo no es un vault Velmora valido o esta danado.";
constexpr std::string_view TXT_CLAVE_MAL =
    "Contrasena incorrecta o archivo danado. Verifica la contrasena e intentalo de nuevo.";
constexpr std::string_view TXT_CLAVE_MAL_CARPETA = "Contrasena incorrecta o archivo danado.";
constexpr std::string_view TXT_NO_ES_VELMORA = "No es un archivo Velmora.";
constexpr std::string_view TXT_ENCABEZADO = "Encabezado corrupto.";
constexpr std::string_view TXT_INCOMPLETO = "Encabezado corrupto: el archivo esta incompleto.";
constexpr std::string_view TXT_NOMBRE_MAL = "Encabezado corrupto: el nombre no es valido.";

// Offsets fixed by the formats.
constexpr std::size_t POS_VERSION = MAGIC.size();                     // 4
constexpr std::size_t POS_SAL = POS_VERSION + 1;                      // 5
constexpr std::size_t POS_IV_ARCHIVO = POS_SAL + LARGO_SAL;           // 37
constexpr std::size_t POS_DATOS_ARCHIVO = POS_IV_ARCHIVO + LARGO_IV;  // 49
constexpr std::size_t POS_IV_CARPETA = POS_SAL;                       // 5
constexpr std::size_t POS_DATOS_CARPETA = POS_IV_CARPETA + LARGO_IV;  // 17
constexpr std::size_t LARGO_N = 4;

// Plaintext scratch of the opener: small enough to stay in the cache.
constexpr std::size_t TRAMO_APERTURA = 64 * 1024;

[[noreturn]] void rechazar(std::string_view texto, TipoError tipo = TipoError::otro) {
  throw ErrorVelmora(std::string(texto), tipo);
}

}  // namespace

// ---- Sizes ------------------------------------------------------------------------------

std::uint64_t largo_contenedor(std::uint8_t version, std::size_t largo_nombre, std::uint64_t contenido) {
  // A single-file container with a 3-byte name and 100 bytes of contents takes 49 + 4 + 3 + 100 =
  // 156 bytes plus the tag; a folder one starts from 17 instead of 49, as it has no salt.
  const std::uint64_t cabecera = version == VER_ARCHIVO ? POS_DATOS_ARCHIVO : POS_DATOS_CARPETA;
  return cabecera + LARGO_N + largo_nombre + contenido + LARGO_TAG;
}

bool cabe_en_gcm(std::size_t largo_nombre, std::uint64_t contenido) {
  const std::uint64_t prefijo = LARGO_N + largo_nombre;
  // Subtracting instead of adding keeps a huge contenido from wrapping round to a small sum. The
  // first test must come first, or the subtraction itself could wrap.
  return prefijo <= MAX_PLANO_GCM && contenido <= MAX_PLANO_GCM - prefijo;
}

// ---- The sealer -------------------------------------------------------------------------

Sellador::Sellador(std::uint8_t version, std::span<const std::uint8_t> sal, const Clave& clave,
                   std::string_view nombre)
    : clave_(clave) {
  // With a 32-byte salt this gives 4 + 1 + 32 + 12 = 49, and with none 17: the same offsets at
  // which the opener expects the sealed data.
  const std::size_t cabecera = MAGIC.size() + 1 + sal.size() + LARGO_IV;
  inicio_.resize(cabecera + LARGO_N + nombre.size());
  std::memcpy(inicio_.data(), MAGIC.data(), MAGIC.size());
  inicio_[POS_VERSION] = version;
  if (!sal.empty()) std::memcpy(inicio_.data() + POS_SAL, sal.data(), sal.size());
  const std::span<std::uint8_t> iv(inicio_.data() + POS_SAL + sal.size(), LARGO_IV);
  // Each container needs a fresh IV, because GCM loses its protection when a key and IV pair is
  // used for two messages, and folder containers share the master key.
  bytes_aleatorios(iv);
  gcm_ = std::make_unique<Gcm>(clave_, iv, true);

  // The name block's prefix is sealed here; the contents follow through cifrar().
  std::uint8_t* prefijo = inicio_.data() + cabecera;
  le::poner(prefijo, static_cast<std::uint32_t>(nombre.size()));
  if (!nombre.empty()) std::memcpy(prefijo + LARGO_N, nombre.data(), nombre.size());
  // Encrypted in place, so inicio_ can be written out as it stands. The contents continue the same
  // stream and must pass through cifrar() in file order.
  cifrar({prefijo, LARGO_N + nombre.size()});
}

// A new salt per file gives each file its own key even when the password is the same. The salt
// travels in the clear header, where the opener reads it to derive that key again.
Sellador Sellador::archivo(std::string_view password, std::string_view nombre) {
  std::uint8_t sal[LARGO_SAL];
  bytes_aleatorios(sal);
  return Sellador(VER_ARCHIVO, sal, derivar_clave(password, sal), nombre);
}

Sellador Sellador::carpeta(const Clave& maestra, std::string_view nombre) {
  return Sellador(VER_CARPETA, {}, maestra, nombre);
}

// ---- The name block ---------------------------------------------------------------------

void LectorBloqueNombre::alimentar(std::span<const std::uint8_t> plano, const Destino& contenido) {
  // N may arrive split over several calls, so its bytes are gathered one by one and decoded when
  // the fourth is here.
  while (leidos_largo_ < LARGO_N && !plano.empty()) {
    largo_[leidos_largo_++] = plano.front();
    plano = plano.subspan(1);
    if (leidos_largo_ == LARGO_N) n_ = le::leer<std::uint32_t>(largo_);
  }
  if (leidos_largo_ < LARGO_N) return;
  // Counts name and contents together, so that terminar can tell a name that claims more bytes
  // than the container held.
  resto_ += plano.size();
  // A name over the limit makes the block bad: nothing of it is handed on.
  if (n_ > MAX_LARGO_NOMBRE) return;
  // With N = 5 and a first piece 'ab', 3 bytes are still due; from a next piece 'cdeXY' the name
  // takes 'cde' and 'XY' goes on as contents.
  const std::size_t falta = n_ - nombre_.size();
  const std::size_t del_nombre = std::min(falta, plano.size());
  nombre_.append(reinterpret_cast<const char*>(plano.data()), del_nombre);
  plano = plano.subspan(del_nombre);
  if (!plano.empty()) contenido(plano);
}

// Gives back N and the name as they were decrypted, without UTF-8 replacement: Resellador needs
// the exact bytes to arrive at the same tag.
Bytes LectorBloqueNombre::prefijo() const {
  Bytes p(largo_, largo_ + LARGO_N);
  p.insert(p.end(), nombre_.begin(), nombre_.end());
  return p;
}

bool LectorBloqueNombre::imposible(std::uint64_t maximo) const {
  // Runs before the tag is checked, so it condemns only an N that is both over the limit and
  // larger than the container allows. Any other bad N waits for the tag and is then reported by
  // terminar.
  return leidos_largo_ == LARGO_N && n_ > std::max<std::uint64_t>(MAX_LARGO_NOMBRE, maximo);
}

std::string LectorBloqueNombre::terminar() const {
  if (leidos_largo_ < LARGO_N) rechazar(TXT_INCOMPLETO);
  if (n_ > MAX_LARGO_NOMBRE || n_ > resto_) rechazar(TXT_NOMBRE_MAL);
  return utf8::con_reemplazo(nombre_);
}

// ---- The opener -------------------------------------------------------------------------

namespace {
// archivo derives the key from a password; carpeta uses the master key and, when a password was
// given, also opens single-file containers; clave_fija uses the key it got for both families.
enum class ModoApertura { archivo, carpeta, clave_fija };
}  // namespace

struct Abridor::Estado {
  ModoApertura modo = ModoApertura::archivo;
  Clave clave;              // the master or known key; replaced by the derived one for v3/v1
  Secreto password;
  bool con_password = false;

  Bytes cabecera;           // the header as it arrives
  std::size_t largo_cabecera = POS_VERSION + 1;  // grows as the version and N become known
  bool cabecera_completa = false;
  std::uint8_t version = 0;
  std::string nombre_claro;  // versions 1 and 2

  std::unique_ptr<Gcm> gcm;
  Tag reserva{};             // the last bytes seen: the tag, once the input ends
  std::size_t en_reserva = 0;
  Bytes plano;
  LectorBloqueNombre bloque;
  bool bloque_juzgado = false;
  std::optional<std::uint64_t> total;  // the container's length, when known
  std::uint64_t tomados = 0;           // container bytes taken so far
  bool sobra = false;                  // more bytes came than the known length

  bool familia_archivo() const { return es_version_archivo(version); }
  bool legado() const { return version == VER_ARCHIVO_LEGADO || version == VER_CARPETA_LEGADO; }
  std::size_t pos_datos() const { return familia_archivo() ? POS_DATOS_ARCHIVO : POS_DATOS_CARPETA; }
  // With a fixed key the salt in the header is passed over, since the key handed in is already the
  // derived one.
  bool deriva() const { return familia_archivo() && modo != ModoApertura::clave_fija; }

  [[noreturn]] void no_valido() const {
    rechazar(modo == ModoApertura::carpeta ? TXT_NO_ES_VELMORA : TXT_NO_VALIDO);
  }
  // A failed tag looks the same for a wrong key and for damaged bytes, so one message covers both.
  [[noreturn]] void clave_mal() const {
    rechazar(familia_archivo() ? TXT_CLAVE_MAL : TXT_CLAVE_MAL_CARPETA, TipoError::clave_o_danado);
  }

  // When the input ended inside the salt, this is the part that arrived; terminar still derives a
  // key from it.
  Vista sal() const {
    if (!familia_archivo() || cabecera.size() <= POS_SAL) return {};
    return Vista(cabecera).subspan(POS_SAL, std::min(LARGO_SAL, cabecera.size() - POS_SAL));
  }

  void elegir_version() {
    version = cabecera[POS_VERSION];
    if (es_version_archivo(version)) {
      // A type of its own lets the caller tell a single-file container met without a password from
      // an unsupported version.
      if (modo == ModoApertura::carpeta && !con_password) throw ErrorVersionArchivoSuelto();
    } else if (!es_version_carpeta(version) || modo == ModoApertura::archivo) {
      const std::string numero = std::to_string(version);
      if (modo == ModoApertura::carpeta) throw ErrorVelmora("Version " + numero + " no soportada.");
      throw ErrorVelmora("Version de formato " + numero + " no soportada.",
                         es_version_carpeta(version) ? TipoError::contenedor_de_carpeta : TipoError::otro);
    }
    // Legacy formats hold N and the name in clear, so N still belongs to the header: 17 + 4 = 21
    // bytes for a folder container, and the name's length is added once N is read.
    largo_cabecera = pos_datos() + (legado() ? LARGO_N : 0);
  }

  // Called each time the header holds `largo_cabecera` bytes: either learns how long it is,
  // or it is complete.
  void examinar_cabecera() {
    // The header is learned in stages: 5 bytes give the version, the next stop gives N for legacy
    // formats, the last one ends the name. An empty legacy name adds nothing to wait for, so the
    // code falls through and completes at once.
    if (cabecera.size() == POS_VERSION + 1) {
      elegir_version();
      if (cabecera.size() < largo_cabecera) return;
    }
    if (legado() && cabecera.size() == pos_datos() + LARGO_N) {
      const std::uint32_t n = le::leer<std::uint32_t>(cabecera.data() + pos_datos());
      // Tested before the header grows: N is unauthenticated here and could otherwise ask for up
      // to 4 GiB to be gathered.
      if (n > MAX_LARGO_NOMBRE) rechazar(TXT_ENCABEZADO);
      largo_cabecera += n;
      if (cabecera.size() < largo_cabecera) return;
    }
    if (legado()) {
      nombre_claro = utf8::con_reemplazo(Vista(cabecera).subspan(pos_datos() + LARGO_N));
    }
    if (deriva()) clave = derivar_clave(password.ver(), sal());
    const std::size_t pos_iv = familia_archivo() ? POS_IV_ARCHIVO : POS_IV_CARPETA;
    gcm = std::make_unique<Gcm>(clave, Vista(cabecera).subspan(pos_iv, LARGO_IV), false);
    // The key is settled, and terminar derives from the password again only when the header never
    // became complete.
    password.limpiar();
    cabecera_completa = true;
  }

  // Takes header bytes from the front of `datos`; returns what is left after the header.
  Vista tomar_cabecera(Vista datos) {
    while (!cabecera_completa && !datos.empty()) {
      // Takes no more than the current stage needs, so examinar_cabecera sees each stage at its
      // exact size and no body byte ends up in the header.
      const std::size_t toma = std::min(largo_cabecera - cabecera.size(), datos.size());
      const std::size_t antes = cabecera.size();
      cabecera.insert(cabecera.end(), datos.begin(), datos.begin() + static_cast<std::ptrdiff_t>(toma));
      datos = datos.subspan(toma);
      tomados += toma;
      // The magic is judged as soon as its bytes are here.
      const std::size_t magic_visto = std::min(cabecera.size(), MAGIC.size());
      if (antes < MAGIC.size() && std::memcmp(cabecera.data(), MAGIC.data(), magic_visto) != 0) no_valido();
      if (cabecera.size() == largo_cabecera) examinar_cabecera();
    }
    return datos;
  }

  void entregar(Vista hecho, const Destino& contenido) {
    if (legado()) {
      contenido(hecho);
      return;
    }
    bloque.alimentar(hecho, contenido);
    // The name block's length is judged once, as soon as it is here: nothing after it is read
    // when it shows the key to be wrong.
    if (bloque_juzgado || !bloque.largo_conocido()) return;
    bloque_juzgado = true;
    // Nothing of the contents has been handed on at this point, as alimentar stops at an N over
    // the limit.
    if (bloque.imposible(cabe_en_bloque())) clave_mal();
  }

  // The plaintext after N that the container's size leaves room for; unbounded while the
  // size is unknown.
  std::uint64_t cabe_en_bloque() const {
    // For a folder container of 121 bytes plus its tag, 121 - 17 - 4 = 100 bytes are left for name
    // and contents. With no length known the bound is the largest number, so no N is judged
    // impossible.
    if (!total) return UINT64_MAX;
    const std::uint64_t fijo = pos_datos() + LARGO_N + LARGO_TAG;
    return *total > fijo ? *total - fijo : 0;
  }

  void descifrar(Vista cifrado, const Destino& contenido) {
    while (!cifrado.empty()) {
      const std::size_t n = std::min(cifrado.size(), TRAMO_APERTURA);
      if (plano.size() < n) plano.resize(TRAMO_APERTURA);
      gcm->procesar(cifrado.first(n), plano.data());
      entregar(Vista(plano.data(), n), contenido);
      cifrado = cifrado.subspan(n);
    }
  }

  // With the length known, the bytes before the last LARGO_TAG of the container are
  // ciphertext, opened where they lie; the last ones are the tag.
  void cuerpo_en_sitio(std::span<std::uint8_t> datos, const Destino& contenido) {
    // fin is where the tag starts, counted from the container's first byte, as tomados is. With
    // fin at 1000 and 990 bytes taken, a piece of 20 splits into 10 of ciphertext and 10 of tag.
    const std::uint64_t fin = *total >= LARGO_TAG ? *total - LARGO_TAG : 0;
    const std::size_t cifrado =
        tomados >= fin ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(datos.size(), fin - tomados));
    tomados += datos.size();
    if (cifrado > 0) {
      gcm->procesar(datos.first(cifrado), datos.data());
      entregar(Vista(datos.data(), cifrado), contenido);
    }
    const Vista cola = Vista(datos).subspan(cifrado);
    // The file grew past the length it was opened with: it cannot verify. A length shorter
    // than the header and tag shows only in the count, since no ciphertext is expected then.
    if (tomados > *total || en_reserva + cola.size() > LARGO_TAG) {
      sobra = true;
      return;
    }
    std::copy(cola.begin(), cola.end(), reserva.begin() + static_cast<std::ptrdiff_t>(en_reserva));
    en_reserva += cola.size();
  }

  // Everything but the last LARGO_TAG bytes seen so far is ciphertext.
  void cuerpo(Vista datos, const Destino& contenido) {
    tomados += datos.size();
    // The tag cannot be told from ciphertext until the input ends, so the latest bytes are held
    // back undecrypted.
    if (en_reserva + datos.size() <= LARGO_TAG) {
      std::copy(datos.begin(), datos.end(), reserva.begin() + static_cast<std::ptrdiff_t>(en_reserva));
      en_reserva += datos.size();
      return;
    }
    // With a 16-byte tag, 10 bytes held and 20 new ones, 14 can leave: the 10 held, then 4 of the
    // new, and the last 16 stay. The held bytes go first because they come earlier in the stream.
    std::size_t sale = en_reserva + datos.size() - LARGO_TAG;
    const std::size_t de_reserva = std::min(en_reserva, sale);
    descifrar(Vista(reserva.data(), de_reserva), contenido);
    // When few bytes arrive only part of the reserve leaves: with 16 held and 3 new, 3 go out and
    // the other 13 move to the front before the new ones are added.
    std::copy(reserva.begin() + static_cast<std::ptrdiff_t>(de_reserva),
              reserva.begin() + static_cast<std::ptrdiff_t>(en_reserva), reserva.begin());
    en_reserva -= de_reserva;
    sale -= de_reserva;
    descifrar(datos.first(sale), contenido);
    const Vista cola = datos.subspan(sale);
    std::copy(cola.begin(), cola.end(), reserva.begin() + static_cast<std::ptrdiff_t>(en_reserva));
    en_reserva += cola.size();
  }
};

// The constructor, moves and destructor are defined here because unique_ptr needs the complete
// Estado to destroy it.
Abridor::Abridor(std::unique_ptr<Estado> e) : e_(std::move(e)) {}
Abridor::Abridor(Abridor&&) noexcept = default;
Abridor& Abridor::operator=(Abridor&&) noexcept = default;
Abridor::~Abridor() = default;

Abridor Abridor::archivo(std::string_view password) {
  auto e = std::make_unique<Estado>();
  e->modo = ModoApertura::archivo;
  e->password = Secreto(password);
  e->con_password = true;
  return Abridor(std::move(e));
}

Abridor Abridor::carpeta(const Clave& maestra, std::optional<std::string_view> password) {
  auto e = std::make_unique<Estado>();
  e->modo = ModoApertura::carpeta;
  e->clave = maestra;
  if (password) {
    e->password = Secreto(*password);
    e->con_password = true;
  }
  return Abridor(std::move(e));
}

Abridor Abridor::con_clave(const Clave& clave) {
  auto e = std::make_unique<Estado>();
  e->modo = ModoApertura::clave_fija;
  e->clave = clave;
  return Abridor(std::move(e));
}

// total counts the whole container, header and tag included. Set it before any body byte is fed:
// cuerpo_en_sitio would count bytes that cuerpo holds in reserva as taken, and they would not be
// decrypted.
void Abridor::fijar_largo(std::uint64_t total) { e_->total = total; }

// Lets a wrong key show from the start of a container. The result is the number of bytes taken
// from datos; the caller feeds the rest from there, since a byte fed twice puts the stream out of
// step.
std::size_t Abridor::juzgar_inicio(std::span<const std::uint8_t> datos) {
  Estado& e = *e_;
  const std::size_t dados = datos.size();
  if (!e.cabecera_completa) datos = e.tomar_cabecera(datos);
  if (!e.cabecera_completa || e.legado() || e.bloque_juzgado || datos.empty()) return dados - datos.size();
  // The four bytes of N: no byte of the name or the contents comes with them.
  std::array<std::uint8_t, LARGO_N> largo{};
  const std::size_t n = std::min(datos.size(), LARGO_N);
  // Works on a copy because cuerpo_en_sitio decrypts in place and the caller's bytes are
  // read-only.
  std::copy_n(datos.begin(), n, largo.begin());
  const Destino ninguno = [](Vista) {};
  const std::span<std::uint8_t> trozo(largo.data(), n);
  if (e.total) {
    e.cuerpo_en_sitio(trozo, ninguno);
  } else {
    e.cuerpo(trozo, ninguno);
  }
  borrar_memoria(largo.data(), largo.size());
  return dados - datos.size() + n;
}

void Abridor::alimentar(std::span<const std::uint8_t> datos, const Destino& contenido) {
  if (!e_->cabecera_completa) datos = e_->tomar_cabecera(datos);
  if (e_->cabecera_completa && !datos.empty()) {
    if (e_->total) {
      // Copied once into scratch, so the caller's bytes stay as they are.
      while (!datos.empty()) {
        const std::size_t n = std::min(datos.size(), TRAMO_APERTURA);
        if (e_->plano.size() < n) e_->plano.resize(TRAMO_APERTURA);
        std::memcpy(e_->plano.data(), datos.data(), n);
        e_->cuerpo_en_sitio(std::span(e_->plano.data(), n), contenido);
        datos = datos.subspan(n);
      }
    } else {
      e_->cuerpo(datos, contenido);
    }
  }
}

void Abridor::alimentar_en_sitio(std::span<std::uint8_t> datos, const Destino& contenido) {
  // Without the length it is not known which bytes are the tag, so the route that holds bytes back
  // is used.
  if (!e_->total) return alimentar(datos, contenido);
  if (!e_->cabecera_completa) {
    const std::size_t antes = datos.size();
    // tomar_cabecera returns a read-only view, so only its size is used, to cut the same remainder
    // from the writable span.
    datos = datos.subspan(antes - e_->tomar_cabecera(datos).size());
  }
  if (e_->cabecera_completa && !datos.empty()) e_->cuerpo_en_sitio(datos, contenido);
}

// The name comes as stored, without UTF-8 replacement, and is unauthenticated until terminar
// succeeds.
std::optional<std::string> Abridor::nombre_guardado() const {
  const Estado& e = *e_;
  if (!e.cabecera_completa) return std::nullopt;
  if (e.legado()) {
    const Vista crudo = Vista(e.cabecera).subspan(e.pos_datos() + LARGO_N);
    return std::string(reinterpret_cast<const char*>(crudo.data()), crudo.size());
  }
  if (!e.bloque.nombre_completo()) return std::nullopt;
  return e.bloque.nombre_crudo();
}

std::string Abridor::terminar() {
  Estado& e = *e_;
  if (!e.cabecera_completa) {
    // With 4 bytes or fewer the version was not seen, so there is no family to choose a message
    // by.
    if (e.cabecera.size() <= POS_VERSION) e.no_valido();
    if (e.legado() && e.cabecera.size() < e.pos_datos() + LARGO_N) rechazar(TXT_ENCABEZADO);
    // A truncated single-file container costs its key derivation like any other, so the
    // time taken does not tell a damaged file from a wrong password.
    if (e.deriva()) (void)derivar_clave(e.password.ver(), e.sal());
    e.clave_mal();
  }
  // The tag is judged before the name, so a complaint about the name is raised only for a
  // container whose bytes verified.
  if (e.sobra || e.en_reserva < LARGO_TAG || !e.gcm->verificar(e.reserva)) e.clave_mal();
  if (e.legado()) return e.nombre_claro;
  return e.bloque.terminar();
}

// Needs a complete header, since the IV is copied out of it, and the end of the input, since only
// then does reserva hold the tag.
Sello Abridor::sello() const {
  const Estado& e = *e_;
  Sello s;
  s.clave = e.clave;
  const std::size_t pos_iv = e.familia_archivo() ? POS_IV_ARCHIVO : POS_IV_CARPETA;
  std::copy_n(e.cabecera.begin() + static_cast<std::ptrdiff_t>(pos_iv), LARGO_IV, s.iv.begin());
  if (!e.legado()) s.prefijo = e.bloque.prefijo();
  s.tag = e.reserva;
  return s;
}

// ---- Sealing again ------------------------------------------------------------------------

Resellador::Resellador(const Sello& sello) : tag_(sello.tag), gcm_(sello.clave, sello.iv, true) {
  // The prefix goes through in a single call, so the scratch must be at least as long. It goes
  // first because it opened the original stream; for legacy containers it is empty.
  descarte_.resize(std::max<std::size_t>(sello.prefijo.size(), TRAMO_APERTURA));
  gcm_.procesar(sello.prefijo, descarte_.data());
}

void Resellador::actualizar(std::span<const std::uint8_t> contenido) {
  while (!contenido.empty()) {
    const std::size_t n = std::min(contenido.size(), descarte_.size());
    gcm_.procesar(contenido.first(n), descarte_.data());
    contenido = contenido.subspan(n);
  }
}

// The same key, IV and plaintext give the same tag, so a match means the contents fed equal those
// sealed. All of them must have gone through actualizar first.
bool Resellador::coincide() {
  const Tag t = gcm_.etiqueta();
  return t == tag_;
}

// ---- Whole buffers ----------------------------------------------------------------------

Bytes sellar_entero(Sellador s, std::span<const std::uint8_t> contenido) {
  const Vista inicio = s.inicio();
  Bytes c(inicio.size() + contenido.size() + LARGO_TAG);
  std::memcpy(c.data(), inicio.data(), inicio.size());
  const std::span<std::uint8_t> cuerpo(c.data() + inicio.size(), contenido.size());
  if (!contenido.empty()) std::memcpy(cuerpo.data(), contenido.data(), contenido.size());
  // The contents were copied into their final place and are encrypted there; the tag can be taken
  // only after this.
  s.cifrar(cuerpo);
  const Tag tag = s.fin();
  std::memcpy(c.data() + inicio.size() + contenido.size(), tag.data(), LARGO_TAG);
  return c;
}

ArchivoPlano abrir_entero(Abridor a, std::span<const std::uint8_t> contenedor) {
  ArchivoPlano archivo;
  a.alimentar(contenedor, [&](Vista trozo) {
    archivo.contenido.insert(archivo.contenido.end(), trozo.begin(), trozo.end());
  });
  // If this throws, the contents gathered so far are dropped with archivo, so unverified plaintext
  // is not returned.
  archivo.nombre = a.terminar();
  return archivo;
}

Bytes cifrar_con_clave_maestra(std::span<const std::uint8_t> contenido, std::string_view nombre,
                               const Clave& clave) {
  return sellar_entero(Sellador::carpeta(clave, nombre), contenido);
}

ArchivoPlano descifrar_con_clave_maestra(std::span<const std::uint8_t> c, const Clave& clave) {
  // With no password, a single-file container ends in ErrorVersionArchivoSuelto instead of a key
  // derivation.
  return abrir_entero(Abridor::carpeta(clave, std::nullopt), c);
}

}  // namespace velmora
