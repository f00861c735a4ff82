// Runs the built program as a user or a script would: standard input from a pipe (or
// closed), or from a pseudo-terminal of the test's own; standard output and standard error
// always captured apart, so their exact bytes can be checked.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace prueba {

// What the program prints before anything else, on every run that gets past the options.
inline const std::string BANNER =
    "\n"
    "  Velmora Portable v1.0.0 \u2014 Mirt4l0\n"
    "  AES-256-GCM \u00b7 PBKDF2-SHA-512 \u00b7 100% fuera de linea\n"
    "\n";

namespace fs = std::filesystem;

struct Resultado {
  int estado = 0;  // the exit status, or minus the signal that killed the process
  std::string salida;
  std::string error;
};

struct Arranque {
  // Bytes waiting on standard input (a pipe closed after them); none: no standard input at all.
  std::optional<std::string> entrada = std::string();
  // Standard input is a pseudo-terminal that the test types into (`entrada` is then unused).
  bool terminal = false;
  // With `terminal`, standard output goes to the terminal too (what the screen shows).
  bool salida_en_terminal = false;
  // With `terminal`, the terminal's width in columns (0: the system's default).
  unsigned short columnas = 0;
  fs::path carpeta;       // working folder; empty: the test's own
  int tubo_salida = 0;    // capacity of the standard-output pipe; 0: the system's default
  fs::path programa = VELMORA_BIN;  // what runs, given `args` after its own name
  // Variables added to (or replacing those in) the program's environment.
  std::vector<std::pair<std::string, std::string>> entorno;
  // Runs the program as this user and group (the test must be root); none: as the test.
  std::optional<uid_t> usuario;
};

