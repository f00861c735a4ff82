// The Windows program as a user meets it: the resources it carries (version, icon, manifest)
// and its window, started for real and driven from here through ordinary window messages,
// as another program or an accessibility tool would: text into the entries, a click on
// CIFRAR, the answer to the question, the result line read back, the container on disk
// checked, and back with DESCIFRAR; an empty password gives the error box.
#define _WIN32_WINNT 0x0A00
#define UNICODE
#define _UNICODE
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <tuple>
#include <thread>

#include "apoyo.hpp"
#include "app/views/windows/ventana_windows.hpp"

namespace {

using namespace prueba;
namespace vw = velmora::ventana_windows;
using namespace std::chrono_literals;

constexpr const char* CLAVE = "caballo correcto bateria grapa";

std::wstring ancho(std::string_view t) {
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, t.data(), static_cast<int>(t.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, t.data(), static_cast<int>(t.size()), w.data(), n);
  return w;
}

std::string estrecho(std::wstring_view w) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string t(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), t.data(), n, nullptr, nullptr);
  return t;
}

// Under wine a window needs an X display; without one there is nothing to test here.
bool sin_pantalla() {
  const bool wine = ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  const char* display = std::getenv("DISPLAY");
  return wine && (display == nullptr || *display == '\0');
}

// The text of any window, another process's too (the system copies it across).
std::string texto(HWND h) {
  wchar_t buf[4096] = {};
  DWORD_PTR r = 0;
  if (!::SendMessageTimeoutW(h, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG, 5000, &r)) return {};
  return estrecho(std::wstring_view(buf, r));
}

void poner_texto(HWND h, const std::string& t) {
  const std::wstring w = ancho(t);
  DWORD_PTR r = 0;
  ASSERT_TRUE(::SendMessageTimeoutW(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(w.c_str()), SMTO_ABORTIFHUNG, 5000, &r));
}

// A click, posted: the window may answer it with a modal box, which must not hold us up.
void pulsar(HWND boton) { ASSERT_TRUE(::PostMessageW(boton, BM_CLICK, 0, 0)); }

