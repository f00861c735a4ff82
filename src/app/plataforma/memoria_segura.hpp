// Memory for secrets and file contents: wiped when released, so keys, passwords and
// plaintext do not linger in freed heap blocks. Keys and passwords also live in pages of their
// own, kept out of swap and out of core dumps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "app/config.hpp"

namespace velmora {

// Zeroes `n` bytes in a way the compiler may not drop as a dead store. Each crypto backend
// brings its own (OpenSSL's cleanse, Windows' SecureZeroMemory).
void borrar_memoria(void* p, std::size_t n) noexcept;

// Once, at the start of the program: no core dump of this process is ever written, and on
// Linux no other process of the same user may attach to it or read its memory through /proc.
// Windows keeps the crash out of error reporting instead (no report, no dump).
void proteger_proceso() noexcept;

// Pages for a secret of `n` bytes: their own mapping, locked in memory so they never reach
// swap, and left out of any dump. When the system's limit on locked memory refuses, the
// pages serve unlocked: a secret that cannot be locked is still better kept than refused.
// Throws std::bad_alloc. liberar_paginas wipes before giving the pages back.
//
// A secret of up to RANURA_SECRETA bytes (a key, most passwords) takes a slot of such pages
// rather than pages of its own: a folder run makes and drops several keys a file, and a
// mapping, a lock and an unmapping each time (with the interrupts that an unmapping sends to
// every processor) cost a quarter of its processor time. The slot pages are mapped and locked
// once, when first needed, and reused for the rest of the run; a slot is wiped as it is given
// back, so nothing of a secret stays in them.
void* reservar_paginas(std::size_t n);
void liberar_paginas(void* p, std::size_t n) noexcept;
inline constexpr std::size_t RANURA_SECRETA = 64;

// What reservar_paginas asks of each platform (memoria_segura_<platform>.cpp): locked pages of
// their own for `n` bytes, and giving them back (wiped first).
void* _paginas_propias(std::size_t n);
void _soltar_paginas_propias(void* p, std::size_t n) noexcept;

// Chunk buffers: the 1 MiB units in which files are read, sealed, opened, written and read
// back. A run takes them from one small stock of at most TROZOS_EN_MEMORIA buffers, made as
// they are first needed, aligned for direct reads, and kept until the process ends, so that
// memory is bounded by the stock whatever the sizes, the count of files or the threads: freed
// to malloc, a buffer of that size leaves glibc's heap to grow with the run. A thread that
// holds none waits for one when the stock is all in use; a thread that already holds one is
// never made to wait (it could be waiting on itself), and gets a buffer beyond the stock,
// freed again when it comes back. Every buffer is wiped as it comes back, as far as it was
// asked for.
inline constexpr std::size_t LARGO_TROZO = 1048576;
inline constexpr std::size_t ALINEACION_TROZO = 4096;
inline constexpr std::size_t TROZOS_EN_MEMORIA = 8;
// Buffers from this size up to LARGO_TROZO come from the stock; smaller ones from malloc, which
// serves them from its heap rather than a mapping of their own (its threshold starts there).
inline constexpr std::size_t DESDE_TROZO = 128 * 1024;
// `cuantos` (1 or 2) buffers of LARGO_TROZO bytes at once, into `destino`.
void tomar_trozos(std::size_t cuantos, void** destino);
// One back, wiped over its first `usado` bytes.
void devolver_trozo(void* p, std::size_t usado) noexcept;

// Allocator that wipes every block before freeing it. construct() default-initialises, so
// resize() on a buffer about to be filled by read() or the cipher does not zero it first.
//
// Blocks start on a cache line. malloc hands out a large block 16 bytes past a page, and on
// some processors the kernel's copy from the page cache (whose pages start on a page) runs
// several times slower into a buffer that starts a few bytes past a page: 1 GiB read in 1 MiB
// chunks took 0.40 s there and 0.08 s on a cache line (AMD EPYC), a fifth of a large file's
// whole run in either direction. bench_motor's BM_LeerDeLaCache shows it for a machine.
inline constexpr std::size_t ALINEACION_BUFER = 64;

template <class T>
struct AsignadorSeguro {
  using value_type = T;
  AsignadorSeguro() noexcept = default;
  template <class U>
  AsignadorSeguro(const AsignadorSeguro<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    if (de_trozo(n)) {
      void* p = nullptr;
      tomar_trozos(1, &p);
      return static_cast<T*>(p);
    }
    return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t{ALINEACION_BUFER}));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (de_trozo(n)) {
      devolver_trozo(p, n * sizeof(T));
      return;
    }
    borrar_memoria(p, n * sizeof(T));
    ::operator delete(p, n * sizeof(T), std::align_val_t{ALINEACION_BUFER});
  }
  static constexpr bool de_trozo(std::size_t n) noexcept {
    return n * sizeof(T) >= DESDE_TROZO && n * sizeof(T) <= LARGO_TROZO;
  }
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
  template <class U>
  bool operator==(const AsignadorSeguro<U>&) const noexcept {
    return true;
  }
};

// File contents and containers. Both are wiped on release; for ciphertext that is not
// needed, but one buffer type keeps every path simple.
using Bytes = std::vector<std::uint8_t, AsignadorSeguro<std::uint8_t>>;

// Allocator for passwords: every block in locked pages of its own (reservar_paginas), wiped
// before it goes back. A password grows one character at a time only while it is typed.
template <class T>
struct AsignadorBloqueado {
  using value_type = T;
  AsignadorBloqueado() noexcept = default;
  template <class U>
  AsignadorBloqueado(const AsignadorBloqueado<U>&) noexcept {}

  T* allocate(std::size_t n) { return static_cast<T*>(reservar_paginas(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { liberar_paginas(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const AsignadorBloqueado<U>&) const noexcept {
    return true;
  }
};

// A 32-byte AES key in locked pages, wiped when it goes out of scope. Held by pointer so
// that no copy of the key lands on the stack or inside another object.
class Clave {
 public:
  Clave() : bytes_(static_cast<std::uint8_t*>(reservar_paginas(config::LARGO_CLAVE))) {
    std::memset(bytes_, 0, config::LARGO_CLAVE);
  }
  Clave(const Clave& o) : Clave() { std::memcpy(bytes_, o.bytes_, config::LARGO_CLAVE); }
  Clave& operator=(const Clave& o) noexcept {
    std::memmove(bytes_, o.bytes_, config::LARGO_CLAVE);
    return *this;
  }
  ~Clave() { liberar_paginas(bytes_, config::LARGO_CLAVE); }

  std::uint8_t* data() noexcept { return bytes_; }
  const std::uint8_t* data() const noexcept { return bytes_; }
  static constexpr std::size_t size() noexcept { return config::LARGO_CLAVE; }

 private:
  std::uint8_t* bytes_;
};

// A password as UTF-8 text. The characters live in locked, wiped memory (a std::string would
// keep short ones in its own object and leave copies behind when it grows).
class Secreto {
 public:
  Secreto() = default;
  explicit Secreto(std::string_view texto) : texto_(texto.begin(), texto.end()) {}

  void agregar(char c) { texto_.push_back(c); }
  void quitar_ultimo() { texto_.pop_back(); }
  void limpiar() noexcept {
    borrar_memoria(texto_.data(), texto_.size());
    texto_.clear();
  }
  bool vacio() const noexcept { return texto_.empty(); }
  std::string_view ver() const noexcept { return {texto_.data(), texto_.size()}; }

 private:
  std::vector<char, AsignadorBloqueado<char>> texto_;
};

}  // namespace velmora
