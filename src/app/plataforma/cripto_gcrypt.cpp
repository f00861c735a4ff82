// The crypto primitives of the engine on Windows: libgcrypt for PBKDF2 and streaming
// AES-256-GCM, the system's generator for random bytes. There is no OpenSSL for this target,
// and Windows' own CNG cannot stream GCM where the build is tested. The container formats
// around these primitives are in crypto_engine.cpp and the same on every platform.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <bcrypt.h>
#include <gcrypt.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/plataforma/cripto.hpp"

namespace velmora {
namespace {

using namespace config;

[[noreturn]] void fallo_gcrypt(const char* que, gcry_error_t e = 0) {
  std::string texto = std::string("fallo interno de libgcrypt: ") + que;
  if (e != 0) texto += std::string(" (") + gcry_strerror(e) + ")";
  throw std::runtime_error(texto);
}

// The library wants to be told once, before any other call, that the program needs no
// secure memory pool of its own: secrets live in wiped buffers of ours.
void iniciar_gcrypt() {
  static const bool iniciada = [] {
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) fallo_gcrypt("version de la biblioteca");
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  (void)iniciada;
}

struct CerrarCifra {
  void operator()(gcry_cipher_hd_t h) const noexcept { gcry_cipher_close(h); }
};
using Cifra = std::unique_ptr<gcry_cipher_handle, CerrarCifra>;

}  // namespace

void borrar_memoria(void* p, std::size_t n) noexcept {
  if (n != 0) SecureZeroMemory(p, n);
}

// ---- Key derivation and randomness ------------------------------------------------------

void bytes_aleatorios(std::span<std::uint8_t> destino) {
  if (destino.empty()) return;
  const NTSTATUS r = BCryptGenRandom(nullptr, destino.data(), static_cast<ULONG>(destino.size()),
                                     BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (r < 0) fallo_gcrypt("generador aleatorio del sistema");
}

Clave derivar_clave(std::string_view password, std::span<const std::uint8_t> sal) {
  iniciar_gcrypt();
  // An empty password still needs a valid pointer; the length says it is empty. The library
  // refuses an empty salt, which only the header of a truncated container can have: that key
  // is derived only so the refusal takes as long as any other, and a one-byte salt does.
  static const char nada = 0;
  Clave clave;
  const gcry_error_t e = gcry_kdf_derive(
      password.empty() ? &nada : password.data(), password.size(), GCRY_KDF_PBKDF2, GCRY_MD_SHA512,
      sal.empty() ? static_cast<const void*>(&nada) : sal.data(), sal.empty() ? 1 : sal.size(), KDF_ITER,
      clave.size(), clave.data());
  if (e != 0) fallo_gcrypt("derivacion PBKDF2", e);
  return clave;
}

// ---- AES-256-GCM over a stream ----------------------------------------------------------

struct Gcm::Estado {
  Cifra cifra;
  bool cifrando;
};

Gcm::Gcm(const Clave& clave, std::span<const std::uint8_t> iv, bool cifrando) {
  iniciar_gcrypt();
  if (iv.size() != LARGO_IV) fallo_gcrypt("AES-256-GCM no disponible");
  gcry_cipher_hd_t h = nullptr;
  gcry_error_t e = gcry_cipher_open(&h, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM, 0);
  if (e != 0) fallo_gcrypt("AES-256-GCM no disponible", e);
  estado_ = std::make_unique<Estado>(Estado{Cifra(h), cifrando});
  e = gcry_cipher_setkey(h, clave.data(), clave.size());
  if (e == 0) e = gcry_cipher_setiv(h, iv.data(), iv.size());
  if (e != 0) fallo_gcrypt("inicio del cifrado", e);
}

Gcm::~Gcm() = default;

void Gcm::procesar(std::span<const std::uint8_t> entrada, std::uint8_t* salida) {
  if (entrada.empty()) return;
  gcry_cipher_hd_t h = estado_->cifra.get();
  // The library works in place when given no separate input.
  const bool en_sitio = entrada.data() == salida;
  const void* desde = en_sitio ? nullptr : entrada.data();
  const std::size_t largo_desde = en_sitio ? 0 : entrada.size();
  const gcry_error_t e = estado_->cifrando
                             ? gcry_cipher_encrypt(h, salida, entrada.size(), desde, largo_desde)
                             : gcry_cipher_decrypt(h, salida, entrada.size(), desde, largo_desde);
  if (e != 0) fallo_gcrypt("cifrado", e);
}

Tag Gcm::etiqueta() {
  Tag tag{};
  const gcry_error_t e = gcry_cipher_gettag(estado_->cifra.get(), tag.data(), tag.size());
  if (e != 0) fallo_gcrypt("etiqueta GCM", e);
  return tag;
}

bool Gcm::verificar(const Tag& esperada) {
  return gcry_cipher_checktag(estado_->cifra.get(), esperada.data(), esperada.size()) == 0;
}

}  // namespace velmora
