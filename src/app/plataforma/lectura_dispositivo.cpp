// Reading a file back from the device, what every platform shares: two buffers and a second
// thread that reads one chunk ahead. Opening the file past the cache and filling a buffer are
// each platform's (lectura_dispositivo_<platform>.cpp).
#include "app/plataforma/lectura_dispositivo.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

namespace velmora::io {

namespace {

// One chunk's buffer, aligned for direct reads and wiped when released: a decrypted file's
// read-back holds plaintext. Chunk-sized ones come from the run's stock.
static_assert(BLOQUE_LECTURA <= LARGO_TROZO && ALINEACION_DIRECTA <= ALINEACION_TROZO);
class BuferAlineado {
 public:
  explicit BuferAlineado(std::size_t largo) : largo_(largo), del_stock_(largo >= DESDE_TROZO) {
    void* p = nullptr;
    if (del_stock_) {
      tomar_trozos(1, &p);
    } else {
      p = ::operator new(largo, std::align_val_t{ALINEACION_DIRECTA});
    }
    datos_ = static_cast<std::uint8_t*>(p);
  }
  // A buffer of the stock already taken.
  BuferAlineado(void* del_stock, std::size_t largo) noexcept
      : datos_(static_cast<std::uint8_t*>(del_stock)), largo_(largo), del_stock_(true) {}
  BuferAlineado(const BuferAlineado&) = delete;
  BuferAlineado& operator=(const BuferAlineado&) = delete;
  ~BuferAlineado() {
    if (del_stock_) {
      devolver_trozo(datos_, largo_);
      return;
    }
    borrar_memoria(datos_, largo_);
    ::operator delete(datos_, std::align_val_t{ALINEACION_DIRECTA});
  }
  std::span<std::uint8_t> todo() const noexcept { return {datos_, largo_}; }

 private:
  std::uint8_t* datos_ = nullptr;
  std::size_t largo_;
  bool del_stock_;
};

// What the reading thread and the caller's thread share: which of the two buffers holds a
// chunk not yet checked, how much of it, and how the reading ended.
struct Relevo {
  std::mutex m;
  std::condition_variable cambio;
  bool lleno[2] = {false, false};
  std::size_t largo[2] = {0, 0};
  std::exception_ptr error;  // the reading's failure, given in place of the next chunk
  bool parar = false;        // the caller stopped taking chunks
};

// The reading thread: fills the buffers in turn, each once the caller has given it back,
// until the file ends (a chunk shorter than its buffer), a read fails or the caller stops.
void leer_por_delante(LecturaDispositivo& l, const BuferAlineado (&b)[2], Relevo& r) {
  for (int i = 0;; i ^= 1) {
    {
      std::unique_lock<std::mutex> cerrado(r.m);
      r.cambio.wait(cerrado, [&] { return r.parar || !r.lleno[i]; });
      if (r.parar) return;
    }
    std::size_t n = 0;
    std::exception_ptr error;
    try {
      n = _llenar_del_dispositivo(l, b[i].todo());
    } catch (...) {
      error = std::current_exception();
    }
    {
      const std::lock_guard<std::mutex> cerrado(r.m);
      r.largo[i] = n;
      r.lleno[i] = true;
      r.error = error;
    }
    r.cambio.notify_all();
    if (error || n < b[i].todo().size()) return;
  }
}

// Ends the reading thread however the caller leaves: asks it to stop, then waits for it.
struct HiloLector {
  Relevo& r;
  std::thread hilo;
  ~HiloLector() {
    if (!hilo.joinable()) return;
    {
      const std::lock_guard<std::mutex> cerrado(r.m);
      r.parar = true;
    }
    r.cambio.notify_all();
    hilo.join();
  }
};

using Cada = std::function<void(std::span<std::uint8_t>)>;

std::uint64_t leer_en_un_hilo(LecturaDispositivo& l, const BuferAlineado& b, const Cada& cada) {
  std::uint64_t total = 0;
  for (;;) {
    const std::size_t n = _llenar_del_dispositivo(l, b.todo());
    if (n > 0) cada(b.todo().first(n));
    total += n;
    if (n < b.todo().size()) return total;
  }
}

}  // namespace

std::uint64_t leer_del_dispositivo(const fs::path& ruta, const Cada& cada) {
  LecturaDispositivo l = _abrir_del_dispositivo(ruta);
  const std::uint64_t tamano = l.vista.tamano;
  // A small file gets a buffer of its own size (rounded up for direct reads): a folder of
  // small files would otherwise pay for wiping whole chunks. It is read in one go, so it needs
  // no second thread either.
  const std::uint64_t redondeado = (tamano + ALINEACION_DIRECTA - 1) / ALINEACION_DIRECTA * ALINEACION_DIRECTA;
  const std::size_t largo = static_cast<std::size_t>(
      std::clamp<std::uint64_t>(redondeado, ALINEACION_DIRECTA, BLOQUE_LECTURA));
  if (tamano <= BLOQUE_LECTURA) return leer_en_un_hilo(l, BuferAlineado(largo), cada);

  // Both at once: a thread that waited for the second while holding the first could wait on
  // another that does the same.
  void* dos[2];
  tomar_trozos(2, dos);
  const BuferAlineado b[2] = {BuferAlineado(dos[0], largo), BuferAlineado(dos[1], largo)};
  Relevo r;
  HiloLector lector{r, {}};
  try {
    lector.hilo = std::thread(leer_por_delante, std::ref(l), std::cref(b), std::ref(r));
  } catch (const std::system_error&) {
    return leer_en_un_hilo(l, b[0], cada);  // no thread to be had: slower, same result
  }
  std::uint64_t total = 0;
  for (int i = 0;; i ^= 1) {
    std::size_t n;
    {
      std::unique_lock<std::mutex> cerrado(r.m);
      r.cambio.wait(cerrado, [&] { return r.lleno[i]; });
      if (r.error) std::rethrow_exception(r.error);
      n = r.largo[i];
    }
    if (n > 0) cada(b[i].todo().first(n));
    total += n;
    if (n < largo) return total;
    {
      const std::lock_guard<std::mutex> cerrado(r.m);
      r.lleno[i] = false;
    }
    r.cambio.notify_all();
  }
}

}  // namespace velmora::io
