// A child process for the benchmarks: the built program (or a reference tool) run with some
// bytes on its standard input, timed from outside, with its peak memory from wait4.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

struct Hijo {
  int estado = -1;  // the exit status; -1 when it did not exit normally
  double segundos = 0;
  long rss_kib = 0;  // peak resident set size, from wait4
  long bloques_leidos = 0;    // 512-byte blocks the file systems read for it (not from the cache)
  long bloques_escritos = 0;  // and wrote
};

// Runs `args` (the program found as execvp finds it) with `entrada` on its standard input and
// its standard output thrown away, and standard error too unless `con_errores`. `en_el_hijo`
// runs in the child just before exec (environment, counters).
inline Hijo correr_hijo(const std::vector<std::string>& args, const std::string& entrada,
                        const std::function<void()>& en_el_hijo = {}, bool con_errores = false) {
  const auto fallar = [](const char* que) { throw std::runtime_error(std::string(que) + ": " + std::strerror(errno)); };
  int tubo[2];
  if (::pipe(tubo) != 0) fallar("pipe");
  if (::write(tubo[1], entrada.data(), entrada.size()) != static_cast<ssize_t>(entrada.size())) fallar("write");
  ::close(tubo[1]);
  std::vector<std::string> copia = args;
  std::vector<char*> argv;
  for (std::string& a : copia) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) fallar("fork");
  if (pid == 0) {
    if (en_el_hijo) en_el_hijo();
    const int nulo = ::open("/dev/null", O_WRONLY);
    ::dup2(tubo[0], 0);
    ::dup2(nulo, 1);
    if (!con_errores) ::dup2(nulo, 2);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(tubo[0]);
  Hijo h;
  rusage uso{};
  int st = 0;
  if (::wait4(pid, &st, 0, &uso) != pid) fallar("wait4");
  h.segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  h.estado = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  h.rss_kib = uso.ru_maxrss;
  h.bloques_leidos = uso.ru_inblock;
  h.bloques_escritos = uso.ru_oublock;
  return h;
}

}  // namespace bench