class Proceso {
 public:
  Proceso(const std::vector<std::string>& args, const Arranque& a = {}) {
    ::signal(SIGPIPE, SIG_IGN);
    int out[2], err[2], in[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (a.tubo_salida > 0) ::fcntl(out[0], F_SETPIPE_SZ, a.tubo_salida);
    if (!a.terminal && a.entrada) {
      // The input fits in the pipe's buffer: write it all now, then give the child the end.
      if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
      if (a.entrada->size() > 60000) throw std::runtime_error("entrada demasiado larga");
      std::string_view resto = *a.entrada;
      while (!resto.empty()) {
        const ssize_t n = ::write(in[1], resto.data(), resto.size());
        if (n <= 0) throw std::runtime_error("write");
        resto.remove_prefix(static_cast<std::size_t>(n));
      }
      ::close(in[1]);
    }
    std::vector<std::string> copia{a.programa.string()};
    copia.insert(copia.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : copia) argv.push_back(s.data());
    argv.push_back(nullptr);

    winsize tamano{};
    tamano.ws_row = 24;
    tamano.ws_col = a.columnas;
    pid_ = a.terminal ? ::forkpty(&maestro_, nullptr, nullptr, a.columnas != 0 ? &tamano : nullptr) : ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      // As a shell starts a foreground job: a stop signal that the test runner ignores (run
      // under nohup, or in the background) must not stay ignored in the program.
      for (const int senal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(senal, SIG_DFL);
      sigset_t nada;
      sigemptyset(&nada);
      ::sigprocmask(SIG_SETMASK, &nada, nullptr);
      if (!a.terminal) {
        if (a.entrada) {
          ::dup2(in[0], 0);
        } else {
          ::close(0);
        }
      }
      if (!(a.terminal && a.salida_en_terminal)) ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      for (const auto& [nombre, valor] : a.entorno) ::setenv(nombre.c_str(), valor.c_str(), 1);
      if (!a.carpeta.empty() && ::chdir(a.carpeta.c_str()) != 0) ::_exit(126);
      if (a.usuario &&
          (::setgroups(0, nullptr) != 0 || ::setgid(*a.usuario) != 0 || ::setuid(*a.usuario) != 0)) {
        ::_exit(125);
      }
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    if (in[0] >= 0) ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    salida_fd_ = out[0];
    error_fd_ = err[0];
  }

  ~Proceso() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {maestro_, salida_fd_, error_fd_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  Proceso(const Proceso&) = delete;
  Proceso& operator=(const Proceso&) = delete;

  // Reads until the terminal has shown `texto` (counting from what was already seen).
  void esperar_terminal(std::string_view texto) { esperar(texto, pantalla_, visto_pantalla_); }
  // Reads standard output until it holds `texto`.
  void esperar_salida(std::string_view texto) { esperar(texto, salida_, visto_salida_); }

  void teclear(std::string_view bytes) {
    if (::write(maestro_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("no se pudo escribir en la terminal");
    }
  }

  void senal(int s) { ::kill(pid_, s); }
  pid_t pid() const noexcept { return pid_; }

  // Everything the terminal showed (prompts, echo), and its local modes at the end.
  const std::string& pantalla() const { return pantalla_; }
  tcflag_t modos_terminal() const {
    termios t{};
    ::tcgetattr(maestro_, &t);
    return t.c_lflag;
  }

  // Lets the process run to its end and returns what it wrote and its status.
  Resultado terminar() {
    while (salida_fd_ >= 0 || error_fd_ >= 0) leer_algo();
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
    while (maestro_ >= 0 && !maestro_fin_ && hay_datos(maestro_)) {
      if (!leer_de(maestro_, pantalla_)) maestro_fin_ = true;
    }
    Resultado r;
    r.estado = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
    r.salida = salida_;
    r.error = error_;
    return r;
  }

 private:
  static bool hay_datos(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

  // Appends what `fd` has to `destino`; false at its end.
  static bool leer_de(int fd, std::string& destino) {
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      destino.append(buf, static_cast<std::size_t>(n));
      return true;
    }
    return n < 0 && errno == EINTR;
  }

  // One round of reading from whichever stream has something.
  void leer_algo(int espera_ms = 60000) {
    pollfd p[3];
    int n = 0;
    for (int fd : {salida_fd_, error_fd_, maestro_fin_ ? -1 : maestro_}) p[n++] = pollfd{fd, POLLIN, 0};
    const int r = ::poll(p, 3, espera_ms);
    if (r == 0) throw std::runtime_error("el programa no respondio a tiempo");
    if (r < 0) return;
    if (p[0].revents != 0 && !leer_de(salida_fd_, salida_)) {
      ::close(salida_fd_);
      salida_fd_ = -1;
    }
    if (p[1].revents != 0 && !leer_de(error_fd_, error_)) {
      ::close(error_fd_);
      error_fd_ = -1;
    }
    if (p[2].revents != 0 && !leer_de(maestro_, pantalla_)) {
      // The terminal's other side is gone (EIO): nothing more will come from it. The master
      // stays open so the terminal's final modes can still be read.
      maestro_fin_ = true;
    }
  }

  void esperar(std::string_view texto, const std::string& donde, std::size_t& desde) {
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      const std::size_t pos = donde.find(texto, desde);
      if (pos != std::string::npos) {
        desde = pos + texto.size();
        return;
      }
      if (std::chrono::steady_clock::now() > limite || (salida_fd_ < 0 && (maestro_ < 0 || maestro_fin_))) {
        throw std::runtime_error("no aparecio: " + std::string(texto) + "\nterminal: " + pantalla_ +
                                 "\nsalida: " + salida_ + "\nerror: " + error_);
      }
      leer_algo();
    }
  }

  pid_t pid_ = -1;
  int maestro_ = -1;
  bool maestro_fin_ = false;
  int salida_fd_ = -1;
  int error_fd_ = -1;
  std::string pantalla_, salida_, error_;
  std::size_t visto_pantalla_ = 0, visto_salida_ = 0;
};

// The whole run of a command whose standard input is a pipe holding `entrada`.
inline Resultado correr(const std::vector<std::string>& args, std::optional<std::string> entrada = std::string(),
                        const fs::path& carpeta = {}) {
  Arranque a;
  a.entrada = std::move(entrada);
  a.carpeta = carpeta;
  Proceso p(args, a);
  return p.terminar();
}

}  // namespace prueba
