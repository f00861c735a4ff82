// The Windows program as a user meets it: the resources it carries (version, icon, manifest)
// and its window, started for real and driven from here through ordinary window messages,
// as another program or an accessibility tool would: text into the entries, a click on
// CIFRAR, the answer to the question, the result line read back, the container on disk
// checked, and back with DESCIFRAR; an empty password gives the error box. The screen is read
// back after each result and compared with what a forced redraw shows, so that a control left
// undrawn after a change fails; the pictures are left in the test's folder (capturas/).
#define _WIN32_WINNT 0x0A00
#define UNICODE
#define _UNICODE
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <oleacc.h>
#include <uiautomationcore.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <thread>
#include <utility>
#include <vector>

#include "apoyo.hpp"
#include "app/plataforma/archivo_io.hpp"
#include "app/views/windows/comun.hpp"
#include "app/views/windows/ventana_windows.hpp"

namespace {

using namespace prueba;
namespace vw = velmora::ventana_windows;
using namespace std::chrono_literals;

constexpr const char* CLAVE = "caballo correcto bateria grapa";

// This program reads the window's sizes, its DPI and the screen in real pixels, as the window
// itself works in them; a program that is not DPI-aware would get them scaled.
const bool dpi_real = ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) != FALSE;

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

// Waiting pumps this thread's messages: the accessibility events hooked below arrive as such.
void bombear() {
  MSG m;
  while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&m);
}

