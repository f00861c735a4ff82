#include "app/plataforma/senales.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace velmora::senales {
namespace {

int tubo[2] = {-1, -1};
volatile std::sig_atomic_t recibida = 0;

extern "C" void _al_recibir(int senal) {
  const int guardado = errno;
  recibida = senal;
  const char byte = 1;
  [[maybe_unused]] const ssize_t escrito = ::write(tubo[1], &byte, 1);
  errno = guardado;
}

}  // namespace

TuboDeParada::TuboDeParada() {
  // pipe and fcntl rather than pipe2, which macOS lacks; no other thread starts a program
  // while the window sets up.
  if (::pipe(tubo) != 0) {
    tubo[0] = tubo[1] = -1;
    return;
  }
  for (const int fd : tubo) {
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
      ::close(tubo[0]);
      ::close(tubo[1]);
      tubo[0] = tubo[1] = -1;
      return;
    }
  }
  struct sigaction nueva {};
  nueva.sa_handler = _al_recibir;
  sigemptyset(&nueva.sa_mask);  // a macro on macOS
  nueva.sa_flags = SA_RESTART;
  for (const int senal : SENALES_DE_PARADA) {
    struct sigaction actual {};
    ::sigaction(senal, nullptr, &actual);
    if (actual.sa_handler == SIG_IGN) continue;
    Previa& previa = previas_[cuantas_];
    previa.senal = senal;
    if (::sigaction(senal, &nueva, &previa.accion) == 0) ++cuantas_;
  }
}

TuboDeParada::~TuboDeParada() {
  for (int i = 0; i < cuantas_; ++i) ::sigaction(previas_[i].senal, &previas_[i].accion, nullptr);
  for (int& fd : tubo) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

int TuboDeParada::descriptor() const noexcept { return tubo[0]; }

int TuboDeParada::vaciar() noexcept {
  char byte = 0;
  while (::read(tubo[0], &byte, 1) > 0) {
  }
  return recibida;
}

}  // namespace velmora::senales
