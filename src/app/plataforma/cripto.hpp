// The crypto primitives, behind one small header: AES-256-GCM over a stream, PBKDF2, random
// bytes and wiping. One backend implements them per platform (cripto_openssl.cpp,
// cripto_gcrypt.cpp); nothing else in the program calls a crypto library.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "app/config.hpp"
#include "app/plataforma/memoria_segura.hpp"

namespace velmora {

using Tag = std::array<std::uint8_t, config::LARGO_TAG>;

// PBKDF2-HMAC-SHA-512 over the password's UTF-8 bytes, KDF_ITER rounds, 32 bytes.
Clave derivar_clave(std::string_view password, std::span<const std::uint8_t> sal);

// Cryptographically secure random bytes from the operating system.
void bytes_aleatorios(std::span<std::uint8_t> destino);

// AES-256-GCM over a stream, one direction, no associated data. The ciphertext of a chunk is
// as long as the chunk, so chunks may be of any size and are processed in place.
class Gcm {
 public:
  Gcm(const Clave& clave, std::span<const std::uint8_t> iv, bool cifrando);
  ~Gcm();
  Gcm(const Gcm&) = delete;
  Gcm& operator=(const Gcm&) = delete;

  void procesar(std::span<const std::uint8_t> entrada, std::uint8_t* salida);
  Tag etiqueta();                         // encrypting: after the last chunk
  bool verificar(const Tag& esperada);    // decrypting: after the last chunk

 private:
  struct Estado;
  std::unique_ptr<Estado> estado_;
};

}  // namespace velmora
