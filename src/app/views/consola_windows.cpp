// The console on Windows. Text is UTF-8 inside the program: on a console it is written as
// UTF-16 with WriteConsoleW (whatever the console's code page), anywhere else (a pipe, a
// file) as the very bytes, so that lines end in "\n" alone. The password prompt turns the
// console's echo off with SetConsoleMode, and Ctrl-C reaches the program through
// SetConsoleCtrlHandler.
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

#include "app/controllers/cancelacion.hpp"
#include "app/views/consola.hpp"

namespace velmora::consola {
namespace {

// Set by the console's control handler (a thread of its own); read by the prompt and,
// through the Parada given to the operations, at their safe points.
std::atomic<bool> interrumpido_{false};

BOOL WINAPI _al_interrumpir(DWORD evento) {
  if (evento != CTRL_C_EVENT && evento != CTRL_BREAK_EVENT) return FALSE;
  interrumpido_.store(true);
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
    if (h_ == INVALID_HANDLE_VALUE) _fallo("abrir la terminal");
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
    if (!::GetConsoleMode(h_, &previo_)) _fallo("leer la configuracion de la terminal");
    // Whatever was typed ahead was shown on screen; it must not become the password.
    ::FlushConsoleInputBuffer(h_);
    const DWORD nuevo = (previo_ & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT;
    if (!::SetConsoleMode(h_, nuevo)) _fallo("apagar el eco de la terminal");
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
  for (int i = 0; i < 50 && !interrumpido_.load(); ++i) ::Sleep(10);
  return interrumpido_.load();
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
  if (anchos == nullptr) _fallo("leer los argumentos");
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
            salida ? "escribir en la salida estandar" : "escribir en la terminal");
}

void ignorar_tubo_roto() noexcept {
  // Windows has no signal for it: a write to a closed pipe just fails.
}

bool entrada_es_terminal() { return _es_consola(::GetStdHandle(STD_INPUT_HANDLE)); }
bool salida_es_terminal() { return _es_consola(::GetStdHandle(STD_OUTPUT_HANDLE)); }

bool interrumpido() noexcept { return interrumpido_.load(); }

struct GuardiaInterrupcion::Estado {
  bool instalada = false;
};

GuardiaInterrupcion::GuardiaInterrupcion() : estado_(std::make_unique<Estado>()) {
  interrumpido_.store(false);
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
    _escribir(pantalla.get(), mensaje, "escribir en la terminal");
    std::vector<wchar_t, AsignadorSeguro<wchar_t>> leido;
    wchar_t trozo[256];
    for (;;) {
      DWORD n = 0;
      const BOOL bien = ::ReadConsoleW(entrada.get(), trozo, 256, &n, nullptr);
      if ((!bien || n == 0) && _interrumpido_al_leer()) {
        borrar_memoria(trozo, sizeof trozo);
        throw OperacionCancelada{};
      }
      if (!bien) _fallo("leer la contrasena de la terminal");
      if (n == 0) throw std::runtime_error("la terminal cerro la entrada sin que se escribiera una contrasena");
      leido.insert(leido.end(), trozo, trozo + n);
      borrar_memoria(trozo, sizeof trozo);
      if (leido.back() == L'\n') break;
    }
    if (interrumpido_.load()) throw OperacionCancelada{};
    while (!leido.empty() && (leido.back() == L'\n' || leido.back() == L'\r')) leido.pop_back();
    struct {
      Secreto& s;
      void push_back(char c) { s.agregar(c); }
    } hacia{linea};
    _a_utf8(std::wstring_view(leido.data(), leido.size()), hacia);
  }
  // The Enter was not echoed; end the prompt's line.
  _escribir(pantalla.get(), "\n", "escribir en la terminal");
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
    if (interrumpido_.load()) throw OperacionCancelada{};
    char c;
    DWORD n = 0;
    if (!::ReadFile(h, &c, 1, &n, nullptr)) {
      const DWORD e = ::GetLastError();
      // The writer closed its end: that is the end of the input.
      if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) return algo ? 1 : 0;
      errno = e == ERROR_INVALID_HANDLE ? EBADF : EIO;
      return -1;
    }
    if (n == 0) return algo ? 1 : 0;
    algo = true;
    if (c == '\n') return 1;
    linea.agregar(c);
  }
}

}  // namespace velmora::consola
