// The console on POSIX systems: write(2) on the standard descriptors, the terminal's echo
// through termios, the requests to stop as SIGINT, SIGTERM, SIGHUP and SIGQUIT.
#include "app/plataforma/consola.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/select.h>
#include <termios.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "app/cancelacion.hpp"
#include "app/plataforma/archivo_io.hpp"

namespace velmora::consola {
namespace {

// Every signal that ends a program by default and that a user or the system sends to ask for
// an end: Ctrl-C, kill, the terminal closing, Ctrl-\. Each is a request to stop, never a
// death half way through a step (a source hidden and not yet zeroed, an echo left off).
constexpr int SENALES_DE_PARADA[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The first of them that arrived, 0 before any: set by the handler, read by the password
// reader and, through the Parada given to the operations, at their safe points.
std::atomic<int> senal_{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void _al_interrumpir(int senal) {
  int ninguna = 0;
  senal_.compare_exchange_strong(ninguna, senal);
}

sigset_t _conjunto_de_parada() {
  sigset_t s;
  sigemptyset(&s);
  for (const int senal : SENALES_DE_PARADA) sigaddset(&s, senal);
  return s;
}

// Every line of the command goes through here, unbuffered, so the result lines and the
// rewritten progress line reach the descriptor in the order they were produced.
void _escribir(int fd, std::string_view texto) {
  while (!texto.empty()) {
    const ssize_t n = ::write(fd, texto.data(), texto.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(),
                              fd == STDOUT_FILENO ? "no se pudo escribir en la salida estandar"
                                                  : "no se pudo escribir en la terminal");
    }
    texto.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Waits until `fd` has something to read (or its end, or an error, which read() then
// reports). The stop signals stay blocked between the test of the flag and the wait, and
// ppoll (pselect on macOS) unblocks them atomically: a request arriving just before the wait
// cannot be missed.
void _esperar_entrada(int fd) {
#ifdef __APPLE__
  if (fd >= FD_SETSIZE) throw std::system_error(EMFILE, std::generic_category(), "no se pudo esperar la terminal");
#endif
  const sigset_t parada = _conjunto_de_parada();
  sigset_t previa;
  ::sigprocmask(SIG_BLOCK, &parada, &previa);
  for (;;) {
    if (senal_.load() != 0) {
      ::sigprocmask(SIG_SETMASK, &previa, nullptr);
      throw OperacionCancelada{};
    }
#ifdef __APPLE__
    // macOS has no ppoll, and its poll does not wait on terminals; pselect swaps the mask in
    // the same step just as well.
    fd_set lectura;
    FD_ZERO(&lectura);
    FD_SET(fd, &lectura);
    const int r = ::pselect(fd + 1, &lectura, nullptr, nullptr, nullptr, &previa);
#else
    pollfd p{fd, POLLIN, 0};
    const int r = ::ppoll(&p, 1, nullptr, &previa);
#endif
    if (r >= 0 || errno != EINTR) break;
  }
  ::sigprocmask(SIG_SETMASK, &previa, nullptr);
}

// One byte from `fd`: 1 read, 0 end of input, -1 failure (errno set). Interrupts end it.
int _leer_byte(int fd, char& c) {
  for (;;) {
    _esperar_entrada(fd);
    const ssize_t n = ::read(fd, &c, 1);
    if (n >= 0) return static_cast<int>(n);
    if (errno != EINTR) return -1;
  }
}

// Reads up to and without the next line feed into `linea`. Returns 1 when anything was read
// (a lone line feed included), 0 at once-empty end of input, -1 on failure (errno set).
int _leer_linea(int fd, Secreto& linea) {
  bool algo = false;
  for (;;) {
    char c;
    const int n = _leer_byte(fd, c);
    if (n < 0) return -1;
    if (n == 0) return algo ? 1 : 0;
    algo = true;
    if (c == '\n') return 1;
    linea.agregar(c);
  }
}

// Echo off for the life of the object; the previous settings come back on every path,
// an interrupt or a failure included.
class SinEco {
 public:
  explicit SinEco(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &previa_) != 0) {
      throw std::system_error(errno, std::generic_category(), "no se pudo leer la configuracion de la terminal");
    }
    termios nueva = previa_;
    nueva.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH: whatever was typed ahead was shown on screen; it must not become the password.
    if (::tcsetattr(fd_, TCSAFLUSH, &nueva) != 0) {
      throw std::system_error(errno, std::generic_category(), "no se pudo apagar el eco de la terminal");
    }
  }
  ~SinEco() {
    while (::tcsetattr(fd_, TCSADRAIN, &previa_) != 0 && errno == EINTR) {
    }
  }
  SinEco(const SinEco&) = delete;
  SinEco& operator=(const SinEco&) = delete;

 private:
  int fd_;
  termios previa_{};
};

// The terminal that standard input is, opened for reading and writing so the prompt goes to
// it even when standard output is redirected.
io::Descriptor _abrir_terminal() {
  if (const char* nombre = ::ttyname(STDIN_FILENO)) {
    const int fd = ::open(nombre, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) return io::Descriptor(fd);
  }
  const int fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "no se pudo abrir la terminal");
  return io::Descriptor(fd);
}

}  // namespace

// A standard stream that the parent closed would be the number of the next file this run
// opens, and the password would then be read from a folder, or the banner written into a
// container. Each closed one is taken by /dev/null first: no input reads as an empty one,
// and output to nowhere goes nowhere.
void preparar() noexcept {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int nulo = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (nulo >= 0 && nulo != fd) {
      ::dup2(nulo, fd);
      ::close(nulo);
    }
  }
}

std::vector<std::string> argumentos(int argc, char** argv) { return {argv + std::min(argc, 1), argv + argc}; }

void escribir(Flujo destino, std::string_view texto) {
  _escribir(destino == Flujo::salida ? STDOUT_FILENO : STDERR_FILENO, texto);
}

void ignorar_tubo_roto() noexcept { ::signal(SIGPIPE, SIG_IGN); }

bool entrada_es_terminal() { return ::isatty(STDIN_FILENO) == 1; }
bool salida_es_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

int ancho_de_salida() noexcept {
  winsize w{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &w) != 0) return 0;
  return w.ws_col;
}

