// The password-strength estimator: zxcvbn-c, Debian's libzxcvbn on Linux and the same source
// built into the program elsewhere. It looks for dictionary words, names, keyboard patterns,
// dates, repeats and sequences, and gives the bits of entropy an attacker who knows those
// tricks still faces.
#pragma once

#include <optional>
#include <string_view>

namespace velmora::io {

// The estimator's entropy for `clave` (UTF-8), in bits; none when this build has no estimator
// or it could not load its dictionaries, and for an empty or too long password (past 256 bytes
// the estimate would take long, and such a password is out of any attacker's reach anyway).
// The password is copied into wiped memory for the call. The estimator works on parts of it in
// its own buffers while it runs; those are the library's, and this program cannot wipe them.
std::optional<double> entropia_estimada(std::string_view clave);

}  // namespace velmora::io
