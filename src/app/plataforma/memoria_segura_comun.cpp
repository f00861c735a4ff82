// The run's stocks of memory, on every platform: slots of locked pages for secrets, and the
// chunk buffers of the data path.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include "app/plataforma/memoria_segura.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define VELMORA_ENVENENAR(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define VELMORA_DESENVENENAR(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define VELMORA_ENVENENAR(p, n) ((void)(p), (void)(n))
#define VELMORA_DESENVENENAR(p, n) ((void)(p), (void)(n))
#endif

namespace velmora {

namespace {

// ---- Slots of locked pages ----------------------------------------------------------------

// Pages mapped and locked for slots at a time: 256 secrets, far below the usual limit on
// locked memory (8 MiB).
constexpr std::size_t BLOQUE_RANURAS = 16 * 1024;

struct Ranuras {
  std::mutex m;
  std::vector<void*> libres;
};

// Made on first use and never destroyed: a key that outlives the static objects (one held by
// another static object) still has its slot, and the pages go with the process.
Ranuras& ranuras() {
  static Ranuras* r = new Ranuras;
  return *r;
}

void* tomar_ranura() {
  Ranuras& r = ranuras();
  const std::lock_guard<std::mutex> cerrado(r.m);
  if (r.libres.empty()) {
    auto* bloque = static_cast<std::uint8_t*>(_paginas_propias(BLOQUE_RANURAS));
    r.libres.reserve(r.libres.size() + BLOQUE_RANURAS / RANURA_SECRETA);
    for (std::size_t i = BLOQUE_RANURAS; i >= RANURA_SECRETA; i -= RANURA_SECRETA) {
      r.libres.push_back(bloque + i - RANURA_SECRETA);
    }
  }
  void* p = r.libres.back();
  r.libres.pop_back();
  return p;
}

void devolver_ranura(void* p) noexcept {
  borrar_memoria(p, RANURA_SECRETA);
  Ranuras& r = ranuras();
  const std::lock_guard<std::mutex> cerrado(r.m);
  // Room for every slot of every block was reserved when the block was made.
  r.libres.push_back(p);
}

// ---- Chunk buffers ------------------------------------------------------------------------

struct Existencias {
  std::mutex m;
  std::condition_variable devuelto;
  std::vector<void*> libres;
  std::size_t hechos = 0;  // buffers that exist, free or in use
};

Existencias& existencias() {
  static Existencias* e = [] {
    auto* nuevas = new Existencias;
    nuevas->libres.reserve(TROZOS_EN_MEMORIA);  // giving one back never allocates
    return nuevas;
  }();
  return *e;
}

// The buffers this thread holds: while it holds any, it never waits for another.
thread_local long en_mano = 0;

void* trozo_nuevo() {
  return ::operator new(LARGO_TROZO, std::align_val_t{ALINEACION_TROZO});
}

}  // namespace

void* reservar_paginas(std::size_t n) {
  if (n <= RANURA_SECRETA) return tomar_ranura();
  return _paginas_propias(n);
}

void liberar_paginas(void* p, std::size_t n) noexcept {
  if (p == nullptr) return;
  if (n <= RANURA_SECRETA) return devolver_ranura(p);
  _soltar_paginas_propias(p, n);
}

void tomar_trozos(std::size_t cuantos, void** destino) {
  Existencias& e = existencias();
  std::size_t dados = 0;
  {
    std::unique_lock<std::mutex> cerrado(e.m);
    if (en_mano <= 0) {
      e.devuelto.wait(cerrado, [&] {
        return e.libres.size() + (TROZOS_EN_MEMORIA - std::min(e.hechos, TROZOS_EN_MEMORIA)) >= cuantos;
      });
    }
    for (; dados < cuantos && !e.libres.empty(); ++dados) {
      destino[dados] = e.libres.back();
      e.libres.pop_back();
    }
    // The rest are made, counted now so that no other thread counts on them.
    e.hechos += cuantos - dados;
  }
  for (std::size_t i = dados; i < cuantos; ++i) {
    try {
      destino[i] = trozo_nuevo();
    } catch (...) {
      for (std::size_t j = 0; j < i; ++j) devolver_trozo(destino[j], 0);
      const std::lock_guard<std::mutex> cerrado(e.m);
      e.hechos -= cuantos - i;
      e.devuelto.notify_all();
      throw;
    }
  }
  for (std::size_t i = 0; i < cuantos; ++i) VELMORA_DESENVENENAR(destino[i], LARGO_TROZO);
  en_mano += static_cast<long>(cuantos);
}

void devolver_trozo(void* p, std::size_t usado) noexcept {
  if (p == nullptr) return;
  borrar_memoria(p, std::min(usado, LARGO_TROZO));
  --en_mano;
  Existencias& e = existencias();
  {
    const std::lock_guard<std::mutex> cerrado(e.m);
    if (e.hechos <= TROZOS_EN_MEMORIA) {
      VELMORA_ENVENENAR(p, LARGO_TROZO);
      e.libres.push_back(p);
      p = nullptr;
    } else {
      --e.hechos;  // one made beyond the stock for a thread that held one already
    }
  }
  e.devuelto.notify_all();
  if (p != nullptr) ::operator delete(p, std::align_val_t{ALINEACION_TROZO});
}

}  // namespace velmora
