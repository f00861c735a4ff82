#include "app/models/crypto_engine.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <stdexcept>

#include "app/config.hpp"
#include "app/models/utf8.hpp"

namespace velmora {
namespace {

using namespace config;
using Vista = std::span<const std::uint8_t>;

// One owner per OpenSSL handle.
struct LiberarCtx {
  void operator()(EVP_CIPHER_CTX* c) const noexcept { EVP_CIPHER_CTX_free(c); }
  void operator()(EVP_CIPHER* c) const noexcept { EVP_CIPHER_free(c); }
  void operator()(EVP_KDF* k) const noexcept { EVP_KDF_free(k); }
  void operator()(EVP_KDF_CTX* k) const noexcept { EVP_KDF_CTX_free(k); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, LiberarCtx>;
using Cipher = std::unique_ptr<EVP_CIPHER, LiberarCtx>;
using Kdf = std::unique_ptr<EVP_KDF, LiberarCtx>;
using KdfCtx = std::unique_ptr<EVP_KDF_CTX, LiberarCtx>;

constexpr std::string_view TXT_NO_VALIDO = "El archivo no es un vault Velmora valido o esta danado.";
constexpr std::string_view TXT_CLAVE_MAL =
    "Contrasena incorrecta o archivo danado. Verifica la contrasena e intentalo de nuevo.";
constexpr std::string_view TXT_CLAVE_MAL_CARPETA = "Contrasena incorrecta o archivo danado.";
constexpr std::string_view TXT_NO_ES_VELMORA = "No es un archivo Velmora.";
constexpr std::string_view TXT_ENCABEZADO = "Encabezado corrupto.";
constexpr std::string_view TXT_INCOMPLETO = "Encabezado corrupto: el archivo esta incompleto.";
constexpr std::string_view TXT_NOMBRE_MAL = "Encabezado corrupto: el nombre no es valido.";

// Offsets fixed by the formats.
constexpr std::size_t POS_VERSION = MAGIC.size();               // 4
constexpr std::size_t POS_SAL = POS_VERSION + 1;                // 5
constexpr std::size_t POS_IV_ARCHIVO = POS_SAL + LARGO_SAL;     // 37
constexpr std::size_t POS_DATOS_ARCHIVO = POS_IV_ARCHIVO + LARGO_IV;  // 49
constexpr std::size_t POS_IV_CARPETA = POS_SAL;                 // 5
constexpr std::size_t POS_DATOS_CARPETA = POS_IV_CARPETA + LARGO_IV;  // 17
constexpr std::size_t LARGO_N = 4;

// The cipher only takes int lengths; larger files go through in pieces.
constexpr std::size_t TROZO = std::size_t{1} << 30;

[[noreturn]] void fallo_openssl(const char* que) {
  throw std::runtime_error(std::string("fallo interno de OpenSSL: ") + que);
}

// Fetched per use rather than kept in a static: OpenSSL caches the implementation anyway,
// and no handle of ours then outlives main() while a window's worker thread may still run.
Cipher aes_gcm() {
  Cipher cifra(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
  if (!cifra) fallo_openssl("AES-256-GCM no disponible");
  return cifra;
}

// The part of `v` from `desde` on, at most `largo` bytes: fields cut short by the end of a
// container are taken as far as they go.
Vista tramo(Vista v, std::size_t desde, std::size_t largo = SIZE_MAX) {
  if (desde >= v.size()) return {};
  return v.subspan(desde, std::min(largo, v.size() - desde));
}

std::uint32_t leer_u32le(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

void poner_u32le(std::uint8_t* p, std::uint32_t n) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(n >> (8 * i));
}

bool empieza_con_magic(Vista c) {
  return c.size() > MAGIC.size() && std::memcmp(c.data(), MAGIC.data(), MAGIC.size()) == 0;
}

// AES-256-GCM, no associated data: the ciphertext of the concatenated `partes` and then the
// tag are written at `salida`, which must have room for all of them plus LARGO_TAG.
// Feeding the parts one after another gives the same bytes as encrypting their
// concatenation, and spares a copy of the contents.
void sellar(const Clave& clave, Vista iv, std::initializer_list<Vista> partes, std::uint8_t* salida) {
  const Cipher cifra = aes_gcm();
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex2(ctx.get(), cifra.get(), clave.data(), iv.data(), nullptr) != 1) {
    fallo_openssl("inicio del cifrado");
  }
  for (Vista parte : partes) {
    for (std::size_t i = 0; i < parte.size(); i += TROZO) {
      const int n = static_cast<int>(std::min(TROZO, parte.size() - i));
      int escrito = 0;
      if (EVP_EncryptUpdate(ctx.get(), salida, &escrito, parte.data() + i, n) != 1) {
        fallo_openssl("cifrado");
      }
      salida += escrito;
    }
  }
  int escrito = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), salida, &escrito) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(LARGO_TAG),
                          salida + escrito) != 1) {
    fallo_openssl("etiqueta GCM");
  }
}

