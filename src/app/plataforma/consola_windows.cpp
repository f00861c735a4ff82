// The console on Windows. Text is UTF-8 inside the program: on a console it is written as
// UTF-16 with WriteConsoleW (whatever the console's code page), anywhere else (a pipe, a
// file) as the very bytes, so that lines end in "\n" alone. The password prompt turns the
// console's echo off with SetConsoleMode, and Ctrl-C, Ctrl-Break and the closing of the
// console (its window closed, the user logging off, the system shutting down) reach the
// program through SetConsoleCtrlHandler.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "app/cancelacion.hpp"
#include "app/models/utf8.hpp"
#include "app/plataforma/consola.hpp"

namespace velmora::consola {
namespace {

// The signal numbers the command's exit status is made of (128 + the number), as the C
// runtime numbers them.
constexpr int SENAL_INTERRUPCION = 2;  // SIGINT
constexpr int SENAL_TERMINAR = 15;     // SIGTERM

// The first request to stop, 0 before any: set by the console's control handler (a thread of
// its own); read by the prompt and, through the Parada given to the operations, at their
// safe points.
std::atomic<int> senal_{0};

BOOL WINAPI _al_interrumpir(DWORD evento) {
  const bool cierre = evento == CTRL_CLOSE_EVENT || evento == CTRL_LOGOFF_EVENT || evento == CTRL_SHUTDOWN_EVENT;
  if (!cierre && evento != CTRL_C_EVENT && evento != CTRL_BREAK_EVENT) return FALSE;
  int ninguna = 0;
  senal_.compare_exchange_strong(ninguna, cierre ? SENAL_TERMINAR : SENAL_INTERRUPCION);
  // The system ends the process as soon as the handler of a closing event returns (or after
  // a few seconds). The handler waits instead, so that the run reaches its next safe point,
  // finishes the step in hand and ends the process itself with its own status.
  if (cierre) ::Sleep(INFINITE);
  return TRUE;
}

bool _es_consola(HANDLE h) {
  DWORD modo = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &modo);
}

std::wstring _a_utf16(std::string_view texto) {
  if (texto.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), w.data(), n);
  return w;
}

// UTF-16 to UTF-8, appended to `destino` one byte at a time (a password must not pass
// through an ordinary string).
template <class Destino>
void _a_utf8(std::wstring_view w, Destino& destino) {
  if (w.empty()) return;
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::vector<char, AsignadorSeguro<char>> bytes(static_cast<std::size_t>(n));
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), bytes.data(), n, nullptr, nullptr);
  for (const char c : bytes) destino.push_back(c);
}

[[noreturn]] void _fallo(const char* que) {
  throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), que);
}

void _escribir(HANDLE h, std::string_view texto, const char* que) {
  if (_es_consola(h)) {
    const std::wstring w = _a_utf16(texto);
    std::size_t hecho = 0;
    while (hecho < w.size()) {
      DWORD n = 0;
      if (!::WriteConsoleW(h, w.data() + hecho, static_cast<DWORD>(w.size() - hecho), &n, nullptr)) _fallo(que);
      hecho += n;
    }
    return;
  }
  while (!texto.empty()) {
    DWORD n = 0;
    if (!::WriteFile(h, texto.data(), static_cast<DWORD>(texto.size()), &n, nullptr)) _fallo(que);
    texto.remove_prefix(n);
  }
}

// The console itself, opened by name so that the prompt reaches it even when standard
// output is redirected.
class Manejador {
 public:
  explicit Manejador(const wchar_t* nombre)
      : h_(::CreateFileW(nombre, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr)) {
    if (h_ == INVALID_HANDLE_VALUE) _fallo("no se pudo abrir la terminal");
  }
  ~Manejador() { ::CloseHandle(h_); }
  Manejador(const Manejador&) = delete;
  Manejador& operator=(const Manejador&) = delete;
  HANDLE get() const noexcept { return h_; }

 private:
  HANDLE h_;
};

// Echo off for the life of the object; the previous mode comes back on every path, an
// interrupt or a failure included. Line input and Ctrl-C processing stay on.
class SinEco {
 public:
  explicit SinEco(HANDLE entrada) : h_(entrada) {
    if (!::GetConsoleMode(h_, &previo_)) _fallo("no se pudo leer la configuracion de la terminal");
    // Whatever was typed ahead was shown on screen; it must not become the password.
    ::FlushConsoleInputBuffer(h_);
    const DWORD nuevo = (previo_ & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT;
    if (!::SetConsoleMode(h_, nuevo)) _fallo("no se pudo apagar el eco de la terminal");
  }
  ~SinEco() { ::SetConsoleMode(h_, previo_); }
  SinEco(const SinEco&) = delete;
  SinEco& operator=(const SinEco&) = delete;

 private:
  HANDLE h_;
  DWORD previo_ = 0;
};

// Ctrl-C ends a pending ReadConsoleW before the handler thread has set the flag; a short wait
// lets the flag arrive, so the interrupt is not taken for an empty line.
bool _interrumpido_al_leer() {
  for (int i = 0; i < 50 && senal_.load() == 0; ++i) ::Sleep(10);
  return senal_.load() != 0;
}

// `echo clave| velmora.exe` in cmd sends the password in the console's code page, where an
// eñe is one byte that is not UTF-8. A line that is not UTF-8 is read in the console's input
// code page (the ANSI code page when there is no console) and turned into UTF-8, so that the
// piped password gives the key that typing it gives. A line that is not valid in that code
// page either stays as it came (encryption then refuses it).
void _a_utf8_desde_su_pagina(Secreto& linea) {
  if (utf8::es_valido(linea.ver())) return;
  UINT pagina = ::GetConsoleCP();
  if (pagina == 0) pagina = ::GetACP();
  if (pagina == CP_UTF8) return;
  const std::string_view b = linea.ver();
  const int n = ::MultiByteToWideChar(pagina, MB_ERR_INVALID_CHARS, b.data(), static_cast<int>(b.size()), nullptr, 0);
  if (n <= 0) return;
  std::vector<wchar_t, AsignadorSeguro<wchar_t>> ancha(static_cast<std::size_t>(n));
  ::MultiByteToWideChar(pagina, MB_ERR_INVALID_CHARS, b.data(), static_cast<int>(b.size()), ancha.data(), n);
  Secreto convertida;
  struct {
    Secreto& s;
    void push_back(char c) { s.agregar(c); }
  } hacia{convertida};
  _a_utf8(std::wstring_view(ancha.data(), ancha.size()), hacia);
  linea = std::move(convertida);  // the old bytes are wiped as their buffer is released
}

}  // namespace

