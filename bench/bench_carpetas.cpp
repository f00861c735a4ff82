// Folder and single-file operations on a real disk: files per second for a folder of 1,000
// small files, MB/s for one 256 MiB file, and each stage on its own (key derivation, walk,
// reads, cipher, writes with and without forcing them to the device, overwrite-then-delete)
// to show where the time goes. Runs in the system's temporary folder (TMPDIR to move it).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/config.hpp"
#include "app/controllers/file_ctrl.hpp"
#include "app/controllers/folder_ctrl.hpp"
#include "app/models/archivo_io.hpp"
#include "app/models/borrado_seguro.hpp"
#include "app/models/crypto_engine.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmora;

constexpr std::string_view CLAVE = "contrasena de prueba";
constexpr long long PEQUENOS = 1000;
constexpr long long TAM_PEQUENO = 4096;
constexpr long long TAM_GRANDE = 256LL << 20;
constexpr int SUBCARPETAS = 10;

class CarpetaTemporal {
 public:
  CarpetaTemporal() {
    std::string plantilla = (fs::temp_directory_path() / "velmora-bench-XXXXXX").string();
    if (::mkdtemp(plantilla.data()) == nullptr) throw std::runtime_error("mkdtemp");
    ruta_ = plantilla;
  }
  ~CarpetaTemporal() {
    std::error_code ec;
    fs::remove_all(ruta_, ec);
  }
  fs::path operator/(const fs::path& p) const { return ruta_ / p; }

 private:
  fs::path ruta_;
};

Bytes aleatorios(long long n) {
  Bytes b;
  b.resize(static_cast<std::size_t>(n));
  bytes_aleatorios(b);
  return b;
}

// `cuantos` files of `tamano` bytes spread over a few subfolders, as on a drive; everything
// is flushed first, so that what is measured afterwards only pays for its own writes.
std::vector<fs::path> poblar(const fs::path& raiz, long long cuantos, long long tamano) {
  fs::remove_all(raiz);
  const Bytes datos = aleatorios(tamano);
  std::vector<fs::path> rutas;
  for (long long i = 0; i < cuantos; ++i) {
    const fs::path dir = raiz / ("carpeta " + std::to_string(i % SUBCARPETAS));
    fs::create_directories(dir);
    rutas.push_back(dir / ("archivo " + std::to_string(i) + ".bin"));
    io::escribir_todo(io::crear_nuevo(rutas.back()), datos, rutas.back());
  }
  ::sync();
  return rutas;
}

void contar(benchmark::State& st, long long cuantos, long long tamano) {
  st.SetItemsProcessed(st.iterations() * cuantos);
  st.SetBytesProcessed(st.iterations() * cuantos * tamano);
}

// --- Whole operations ---------------------------------------------------------------

void BM_CifrarCarpeta(benchmark::State& st) {
  const CarpetaTemporal tmp;
  for (auto _ : st) {
    st.PauseTiming();
    poblar(tmp / "usb", PEQUENOS, TAM_PEQUENO);
    st.ResumeTiming();
    benchmark::DoNotOptimize(folder_ctrl::cifrar_carpeta(tmp / "usb", CLAVE));
  }
  contar(st, PEQUENOS, TAM_PEQUENO);
}

void BM_DescifrarCarpeta(benchmark::State& st) {
  const CarpetaTemporal tmp;
  for (auto _ : st) {
    st.PauseTiming();
    poblar(tmp / "usb", PEQUENOS, TAM_PEQUENO);
    folder_ctrl::cifrar_carpeta(tmp / "usb", CLAVE);
    ::sync();
    st.ResumeTiming();
    benchmark::DoNotOptimize(folder_ctrl::descifrar_carpeta(tmp / "usb", CLAVE));
  }
  contar(st, PEQUENOS, TAM_PEQUENO);
}

// Single-file encryption of 256 MiB; argument 1 asks for the source to be destroyed, which
// adds forcing the container to the device and overwriting the source.
void BM_CifrarArchivo(benchmark::State& st) {
  const bool borrar = st.range(0) != 0;
  const CarpetaTemporal tmp;
  std::vector<fs::path> origen = poblar(tmp / "dir", 1, TAM_GRANDE);
  for (auto _ : st) {
    st.PauseTiming();
    if (borrar && !fs::exists(origen[0])) origen = poblar(tmp / "dir", 1, TAM_GRANDE);
    fs::remove(origen[0].string() + std::string(config::EXT));
    ::sync();
    st.ResumeTiming();
    benchmark::DoNotOptimize(file_ctrl::cifrar(origen[0], CLAVE, std::nullopt, borrar));
  }
  contar(st, 1, TAM_GRANDE);
}