// The inverse of sellar. Any failure (an IV cut short, no room for the tag, a tag that does
// not match) gives false: wrong password and damaged data are not told apart.
bool abrir(const Clave& clave, Vista iv, Vista cifrado_y_tag, Bytes& plano) {
  if (iv.size() != LARGO_IV || cifrado_y_tag.size() < LARGO_TAG) return false;
  const Vista cifrado = cifrado_y_tag.first(cifrado_y_tag.size() - LARGO_TAG);
  std::uint8_t tag[LARGO_TAG];
  std::memcpy(tag, cifrado_y_tag.data() + cifrado.size(), LARGO_TAG);

  const Cipher cifra = aes_gcm();
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex2(ctx.get(), cifra.get(), clave.data(), iv.data(), nullptr) != 1) {
    return false;
  }
  plano.resize(cifrado.size());
  std::uint8_t* salida = plano.data();
  for (std::size_t i = 0; i < cifrado.size(); i += TROZO) {
    const int n = static_cast<int>(std::min(TROZO, cifrado.size() - i));
    int escrito = 0;
    if (EVP_DecryptUpdate(ctx.get(), salida, &escrito, cifrado.data() + i, n) != 1) return false;
    salida += escrito;
  }
  int escrito = 0;
  return EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(LARGO_TAG), tag) == 1 &&
         EVP_DecryptFinal_ex(ctx.get(), salida, &escrito) == 1;
}

// The legacy versions keep the name in clear before the ciphertext: N (u32le), then N
// bytes. Returns the name and moves `pos` past it.
std::string nombre_en_claro(Vista c, std::size_t& pos) {
  if (c.size() < pos + LARGO_N) throw ErrorVelmora(std::string(TXT_ENCABEZADO));
  const std::uint32_t n = leer_u32le(c.data() + pos);
  if (n > MAX_LARGO_NOMBRE) throw ErrorVelmora(std::string(TXT_ENCABEZADO));
  pos += LARGO_N;
  const Vista nombre = tramo(c, pos, n);
  pos += nombre.size();
  return utf8::con_reemplazo(nombre);
}

// Builds MAGIC, version, `sal` (may be empty), a fresh IV, and the sealed name block.
Bytes contenedor_nuevo(std::uint8_t version, Vista sal, const Clave& clave, std::string_view nombre,
                       Vista contenido) {
  const std::size_t cabecera = MAGIC.size() + 1 + sal.size() + LARGO_IV;
  const std::size_t largo_nombre = nombre.size();
  Bytes c;
  c.resize(cabecera + LARGO_N + largo_nombre + contenido.size() + LARGO_TAG);
  std::memcpy(c.data(), MAGIC.data(), MAGIC.size());
  c[POS_VERSION] = version;
  if (!sal.empty()) std::memcpy(c.data() + POS_SAL, sal.data(), sal.size());
  std::uint8_t* iv = c.data() + POS_SAL + sal.size();
  bytes_aleatorios({iv, LARGO_IV});

  std::uint8_t n[LARGO_N];
  poner_u32le(n, static_cast<std::uint32_t>(largo_nombre));
  const Vista nombre_bytes(reinterpret_cast<const std::uint8_t*>(nombre.data()), largo_nombre);
  sellar(clave, {iv, LARGO_IV}, {Vista(n, LARGO_N), nombre_bytes, contenido}, c.data() + cabecera);
  return c;
}

}  // namespace

void bytes_aleatorios(std::span<std::uint8_t> destino) {
  if (!destino.empty() && RAND_bytes(destino.data(), static_cast<int>(destino.size())) != 1) {
    fallo_openssl("generador aleatorio");
  }
}

Clave derivar_clave(std::string_view password, std::span<const std::uint8_t> sal) {
  const Kdf kdf(EVP_KDF_fetch(nullptr, "PBKDF2", nullptr));
  if (!kdf) fallo_openssl("PBKDF2 no disponible");
  KdfCtx ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) fallo_openssl("contexto PBKDF2");

  // An empty password or salt still needs a valid pointer; the length says it is empty.
  static const char nada = 0;
  char digest[] = "SHA512";
  unsigned iteraciones = KDF_ITER;
  int sin_limites = 1;  // the salt of a truncated container may be shorter than 16 bytes
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS5, &sin_limites),
      OSSL_PARAM_construct_octet_string(
          OSSL_KDF_PARAM_PASSWORD,
          const_cast<char*>(password.empty() ? &nada : password.data()), password.size()),
      OSSL_PARAM_construct_octet_string(
          OSSL_KDF_PARAM_SALT,
          const_cast<void*>(sal.empty() ? static_cast<const void*>(&nada) : sal.data()), sal.size()),
      OSSL_PARAM_construct_uint(OSSL_KDF_PARAM_ITER, &iteraciones),
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_end(),
  };
  Clave clave;
  if (EVP_KDF_derive(ctx.get(), clave.data(), clave.size(), params) != 1) {
    fallo_openssl("derivacion PBKDF2");
  }
  return clave;
}