void preparar() noexcept {
  // No "\r\n" from the C library either, for whatever still goes through stdio.
  ::_setmode(_fileno(stdout), _O_BINARY);
  ::_setmode(_fileno(stderr), _O_BINARY);
}

std::vector<std::string> argumentos(int, char**) {
  // The narrow argv went through the ANSI code page and lost whatever it cannot hold.
  int n = 0;
  LPWSTR* anchos = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  if (anchos == nullptr) _fallo("no se pudieron leer los argumentos");
  std::vector<std::string> args;
  for (int i = 1; i < n; ++i) {
    std::string a;
    _a_utf8(anchos[i], a);
    args.push_back(std::move(a));
  }
  ::LocalFree(anchos);
  return args;
}

void escribir(Flujo destino, std::string_view texto) {
  const bool salida = destino == Flujo::salida;
  _escribir(::GetStdHandle(salida ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE), texto,
            salida ? "no se pudo escribir en la salida estandar" : "no se pudo escribir en la terminal");
}

void ignorar_tubo_roto() noexcept {
  // Windows has no signal for it: a write to a closed pipe just fails.
}

bool entrada_es_terminal() { return _es_consola(::GetStdHandle(STD_INPUT_HANDLE)); }
bool salida_es_terminal() { return _es_consola(::GetStdHandle(STD_OUTPUT_HANDLE)); }

// The visible window of the console's buffer, not the buffer itself, which is often far wider.
int ancho_de_salida() noexcept {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

bool interrumpido() noexcept { return senal_.load() != 0; }

int senal_de_parada() noexcept { return senal_.load(); }

struct GuardiaInterrupcion::Estado {
  bool instalada = false;
};

GuardiaInterrupcion::GuardiaInterrupcion() : estado_(std::make_unique<Estado>()) {
  senal_.store(0);
  estado_->instalada = ::SetConsoleCtrlHandler(_al_interrumpir, TRUE) != 0;
}

GuardiaInterrupcion::~GuardiaInterrupcion() {
  if (estado_->instalada) ::SetConsoleCtrlHandler(_al_interrumpir, FALSE);
}

Secreto leer_de_terminal(std::string_view mensaje) {
  const Manejador entrada(L"CONIN$");
  const Manejador pantalla(L"CONOUT$");
  Secreto linea;
  {
    SinEco sin_eco(entrada.get());
    _escribir(pantalla.get(), mensaje, "no se pudo escribir en la terminal");
    std::vector<wchar_t, AsignadorSeguro<wchar_t>> leido;
    wchar_t trozo[256];
    for (;;) {
      DWORD n = 0;
      const BOOL bien = ::ReadConsoleW(entrada.get(), trozo, 256, &n, nullptr);
      if ((!bien || n == 0) && _interrumpido_al_leer()) {
        borrar_memoria(trozo, sizeof trozo);
        throw OperacionCancelada{};
      }
      if (!bien) _fallo("no se pudo leer la contrasena de la terminal");
      if (n == 0) throw std::runtime_error("la terminal cerro la entrada sin que se escribiera una contrasena");
      leido.insert(leido.end(), trozo, trozo + n);
      borrar_memoria(trozo, sizeof trozo);
      if (leido.back() == L'\n') break;
    }
    if (senal_.load() != 0) throw OperacionCancelada{};
    while (!leido.empty() && (leido.back() == L'\n' || leido.back() == L'\r')) leido.pop_back();
    struct {
      Secreto& s;
      void push_back(char c) { s.agregar(c); }
    } hacia{linea};
    _a_utf8(std::wstring_view(leido.data(), leido.size()), hacia);
  }
  // The Enter was not echoed; end the prompt's line.
  _escribir(pantalla.get(), "\n", "no se pudo escribir en la terminal");
  return linea;
}

int leer_linea_de_entrada(Secreto& linea) {
  const HANDLE h = ::GetStdHandle(STD_INPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  bool algo = false;
  for (;;) {
    if (senal_.load() != 0) throw OperacionCancelada{};
    char c;
    DWORD n = 0;
    if (!::ReadFile(h, &c, 1, &n, nullptr)) {
      const DWORD e = ::GetLastError();
      // The writer closed its end: that is the end of the input.
      if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) break;
      errno = e == ERROR_INVALID_HANDLE ? EBADF : EIO;
      return -1;
    }
    if (n == 0) break;
    algo = true;
    if (c == '\n') break;
    linea.agregar(c);
  }
  _a_utf8_desde_su_pagina(linea);
  return algo ? 1 : 0;
}

}  // namespace velmora::consola
