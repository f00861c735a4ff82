// Single-file encryption and decryption: the output goes beside the source (or into a
// chosen folder) under a free name, and the source is destroyed only on request and only
// after its output is on the storage device and has been read back and matched.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/cancelacion.hpp"
#include "app/controllers/trayecto.hpp"

namespace velmora::file_ctrl {

namespace fs = std::filesystem;

using trayecto::ProgresoBytes;

// What a single-file operation left: the output's path, and what went wrong after the
// output was safely published (the source changed while it was read, or could not be
// destroyed). The output is good either way; a front end shows the warning and fails.
struct Resultado {
  fs::path ruta;
  std::optional<std::string> aviso;
};

Resultado cifrar(const fs::path& origen, std::string_view password,
                 const std::optional<fs::path>& salida = std::nullopt, bool borrar_original = false,
                 const Parada& parar = {}, const ProgresoBytes& avance = {});

Resultado descifrar(const fs::path& origen, std::string_view password,
                    const std::optional<fs::path>& salida = std::nullopt, bool borrar_cifrado = false,
                    const Parada& parar = {}, const ProgresoBytes& avance = {});

}  // namespace velmora::file_ctrl