Bytes empaquetar_nombre(std::string_view nombre, std::span<const std::uint8_t> contenido) {
  Bytes bloque;
  bloque.resize(LARGO_N + nombre.size() + contenido.size());
  poner_u32le(bloque.data(), static_cast<std::uint32_t>(nombre.size()));
  std::memcpy(bloque.data() + LARGO_N, nombre.data(), nombre.size());
  if (!contenido.empty()) {
    std::memcpy(bloque.data() + LARGO_N + nombre.size(), contenido.data(), contenido.size());
  }
  return bloque;
}

ArchivoPlano desempaquetar_nombre(Bytes bloque) {
  if (bloque.size() < LARGO_N) throw ErrorVelmora(std::string(TXT_INCOMPLETO));
  const std::size_t n = leer_u32le(bloque.data());
  if (n > MAX_LARGO_NOMBRE || LARGO_N + n > bloque.size()) {
    throw ErrorVelmora(std::string(TXT_NOMBRE_MAL));
  }
  ArchivoPlano archivo;
  archivo.nombre = utf8::con_reemplazo(Vista(bloque.data() + LARGO_N, n));
  bloque.erase(bloque.begin(), bloque.begin() + static_cast<std::ptrdiff_t>(LARGO_N + n));
  archivo.contenido = std::move(bloque);
  return archivo;
}

Bytes cifrar_archivo(std::span<const std::uint8_t> contenido, std::string_view nombre,
                     std::string_view password) {
  std::uint8_t sal[LARGO_SAL];
  bytes_aleatorios(sal);
  const Clave clave = derivar_clave(password, sal);
  return contenedor_nuevo(VER_ARCHIVO, sal, clave, nombre, contenido);
}

ArchivoPlano descifrar_archivo(std::span<const std::uint8_t> c, std::string_view password) {
  if (!empieza_con_magic(c)) throw ErrorVelmora(std::string(TXT_NO_VALIDO));
  const std::uint8_t version = c[POS_VERSION];
  if (version != VER_ARCHIVO && version != VER_ARCHIVO_LEGADO) {
    throw ErrorVelmora("Version de formato " + std::to_string(version) + " no soportada.");
  }
  const Vista sal = tramo(c, POS_SAL, LARGO_SAL);
  const Vista iv = tramo(c, POS_IV_ARCHIVO, LARGO_IV);
  std::size_t pos = POS_DATOS_ARCHIVO;
  std::string nombre;
  if (version == VER_ARCHIVO_LEGADO) nombre = nombre_en_claro(c, pos);

  const Clave clave = derivar_clave(password, sal);
  Bytes plano;
  if (!abrir(clave, iv, tramo(c, pos), plano)) throw ErrorVelmora(std::string(TXT_CLAVE_MAL));
  if (version == VER_ARCHIVO_LEGADO) return {std::move(nombre), std::move(plano)};
  return desempaquetar_nombre(std::move(plano));
}

Bytes cifrar_con_clave_maestra(std::span<const std::uint8_t> contenido, std::string_view nombre,
                               const Clave& clave) {
  return contenedor_nuevo(VER_CARPETA, {}, clave, nombre, contenido);
}

ArchivoPlano descifrar_con_clave_maestra(std::span<const std::uint8_t> c, const Clave& clave) {
  if (!empieza_con_magic(c)) throw ErrorVelmora(std::string(TXT_NO_ES_VELMORA));
  const std::uint8_t version = c[POS_VERSION];
  if (version == VER_ARCHIVO || version == VER_ARCHIVO_LEGADO) throw ErrorVersionArchivoSuelto();
  if (version != VER_CARPETA && version != VER_CARPETA_LEGADO) {
    throw ErrorVelmora("Version " + std::to_string(version) + " no soportada.");
  }
  const Vista iv = tramo(c, POS_IV_CARPETA, LARGO_IV);
  std::size_t pos = POS_DATOS_CARPETA;
  std::string nombre;
  if (version == VER_CARPETA_LEGADO) nombre = nombre_en_claro(c, pos);

  Bytes plano;
  if (!abrir(clave, iv, tramo(c, pos), plano)) throw ErrorVelmora(std::string(TXT_CLAVE_MAL_CARPETA));
  if (version == VER_CARPETA_LEGADO) return {std::move(nombre), std::move(plano)};
  return desempaquetar_nombre(std::move(plano));
}

}  // namespace velmora
