// The crypto primitives of the engine on OpenSSL 3: random bytes, PBKDF2, streaming
// AES-256-GCM. The container formats around them are in crypto_engine.cpp and
// the same on every platform.
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "app/plataforma/cripto.hpp"

namespace velmora {
namespace {

using namespace config;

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

// The cipher only takes int lengths; larger buffers go through in pieces.
constexpr std::size_t TRAMO_OPENSSL = std::size_t{1} << 30;

[[noreturn]] void fallo_openssl(const char* que) {
  throw std::runtime_error(std::string("fallo interno de OpenSSL: ") + que);
}

}  // namespace

void borrar_memoria(void* p, std::size_t n) noexcept { OPENSSL_cleanse(p, n); }

// ---- Key derivation and randomness ------------------------------------------------------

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

// ---- AES-256-GCM over a stream ----------------------------------------------------------

struct Gcm::Estado {
  CipherCtx ctx;
  bool cifrando;
};

Gcm::Gcm(const Clave& clave, std::span<const std::uint8_t> iv, bool cifrando)
    : estado_(std::make_unique<Estado>(Estado{CipherCtx(EVP_CIPHER_CTX_new()), cifrando})) {
  // Fetched per use rather than kept in a static: OpenSSL caches the implementation anyway,
  // and no handle of ours then outlives main() while a window's worker thread may still run.
  const Cipher cifra(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
  if (!cifra || !estado_->ctx || iv.size() != LARGO_IV) fallo_openssl("AES-256-GCM no disponible");
  const int r = cifrando
                    ? EVP_EncryptInit_ex2(estado_->ctx.get(), cifra.get(), clave.data(), iv.data(), nullptr)
                    : EVP_DecryptInit_ex2(estado_->ctx.get(), cifra.get(), clave.data(), iv.data(), nullptr);
  if (r != 1) fallo_openssl("inicio del cifrado");
}

Gcm::~Gcm() = default;

void Gcm::procesar(std::span<const std::uint8_t> entrada, std::uint8_t* salida) {
  for (std::size_t i = 0; i < entrada.size(); i += TRAMO_OPENSSL) {
    const int n = static_cast<int>(std::min(TRAMO_OPENSSL, entrada.size() - i));
    int escrito = 0;
    const int r = estado_->cifrando
                      ? EVP_EncryptUpdate(estado_->ctx.get(), salida + i, &escrito, entrada.data() + i, n)
                      : EVP_DecryptUpdate(estado_->ctx.get(), salida + i, &escrito, entrada.data() + i, n);
    // GCM is a stream mode: every byte in gives one byte out at once.
    if (r != 1 || escrito != n) fallo_openssl("cifrado");
  }
}

Tag Gcm::etiqueta() {
  Tag tag{};
  int escrito = 0;
  if (EVP_EncryptFinal_ex(estado_->ctx.get(), tag.data(), &escrito) != 1 ||
      EVP_CIPHER_CTX_ctrl(estado_->ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(LARGO_TAG),
                          tag.data()) != 1) {
    fallo_openssl("etiqueta GCM");
  }
  return tag;
}

bool Gcm::verificar(const Tag& esperada) {
  Tag copia = esperada;
  std::uint8_t nada[LARGO_TAG];
  int escrito = 0;
  return EVP_CIPHER_CTX_ctrl(estado_->ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(LARGO_TAG),
                             copia.data()) == 1 &&
         EVP_DecryptFinal_ex(estado_->ctx.get(), nada, &escrito) == 1;
}

}  // namespace velmora
