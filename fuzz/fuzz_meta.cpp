// The vault metadata reader on any file contents: it accepts exactly the files that begin
// with the metadata magic and hold a whole salt, returns that salt, and rejects everything
// else with ErrorVelmora.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/errores.hpp"
#include "app/models/vault_meta.hpp"
#include "comun.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmora;

const fs::path& carpeta() { return fuzz::carpeta_de_la_corrida("velmora_fuzz_meta"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    // A new file each time rather than a truncated one: ext4 flushes a file rewritten
    // through truncation when it is closed, which would slow every run to a crawl.
    std::error_code ec;
    fs::remove(ruta_meta(carpeta()), ec);
    std::ofstream f(ruta_meta(carpeta()), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    VERIFICAR(f.good(), "se escribe el archivo de metadatos");
  }
  const bool bien_formado = size >= config::META_MAGIC.size() + config::LARGO_SAL &&
                            std::memcmp(data, config::META_MAGIC.data(), config::META_MAGIC.size()) == 0;
  try {
    const Sal sal = leer_meta(carpeta());
    VERIFICAR(bien_formado, "solo se aceptan metadatos con la magia y la sal entera");
    VERIFICAR(std::equal(sal.begin(), sal.end(), data + config::META_MAGIC.size()),
              "la sal devuelta es la que sigue a la magia");
  } catch (const ErrorVelmora&) {
    VERIFICAR(!bien_formado, "unos metadatos bien formados se aceptan");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "excepcion inesperada: %s\n", e.what());
    VERIFICAR(false, "solo ErrorVelmora puede salir de leer_meta");
  }
  return 0;
}
