// The requests to end a program that POSIX systems send, for the command line and the window
// alike (Windows has its console events instead: consola_windows.cpp).
#pragma once

#include <csignal>

namespace velmora::senales {

// Every signal that ends a program by default and that a user or the system sends to ask for
// an end: Ctrl-C, kill, the terminal closing, Ctrl-\. Each is a request to stop, never a
// death half way through a step (a source hidden and not yet zeroed, an echo left off).
inline constexpr int SENALES_DE_PARADA[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// For an event loop: while the object lives, each request to stop writes a byte to a pipe
// whose reading end the loop watches, instead of its default action. A signal ignored by
// whoever started the program (nohup) stays ignored; the previous actions come back when the
// object goes. One at a time in a process.
class TuboDeParada {
 public:
  TuboDeParada();
  ~TuboDeParada();
  TuboDeParada(const TuboDeParada&) = delete;
  TuboDeParada& operator=(const TuboDeParada&) = delete;

  // The pipe's reading end, non-blocking; -1 when no pipe could be made (and then nothing
  // was changed).
  int descriptor() const noexcept;

  // Empties the pipe; the number of the last signal that arrived, 0 when none did.
  int vaciar() noexcept;

 private:
  struct Previa {
    int senal;
    struct sigaction accion;
  };
  Previa previas_[sizeof(SENALES_DE_PARADA) / sizeof(int)];
  int cuantas_ = 0;
};

}  // namespace velmora::senales
