// Cost of one key derivation, and the engine's throughput with and without it; and what the
// kernel's copy of a cached file into a chunk costs, by where the chunk starts.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/controllers/trayecto.hpp"
#include "app/models/crypto_engine.hpp"
#include "contenedor_entero.hpp"

namespace {

using namespace velmora;

// Sizes the buffer before filling it, since bytes_aleatorios writes over the length it is given;
// each benchmark calls this outside its timed loop.
Bytes contenido_de(std::size_t largo) {
  Bytes b;
  b.resize(largo);
  bytes_aleatorios(b);
  return b;
}

void BM_DerivarClave(benchmark::State& st) {
  const std::uint8_t sal[32] = {};
  // DoNotOptimize keeps the compiler from dropping a derivation whose result nobody reads.
  for (auto _ : st) benchmark::DoNotOptimize(derivar_clave("contrasena-larga", sal));
}
BENCHMARK(BM_DerivarClave)->Unit(benchmark::kMillisecond);

// Whole single-file container, one key derivation included.
void BM_CifrarArchivo(benchmark::State& st) {
  const Bytes c = contenido_de(static_cast<std::size_t>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(cifrar_archivo(c, "informe.pdf", "contrasena-larga"));
  // Counts plaintext bytes, so the fixed derivation cost weighs on the rate: the 64 MiB run
  // spreads it over 64 times the bytes of the 1 MiB run.
  st.SetBytesProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_CifrarArchivo)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

void BM_DescifrarArchivo(benchmark::State& st) {
  // Built once before the loop, so this encryption and its derivation stay untimed; the password
  // must match the one used below.
  const Bytes c = cifrar_archivo(contenido_de(static_cast<std::size_t>(st.range(0))), "informe.pdf",
                                 "contrasena-larga");
  for (auto _ : st) benchmark::DoNotOptimize(descifrar_archivo(c, "contrasena-larga"));
  // The rate uses the plaintext size, not the container's, to stay comparable with
  // BM_CifrarArchivo.
  st.SetBytesProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_DescifrarArchivo)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

// The cipher alone: folder-vault containers under an already derived key.
void BM_CifrarConClaveMaestra(benchmark::State& st) {
  const Bytes c = contenido_de(static_cast<std::size_t>(st.range(0)));
  const Clave k;
  for (auto _ : st) benchmark::DoNotOptimize(cifrar_con_clave_maestra(c, "informe.pdf", k));
  st.SetBytesProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_CifrarConClaveMaestra)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

void BM_DescifrarConClaveMaestra(benchmark::State& st) {
  const Clave k;
  // The same k must seal and open the container, so it is declared first and shared with the loop.
  const Bytes c = cifrar_con_clave_maestra(contenido_de(static_cast<std::size_t>(st.range(0))), "x", k);
  for (auto _ : st) benchmark::DoNotOptimize(descifrar_con_clave_maestra(c, k));
  st.SetBytesProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_DescifrarConClaveMaestra)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

// 64 MiB read from the page cache in chunks of trayecto::TROZO into a buffer that starts
// st.range(0) bytes past a page boundary: 0, or 16 as malloc places a large block. Where the
// copy lands a few bytes past the page offset of its source, some processors copy several
// times slower (the page cache's pages start on a page); a Bytes buffer starts on a cache line
// and so never there.
void BM_LeerDeLaCache(benchmark::State& st) {
  constexpr std::size_t LARGO = 64 << 20;
  constexpr std::size_t PAGINA = 4096;
  std::string plantilla = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
  const int fd = ::mkstemp(plantilla.data());
  if (fd < 0) return st.SkipWithError("mkstemp");
  ::unlink(plantilla.c_str());
  const Bytes bloque = contenido_de(trayecto::TROZO);
  for (std::size_t hecho = 0; hecho < LARGO; hecho += bloque.size()) {
    if (::write(fd, bloque.data(), bloque.size()) != static_cast<ssize_t>(bloque.size())) {
      ::close(fd);
      return st.SkipWithError("write");
    }
  }
  Bytes espacio;
  espacio.resize(trayecto::TROZO + 2 * PAGINA);
  const auto inicio = reinterpret_cast<std::uintptr_t>(espacio.data());
  std::uint8_t* const trozo =
      espacio.data() + (PAGINA - inicio % PAGINA) % PAGINA + static_cast<std::size_t>(st.range(0));
  for (auto _ : st) {
    for (off_t pos = 0; pos < static_cast<off_t>(LARGO); pos += static_cast<off_t>(trayecto::TROZO)) {
      benchmark::DoNotOptimize(::pread(fd, trozo, trayecto::TROZO, pos));
    }
  }
  ::close(fd);
  st.SetBytesProcessed(st.iterations() * static_cast<std::int64_t>(LARGO));
}
BENCHMARK(BM_LeerDeLaCache)->Arg(0)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace
