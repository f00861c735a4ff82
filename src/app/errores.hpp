// The two error types of expected failures. Anything else that is thrown is a failure of the
// platform (std::system_error with the path and the system's reason) or a bug.
#pragma once

#include <stdexcept>
#include <string>

namespace velmora {

// A finished, user-facing sentence that every front end shows unchanged.
class ErrorVelmora : public std::runtime_error {
 public:
  explicit ErrorVelmora(const std::string& texto) : std::runtime_error(texto) {}
};

// Raised by the folder-vault reader when it meets a single-file container, so the folder
// decryption can open that file with the password instead of the master key. It has no text.
class ErrorVersionArchivoSuelto : public ErrorVelmora {
 public:
  ErrorVersionArchivoSuelto() : ErrorVelmora("") {}
};

}  // namespace velmora
