// Runs every file of a corpus folder through a fuzz target's entry point, without libFuzzer:
// the seeds and the inputs kept from fuzzing become an ordinary test of every build. A
// broken property aborts (and fails the test); an empty or missing folder fails too, so a
// moved corpus cannot turn the test into one that checks nothing.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc != 2) {
    std::fprintf(stderr, "uso: %s CARPETA_DEL_CORPUS\n", argv[0]);
    return 2;
  }
  std::error_code ec;
  std::vector<fs::path> archivos;
  for (const auto& entrada : fs::directory_iterator(argv[1], ec)) {
    if (entrada.is_regular_file()) archivos.push_back(entrada.path());
  }
  if (ec || archivos.empty()) {
    std::fprintf(stderr, "sin entradas en %s\n", argv[1]);
    return 1;
  }
  std::sort(archivos.begin(), archivos.end());
  for (const fs::path& ruta : archivos) {
    std::ifstream f(ruta, std::ios::binary);
    const std::vector<std::uint8_t> datos{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    if (!f.eof() && f.fail()) {
      std::fprintf(stderr, "no se pudo leer %s\n", ruta.c_str());
      return 1;
    }
    std::fprintf(stderr, "%s\n", ruta.filename().c_str());
    LLVMFuzzerTestOneInput(datos.data(), datos.size());
  }
  std::printf("%zu entradas sin fallos\n", archivos.size());
  return 0;
}
