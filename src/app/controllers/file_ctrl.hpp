// Single-file encryption and decryption: the output goes beside the source (or into a
// chosen folder) under a free name, and the source is destroyed only on request and only
// after its output is on the storage device and has been read back and matched.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/cancelacion.hpp"
#include "app/controllers/fases.hpp"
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

// A single-file operation made ready before any password is asked: the source checked (and,
// with `borrar`, that destroying it would not leave its data under another name), the
// destination chosen, and the folders involved held until the operation ends. ErrorVelmora
// says what stands in the way; nothing has been changed then.
class Preparado {
 public:
  Preparado(const fs::path& origen, const std::optional<fs::path>& salida, bool borrar);
  ~Preparado();
  Preparado(Preparado&&) noexcept;
  Preparado& operator=(Preparado&&) noexcept;

  struct Estado;
  Estado& estado() { return *e_; }

 private:
  std::unique_ptr<Estado> e_;
};

Resultado cifrar(Preparado preparado, std::string_view password, const Parada& parar = {},
                 const ProgresoBytes& avance = {}, const fases::AvanceFase& fase = {});
Resultado descifrar(Preparado preparado, std::string_view password, const Parada& parar = {},
                    const ProgresoBytes& avance = {}, const fases::AvanceFase& fase = {});

// Both steps at once.
Resultado cifrar(const fs::path& origen, std::string_view password,
                 const std::optional<fs::path>& salida = std::nullopt, bool borrar_original = false,
                 const Parada& parar = {}, const ProgresoBytes& avance = {},
                 const fases::AvanceFase& fase = {});

Resultado descifrar(const fs::path& origen, std::string_view password,
                    const std::optional<fs::path>& salida = std::nullopt, bool borrar_cifrado = false,
                    const Parada& parar = {}, const ProgresoBytes& avance = {},
                    const fases::AvanceFase& fase = {});

}  // namespace velmora::file_ctrl
