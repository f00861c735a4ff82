// System calls that a signal may interrupt (POSIX). The command's handlers of the requests to
// stop do not restart the calls they interrupt, so that a prompt that waits ends at once: every
// other call that may block goes through here and is made again.
#pragma once

#include <cerrno>

namespace velmora::io {

// Calls `llamada` until it does not fail with EINTR, and returns what it returned last.
template <class Llamada>
auto sin_interrupcion(Llamada&& llamada) {
  for (;;) {
    const auto r = llamada();
    if (r != -1 || errno != EINTR) return r;
  }
}

}  // namespace velmora::io