bool esperar(const std::function<bool()>& condicion, std::chrono::milliseconds plazo = 120s) {
  const auto fin = std::chrono::steady_clock::now() + plazo;
  while (std::chrono::steady_clock::now() < fin) {
    bombear();
    if (condicion()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condicion();
}

void pausa(std::chrono::milliseconds t) {
  esperar([] { return false; }, t);
}

// The window's dots per inch: those the test script set for the screen (VELMORA_PPP), else
// what the system says. Under a wine server started before the density was set, another
// program's window is reported at 96 while it is drawn at the new density.
UINT ppp(HWND ventana) {
  if (const char* e = std::getenv("VELMORA_PPP"); e != nullptr && *e != '\0') return static_cast<UINT>(std::atoi(e));
  return ::GetDpiForWindow(ventana);
}

// The control of the window's thread that has the keyboard focus.
HWND foco_de(HWND ventana) {
  GUITHREADINFO g{};
  g.cbSize = sizeof g;
  if (!::GetGUIThreadInfo(::GetWindowThreadProcessId(ventana, nullptr), &g)) return nullptr;
  return g.hwndFocus;
}

std::string nombre_de(HWND h) {
  return h == nullptr ? std::string("(ninguno)") : texto(h) + " #" + std::to_string(::GetDlgCtrlID(h));
}

// ---- The screen, read back ----------------------------------------------------------------

// A piece of the screen, 32-bit pixels top row first.
struct Captura {
  RECT r{};
  std::vector<std::uint32_t> px;
  int ancho() const { return r.right - r.left; }
  int alto() const { return r.bottom - r.top; }
  std::uint32_t en(POINT p) const { return px[static_cast<std::size_t>((p.y - r.top) * ancho() + (p.x - r.left))]; }
};

Captura capturar(const RECT& r) {
  Captura c;
  c.r = r;
  HDC pantalla = ::GetDC(nullptr);
  HDC dc = ::CreateCompatibleDC(pantalla);
  HBITMAP mapa = ::CreateCompatibleBitmap(pantalla, c.ancho(), c.alto());
  HGDIOBJ antes = ::SelectObject(dc, mapa);
  ::BitBlt(dc, 0, 0, c.ancho(), c.alto(), pantalla, r.left, r.top, SRCCOPY);
  ::SelectObject(dc, antes);
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), c.ancho(), -c.alto(), 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  c.px.resize(static_cast<std::size_t>(c.ancho()) * static_cast<std::size_t>(c.alto()));
  ::GetDIBits(dc, mapa, 0, static_cast<UINT>(c.alto()), c.px.data(), &bi, DIB_RGB_COLORS);
  ::DeleteObject(mapa);
  ::DeleteDC(dc);
  ::ReleaseDC(nullptr, pantalla);
  for (auto& p : c.px) p &= 0xFFFFFF;
  return c;
}

// A colour as the window's constants write it ("#161b22"), as a captured pixel holds it.
std::uint32_t pixel(const char* hex) { return static_cast<std::uint32_t>(std::strtoul(hex + 1, nullptr, 16)); }

RECT en_pantalla(HWND h) {
  RECT r{};
  ::GetWindowRect(h, &r);
  return r;
}

RECT cliente_en_pantalla(HWND h) {
  RECT r{};
  ::GetClientRect(h, &r);
  ::MapWindowPoints(h, nullptr, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// Into capturas/<dpi>ppp/ beside the test, one folder per screen density.
void guardar_bmp(const Captura& c, HWND ventana, const std::string& nombre) {
  const fs::path carpeta = fs::current_path() / "capturas" / (std::to_string(ppp(ventana)) + "ppp");
  fs::create_directories(carpeta);
  std::ofstream f(carpeta / (nombre + ".bmp"), std::ios::binary);
  const std::uint32_t datos = static_cast<std::uint32_t>(c.px.size() * 4);
  BITMAPFILEHEADER fh{0x4D42, 14 + 40 + datos, 0, 0, 14 + 40};
  BITMAPINFOHEADER ih{40, c.ancho(), -c.alto(), 1, 32, BI_RGB, datos, 0, 0, 0, 0};
  f.write(reinterpret_cast<const char*>(&fh), 14);
  f.write(reinterpret_cast<const char*>(&ih), 40);
  f.write(reinterpret_cast<const char*>(c.px.data()), datos);
}

// The window's inside as it is on the screen, and as it is once everything in it is drawn
// again, must be the same: a control whose text, place or size changed without being drawn
// again shows otherwise. The entries are left out (their caret blinks). `caso` names the
// pictures.
void sin_restos_de_dibujo(HWND v, const std::string& caso) {
  SCOPED_TRACE(caso);
  pausa(1500ms);  // whatever the window has left to draw, it has drawn by now
  const RECT area = cliente_en_pantalla(v);
  const Captura antes = capturar(area);
  ASSERT_TRUE(::RedrawWindow(v, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME));
  pausa(1500ms);
  const Captura despues = capturar(area);
  guardar_bmp(antes, v, caso);
  // The capture itself works: the action card's padding is in the card's colour.
  const RECT desc = en_pantalla(::GetDlgItem(v, vw::ID_BTN_DESC));
  EXPECT_EQ(despues.en({desc.left - 4, (desc.top + desc.bottom) / 2}), pixel("#161b22"));
  std::vector<RECT> fuera;
  for (const int id : {vw::ID_ENTRADA, vw::ID_PWD}) fuera.push_back(en_pantalla(::GetDlgItem(v, id)));
  long distintos = 0;
  POINT primero{-1, -1};
  for (LONG y = area.top; y < area.bottom; ++y) {
    for (LONG x = area.left; x < area.right; ++x) {
      const POINT p{x, y};
      if (std::any_of(fuera.begin(), fuera.end(), [&](const RECT& r) { return ::PtInRect(&r, p); })) continue;
      if (antes.en(p) != despues.en(p)) {
        if (distintos++ == 0) primero = {x - area.left, y - area.top};
      }
    }
  }
  if (distintos != 0) guardar_bmp(despues, v, caso + "_redibujada");
  EXPECT_EQ(distintos, 0) << "pixeles que solo aparecen al redibujar; el primero en (" << primero.x << ", "
                          << primero.y << ") del interior de la ventana";
}

// Live-region changes of one window's controls, announced to accessibility tools, as they
// arrive.
struct Anuncios {
  static inline std::vector<HWND> recibidos;
  HWINEVENTHOOK gancho;
  explicit Anuncios(DWORD pid) {
    recibidos.clear();
    gancho = ::SetWinEventHook(
        EVENT_OBJECT_LIVEREGIONCHANGED, EVENT_OBJECT_LIVEREGIONCHANGED, nullptr,
        [](HWINEVENTHOOK, DWORD, HWND h, LONG objeto, LONG, DWORD, DWORD) {
          if (objeto == OBJID_CLIENT) recibidos.push_back(h);
        },
        pid, 0, WINEVENT_OUTOFCONTEXT);
  }
  ~Anuncios() {
    if (gancho != nullptr) ::UnhookWinEvent(gancho);
  }
  Anuncios(const Anuncios&) = delete;
  Anuncios& operator=(const Anuncios&) = delete;
  long de(HWND h) const { return std::count(recibidos.begin(), recibidos.end(), h); }
};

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
  // `como`: the creation flags (CREATE_NEW_CONSOLE: a console of its own, as from Explorer).
  explicit Programa(const std::string& argumentos = {}, DWORD como = 0) {
    std::wstring linea = L"\"" + ancho(VELMORA_EXE) + L"\"" + ancho(argumentos);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (!::CreateProcessW(nullptr, linea.data(), nullptr, nullptr, FALSE, como, nullptr, nullptr, &si, &pi)) {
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

// Answers yes to the confirmation before encrypting; with the password masked it asks for it
// again, and Si is enabled once it is typed there.
void confirmar(const Caja& c, const std::string& clave) {
  if (const HWND repetida = ::GetDlgItem(c.h, vw::ID_PWD_REPETIDA)) {
    poner_texto(repetida, clave);
    ASSERT_TRUE(esperar([&] { return ::IsWindowEnabled(::GetDlgItem(c.h, IDYES)) != FALSE; }, 10s));
  }
  responder(c, IDYES);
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

// What a result, an error or a stop tells screen readers goes as UI Automation's notification
// where the system has one, and, without failing, nowhere where it has none (wine has none).
TEST(VentanaWindows, AnuncioPorLaNotificacionDeUIAutomation) {
  if (sin_pantalla()) GTEST_SKIP() << "sin pantalla X para wine";
  namespace vi = vw::interno;
  const HMODULE uia = ::LoadLibraryExW(L"uiautomationcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  const bool hay = uia != nullptr && ::GetProcAddress(uia, "UiaRaiseNotificationEvent") != nullptr;
  const HWND h = ::CreateWindowExW(0, L"STATIC", L"Listo.", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  for (const bool urgente : {false, true}) {
    const vi::Notificacion r = vi::notificar(h, "Listo · Archivo cifrado:\nC:\\datos\\a.txt.k8v", urgente);
    if (hay) {
      EXPECT_TRUE(r == vi::Notificacion::enviada || r == vi::Notificacion::sin_oyentes) << static_cast<int>(r);
    } else {
      EXPECT_EQ(r, vi::Notificacion::sin_sistema);
    }
  }
  ::DestroyWindow(h);
  if (uia != nullptr) ::FreeLibrary(uia);
}

// COM on this thread for one test, and one reference held and released once.
struct ComDelHilo {
  HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ~ComDelHilo() {
    if (SUCCEEDED(hr)) ::CoUninitialize();
  }
};
template <class T>
using Ref = vw::interno::Com<T>;

// The number this system's UI Automation gives the heading level's GUID; 0 where it does not
// know it (before Windows 10 1803).
int numero_del_nivel_de_encabezado() {
  constexpr GUID NIVEL{0x29084272, 0xaaaf, 0x4a30, {0x87, 0x96, 0x3c, 0x12, 0xf6, 0x2b, 0x6b, 0xbb}};
  const HMODULE uia = ::LoadLibraryExW(L"uiautomationcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  using Buscar = int(WINAPI*)(int, const GUID*);  // its first argument: 0, a property
  const auto buscar =
      uia == nullptr ? nullptr : reinterpret_cast<Buscar>(reinterpret_cast<void*>(::GetProcAddress(uia, "UiaLookupId")));
  const int n = buscar == nullptr ? 0 : buscar(0, &NIVEL);
  if (uia != nullptr) ::FreeLibrary(uia);
  return n;
}

// The three card titles are, for a screen reader, static texts named by their titles (what
// names the entry after each) and headings of the first level: an accessibility client reads
// both from the running window, the heading through UI Automation where the system has it.
TEST(VentanaWindows, LosTitulosDeLasTarjetasSonEncabezados) {
  if (sin_pantalla()) GTEST_SKIP() << "sin pantalla X (DISPLAY vacia): la ventana no se puede abrir bajo wine";
  namespace n = vw::interno::nucleo;
  const ComDelHilo com;
  ASSERT_TRUE(SUCCEEDED(com.hr));
  Programa p;
  HWND v = nullptr;
  ASSERT_TRUE(esperar([&] { return (v = ventana_de(p.pi.dwProcessId, vw::CLASE_VENTANA)) != nullptr; }, 60s));
  esperar([&] { return !texto(v).empty(); }, 60s);
  const std::pair<int, const char*> titulos[] = {{vw::ID_TITULO_ORIGEN, n::TXT_TARJETA_ORIGEN},
                                                 {vw::ID_TITULO_CLAVE, n::TXT_TARJETA_CLAVE},
                                                 {vw::ID_TITULO_ACCION, n::TXT_TARJETA_ACCION}};
  const bool en_wine = ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  constexpr GUID IID_ACCESIBLE{0x618736e0, 0x3c3d, 0x11cf, {0x81, 0x0c, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
  for (const auto& [id, esperado] : titulos) {
    SCOPED_TRACE(esperado);
    const HWND t = ::GetDlgItem(v, id);
    ASSERT_NE(t, nullptr);
    Ref<IAccessible> a;
    ASSERT_TRUE(SUCCEEDED(::AccessibleObjectFromWindow(t, static_cast<DWORD>(OBJID_CLIENT), IID_ACCESIBLE,
                                                       reinterpret_cast<void**>(a.salida()))));
    ASSERT_NE(a.get(), nullptr);
    VARIANT yo;
    ::VariantInit(&yo);
    yo.vt = VT_I4;
    yo.lVal = CHILDID_SELF;
    BSTR nombre = nullptr;
    ASSERT_EQ(a->get_accName(yo, &nombre), S_OK);
    EXPECT_EQ(estrecho(std::wstring_view(nombre, ::SysStringLen(nombre))), esperado);
    ::SysFreeString(nombre);
    VARIANT rol;
    ::VariantInit(&rol);
    ASSERT_EQ(a->get_accRole(yo, &rol), S_OK);
    // A static text; wine's standard object for a static answers the client role instead.
    EXPECT_EQ(rol.vt, VT_I4);
    EXPECT_TRUE(rol.lVal == ROLE_SYSTEM_STATICTEXT || (en_wine && rol.lVal == ROLE_SYSTEM_CLIENT)) << rol.lVal;
    ::VariantClear(&rol);
  }

  constexpr int NIVEL = 30173;  // UIA_HeadingLevelPropertyId
  const int numero = numero_del_nivel_de_encabezado();
  if (numero != NIVEL) {
    GTEST_SKIP() << "la UI Automation de este sistema no conoce el nivel de encabezado (UiaLookupId dio " << numero
                 << "): no hay encabezado que comprobar";
  }
  // The window's own step on a static of this test: the property store takes it, or has no
  // such setting (wine's), and then there is nothing in the window to read back either. A level
  // out of range is never set.
  {
    namespace vi = vw::interno;
    const HWND h = ::CreateWindowExW(0, L"STATIC", L"1 · Titulo", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    Ref<IAccPropServices> propiedades;
    const vi::Encabezado r = vi::encabezar(propiedades, h, 1);
    EXPECT_EQ(vi::encabezar(propiedades, h, 0), vi::Encabezado::sin_sistema);
    EXPECT_EQ(vi::encabezar(propiedades, h, 10), vi::Encabezado::sin_sistema);
    vi::quitar_encabezado(propiedades, h);
    ::DestroyWindow(h);
    if (r == vi::Encabezado::sin_sistema) {
      GTEST_SKIP() << "la UI Automation de este sistema conoce el nivel de encabezado, pero su almacen de "
                      "propiedades de accesibilidad no lo pone (SetHwndProp sin implementar): no hay encabezado que leer";
    }
    ASSERT_EQ(r, vi::Encabezado::puesto) << static_cast<int>(r);
  }
  // And what a reader gets from the running window, through UI Automation's own client calls
  // (HeadingLevel1; HeadingLevel_None, or nothing, for a control that is no heading).
  constexpr LONG NIVEL_1 = 80051, NIVEL_NINGUNO = 80050;
  using Nodo = void*;
  using DeVentana = HRESULT(WINAPI*)(HWND, Nodo*);
  using Valor = HRESULT(WINAPI*)(Nodo, int, VARIANT*);
  using Soltar = BOOL(WINAPI*)(Nodo);
  const HMODULE uia = ::LoadLibraryExW(L"uiautomationcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  ASSERT_NE(uia, nullptr);
  const auto de_ventana = reinterpret_cast<DeVentana>(reinterpret_cast<void*>(::GetProcAddress(uia, "UiaNodeFromHandle")));
  const auto valor = reinterpret_cast<Valor>(reinterpret_cast<void*>(::GetProcAddress(uia, "UiaGetPropertyValue")));
  const auto soltar = reinterpret_cast<Soltar>(reinterpret_cast<void*>(::GetProcAddress(uia, "UiaNodeRelease")));
  if (de_ventana == nullptr || valor == nullptr || soltar == nullptr) {
    ::FreeLibrary(uia);
    GTEST_SKIP() << "este sistema no tiene las llamadas de cliente de UI Automation para leer el nivel de encabezado";
  }
  // The heading level of a control of the window as a reader gets it; VT_EMPTY if none.
  const auto nivel_de = [&](int id) {
    VARIANT r;
    ::VariantInit(&r);
    Nodo nodo = nullptr;
    const HRESULT hr = de_ventana(::GetDlgItem(v, id), &nodo);
    EXPECT_TRUE(SUCCEEDED(hr) && nodo != nullptr) << std::hex << hr;
    if (nodo == nullptr) return r;
    EXPECT_TRUE(SUCCEEDED(valor(nodo, NIVEL, &r)));
    soltar(nodo);
    return r;
  };
  for (const auto& [id, esperado] : titulos) {
    SCOPED_TRACE(esperado);
    VARIANT nivel = nivel_de(id);
    EXPECT_EQ(nivel.vt, VT_I4);
    EXPECT_EQ(nivel.lVal, NIVEL_1);
    ::VariantClear(&nivel);
  }
  // None of the window's other static texts is a heading.
  VARIANT nivel = nivel_de(vw::ID_NOTA_BORRAR);
  EXPECT_TRUE(nivel.vt != VT_I4 || nivel.lVal == NIVEL_NINGUNO) << nivel.lVal;
  ::VariantClear(&nivel);
  ::FreeLibrary(uia);
  ::PostMessageW(v, WM_CLOSE, 0, 0);
  EXPECT_EQ(::WaitForSingleObject(p.pi.hProcess, 30000), WAIT_OBJECT_0);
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
  const UINT dpi = ppp(v);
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
  EXPECT_EQ(::GetWindowLongPtrW(estado, GWL_STYLE) & WS_TABSTOP, 0);
  EXPECT_EQ(::SendMessageW(pwd, EM_GETPASSWORDCHAR, 0, 0), 0x2022);
  // Typing goes to the path from the start.
  EXPECT_TRUE(esperar([&] { return foco_de(v) == entrada; }, 10s)) << nombre_de(foco_de(v));
  // Each entry is named, for a screen reader, by the card title just before it.
  for (const auto& [control, nombre] : {std::pair{entrada, "1 · Elige que abrir o proteger"},
                                        std::pair{pwd, "2 · Escribe la contrasena"}}) {
    const HWND etiqueta = ::GetWindow(control, GW_HWNDPREV);
    wchar_t clase[32] = {};
    ::GetClassNameW(etiqueta, clase, 32);
    EXPECT_EQ(std::wstring(clase), L"Static");
    EXPECT_EQ(texto(etiqueta), nombre);
  }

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
  // The focus is back where it was, on the button just pressed.
  EXPECT_TRUE(esperar([&] { return foco_de(v) == cifrar; }, 10s)) << nombre_de(foco_de(v));

  // The password goes in, but no other program gets it back, shown or not.
  poner_texto(pwd, CLAVE);
  const HWND ver = ::GetDlgItem(v, vw::ID_CHK_VER);
  for (const LRESULT marca : {0, 0x2022}) {
    pulsar(ver);
    ASSERT_TRUE(esperar([&] { return ::SendMessageW(pwd, EM_GETPASSWORDCHAR, 0, 0) == marca; }, 10s));
    EXPECT_EQ(texto(pwd), "");
    EXPECT_EQ(::SendMessageW(pwd, WM_GETTEXTLENGTH, 0, 0), 0);
    wchar_t nada[8] = {};
    EXPECT_EQ(::GetWindowTextW(pwd, nada, 8), 0);
  }

  // CIFRAR, the question answered yes, and the result line with the container's path.
  const Anuncios anuncios(pid);
  pulsar(cifrar);
  c = esperar_caja(pid);
  ASSERT_NE(c.h, nullptr) << "no aparecio la pregunta";
  EXPECT_EQ(c.titulo, "Confirmar contrasena");
  EXPECT_EQ(c.texto.substr(0, 40), "Verifica que la contrasena sea correcta.");
  confirmar(c, CLAVE);
  const std::string cifrado = "Listo · Archivo cifrado:\n" + u8texto(contenedor);
  EXPECT_TRUE(esperar([&] { return texto(estado) == cifrado; })) << texto(estado);
  // The result line is drawn whole, path included, and nothing is left of the bar.
  sin_restos_de_dibujo(v, "archivo_cifrado");
  EXPECT_GT(anuncios.de(estado), 0) << "la linea de estado cambio sin anunciarlo";
  // The button was disabled while the operation ran; the focus comes back to it.
  EXPECT_EQ(foco_de(v), cifrar) << nombre_de(foco_de(v));
  ASSERT_TRUE(fs::exists(contenedor));
  EXPECT_TRUE(fs::exists(original));  // the delete option was not set
  EXPECT_EQ(leer(contenedor).substr(0, 5), std::string("K8VL\x03", 5));

  // DESCIFRAR gives the file back under its stored name (the original is moved aside first).
  fs::rename(original, t / "antes.txt");
  poner_texto(entrada, u8texto(contenedor));
  poner_texto(pwd, CLAVE);
  // Enter on the button presses it, as Space does.
  ASSERT_TRUE(::PostMessageW(descifrar, WM_KEYDOWN, VK_RETURN, 1));
  const std::string descifrado = "Listo · Archivo recuperado:\n" + u8texto(original);
  EXPECT_TRUE(esperar([&] { return texto(estado) == descifrado; })) << texto(estado);
  EXPECT_EQ(leer(original), "contenido del informe");
  // The result's link is in the Tab order, as long as it shows a result: Tab from the button
  // reaches it.
  const auto en_tab = [&] { return (::GetWindowLongPtrW(estado, GWL_STYLE) & WS_TABSTOP) != 0; };
  EXPECT_TRUE(en_tab());
  for (int i = 0; i < 16 && foco_de(v) != estado; ++i) {
    const HWND antes = foco_de(v);
    ASSERT_TRUE(::PostMessageW(antes, WM_KEYDOWN, VK_TAB, 1));
    esperar([&] { return foco_de(v) != antes; }, 5s);
  }
  EXPECT_EQ(foco_de(v), estado) << nombre_de(foco_de(v));

  // A wrong password: the failure in the status line and in an error box.
  poner_texto(pwd, "otra clave");
  pulsar(descifrar);
  c = esperar_caja(pid);
  ASSERT_NE(c.h, nullptr) << "no aparecio la caja de error";
  const std::string mal = "Contrasena incorrecta o archivo danado. Verifica la contrasena e intentalo de nuevo.";
  EXPECT_EQ(c.texto, mal);
  EXPECT_EQ(texto(estado), mal);
  EXPECT_FALSE(en_tab()) << "a line without a link is no stop of Tab";
  responder(c, IDOK);
  ASSERT_TRUE(esperar([&] { return !::IsWindow(c.h); }, 10s));
  // Back in the password field to type it again, and the path kept as it was, not selected
  // (typing would replace it).
  EXPECT_TRUE(esperar([&] { return foco_de(v) == pwd; }, 10s)) << nombre_de(foco_de(v));
  DWORD desde = 1, hasta = 0;
  ::SendMessageW(entrada, EM_GETSEL, reinterpret_cast<WPARAM>(&desde), reinterpret_cast<LPARAM>(&hasta));
  EXPECT_EQ(desde, hasta);
  EXPECT_EQ(texto(entrada), u8texto(contenedor));

  // Closed while idle: no question, status 0.
  ::PostMessageW(v, WM_CLOSE, 0, 0);
  ASSERT_EQ(::WaitForSingleObject(p.pi.hProcess, 30000), WAIT_OBJECT_0);
  DWORD estado_salida = 99;
  ::GetExitCodeProcess(p.pi.hProcess, &estado_salida);
  EXPECT_EQ(estado_salida, 0U);
}

// Started with a path (`velmora.exe --gui RUTA`, what "Open with" does): the path entry holds
// it; a path where nothing is leaves the entry empty and the status line says so.
// The confirmation of a masked password, from the keyboard: the password typed again in its
// masked entry, Si enabled only while the two are equal, Enter and Escape answering No (the
// default), the focus back on CIFRAR; no other program gets the entry's text, and a screen
// reader names it by the label before it. The strength line follows the password, its text
// (what a screen reader reads) the strength word alone.
TEST(VentanaWindows, ConfirmarRepitiendoConElTeclado) {
  CarpetaTemporal t;
  const fs::path original = t / "informe.txt", contenedor = t / "informe.txt.k8v";
  escribir(original, "contenido");
  Programa p;
  const DWORD pid = p.pi.dwProcessId;
  HWND v = nullptr;
  ASSERT_TRUE(esperar([&] { return (v = ventana_de(pid, vw::CLASE_VENTANA)) != nullptr; }, 60s));
  esperar([&] { return !texto(v).empty(); }, 60s);
  const HWND entrada = ::GetDlgItem(v, vw::ID_ENTRADA), pwd = ::GetDlgItem(v, vw::ID_PWD),
             cifrar = ::GetDlgItem(v, vw::ID_BTN_CIF), estado = ::GetDlgItem(v, vw::ID_ESTADO),
             fuerza = ::GetDlgItem(v, vw::ID_FUERZA);
  poner_texto(entrada, u8texto(original));
  poner_texto(pwd, "12345678");
  ASSERT_TRUE(esperar([&] { return ::IsWindowVisible(fuerza) != FALSE; }, 10s)) << "no aparecio la linea de fuerza";
  EXPECT_EQ(texto(fuerza), "Fuerza: muy debil");
  poner_texto(pwd, CLAVE);
  EXPECT_TRUE(esperar([&] { return texto(fuerza) != "Fuerza: muy debil"; }, 10s)) << texto(fuerza);
  // The card grows by the line, and everything below it is drawn again where it went.
  sin_restos_de_dibujo(v, "linea_de_fuerza");
  poner_texto(entrada, u8texto(t / "otro.k8v"));
  escribir(t / "otro.k8v", "K8VL");
  poner_texto(entrada, u8texto(t / "otro.k8v"));
  EXPECT_TRUE(esperar([&] { return ::IsWindowVisible(fuerza) == FALSE; }, 10s)) << "la linea sigue con un .k8v";
  poner_texto(entrada, u8texto(original));

  enum Fin { enter, escape, si };
  const struct {
    const char* caso;
    std::string tecleo;
    Fin fin;
  } rondas[] = {
      {"distinta, Enter", "caballo correcto", enter},
      {"distinta, Tab y espacio", "caballo correcto bateria grapA", si},
      {"igual, Escape", CLAVE, escape},
      {"igual, Enter", CLAVE, enter},
      {"igual, Tab y espacio", CLAVE, si},
  };
  for (const auto& r : rondas) {
    SCOPED_TRACE(r.caso);
    poner_texto(pwd, CLAVE);
    pulsar(cifrar);
    Caja c = esperar_caja(pid);
    ASSERT_NE(c.h, nullptr) << "no aparecio la confirmacion";
    EXPECT_EQ(c.titulo, "Confirmar contrasena");
    EXPECT_EQ(c.texto, "Verifica que la contrasena sea correcta.\n\nSi esta mal escrita, el archivo quedara inservible "
                       "y NO hay manera de recuperarlo.\n\n¿Continuar?");
    const HWND repetida = ::GetDlgItem(c.h, vw::ID_PWD_REPETIDA), boton_si = ::GetDlgItem(c.h, IDYES),
               boton_no = ::GetDlgItem(c.h, IDNO);
    ASSERT_TRUE(repetida && boton_si && boton_no);
    EXPECT_TRUE(esperar([&] { return foco_de(c.h) == repetida; }, 10s)) << nombre_de(foco_de(c.h));
    EXPECT_FALSE(::IsWindowEnabled(boton_si));
    EXPECT_EQ(::SendMessageW(c.h, DM_GETDEFID, 0, 0), MAKELRESULT(IDNO, DC_HASDEFID));
    EXPECT_EQ(::SendMessageW(repetida, EM_GETPASSWORDCHAR, 0, 0), 0x2022);
    const HWND etiqueta = ::GetWindow(repetida, GW_HWNDPREV);
    EXPECT_EQ(texto(etiqueta), "Escribe la contrasena otra vez:");
    for (const wchar_t ch : ancho(r.tecleo)) ::PostMessageW(repetida, WM_CHAR, ch, 1);
    const bool iguales = r.tecleo == CLAVE;
    if (iguales) {
      EXPECT_TRUE(esperar([&] { return ::IsWindowEnabled(boton_si) != FALSE; }, 10s));
      if (r.fin == si) {
        pausa(500ms);
        guardar_bmp(capturar(en_pantalla(c.h)), v, "confirmar_repitiendo");
      }
    } else {
      pausa(500ms);
      EXPECT_FALSE(::IsWindowEnabled(boton_si));
    }
    // What was typed there is nobody else's.
    EXPECT_EQ(texto(repetida), "");
    EXPECT_EQ(::SendMessageW(repetida, WM_GETTEXTLENGTH, 0, 0), 0);
    if (r.fin == si) {
      ::PostMessageW(repetida, WM_KEYDOWN, VK_TAB, 1);
      if (iguales) {
        ASSERT_TRUE(esperar([&] { return foco_de(c.h) == boton_si; }, 10s)) << nombre_de(foco_de(c.h));
      } else {
        // A disabled Si is passed over: Tab goes to No, and Space there answers No.
        ASSERT_TRUE(esperar([&] { return foco_de(c.h) == boton_no; }, 10s)) << nombre_de(foco_de(c.h));
      }
      const HWND boton = foco_de(c.h);
      ::PostMessageW(boton, WM_KEYDOWN, VK_SPACE, 1);
      ::PostMessageW(boton, WM_KEYUP, VK_SPACE, 0xC0000001);
    } else {
      ::PostMessageW(repetida, WM_KEYDOWN, r.fin == enter ? VK_RETURN : VK_ESCAPE, 1);
    }
    ASSERT_TRUE(esperar([&] { return !::IsWindow(c.h); }, 10s)) << "la confirmacion sigue abierta";
    if (iguales && r.fin == si) {
      EXPECT_TRUE(esperar([&] { return texto(estado).rfind("Listo · Archivo cifrado:", 0) == 0; })) << texto(estado);
      EXPECT_TRUE(fs::exists(contenedor));
    } else {
      pausa(300ms);
      EXPECT_FALSE(fs::exists(contenedor));
      EXPECT_EQ(texto(estado), "Listo.");
      EXPECT_TRUE(esperar([&] { return foco_de(v) == cifrar; }, 10s)) << nombre_de(foco_de(v));
    }
  }
  // The password is emptied after the run, and its strength line goes with it.
  EXPECT_TRUE(esperar([&] { return ::IsWindowVisible(fuerza) == FALSE; }, 10s));
  ::PostMessageW(v, WM_CLOSE, 0, 0);
  ASSERT_EQ(::WaitForSingleObject(p.pi.hProcess, 30000), WAIT_OBJECT_0);
}

// A new password from the keyboard: "Cambiar contrasena…" at the window's foot, enabled only
// for a container; its dialog with the three masked entries, each named by the label before
// it, the strength line under the new one, and Aceptar enabled only while the window core's
// rule allows the change. Escape changes nothing; Enter changes the password, after which the
// old one no longer opens the file and the new one does.
TEST(VentanaWindows, CambiarContrasenaConElTeclado) {
  if (sin_pantalla()) GTEST_SKIP() << "sin pantalla X (DISPLAY vacia): la ventana no se puede abrir bajo wine";
  constexpr const char* NUEVA = "tortuga azul en la montana";
  CarpetaTemporal t;
  const fs::path original = t / u8ruta("carta ñ.txt"), contenedor = t / u8ruta("carta ñ.txt.k8v");
  escribir(original, "contenido de la carta");
  Programa p;
  const DWORD pid = p.pi.dwProcessId;
  HWND v = nullptr;
  ASSERT_TRUE(esperar([&] { return (v = ventana_de(pid, vw::CLASE_VENTANA)) != nullptr; }, 60s));
  esperar([&] { return !texto(v).empty(); }, 60s);
  const HWND entrada = ::GetDlgItem(v, vw::ID_ENTRADA), pwd = ::GetDlgItem(v, vw::ID_PWD),
             estado = ::GetDlgItem(v, vw::ID_ESTADO), cambiar = ::GetDlgItem(v, vw::ID_BTN_CAMBIAR);
  ASSERT_NE(cambiar, nullptr);
  EXPECT_EQ(texto(cambiar), "Cambiar contrasena…");
  EXPECT_FALSE(::IsWindowEnabled(cambiar));
  // At the foot, on the right, below the status line and the cards.
  {
    const RECT r = en_pantalla(cambiar), dentro = cliente_en_pantalla(v);
    const int escala = static_cast<int>(ppp(v));
    EXPECT_GT(r.top, en_pantalla(estado).bottom);
    EXPECT_GT(r.top, en_pantalla(::GetDlgItem(v, vw::ID_BTN_CIF)).bottom + ::MulDiv(16, escala, 96));
    EXPECT_EQ(dentro.right - r.right, ::MulDiv(24, escala, 96));
    EXPECT_EQ(dentro.bottom - r.bottom, ::MulDiv(20, escala, 96));
  }

  // A file that is not a container takes no change; once encrypted, its container does.
  poner_texto(entrada, u8texto(original));
  pausa(300ms);
  EXPECT_FALSE(::IsWindowEnabled(cambiar));
  poner_texto(pwd, CLAVE);
  pulsar(::GetDlgItem(v, vw::ID_BTN_CIF));
  Caja c = esperar_caja(pid);
  ASSERT_NE(c.h, nullptr) << "no aparecio la pregunta";
  confirmar(c, CLAVE);
  ASSERT_TRUE(esperar([&] { return texto(estado).rfind("Listo · Archivo cifrado:", 0) == 0; })) << texto(estado);
  fs::remove(original);
  poner_texto(entrada, u8texto(contenedor));
  ASSERT_TRUE(esperar([&] { return ::IsWindowEnabled(cambiar) != FALSE; }, 10s));
  const std::string cifrado = leer(contenedor), resultado = texto(estado);

  // Tab reaches the link from CIFRAR, where the focus was left; Enter on it opens the dialog.
  for (int i = 0; i < 4 && foco_de(v) != cambiar; ++i) {
    ::PostMessageW(foco_de(v), WM_KEYDOWN, VK_TAB, 1);
    esperar([&] { return foco_de(v) == cambiar; }, 2s);
  }
  ASSERT_EQ(foco_de(v), cambiar) << nombre_de(foco_de(v));
  const auto abrir = [&] {
    ::PostMessageW(cambiar, WM_KEYDOWN, VK_RETURN, 1);
    return esperar_caja(pid);
  };
  const auto teclear = [](HWND h, const std::string& tecleo) {
    for (const wchar_t ch : ancho(tecleo)) ::PostMessageW(h, WM_CHAR, ch, 1);
  };
  Caja d = abrir();
  ASSERT_NE(d.h, nullptr) << "no aparecio el dialogo";
  EXPECT_EQ(d.titulo, "Cambiar contrasena");
  EXPECT_EQ(texto(::GetDlgItem(d.h, vw::ID_RUTA_CAMBIO)), u8texto(contenedor));
  const HWND actual = ::GetDlgItem(d.h, vw::ID_PWD_ACTUAL), nueva = ::GetDlgItem(d.h, vw::ID_PWD_NUEVA),
             otra = ::GetDlgItem(d.h, vw::ID_PWD_NUEVA_OTRA), aceptar = ::GetDlgItem(d.h, IDOK),
             linea = ::GetDlgItem(d.h, vw::ID_FUERZA_CAMBIO);
  ASSERT_TRUE(actual && nueva && otra && aceptar && linea);
  EXPECT_EQ(texto(aceptar), "Aceptar");
  EXPECT_EQ(texto(::GetDlgItem(d.h, IDCANCEL)), "Cancelar");
  for (const auto& [e, nombre] : {std::pair{actual, "Contrasena actual:"}, std::pair{nueva, "Nueva contrasena:"},
                                  std::pair{otra, "Repite la nueva contrasena:"}}) {
    EXPECT_EQ(texto(::GetWindow(e, GW_HWNDPREV)), nombre);
    EXPECT_EQ(::SendMessageW(e, EM_GETPASSWORDCHAR, 0, 0), 0x2022);
  }
  EXPECT_TRUE(esperar([&] { return foco_de(d.h) == actual; }, 10s)) << nombre_de(foco_de(d.h));
  EXPECT_FALSE(::IsWindowEnabled(aceptar));
  EXPECT_FALSE(::IsWindowVisible(linea));
  EXPECT_EQ(::SendMessageW(d.h, DM_GETDEFID, 0, 0), MAKELRESULT(IDOK, DC_HASDEFID));

  // Aceptar follows the three entries; Enter while it is disabled does nothing.
  const struct {
    const char* caso;
    std::string actual, nueva, otra;
    bool acepta;
  } casos[] = {
      {"sin la actual", "", NUEVA, NUEVA, false},
      {"nueva corta", CLAVE, "corta12", "corta12", false},
      {"nueva distinta la segunda vez", CLAVE, NUEVA, std::string(NUEVA) + "s", false},
      {"todo bien", CLAVE, NUEVA, NUEVA, true},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.caso);
    poner_texto(actual, k.actual);
    poner_texto(nueva, k.nueva);
    poner_texto(otra, k.otra);
    EXPECT_TRUE(esperar([&] { return (::IsWindowEnabled(aceptar) != FALSE) == k.acepta; }, 10s));
    if (!k.acepta) {
      ::PostMessageW(otra, WM_KEYDOWN, VK_RETURN, 1);
      pausa(300ms);
      EXPECT_TRUE(::IsWindow(d.h)) << "Enter acepto sin que la regla lo permita";
    }
  }
  // Escape: nothing changes, and the focus is back on the link.
  ::PostMessageW(otra, WM_KEYDOWN, VK_ESCAPE, 1);
  ASSERT_TRUE(esperar([&] { return !::IsWindow(d.h); }, 10s)) << "Escape no cerro el dialogo";
  pausa(500ms);
  EXPECT_EQ(texto(estado), resultado);
  EXPECT_EQ(leer(contenedor), cifrado);
  EXPECT_TRUE(esperar([&] { return foco_de(v) == cambiar; }, 10s)) << nombre_de(foco_de(v));

  // Again, typed from the keyboard, Tab from entry to entry, then Enter.
  d = abrir();
  ASSERT_NE(d.h, nullptr) << "no aparecio el dialogo";
  const HWND actual2 = ::GetDlgItem(d.h, vw::ID_PWD_ACTUAL), nueva2 = ::GetDlgItem(d.h, vw::ID_PWD_NUEVA),
             otra2 = ::GetDlgItem(d.h, vw::ID_PWD_NUEVA_OTRA), aceptar2 = ::GetDlgItem(d.h, IDOK),
             linea2 = ::GetDlgItem(d.h, vw::ID_FUERZA_CAMBIO);
  // The entries start empty: nothing of the last time is kept.
  ASSERT_TRUE(esperar([&] { return foco_de(d.h) == actual2; }, 10s)) << nombre_de(foco_de(d.h));
  EXPECT_FALSE(::IsWindowEnabled(aceptar2));
  teclear(actual2, CLAVE);
  ::PostMessageW(actual2, WM_KEYDOWN, VK_TAB, 1);
  ASSERT_TRUE(esperar([&] { return foco_de(d.h) == nueva2; }, 10s)) << nombre_de(foco_de(d.h));
  teclear(nueva2, NUEVA);
  ASSERT_TRUE(esperar([&] { return ::IsWindowVisible(linea2) != FALSE; }, 10s)) << "no aparecio la linea de fuerza";
  EXPECT_EQ(texto(linea2).rfind("Fuerza: ", 0), 0U) << texto(linea2);
  ::PostMessageW(nueva2, WM_KEYDOWN, VK_TAB, 1);
  ASSERT_TRUE(esperar([&] { return foco_de(d.h) == otra2; }, 10s)) << nombre_de(foco_de(d.h));
  teclear(otra2, NUEVA);
  ASSERT_TRUE(esperar([&] { return ::IsWindowEnabled(aceptar2) != FALSE; }, 10s));
  // What was typed is nobody else's.
  for (const HWND e : {actual2, nueva2, otra2}) {
    EXPECT_EQ(texto(e), "");
    EXPECT_EQ(::SendMessageW(e, WM_GETTEXTLENGTH, 0, 0), 0);
  }
  pausa(500ms);
  guardar_bmp(capturar(en_pantalla(d.h)), v, "cambio_contrasena");
  ::PostMessageW(otra2, WM_KEYDOWN, VK_RETURN, 1);
  ASSERT_TRUE(esperar([&] { return !::IsWindow(d.h); }, 10s)) << "Enter no acepto";
  const std::string cambiada = "Listo · Contrasena cambiada:\n" + u8texto(contenedor);
  EXPECT_TRUE(esperar([&] { return texto(estado) == cambiada; })) << texto(estado);
  EXPECT_TRUE(esperar([&] { return foco_de(v) == cambiar; }, 10s)) << nombre_de(foco_de(v));
  EXPECT_NE(leer(contenedor), cifrado);

  // The old password opens it no more; the new one does.
  poner_texto(pwd, CLAVE);
  pulsar(::GetDlgItem(v, vw::ID_BTN_DESC));
  c = esperar_caja(pid);
  ASSERT_NE(c.h, nullptr) << "no aparecio la caja de error";
  EXPECT_EQ(c.texto.rfind("Contrasena incorrecta", 0), 0U) << c.texto;
  responder(c, IDOK);
  ASSERT_TRUE(esperar([&] { return !::IsWindow(c.h); }, 10s));
  EXPECT_FALSE(fs::exists(original));
  poner_texto(pwd, NUEVA);
  pulsar(::GetDlgItem(v, vw::ID_BTN_DESC));
  EXPECT_TRUE(esperar([&] { return texto(estado) == "Listo · Archivo recuperado:\n" + u8texto(original); }))
      << texto(estado);
  EXPECT_EQ(leer(original), "contenido de la carta");
  ::PostMessageW(v, WM_CLOSE, 0, 0);
  ASSERT_EQ(::WaitForSingleObject(p.pi.hProcess, 30000), WAIT_OBJECT_0);
}

// A vault's new password, stopped with "Detener" while it goes: the status line says how to
// finish it, the focus is back on the link, and the same two passwords finish it; the vault
// then opens with the new one.
TEST(VentanaWindows, CambiarContrasenaDeUnVaultDetenerYTerminar) {
  if (sin_pantalla()) GTEST_SKIP() << "sin pantalla X (DISPLAY vacia): la ventana no se puede abrir bajo wine";
  constexpr const char* NUEVA = "tortuga azul en la montana";
  constexpr int ARCHIVOS = 200;
  CarpetaTemporal t;
  const fs::path carpeta = t / u8ruta("vault ñ");
  fs::create_directories(carpeta);
  for (int i = 0; i < ARCHIVOS; ++i) escribir(carpeta / ("f" + std::to_string(i) + ".txt"), "datos " + std::to_string(i));
  Programa p;
  const DWORD pid = p.pi.dwProcessId;
  HWND v = nullptr;
  ASSERT_TRUE(esperar([&] { return (v = ventana_de(pid, vw::CLASE_VENTANA)) != nullptr; }, 60s));
  esperar([&] { return !texto(v).empty(); }, 60s);
  const HWND entrada = ::GetDlgItem(v, vw::ID_ENTRADA), pwd = ::GetDlgItem(v, vw::ID_PWD),
             estado = ::GetDlgItem(v, vw::ID_ESTADO), cambiar = ::GetDlgItem(v, vw::ID_BTN_CAMBIAR),
             detener = ::GetDlgItem(v, vw::ID_BTN_DETENER);
  poner_texto(entrada, u8texto(carpeta));
  pausa(300ms);
  EXPECT_FALSE(::IsWindowEnabled(cambiar)) << "una carpeta que no es un vault";
  poner_texto(pwd, CLAVE);
  pulsar(::GetDlgItem(v, vw::ID_BTN_CIF));
  Caja c = esperar_caja(pid);
  ASSERT_NE(c.h, nullptr) << "no aparecio la pregunta";
  confirmar(c, CLAVE);
  ASSERT_TRUE(esperar([&] { return texto(estado).rfind("Listo · ", 0) == 0; })) << texto(estado);
  ASSERT_TRUE(esperar([&] { return ::IsWindowEnabled(cambiar) != FALSE; }, 10s));

  const auto cambiar_con = [&](const char* actual, const char* nueva) {
    pulsar(cambiar);
    const Caja d = esperar_caja(pid);
    ASSERT_NE(d.h, nullptr) << "no aparecio el dialogo";
    poner_texto(::GetDlgItem(d.h, vw::ID_PWD_ACTUAL), actual);
    poner_texto(::GetDlgItem(d.h, vw::ID_PWD_NUEVA), nueva);
    poner_texto(::GetDlgItem(d.h, vw::ID_PWD_NUEVA_OTRA), nueva);
    ASSERT_TRUE(esperar([&] { return ::IsWindowEnabled(::GetDlgItem(d.h, IDOK)) != FALSE; }, 10s));
    ::PostMessageW(::GetDlgItem(d.h, vw::ID_PWD_NUEVA_OTRA), WM_KEYDOWN, VK_RETURN, 1);
    ASSERT_TRUE(esperar([&] { return !::IsWindow(d.h); }, 10s)) << "Enter no acepto";
  };
  cambiar_con(CLAVE, NUEVA);
  // While it runs: "Detener", with the focus, and the link waits ("Detener" is shown, and takes
  // the focus, a moment before the link is disabled).
  ASSERT_TRUE(esperar([&] { return ::IsWindowVisible(detener) != FALSE; }, 30s));
  EXPECT_TRUE(esperar([&] { return foco_de(v) == detener; }, 10s)) << nombre_de(foco_de(v));
  EXPECT_TRUE(esperar([&] { return !::IsWindowEnabled(cambiar); }, 10s));
  pulsar(detener);
  const std::string detenida = "Operacion cancelada por el usuario.\nPara terminar, cambia la contrasena otra vez con "
                               "las mismas dos contrasenas.";
  ASSERT_TRUE(esperar([&] { return texto(estado) == detenida; })) << texto(estado);
  EXPECT_TRUE(esperar([&] { return foco_de(v) == cambiar; }, 10s)) << nombre_de(foco_de(v));
  sin_restos_de_dibujo(v, "cambio_detenido");

  cambiar_con(CLAVE, NUEVA);
  const std::string listo = "Listo · " + std::to_string(ARCHIVOS) + " archivo(s) con la nueva contrasena.";
  ASSERT_TRUE(esperar([&] { return texto(estado).rfind(listo, 0) == 0; })) << texto(estado);
  poner_texto(pwd, NUEVA);
  pulsar(::GetDlgItem(v, vw::ID_BTN_DESC));
  ASSERT_TRUE(esperar([&] { return texto(estado).rfind("Listo · " + std::to_string(ARCHIVOS) + " archivo(s) recuperados", 0) == 0; }))
      << texto(estado);
  EXPECT_EQ(leer(carpeta / "f7.txt"), "datos 7");
  ::PostMessageW(v, WM_CLOSE, 0, 0);
  ASSERT_EQ(::WaitForSingleObject(p.pi.hProcess, 30000), WAIT_OBJECT_0);
}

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
    // With the path there, what is left to type is the password.
    const HWND foco = ::GetDlgItem(v, entrada.empty() ? vw::ID_ENTRADA : vw::ID_PWD);
    EXPECT_TRUE(esperar([&] { return foco_de(v) == foco; }, 10s)) << nombre_de(foco_de(v));
    ::PostMessageW(v, WM_CLOSE, 0, 0);
    ASSERT_EQ(::WaitForSingleObject(p.pi.hProcess, 30000), WAIT_OBJECT_0);
  }
}

// A path given alone: from a console that is not the program's own (this test's), the command
// line's usage error as ever; with a console of its own (a drop on the program), the window
// with that path. There, a click at the edge of the password field lands in it, Enter in it
// presses the action that fits the path, a quoted path is taken without its quotes and a folder
// whose name ends in a dot is a folder.
TEST(VentanaWindows, RutaSolaClicEnElBordeYEnter) {
  if (sin_pantalla()) GTEST_SKIP() << "sin pantalla X (DISPLAY vacia): la ventana no se puede abrir bajo wine";
  CarpetaTemporal t;
  const fs::path archivo = t / u8ruta("nota ñ.txt");
  escribir(archivo, "datos");
  const CarpetaConPunto punto(t / "punto.");
  {
    Programa p(" \"" + u8texto(archivo) + "\"");
    ASSERT_EQ(::WaitForSingleObject(p.pi.hProcess, 60000), WAIT_OBJECT_0);
    DWORD estado = 0;
    ::GetExitCodeProcess(p.pi.hProcess, &estado);
    EXPECT_EQ(estado, 2U);
  }
  Programa p(" \"" + u8texto(archivo) + "\"", CREATE_NEW_CONSOLE);
  const DWORD pid = p.pi.dwProcessId;
  HWND v = nullptr;
  ASSERT_TRUE(esperar([&] { return (v = ventana_de(pid, vw::CLASE_VENTANA)) != nullptr; }, 60s));
  esperar([&] { return !texto(v).empty(); }, 60s);
  const HWND entrada = ::GetDlgItem(v, vw::ID_ENTRADA), pwd = ::GetDlgItem(v, vw::ID_PWD),
             borrar = ::GetDlgItem(v, vw::ID_CHK_BORRAR);
  EXPECT_EQ(texto(entrada), u8texto(archivo));
  EXPECT_TRUE(esperar([&] { return foco_de(v) == pwd; }, 10s)) << nombre_de(foco_de(v));

  // The focus back on the path, then a click 2 px inside the top and the bottom of the
  // password's painted field, above and below its edit control.
  RECT r{};
  ::GetWindowRect(pwd, &r);
  ::MapWindowPoints(nullptr, v, reinterpret_cast<POINT*>(&r), 2);
  const int borde = ::MulDiv(5, static_cast<int>(ppp(v)), 96);
  for (const int y : {static_cast<int>(r.top) - borde, static_cast<int>(r.bottom) + borde - 1}) {
    ::PostMessageW(entrada, WM_SETFOCUS, 0, 0);
    ::SetFocus(nullptr);
    ::PostMessageW(v, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(r.left + 10, y));
    ::PostMessageW(v, WM_LBUTTONUP, 0, MAKELPARAM(r.left + 10, y));
    EXPECT_TRUE(esperar([&] { return foco_de(v) == pwd; }, 10s)) << y << " " << nombre_de(foco_de(v));
  }

  // Enter in the password with a plain file: CIFRAR, whose check refuses a short password.
  poner_texto(entrada, "\"" + u8texto(archivo) + "\"");
  poner_texto(pwd, "corta");
  ::PostMessageW(pwd, WM_KEYDOWN, VK_RETURN, 0);
  ::PostMessageW(pwd, WM_KEYUP, VK_RETURN, 0xC0000001);
  const Caja c = esperar_caja(pid);
  ASSERT_NE(c.h, nullptr);
  EXPECT_NE(c.texto.find("Usa una contrasena de al menos 8"), std::string::npos) << c.texto;
  EXPECT_EQ(texto(::GetDlgItem(c.h, IDOK)), "Aceptar");
  responder(c, IDOK);
  EXPECT_TRUE(esperar([&] { return ventana_de(pid, L"#32770") == nullptr; }, 30s));

  EXPECT_TRUE(::IsWindowEnabled(borrar));
  poner_texto(entrada, u8texto(t / "punto."));
  EXPECT_TRUE(esperar([&] { return !::IsWindowEnabled(borrar); }, 10s));
  sin_restos_de_dibujo(v, "carpeta_con_punto");
  // Escape closes no window.
  ::PostMessageW(pwd, WM_KEYDOWN, VK_ESCAPE, 0);
  pausa(500ms);
  EXPECT_TRUE(::IsWindow(v) && ::IsWindowVisible(v));
  ::PostMessageW(v, WM_CLOSE, 0, 0);
  ASSERT_EQ(::WaitForSingleObject(p.pi.hProcess, 30000), WAIT_OBJECT_0);
}

// A folder run in which one file fails: the summary, "Ver detalles" drawn where it is, and the
// list behind it centred over the window, dark, and its lines copyable; then the window
// enlarged, maximised and restored, drawn whole each time.
TEST(VentanaWindows, CarpetaConFallosDetallesYCambiosDeTamano) {
  if (sin_pantalla()) GTEST_SKIP() << "sin pantalla X (DISPLAY vacia): la ventana no se puede abrir bajo wine";
  CarpetaTemporal t;
  const fs::path carpeta = t / u8ruta("fotos ñandú");
  fs::create_directories(carpeta);
  escribir(carpeta / "uno.txt", "primero");
  escribir(carpeta / "dos.txt", "segundo");

  Programa p;
  const DWORD pid = p.pi.dwProcessId;
  HWND v = nullptr;
  ASSERT_TRUE(esperar([&] { return (v = ventana_de(pid, vw::CLASE_VENTANA)) != nullptr; }, 60s));
  esperar([&] { return !texto(v).empty(); }, 60s);
  const HWND entrada = ::GetDlgItem(v, vw::ID_ENTRADA), pwd = ::GetDlgItem(v, vw::ID_PWD),
             estado = ::GetDlgItem(v, vw::ID_ESTADO), detalles = ::GetDlgItem(v, vw::ID_BTN_DETALLES);

  poner_texto(entrada, u8texto(carpeta));
  poner_texto(pwd, CLAVE);
  pulsar(::GetDlgItem(v, vw::ID_BTN_CIF));
  Caja c = esperar_caja(pid);
  ASSERT_NE(c.h, nullptr) << "no aparecio la pregunta";
  confirmar(c, CLAVE);
  ASSERT_TRUE(esperar([&] { return texto(estado).rfind("Listo · 2 archivo(s) cifrados", 0) == 0; })) << texto(estado);

  escribir(carpeta / "roto.txt.k8v", "esto no es un contenedor");
  poner_texto(pwd, CLAVE);
  pulsar(::GetDlgItem(v, vw::ID_BTN_DESC));
  ASSERT_TRUE(esperar([&] { return ::IsWindowVisible(detalles) != FALSE; })) << texto(estado);
  EXPECT_EQ(texto(estado).rfind("Listo · 2 archivo(s) recuperados", 0), 0U) << texto(estado);
  sin_restos_de_dibujo(v, "carpeta_con_fallos");

  pulsar(detalles);
  HWND d = nullptr;
  ASSERT_TRUE(esperar([&] { return (d = ventana_de(pid, vw::CLASE_DETALLES)) != nullptr; }, 30s));
  esperar([&] { return texto(d) == "Archivos con problemas"; }, 10s);
  EXPECT_EQ(texto(d), "Archivos con problemas");
  const RECT rd = en_pantalla(d), rv = en_pantalla(v);
  EXPECT_LE(std::abs((rd.left + rd.right) - (rv.left + rv.right)), 2);
  EXPECT_LE(std::abs((rd.top + rd.bottom) - (rv.top + rv.bottom)), 2);
  const HWND lista = ::GetDlgItem(d, vw::ID_LISTA_DETALLES);
  ASSERT_NE(lista, nullptr);
  const std::string lineas = texto(lista);
  EXPECT_NE(lineas.find("roto.txt.k8v"), std::string::npos) << lineas;
  // Long lines wrap rather than hide behind a scroll bar.
  EXPECT_EQ(::GetWindowLongW(lista, GWL_STYLE) & (WS_HSCROLL | ES_AUTOHSCROLL), 0);
  pausa(1000ms);
  const RECT rl = cliente_en_pantalla(lista), rc = cliente_en_pantalla(d);
  const Captura lista_vista = capturar(rl), marco_visto = capturar(rc);
  guardar_bmp(marco_visto, v, "detalles");
  EXPECT_EQ(lista_vista.en({rl.left + 3, rl.bottom - 3}), pixel("#0d1117"));
  EXPECT_EQ(marco_visto.en({rc.left + 2, rc.top + 2}), pixel("#161b22"));
  // Every line can be selected and copied.
  DWORD_PTR r = 0;
  ::SendMessageTimeoutW(lista, EM_SETSEL, 0, -1, SMTO_ABORTIFHUNG, 5000, &r);
  ::SendMessageTimeoutW(lista, WM_COPY, 0, 0, SMTO_ABORTIFHUNG, 5000, &r);
  std::string copiado;
  ASSERT_TRUE(::OpenClipboard(nullptr));
  if (HANDLE datos = ::GetClipboardData(CF_UNICODETEXT)) {
    copiado = estrecho(static_cast<const wchar_t*>(::GlobalLock(datos)));
    ::GlobalUnlock(datos);
  }
  ::CloseClipboard();
  EXPECT_EQ(copiado, lineas);
  ::PostMessageW(d, WM_CLOSE, 0, 0);
  ASSERT_TRUE(esperar([&] { return !::IsWindow(d); }, 10s));
  EXPECT_TRUE(esperar([&] { return foco_de(v) == detalles; }, 10s)) << nombre_de(foco_de(v));

  // Resized by its frame, as a user drags it; then maximised (without a window manager on the
  // X display, wine lays the window out maximised while X keeps its size) and restored. Under
  // a wine server started at another density, a size asked by another program arrives scaled
  // by the ratio of the two, so what is checked is that the size changed.
  const RECT antes = en_pantalla(v);
  const int mas = ::MulDiv(200, static_cast<int>(ppp(v)), 96);
  ASSERT_TRUE(::SetWindowPos(v, nullptr, 0, 0, antes.right - antes.left + mas, antes.bottom - antes.top + mas / 2,
                             SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE));
  auto ancho_de = [](const RECT& r) { return r.right - r.left; };
  ASSERT_TRUE(esperar([&] { return ancho_de(en_pantalla(v)) != ancho_de(antes); }, 10s))
      << "sigue en " << ancho_de(antes) << " de ancho";
  sin_restos_de_dibujo(v, "otro_tamano");
  ::PostMessageW(v, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  ASSERT_TRUE(esperar([&] { return ::IsZoomed(v) != FALSE; }, 10s));
  sin_restos_de_dibujo(v, "maximizada");
  ::PostMessageW(v, WM_SYSCOMMAND, SC_RESTORE, 0);
  ASSERT_TRUE(esperar([&] { return ::IsZoomed(v) == FALSE; }, 10s));
  sin_restos_de_dibujo(v, "restaurada");

  ::PostMessageW(v, WM_CLOSE, 0, 0);
  ASSERT_EQ(::WaitForSingleObject(p.pi.hProcess, 30000), WAIT_OBJECT_0);
}

// A folder: the delete option does not apply and says why; CIFRAR names the folder; a run
// shows "Detener", which stops it at its next safe point with nothing lost; and the close
// question, asked while a run goes, says so no more once the run has ended under it. All of it
// at the window's smallest size, where nothing may overlap or fall outside.
TEST(VentanaWindows, CarpetaDetenerYLaPreguntaDeCierreSigueALaOperacion) {
  if (sin_pantalla()) GTEST_SKIP() << "sin pantalla X (DISPLAY vacia): la ventana no se puede abrir bajo wine";
  CarpetaTemporal t;
  const fs::path carpeta = t / u8ruta("fotos ñandú");
  fs::create_directories(carpeta);
  // Enough files that a run lasts long enough to be stopped, and to be closed under: under
  // wine each file's own steps, not its bytes, take the time (some ten seconds for these).
  constexpr int ARCHIVOS = 1000;
  const std::string datos(16 * 1024, 'v');
  for (int i = 0; i < ARCHIVOS; ++i) escribir(carpeta / ("f" + std::to_string(i) + ".bin"), datos);
  const fs::path suelto = t / "suelto.txt";
  escribir(suelto, "un archivo");

  Programa p;
  const DWORD pid = p.pi.dwProcessId;
  HWND v = nullptr;
  ASSERT_TRUE(esperar([&] { return (v = ventana_de(pid, vw::CLASE_VENTANA)) != nullptr; }, 60s));
  esperar([&] { return !texto(v).empty(); }, 60s);
  // The smallest size the window allows.
  ::SetWindowPos(v, nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  const HWND entrada = ::GetDlgItem(v, vw::ID_ENTRADA), pwd = ::GetDlgItem(v, vw::ID_PWD),
             estado = ::GetDlgItem(v, vw::ID_ESTADO), borrar = ::GetDlgItem(v, vw::ID_CHK_BORRAR),
             nota = ::GetDlgItem(v, vw::ID_NOTA_BORRAR), detener = ::GetDlgItem(v, vw::ID_BTN_DETENER),
             cifrar = ::GetDlgItem(v, vw::ID_BTN_CIF), descifrar = ::GetDlgItem(v, vw::ID_BTN_DESC),
             barra = ::GetDlgItem(v, vw::ID_BARRA);
  ASSERT_TRUE(nota && detener);
  EXPECT_FALSE(::IsWindowVisible(detener));

  // Every shown control inside the window, none over another.
  auto nada_cortado = [&](const char* caso) {
    SCOPED_TRACE(caso);
    const RECT cliente = cliente_en_pantalla(v);
    std::vector<std::pair<int, RECT>> vistos;
    for (HWND h = ::GetWindow(v, GW_CHILD); h != nullptr; h = ::GetWindow(h, GW_HWNDNEXT)) {
      if (!::IsWindowVisible(h)) continue;
      const RECT r = en_pantalla(h);
      EXPECT_TRUE(r.left >= cliente.left && r.top >= cliente.top && r.right <= cliente.right &&
                  r.bottom <= cliente.bottom)
          << nombre_de(h) << " sale de la ventana";
      for (const auto& [id, otro] : vistos) {
        RECT comun{};
        EXPECT_FALSE(::IntersectRect(&comun, &r, &otro)) << nombre_de(h) << " tapa a #" << id;
      }
      vistos.emplace_back(::GetDlgCtrlID(h), r);
    }
  };

  // A single file: the option applies. Set, then the path turned into the folder: disabled,
  // cleared, with its line; back to the file, it applies again but stays cleared.
  poner_texto(entrada, u8texto(suelto));
  pulsar(borrar);
  ASSERT_TRUE(esperar([&] { return ::SendMessageW(borrar, BM_GETCHECK, 0, 0) == BST_CHECKED; }, 10s));
  EXPECT_FALSE(::IsWindowVisible(nota));
  poner_texto(entrada, u8texto(carpeta));
  ASSERT_TRUE(esperar([&] { return ::IsWindowVisible(nota) != FALSE; }, 10s));
  EXPECT_FALSE(::IsWindowEnabled(borrar));
  EXPECT_EQ(::SendMessageW(borrar, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_EQ(texto(nota),
            "En una carpeta, cada archivo se reemplaza siempre por su version cifrada, y al descifrar por la original.");
  nada_cortado("la opcion en una carpeta");
  sin_restos_de_dibujo(v, "carpeta_sin_borrar");
  poner_texto(entrada, u8texto(suelto));
  ASSERT_TRUE(esperar([&] { return ::IsWindowVisible(nota) == FALSE; }, 10s));
  EXPECT_TRUE(::IsWindowEnabled(borrar));
  EXPECT_EQ(::SendMessageW(borrar, BM_GETCHECK, 0, 0), BST_UNCHECKED);

  // CIFRAR on the folder: the question names it and says its files are replaced.
  poner_texto(entrada, u8texto(carpeta));
  poner_texto(pwd, CLAVE);
  pulsar(cifrar);
  Caja c = esperar_caja(pid);
  ASSERT_NE(c.h, nullptr) << "no aparecio la pregunta";
  EXPECT_NE(c.texto.find("Cada archivo de la carpeta \"" + u8texto(carpeta) + "\" se reemplazara por su version cifrada"),
            std::string::npos)
      << c.texto;
  confirmar(c, CLAVE);

  // While it runs: "Detener" beside the two disabled actions, holding the focus; then pressed.
  ASSERT_TRUE(esperar([&] { return ::IsWindowVisible(detener) != FALSE; }, 30s));
  // "Detener" is shown a moment before the actions are disabled (it takes the focus first).
  EXPECT_TRUE(esperar([&] { return !::IsWindowEnabled(cifrar) && !::IsWindowEnabled(descifrar); }, 10s));
  EXPECT_EQ(texto(detener), "Detener");
  EXPECT_TRUE(esperar([&] { return foco_de(v) == detener; }, 10s)) << nombre_de(foco_de(v));
  nada_cortado("con Detener");
  EXPECT_TRUE(::IsWindowVisible(barra));
  pulsar(detener);
  ASSERT_TRUE(esperar([&] { return texto(estado).rfind("Operacion cancelada por el usuario.", 0) == 0; }))
      << texto(estado);
  EXPECT_FALSE(::IsWindowVisible(detener));
  EXPECT_FALSE(::IsWindowVisible(barra));
  EXPECT_TRUE(::IsWindowEnabled(cifrar) && ::IsWindowEnabled(descifrar));
  // "Detener" is gone: the focus is back on the button the run was started from.
  EXPECT_TRUE(esperar([&] { return foco_de(v) == cifrar; }, 10s)) << nombre_de(foco_de(v));
  EXPECT_NE(texto(estado).find('\n'), std::string::npos) << "no dice que hacer con lo ya cifrado: " << texto(estado);
  // Stopped early, and nothing lost: each file is there, encrypted or still as it was.
  int cifrados = 0;
  for (int i = 0; i < ARCHIVOS; ++i) {
    const fs::path f = carpeta / ("f" + std::to_string(i) + ".bin");
    const bool contenedor = fs::exists(f.string() + ".k8v");
    cifrados += contenedor ? 1 : 0;
    EXPECT_TRUE(contenedor || (fs::exists(f) && leer(f) == datos)) << f;
  }
  EXPECT_LT(cifrados, ARCHIVOS) << "la operacion no se detuvo";
  sin_restos_de_dibujo(v, "detenida");

  // Again, at the window's first size, and closed while it runs: the question names what
  // runs. The run is then stopped under the open question (as when it ends by itself): the
  // question says nothing runs any more, and yes closes the window. The pictures of the run
  // under way are left in capturas/ (the documentation shows the redrawn one).
  const RECT marco = en_pantalla(v), dentro = cliente_en_pantalla(v);
  const int escala = static_cast<int>(ppp(v));
  ::SetWindowPos(v, nullptr, 0, 0, ::MulDiv(620, escala, 96) + (marco.right - marco.left) - (dentro.right - dentro.left),
                 ::MulDiv(560, escala, 96) + (marco.bottom - marco.top) - (dentro.bottom - dentro.top),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  poner_texto(pwd, CLAVE);
  pulsar(cifrar);
  c = esperar_caja(pid);
  ASSERT_NE(c.h, nullptr) << "no aparecio la pregunta";
  confirmar(c, CLAVE);
  ASSERT_TRUE(esperar([&] { return !::IsWindow(c.h) && ::IsWindowVisible(detener) != FALSE; }, 30s));
  // Early in the run, while the key is derived and the first small files go by fast, the
  // window keeps painting: the disabled actions stand in the window's background, not blank.
  pausa(300ms);
  {
    const Captura temprana = capturar(cliente_en_pantalla(v));
    const RECT rc = en_pantalla(cifrar);
    EXPECT_EQ(temprana.en({rc.left + 6, (rc.top + rc.bottom) / 2}), pixel("#0d1117"));
    guardar_bmp(temprana, v, "en_curso_al_empezar");
  }
  pausa(1200ms);
  // Both as the screen shows it and once drawn again: the status line and the bar move on
  // meanwhile, so the two are kept as pictures, not compared.
  const Captura en_curso = capturar(cliente_en_pantalla(v));
  guardar_bmp(en_curso, v, "en_curso");
  // Files go by fast now, and the status line changes with each: the buttons stay painted.
  for (const HWND b : {cifrar, descifrar}) {
    const RECT rb = en_pantalla(b);
    EXPECT_EQ(en_curso.en({rb.left + 6, (rb.top + rb.bottom) / 2}), pixel("#0d1117")) << nombre_de(b);
  }
  ::RedrawWindow(v, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME);
  pausa(1000ms);
  guardar_bmp(capturar(cliente_en_pantalla(v)), v, "en_curso_redibujada");
  ::PostMessageW(v, WM_CLOSE, 0, 0);
  c = esperar_caja(pid);
  ASSERT_NE(c.h, nullptr) << "no aparecio la pregunta de cierre";
  EXPECT_EQ(c.texto.rfind("Se esta cifrando una carpeta. Si cierras ahora, la operacion quedara a medias.", 0), 0U)
      << c.texto;
  ::PostMessageW(v, WM_COMMAND, MAKEWPARAM(vw::ID_BTN_DETENER, BN_CLICKED), reinterpret_cast<LPARAM>(detener));
  const std::string libre = "La operacion ya termino: cerrar ahora no deja nada a medias.\n\n¿Cerrar de todos modos?";
  EXPECT_TRUE(esperar([&] { return texto(::GetDlgItem(c.h, 0xFFFF)) == libre; }, 60s))
      << texto(::GetDlgItem(c.h, 0xFFFF));
  EXPECT_TRUE(::IsWindow(c.h));
  responder(c, IDYES);
  ASSERT_EQ(::WaitForSingleObject(p.pi.hProcess, 30000), WAIT_OBJECT_0);
}

// The first visible entry of a dialog, however deep among its children (the system's chooser
// nests its name field in a frame of its own).
HWND primera_entrada(HWND dialogo) {
  struct Busqueda {
    HWND hallada = nullptr;
  } b;
  ::EnumChildWindows(
      dialogo,
      [](HWND h, LPARAM l) -> BOOL {
        wchar_t clase[16] = {};
        ::GetClassNameW(h, clase, 16);
        if (std::wstring_view(clase) != L"Edit" || !::IsWindowVisible(h)) return TRUE;
        reinterpret_cast<Busqueda*>(l)->hallada = h;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&b));
  return b.hallada;
}

// Answers the system's folder chooser, titled `titulo`, with `carpeta`, typed into its name
// field as a person would, then its Open button.
void elegir_en_el_selector(DWORD pid, const std::string& titulo, const fs::path& carpeta) {
  HWND selector = nullptr;
  ASSERT_TRUE(esperar([&] { return (selector = ventana_de(pid, L"#32770")) != nullptr && texto(selector) == titulo; }, 60s))
      << "no aparecio el selector: " << (selector ? texto(selector) : std::string());
  HWND nombre = nullptr;
  ASSERT_TRUE(esperar([&] { return (nombre = primera_entrada(selector)) != nullptr; }, 10s));
  poner_texto(nombre, u8texto(carpeta));
  ::PostMessageW(selector, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(selector, IDOK)));
  ASSERT_TRUE(esperar([&] { return !::IsWindow(selector); }, 30s)) << "el selector no se cerro";
}

// One file of a vault from the window: DESCIFRAR on a container of an encrypted folder offers
// to take it out; after Si the system's folder chooser asks where, a folder inside the vault is
// refused with its box, and a folder outside gets the file, under the folders that lead to it
// in the vault, with the result's link to it. The vault stays as it was.
TEST(VentanaWindows, SacarUnArchivoDeUnaCarpetaCifrada) {
  if (sin_pantalla()) GTEST_SKIP() << "sin pantalla X (DISPLAY vacia): la ventana no se puede abrir bajo wine";
  CarpetaTemporal t;
  const fs::path usb = t / "usb", destino = t / u8ruta("escritorio ñ");
  fs::create_directories(usb / "fotos");
  fs::create_directories(destino);
  escribir(usb / "fotos" / "playa.jpg", "la playa");
  escribir(usb / "notas.txt", "notas");
  const fs::path miembro = usb / "fotos" / "playa.jpg.k8v", salida = destino / "fotos" / "playa.jpg";

  Programa p;
  const DWORD pid = p.pi.dwProcessId;
  HWND v = nullptr;
  ASSERT_TRUE(esperar([&] { return (v = ventana_de(pid, vw::CLASE_VENTANA)) != nullptr; }, 60s));
  esperar([&] { return !texto(v).empty(); }, 60s);
  const HWND entrada = ::GetDlgItem(v, vw::ID_ENTRADA), pwd = ::GetDlgItem(v, vw::ID_PWD),
             estado = ::GetDlgItem(v, vw::ID_ESTADO), descifrar = ::GetDlgItem(v, vw::ID_BTN_DESC);
  poner_texto(entrada, u8texto(usb));
  poner_texto(pwd, CLAVE);
  pulsar(::GetDlgItem(v, vw::ID_BTN_CIF));
  Caja c = esperar_caja(pid);
  ASSERT_NE(c.h, nullptr) << "no aparecio la pregunta";
  confirmar(c, CLAVE);
  ASSERT_TRUE(esperar([&] { return texto(estado).rfind("Listo · 2 archivo(s) cifrados", 0) == 0; })) << texto(estado);
  const std::string antes = leer(miembro);

  // A folder inside the vault: refused, nothing written, the password kept for the next try.
  poner_texto(entrada, u8texto(miembro));
  poner_texto(pwd, CLAVE);
  pulsar(descifrar);
  c = esperar_caja(pid);
  ASSERT_NE(c.h, nullptr) << "no aparecio la oferta";
  EXPECT_EQ(c.titulo, "Sacar un archivo de la carpeta cifrada");
  EXPECT_EQ(c.texto.rfind("El archivo \"" + u8texto(miembro) + "\" es de la carpeta cifrada \"", 0), 0U) << c.texto;
  responder(c, IDYES);
  ASSERT_TRUE(esperar([&] { return !::IsWindow(c.h); }, 10s));
  elegir_en_el_selector(pid, "Elige donde dejar el archivo descifrado", usb / "fotos");
  c = esperar_caja(pid);
  ASSERT_NE(c.h, nullptr) << "no aparecio el rechazo";
  EXPECT_EQ(c.texto, "La carpeta de destino esta dentro de la carpeta cifrada; elige una carpeta fuera de ella.");
  responder(c, IDOK);
  ASSERT_TRUE(esperar([&] { return !::IsWindow(c.h); }, 10s));
  EXPECT_FALSE(fs::exists(usb / "fotos" / "playa.jpg"));

  // Outside it: the file comes out there, and the status line links to it.
  pulsar(descifrar);
  c = esperar_caja(pid);
  ASSERT_NE(c.h, nullptr) << "no aparecio la oferta";
  responder(c, IDYES);
  ASSERT_TRUE(esperar([&] { return !::IsWindow(c.h); }, 10s));
  elegir_en_el_selector(pid, "Elige donde dejar el archivo descifrado", destino);
  const std::string extraido = "Listo · Archivo extraido:\n" + u8texto(salida);
  EXPECT_TRUE(esperar([&] { return texto(estado) == extraido; })) << texto(estado);
  EXPECT_EQ(leer(salida), "la playa");
  EXPECT_EQ(leer(miembro), antes);
  EXPECT_FALSE(fs::exists(usb / "fotos" / "playa.jpg"));
  EXPECT_EQ(::GetWindowTextLengthW(pwd), 0);
  sin_restos_de_dibujo(v, "archivo_extraido");

  ::PostMessageW(v, WM_CLOSE, 0, 0);
  ASSERT_EQ(::WaitForSingleObject(p.pi.hProcess, 30000), WAIT_OBJECT_0);
}

}  // namespace