bool esperar(const std::function<bool()>& condicion, std::chrono::milliseconds plazo = 120s) {
  const auto fin = std::chrono::steady_clock::now() + plazo;
  while (std::chrono::steady_clock::now() < fin) {
    if (condicion()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condicion();
}

// The first visible top-level window of process `pid` with the class `clase`.
HWND ventana_de(DWORD pid, const wchar_t* clase) {
  struct Busqueda {
    DWORD pid;
    const wchar_t* clase;
    HWND hallada = nullptr;
  } b{pid, clase};
  ::EnumWindows(
      [](HWND h, LPARAM l) -> BOOL {
        auto* b = reinterpret_cast<Busqueda*>(l);
        DWORD pid = 0;
        ::GetWindowThreadProcessId(h, &pid);
        wchar_t clase[64] = {};
        ::GetClassNameW(h, clase, 64);
        if (pid != b->pid || !::IsWindowVisible(h) || std::wstring_view(clase) != b->clase) return TRUE;
        b->hallada = h;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&b));
  return b.hallada;
}

// The program, started as Explorer would start it (no arguments), ended if still running.
struct Programa {
  PROCESS_INFORMATION pi{};
  // `argumentos`: what follows the program on its command line (UTF-8).
  explicit Programa(const std::string& argumentos = {}) {
    std::wstring linea = L"\"" + ancho(VELMORA_EXE) + L"\"" + ancho(argumentos);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (!::CreateProcessW(nullptr, linea.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      throw std::runtime_error("no se pudo arrancar " + std::string(VELMORA_EXE));
    }
  }
  ~Programa() {
    if (::WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) ::TerminateProcess(pi.hProcess, 99);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
  }
  Programa(const Programa&) = delete;
  Programa& operator=(const Programa&) = delete;
};

struct Caja {
  HWND h = nullptr;
  std::string titulo, texto;
};

// Waits for the modal box the window opens (a standard message box) and reads it.
Caja esperar_caja(DWORD pid) {
  Caja c;
  esperar([&] { return (c.h = ventana_de(pid, L"#32770")) != nullptr; }, 60s);
  if (c.h != nullptr) {
    c.titulo = texto(c.h);
    c.texto = texto(::GetDlgItem(c.h, 0xFFFF));  // the message text of a standard box
  }
  return c;
}

void responder(const Caja& c, int boton) {
  ::PostMessageW(c.h, WM_COMMAND, MAKEWPARAM(boton, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(c.h, boton)));
}

TEST(VentanaWindows, ElProgramaLlevaVersionIconoYManifiesto) {
  const std::wstring exe = ancho(VELMORA_EXE);
  DWORD nada = 0;
  const DWORD largo = ::GetFileVersionInfoSizeW(exe.c_str(), &nada);
  ASSERT_GT(largo, 0U);
  std::string datos(largo, '\0');
  ASSERT_TRUE(::GetFileVersionInfoW(exe.c_str(), 0, largo, datos.data()));
  auto valor = [&](const wchar_t* nombre) {
    wchar_t* v = nullptr;
    UINT n = 0;
    const std::wstring clave = std::wstring(L"\\StringFileInfo\\0c0a04b0\\") + nombre;
    if (!::VerQueryValueW(datos.data(), clave.c_str(), reinterpret_cast<void**>(&v), &n) || n == 0) return std::string();
    return estrecho(std::wstring_view(v, n > 0 && v[n - 1] == L'\0' ? n - 1 : n));
  };
  EXPECT_EQ(valor(L"ProductName"), "Velmora Portable");
  EXPECT_EQ(valor(L"ProductVersion"), "1.0.0");
  EXPECT_EQ(valor(L"FileDescription"), "Velmora Portable");
  VS_FIXEDFILEINFO* fijo = nullptr;
  UINT n = 0;
  ASSERT_TRUE(::VerQueryValueW(datos.data(), L"\\", reinterpret_cast<void**>(&fijo), &n));
  EXPECT_EQ(fijo->dwProductVersionMS, 0x00010000U);  // 1.0
  EXPECT_EQ(fijo->dwProductVersionLS, 0U);           // .0.0

  HMODULE m = ::LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(m, nullptr);
  EXPECT_NE(::FindResourceW(m, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14)), nullptr);  // the icon group
  HRSRC r = ::FindResourceW(m, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));            // the manifest
  ASSERT_NE(r, nullptr);
  const std::string manifiesto(static_cast<const char*>(::LockResource(::LoadResource(m, r))), ::SizeofResource(m, r));
  for (const char* parte : {">UTF-8</activeCodePage>", ">true</longPathAware>", ">PerMonitorV2, PerMonitor</dpiAwareness>",
                            "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""}) {
    EXPECT_NE(manifiesto.find(parte), std::string::npos) << parte;
  }
  ::FreeLibrary(m);
}

TEST(VentanaWindows, CifrarYDescifrarDesdeLaVentana) {
  if (sin_pantalla()) GTEST_SKIP() << "sin pantalla X (DISPLAY vacia): la ventana no se puede abrir bajo wine";
  CarpetaTemporal t;
  const fs::path original = t / u8ruta("informe ñandú.txt");
  escribir(original, "contenido del informe");
  const fs::path contenedor = t / u8ruta("informe ñandú.txt.k8v");

  Programa p;
  const DWORD pid = p.pi.dwProcessId;
  HWND v = nullptr;
  ASSERT_TRUE(esperar([&] { return (v = ventana_de(pid, vw::CLASE_VENTANA)) != nullptr; }, 60s)) << "no aparecio la ventana";
  // Visible is not yet answering: on a loaded machine wine may show the window a while before
  // its thread takes messages, and a message sent meanwhile gets no text back.
  std::string titulo;
  esperar([&] { return !(titulo = texto(v)).empty(); }, 60s);
  EXPECT_EQ(titulo, "Velmora Portable v1.0.0 — Mirt4l0");
  RECT cliente{};
  ::GetClientRect(v, &cliente);
  const UINT dpi = ::GetDpiForWindow(v);
  EXPECT_EQ(cliente.right, ::MulDiv(620, static_cast<int>(dpi), 96));
  EXPECT_EQ(cliente.bottom, ::MulDiv(560, static_cast<int>(dpi), 96));
  const HWND entrada = ::GetDlgItem(v, vw::ID_ENTRADA), pwd = ::GetDlgItem(v, vw::ID_PWD),
             cifrar = ::GetDlgItem(v, vw::ID_BTN_CIF), descifrar = ::GetDlgItem(v, vw::ID_BTN_DESC),
             estado = ::GetDlgItem(v, vw::ID_ESTADO);
  ASSERT_TRUE(entrada && pwd && cifrar && descifrar && estado);
  EXPECT_EQ(texto(cifrar), "CIFRAR");
  EXPECT_EQ(texto(descifrar), "DESCIFRAR");
  EXPECT_EQ(texto(::GetDlgItem(v, vw::ID_CHK_BORRAR)), "Borrar el original al terminar");
  EXPECT_EQ(texto(estado), "Listo.");
  EXPECT_EQ(::SendMessageW(pwd, EM_GETPASSWORDCHAR, 0, 0), 0x2022);

  // An empty password: the error box, and nothing starts.
  poner_texto(entrada, "  " + u8texto(original) + " ");
  pulsar(cifrar);
  Caja c = esperar_caja(pid);
  ASSERT_NE(c.h, nullptr) << "no aparecio la caja de error";
  EXPECT_EQ(c.titulo, "Velmora");
  EXPECT_EQ(c.texto, "Escribe la contrasena.");
  responder(c, IDOK);
  ASSERT_TRUE(esperar([&] { return !::IsWindow(c.h); }, 10s));
  EXPECT_EQ(texto(estado), "Listo.");
  EXPECT_FALSE(fs::exists(contenedor));

  // CIFRAR, the question answered yes, and the result line with the container's path.
  poner_texto(pwd, CLAVE);
  pulsar(cifrar);
  c = esperar_caja(pid);
  ASSERT_NE(c.h, nullptr) << "no aparecio la pregunta";
  EXPECT_EQ(c.titulo, "Confirmar contrasena");
  EXPECT_EQ(c.texto.substr(0, 40), "Verifica que la contrasena sea correcta.");
  responder(c, IDYES);
  const std::string cifrado = "Listo · Archivo cifrado:\n" + u8texto(contenedor);
  EXPECT_TRUE(esperar([&] { return texto(estado) == cifrado; })) << texto(estado);
  ASSERT_TRUE(fs::exists(contenedor));
  EXPECT_TRUE(fs::exists(original));  // the delete option was not set
  EXPECT_EQ(leer(contenedor).substr(0, 5), std::string("K8VL\x03", 5));

  // DESCIFRAR gives the file back under its stored name (the original is moved aside first).
  fs::rename(original, t / "antes.txt");
  poner_texto(entrada, u8texto(contenedor));
  poner_texto(pwd, CLAVE);
  pulsar(descifrar);
  const std::string descifrado = "Listo · Archivo recuperado:\n" + u8texto(original);
  EXPECT_TRUE(esperar([&] { return texto(estado) == descifrado; })) << texto(estado);
  EXPECT_EQ(leer(original), "contenido del informe");

  // A wrong password: the failure in the status line and in an error box.
  poner_texto(pwd, "otra clave");
  pulsar(descifrar);
  c = esperar_caja(pid);
  ASSERT_NE(c.h, nullptr) << "no aparecio la caja de error";
  const std::string mal = "Contrasena incorrecta o archivo danado. Verifica la contrasena e intentalo de nuevo.";
  EXPECT_EQ(c.texto, mal);
  EXPECT_EQ(texto(estado), mal);
  responder(c, IDOK);
  ASSERT_TRUE(esperar([&] { return !::IsWindow(c.h); }, 10s));

  // Closed while idle: no question, status 0.
  ::PostMessageW(v, WM_CLOSE, 0, 0);
  ASSERT_EQ(::WaitForSingleObject(p.pi.hProcess, 30000), WAIT_OBJECT_0);
  DWORD estado_salida = 99;
  ::GetExitCodeProcess(p.pi.hProcess, &estado_salida);
  EXPECT_EQ(estado_salida, 0U);
}

// Started with a path (`velmora.exe --gui RUTA`, what "Open with" does): the path entry holds
// it; a path where nothing is leaves the entry empty and the status line says so.
TEST(VentanaWindows, AbreConLaRutaQueSigueAGui) {
  if (sin_pantalla()) GTEST_SKIP() << "sin pantalla X (DISPLAY vacia): la ventana no se puede abrir bajo wine";
  CarpetaTemporal t;
  const std::string existe = u8texto(t / u8ruta("informe ñandú.txt.k8v"));
  escribir(t / u8ruta("informe ñandú.txt.k8v"), "x");
  const std::string falta = u8texto(t / u8ruta("no esta.k8v"));
  for (const auto& [ruta, entrada, estado] :
       {std::tuple{existe, existe, std::string("Listo.")}, std::tuple{falta, std::string(), "No existe: " + falta}}) {
    SCOPED_TRACE(ruta);
    Programa p(" --gui \"" + ruta + "\"");
    HWND v = nullptr;
    ASSERT_TRUE(esperar([&] { return (v = ventana_de(p.pi.dwProcessId, vw::CLASE_VENTANA)) != nullptr; }, 60s));
    esperar([&] { return !texto(v).empty(); }, 60s);
    EXPECT_EQ(texto(::GetDlgItem(v, vw::ID_ENTRADA)), entrada);
    EXPECT_EQ(texto(::GetDlgItem(v, vw::ID_ESTADO)), estado);
    ::PostMessageW(v, WM_CLOSE, 0, 0);
    ASSERT_EQ(::WaitForSingleObject(p.pi.hProcess, 30000), WAIT_OBJECT_0);
  }
}

}  // namespace
