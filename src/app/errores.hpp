// The two error types of expected failures. Anything else that is thrown is a failure of the
// platform (std::system_error with the path and the system's reason) or a bug.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace velmora {

// What an expected failure means, for the code that acts on it. The text is for people and
// may be reworded; what the program does next depends on this alone.
enum class TipoError {
  otro,
  // A container's name block or tag did not verify: the password is wrong or the container is
  // damaged; the format cannot tell the two apart.
  clave_o_danado,
  // A folder vault's container opened as a single file: it needs its folder's master key.
  contenedor_de_carpeta,
};

// A finished, user-facing sentence that every front end shows unchanged.
class ErrorVelmora : public std::runtime_error {
 public:
  explicit ErrorVelmora(const std::string& texto, TipoError tipo = TipoError::otro)
      : std::runtime_error(texto), tipo_(tipo) {}
  TipoError tipo() const noexcept { return tipo_; }

 private:
  TipoError tipo_;
};

// Whether `e` is an ErrorVelmora of kind `tipo`.
inline bool es_de_tipo(const std::exception& e, TipoError tipo) {
  const auto* v = dynamic_cast<const ErrorVelmora*>(&e);
  return v != nullptr && v->tipo() == tipo;
}

// Raised by a folder container's reader that was given no password when it meets a
// single-file container: the whole-container reader under a master key, and an opener made
// for a folder without one. The folder runs give their openers the password, so such a file
// opens with it there and this is never raised. It has no text.
class ErrorVersionArchivoSuelto : public ErrorVelmora {
 public:
  ErrorVersionArchivoSuelto() : ErrorVelmora("") {}
};

// A source that could not be removed after its output was made safe, with the reason: every
// layer that removes a source words it this way.
inline constexpr std::string_view TXT_NO_SE_BORRO = "El original no se pudo borrar: ";

inline ErrorVelmora error_no_se_borro(std::string_view razon) {
  return ErrorVelmora(std::string(TXT_NO_SE_BORRO) + std::string(razon));
}

}  // namespace velmora
