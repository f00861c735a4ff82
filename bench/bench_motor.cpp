// Cost of one key derivation, and the engine's throughput with and without it.
#include <benchmark/benchmark.h>

#include "app/models/crypto_engine.hpp"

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

}  // namespace
