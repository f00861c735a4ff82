// The run's stocks of memory: chunk buffers come back wiped and are handed out again rather
// than freed, a thread that holds one never waits for another (it could be waiting on
// itself), one that holds none waits its turn once the stock is all in use; slots for secrets
// are reused and wiped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "app/plataforma/memoria_segura.hpp"

namespace {

using namespace velmora;

void* tomar_uno() {
  void* p = nullptr;
  tomar_trozos(1, &p);
  return p;
}

TEST(ExistenciasDeTrozos, SeReusanBorradosYSoloEsperaQuienNoTieneNinguno) {
  // The whole stock in this thread's hands, and one more beyond it: no wait, since this
  // thread holds some already.
  std::vector<void*> mios;
  for (std::size_t i = 0; i < TROZOS_EN_MEMORIA; ++i) mios.push_back(tomar_uno());
  void* de_mas = tomar_uno();
  ASSERT_NE(de_mas, nullptr);
  devolver_trozo(de_mas, 0);

  // A thread with none waits while the stock is all in use...
  std::atomic<void*> recibido{nullptr};
  std::thread otro([&] {
    void* p = tomar_uno();
    recibido = p;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(recibido.load(), nullptr) << "took a buffer beyond a stock that was all in use";

  // ...and gets the very buffer given back, wiped as far as it was used.
  void* vuelto = mios.back();
  mios.pop_back();
  std::memset(vuelto, 0x5a, 4096);
  devolver_trozo(vuelto, 4096);
  otro.join();
  ASSERT_EQ(recibido.load(), vuelto);
  const auto* bytes = static_cast<const std::uint8_t*>(vuelto);
  for (std::size_t i = 0; i < 4096; ++i) ASSERT_EQ(bytes[i], 0) << i;
  devolver_trozo(recibido.load(), 0);
  for (void* p : mios) devolver_trozo(p, 0);

  // A pair at once: both from the stock, the same buffers as before.
  void* par[2];
  tomar_trozos(2, par);
  EXPECT_NE(par[0], par[1]);
  devolver_trozo(par[0], 0);
  devolver_trozo(par[1], 0);
}

// Byte buffers of a chunk's size take their memory from the stock, and smaller ones do not.
TEST(ExistenciasDeTrozos, LosBuferesDeUnTrozoVienenDelStock) {
  void* p = tomar_uno();
  devolver_trozo(p, 0);
  Bytes b;
  b.resize(LARGO_TROZO);
  EXPECT_EQ(static_cast<void*>(b.data()), p);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.data()) % ALINEACION_TROZO, 0u);
  Bytes pequeno;
  pequeno.resize(4096);
  EXPECT_NE(static_cast<void*>(pequeno.data()), p);
}

TEST(RanurasDeSecretos, SeReusanBorradas) {
  void* a = reservar_paginas(config::LARGO_CLAVE);
  void* b = reservar_paginas(config::LARGO_CLAVE);
  EXPECT_NE(a, b);
  std::memset(a, 0x77, config::LARGO_CLAVE);
  liberar_paginas(a, config::LARGO_CLAVE);
  void* c = reservar_paginas(config::LARGO_CLAVE);
  EXPECT_EQ(c, a);
  const auto* bytes = static_cast<const std::uint8_t*>(c);
  for (std::size_t i = 0; i < config::LARGO_CLAVE; ++i) EXPECT_EQ(bytes[i], 0) << i;
  liberar_paginas(b, config::LARGO_CLAVE);
  liberar_paginas(c, config::LARGO_CLAVE);
  // A secret too long for a slot has pages of its own.
  void* largo = reservar_paginas(4 * RANURA_SECRETA);
  std::memset(largo, 1, 4 * RANURA_SECRETA);
  liberar_paginas(largo, 4 * RANURA_SECRETA);
}

}  // namespace