// --- Stages ---------------------------------------------------------------------------
// Arguments: number of files, size of each.

void BM_DerivarClave(benchmark::State& st) {
  const Bytes sal = aleatorios(config::LARGO_SAL);
  for (auto _ : st) benchmark::DoNotOptimize(derivar_clave(CLAVE, sal));
}

void BM_Recorrer(benchmark::State& st) {
  const CarpetaTemporal tmp;
  poblar(tmp / "usb", st.range(0), st.range(1));
  for (auto _ : st) {
    long long n = 0;
    folder_ctrl::_recorrer(tmp / "usb", [&](folder_ctrl::ArchivoHallado) { ++n; });
    benchmark::DoNotOptimize(n);
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}

// Reads from the page cache: the cost of the calls and copies, not of the medium.
void BM_Leer(benchmark::State& st) {
  const CarpetaTemporal tmp;
  const auto rutas = poblar(tmp / "usb", st.range(0), st.range(1));
  for (auto _ : st) {
    for (const fs::path& r : rutas) benchmark::DoNotOptimize(io::leer_todo(r));
  }
  contar(st, st.range(0), st.range(1));
}

void BM_Cifrar(benchmark::State& st) {
  const Bytes datos = aleatorios(st.range(1));
  const Clave clave;
  for (auto _ : st) {
    for (long long i = 0; i < st.range(0); ++i) {
      benchmark::DoNotOptimize(cifrar_con_clave_maestra(datos, "archivo.bin", clave));
    }
  }
  contar(st, st.range(0), st.range(1));
}

// Writing the outputs as new files; `forzar` adds fsync of each file and its directory.
void escribir(benchmark::State& st, bool forzar) {
  const CarpetaTemporal tmp;
  const Bytes datos = aleatorios(st.range(1));
  for (auto _ : st) {
    st.PauseTiming();
    fs::remove_all(tmp / "usb");
    for (int i = 0; i < SUBCARPETAS; ++i) fs::create_directories(tmp / "usb" / std::to_string(i));
    ::sync();
    st.ResumeTiming();
    for (long long i = 0; i < st.range(0); ++i) {
      const fs::path dir = tmp / "usb" / std::to_string(i % SUBCARPETAS);
      const fs::path ruta = dir / (std::to_string(i) + ".k8v");
      const io::Descriptor fd = io::crear_nuevo(ruta);
      io::escribir_todo(fd, datos, ruta);
      if (forzar) {
        io::forzar_a_disco(fd, ruta);
        io::forzar_directorio(dir);
      }
    }
  }
  contar(st, st.range(0), st.range(1));
}
void BM_Escribir(benchmark::State& st) { escribir(st, false); }
void BM_EscribirForzado(benchmark::State& st) { escribir(st, true); }

void BM_BorrarSobrescribiendo(benchmark::State& st) {
  const CarpetaTemporal tmp;
  for (auto _ : st) {
    st.PauseTiming();
    const auto rutas = poblar(tmp / "usb", st.range(0), st.range(1));
    st.ResumeTiming();
    for (const fs::path& r : rutas) borrado_seguro::borrar_sobrescribiendo(r);
  }
  contar(st, st.range(0), st.range(1));
}

void pequenos_y_grande(benchmark::internal::Benchmark* b) {
  b->Args({PEQUENOS, TAM_PEQUENO})->Args({1, TAM_GRANDE})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_CifrarCarpeta)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DescifrarCarpeta)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CifrarArchivo)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DerivarClave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Recorrer)->Args({PEQUENOS, TAM_PEQUENO})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Leer)->Apply(pequenos_y_grande);
BENCHMARK(BM_Cifrar)->Apply(pequenos_y_grande);
BENCHMARK(BM_Escribir)->Apply(pequenos_y_grande)->Iterations(3);
BENCHMARK(BM_EscribirForzado)->Apply(pequenos_y_grande)->Iterations(3);
BENCHMARK(BM_BorrarSobrescribiendo)->Apply(pequenos_y_grande)->Iterations(3);

}  // namespace