bool interrumpido() noexcept { return senal_.load() != 0; }

int senal_de_parada() noexcept { return senal_.load(); }

// The command's own handler of the stop signals, from the first prompt to the last result
// line. It only records the signal; without SA_RESTART a blocked read gives up with EINTR.
// A signal that the parent ignored (a background job, nohup) stays ignored.
struct GuardiaInterrupcion::Estado {
  struct Previa {
    int senal = 0;
    struct sigaction accion {};
  };
  std::vector<Previa> previas;
};

GuardiaInterrupcion::GuardiaInterrupcion() : estado_(std::make_unique<Estado>()) {
  senal_.store(0);
  struct sigaction nueva {};
  nueva.sa_handler = _al_interrumpir;
  nueva.sa_mask = _conjunto_de_parada();  // one handler at a time
  nueva.sa_flags = 0;
  for (const int senal : SENALES_DE_PARADA) {
    struct sigaction actual {};
    ::sigaction(senal, nullptr, &actual);
    if (!(actual.sa_flags & SA_SIGINFO) && actual.sa_handler == SIG_IGN) continue;
    Estado::Previa previa{.senal = senal};
    if (::sigaction(senal, &nueva, &previa.accion) == 0) estado_->previas.push_back(previa);
  }
}

GuardiaInterrupcion::~GuardiaInterrupcion() {
  for (const Estado::Previa& p : estado_->previas) ::sigaction(p.senal, &p.accion, nullptr);
}

Secreto leer_de_terminal(std::string_view mensaje) {
  const io::Descriptor tty = _abrir_terminal();
  Secreto linea;
  {
    SinEco sin_eco(tty.get());
    _escribir(tty.get(), mensaje);
    const int n = _leer_linea(tty.get(), linea);
    // A closing terminal both ends the input and sends SIGHUP, in either order.
    if (n <= 0 && senal_.load() != 0) throw OperacionCancelada{};
    if (n < 0) throw std::system_error(errno, std::generic_category(), "no se pudo leer la contrasena de la terminal");
    if (n == 0) throw std::runtime_error("la terminal cerro la entrada sin que se escribiera una contrasena");
  }
  // The Enter was not echoed; end the prompt's line.
  _escribir(tty.get(), "\n");
  return linea;
}

int leer_linea_de_entrada(Secreto& linea) { return _leer_linea(STDIN_FILENO, linea); }

}  // namespace velmora::consola
