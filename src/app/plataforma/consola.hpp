// The console of the command line, behind small functions: writing UTF-8 text, the password
// prompt without echo, the requests to stop (the interrupt key, and the signals and console
// events that end a program) and the program's arguments. Each platform has its
// own implementation file (consola_posix.cpp, consola_windows.cpp); the command itself only
// calls these.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/plataforma/memoria_segura.hpp"

namespace velmora::consola {

// Standard output or standard error.
enum class Flujo { salida, error };

// Sets the standard streams up once, before anything is written or opened: on Windows they
// become binary, so that a line ends in "\n" alone wherever it goes; on POSIX a stream that
// was closed gets /dev/null, so that no file the run opens takes its number.
void preparar() noexcept;

// The program's arguments after its own name, as UTF-8 (on Windows taken from the wide
// command line, never through the ANSI code page).
std::vector<std::string> argumentos(int argc, char** argv);

// Writes all of `texto` (UTF-8) at once, unbuffered, so that result lines and the rewritten
// progress line arrive in the order they were produced. std::system_error on failure.
void escribir(Flujo destino, std::string_view texto);

// A reader that goes away (`velmora ... | head`) must not kill the run half way: writes to
// it then fail instead.
void ignorar_tubo_roto() noexcept;

bool entrada_es_terminal();
bool salida_es_terminal();

// The width in columns of the terminal that standard output is, read at each call (a window
// may be resized during a run); 0 when standard output is no terminal or does not say.
int ancho_de_salida() noexcept;

// Whether a request to stop arrived since the guard was set up.
bool interrumpido() noexcept;

// The signal number of the first request to stop, 0 when none came. Ctrl-C is SIGINT (2) on
// every system; on POSIX SIGTERM, SIGHUP and SIGQUIT count too, and on Windows closing the
// console, logging off and shutting down count as SIGTERM (15). The command ends with
// 128 + this number.
int senal_de_parada() noexcept;

// The command's own handler of the requests to stop, for the life of the object: a request
// only sets what interrumpido() and senal_de_parada() read, and ends a prompt that waits, so
// the run stops at its next safe point instead of dying half way through a step. A signal
// that the parent ignored (a background job, nohup) stays ignored.
class GuardiaInterrupcion {
 public:
  GuardiaInterrupcion();
  ~GuardiaInterrupcion();
  GuardiaInterrupcion(const GuardiaInterrupcion&) = delete;
  GuardiaInterrupcion& operator=(const GuardiaInterrupcion&) = delete;

 private:
  struct Estado;
  std::unique_ptr<Estado> estado_;
};

// Shows `mensaje` on the terminal (even when standard output is redirected), reads one line
// with the echo off and ends the prompt's line. OperacionCancelada on an interrupt;
// std::system_error or std::runtime_error when the terminal fails or closes.
Secreto leer_de_terminal(std::string_view mensaje);

// Reads standard input (a pipe or a file) byte by byte up to and without the next line feed
// into `linea`, so whatever follows stays unread. Returns 1 when anything was read (a lone
// line feed included), 0 at once-empty end of input, -1 on failure (errno set; EBADF when
// there is no standard input at all). OperacionCancelada on an interrupt.
int leer_linea_de_entrada(Secreto& linea);

}  // namespace velmora::consola
