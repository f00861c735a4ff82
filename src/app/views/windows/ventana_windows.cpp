// The native Windows window. Labels, cards and entry fields are painted by the window itself;
// the entries are the system's edit controls, the buttons and check buttons are system buttons
// drawn by the window in its own colours, the bar is the common controls' progress bar, and
// the status line is a small control of its own that draws its text and its link. Sizes are
// those of the Qt window at 96 dots per inch, scaled to the monitor the window is on.
#define UNICODE
#define _UNICODE
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shobjidl.h>
#include <uxtheme.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/plataforma/archivo_io.hpp"
#include "app/plataforma/memoria_segura.hpp"
#include "app/views/ventana_nucleo.hpp"
#include "app/views/windows/ventana_windows.hpp"

namespace velmora::ventana_windows {
namespace {

namespace nucleo = velmora::ventana;

constexpr const wchar_t* CLASE_ESTADO = L"VelmoraEstado";
constexpr const wchar_t* CLASE_DETALLES = L"VelmoraDetalles";
constexpr UINT_PTR TEMPORIZADOR_COLA = 1;
// The bar counts hundredths of a percent, so a position such as 1 of 3 keeps its fraction.
constexpr int ESCALA_BARRA = 100;

// ---- Text and colours ----------------------------------------------------------------------

std::wstring ancho(std::string_view t) {
  if (t.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, t.data(), static_cast<int>(t.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, t.data(), static_cast<int>(t.size()), w.data(), n);
  return w;
}

std::string estrecho(std::wstring_view w) {
  if (w.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string t(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), t.data(), n, nullptr, nullptr);
  return t;
}

COLORREF color(const char* hex) {
  const unsigned long v = std::strtoul(hex + 1, nullptr, 16);
  return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

std::wstring texto_de(HWND control) {
  std::wstring t(static_cast<std::size_t>(::GetWindowTextLengthW(control)) + 1, L'\0');
  t.resize(static_cast<std::size_t>(::GetWindowTextW(control, t.data(), static_cast<int>(t.size()))));
  return t;
}

// The password entry's text as UTF-8 in wiped memory; the wide copy made to read it is
// overwritten before it is freed.
Secreto secreto_de(HWND control) {
  std::vector<wchar_t, AsignadorSeguro<wchar_t>> w(static_cast<std::size_t>(::GetWindowTextLengthW(control)) + 1);
  const int n = ::GetWindowTextW(control, w.data(), static_cast<int>(w.size()));
  Secreto s;
  if (n <= 0) return s;
  const int largo = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), n, nullptr, 0, nullptr, nullptr);
  std::vector<char, AsignadorSeguro<char>> utf8(static_cast<std::size_t>(largo));
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), n, utf8.data(), largo, nullptr, nullptr);
  for (const char c : utf8) s.agregar(c);
  return s;
}

// ---- Functions of newer Windows, looked up when there ----------------------------------------

// Only from the system's own folder: the program runs from removable drives, where a DLL
// beside it could be anybody's.
HMODULE sistema(const wchar_t* dll) { return ::LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32); }

template <class F>
F funcion(HMODULE m, const char* nombre) {
  return m == nullptr ? nullptr : reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(m, nombre)));
}

UINT dpi_de(HWND h) {
  using Fn = UINT(WINAPI*)(HWND);
  static const auto f = funcion<Fn>(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow");
  if (f != nullptr) return f(h);
  HDC dc = ::GetDC(h);
  const int d = ::GetDeviceCaps(dc, LOGPIXELSY);
  ::ReleaseDC(h, dc);
  return static_cast<UINT>(d);
}

constexpr DWORD ESTILO = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;

// The outer size of a window whose inside is `ancho` × `alto`.
SIZE exterior(int ancho_px, int alto_px, UINT dpi) {
  using Fn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const auto f = funcion<Fn>(::GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi");
  RECT r{0, 0, ancho_px, alto_px};
  if (f != nullptr) {
    f(&r, ESTILO, FALSE, 0, dpi);
  } else {
    ::AdjustWindowRectEx(&r, ESTILO, FALSE, 0);
  }
  return {r.right - r.left, r.bottom - r.top};
}

// A dark title bar, and on systems that allow it the title bar in the window's own colour.
void barra_de_titulo_oscura(HWND h) {
  using Fn = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
  static const auto f = funcion<Fn>(sistema(L"dwmapi.dll"), "DwmSetWindowAttribute");
  if (f == nullptr) return;
  const BOOL oscuro = TRUE;
  constexpr DWORD MODO_OSCURO = 20, MODO_OSCURO_ANTIGUO = 19, COLOR_TITULO = 35;
  if (FAILED(f(h, MODO_OSCURO, &oscuro, sizeof oscuro))) f(h, MODO_OSCURO_ANTIGUO, &oscuro, sizeof oscuro);
  const COLORREF fondo = color(nucleo::COLOR_FONDO);
  f(h, COLOR_TITULO, &fondo, sizeof fondo);
}

// ---- The window's state ----------------------------------------------------------------------

struct Fuentes {
  HFONT titulo = nullptr, subtitulo = nullptr, tarjeta = nullptr, entrada = nullptr, pequena = nullptr,
        pwd = nullptr, aviso = nullptr, accion = nullptr, enlace = nullptr;
  void borrar() {
    for (HFONT f : {titulo, subtitulo, tarjeta, entrada, pequena, pwd, aviso, accion, enlace}) {
      if (f != nullptr) ::DeleteObject(f);
    }
    *this = {};
  }
};

struct Ventana {
  HWND hwnd = nullptr;
  UINT dpi = 96;
  Fuentes f;
  HBRUSH pincel_fondo = nullptr, pincel_panel = nullptr;

  HWND entrada = nullptr, btn_archivo = nullptr, btn_carpeta = nullptr, chk_borrar = nullptr, pwd = nullptr,
       chk_ver = nullptr, btn_desc = nullptr, btn_cif = nullptr, barra = nullptr, estado = nullptr,
       btn_detalles = nullptr;

  std::shared_ptr<nucleo::ColaMensajes> cola = std::make_shared<nucleo::ColaMensajes>();
  bool trabajando = false;
  nucleo::EnCurso en_curso;  // what runs, for the question before closing
  bool borrar_origen = false;
  bool ver_pwd = false;
  HWND bajo_puntero = nullptr;

  // The status line: its colour, and for a single file's result the file it wrote (its last
  // line is then a link to that file's folder, at `enlace` within the line).
  const char* color_estado = nucleo::COLOR_TENUE;
  std::string ruta_resultado;
  RECT enlace{};
  // The failed files of the last folder run, behind "Ver detalles".
  std::vector<std::string> detalle;
  bool barra_colocada = false;

  // Where the window paints its cards, entry fields and labels (set by disponer).
  RECT tarjetas[3]{};
  RECT campo_ruta{}, campo_pwd{}, aviso{};
  POINT titulo{}, subtitulo{}, titulos_tarjeta[3]{};

  int px(int n) const { return ::MulDiv(n, static_cast<int>(dpi), 96); }
};

Ventana* v = nullptr;  // exactly one window per process

HFONT fuente(int puntos, bool negrita, bool subrayada = false) {
  return ::CreateFontW(-::MulDiv(puntos, static_cast<int>(v->dpi), 72), 0, 0, 0, negrita ? FW_BOLD : FW_NORMAL, FALSE,
                       subrayada ? TRUE : FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                       CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS, ancho(nucleo::FUENTE).c_str());
}

void crear_fuentes() {
  Fuentes antes = v->f;
  v->f.titulo = fuente(17, true);
  v->f.subtitulo = fuente(9, false);
  v->f.tarjeta = fuente(10, true);
  v->f.entrada = fuente(10, false);
  v->f.pequena = fuente(9, false);  // chooser buttons, check buttons, status line
  v->f.pwd = fuente(11, false);
  v->f.aviso = fuente(8, false);
  v->f.accion = fuente(11, true);
  v->f.enlace = fuente(9, false, true);
  const std::pair<HWND, HFONT> controles[] = {
      {v->entrada, v->f.entrada}, {v->btn_archivo, v->f.pequena}, {v->btn_carpeta, v->f.pequena},
      {v->chk_borrar, v->f.pequena}, {v->pwd, v->f.pwd}, {v->chk_ver, v->f.pequena},
      {v->btn_desc, v->f.accion}, {v->btn_cif, v->f.accion}, {v->estado, v->f.pequena},
      {v->btn_detalles, v->f.pequena}};
  for (const auto& [c, f] : controles) {
    if (c != nullptr) ::SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(f), FALSE);
  }
  antes.borrar();
}

// ---- Measuring text --------------------------------------------------------------------------

SIZE medir(HFONT f, std::string_view texto) {
  HDC dc = ::GetDC(nullptr);
  HGDIOBJ antes = ::SelectObject(dc, f);
  const std::wstring w = ancho(texto);
  SIZE s{};
  ::GetTextExtentPoint32W(dc, w.c_str(), static_cast<int>(w.size()), &s);
  TEXTMETRICW tm{};
  ::GetTextMetricsW(dc, &tm);
  s.cy = tm.tmHeight;
  ::SelectObject(dc, antes);
  ::ReleaseDC(nullptr, dc);
  return s;
}

constexpr UINT ENVOLVER = DT_LEFT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX;

int alto_envuelto(HDC dc, HFONT f, std::string_view texto, int ancho_px) {
  HGDIOBJ antes = ::SelectObject(dc, f);
  std::wstring w = ancho(texto);
  if (w.empty()) w = L" ";
  RECT r{0, 0, ancho_px, 0};
  ::DrawTextW(dc, w.c_str(), static_cast<int>(w.size()), &r, ENVOLVER | DT_CALCRECT);
  ::SelectObject(dc, antes);
  return r.bottom;
}

int alto_envuelto(HFONT f, std::string_view texto, int ancho_px) {
  HDC dc = ::GetDC(nullptr);
  const int h = alto_envuelto(dc, f, texto, ancho_px);
  ::ReleaseDC(nullptr, dc);
  return h;
}

// ---- Layout --------------------------------------------------------------------------------

// The text of the status line, as set on its control.
std::string texto_estado() { return estrecho(texto_de(v->estado)); }

// Places every control for the window's present size; the cards, fields and labels are
// painted where this leaves them.
void disponer() {
  RECT c{};
  ::GetClientRect(v->hwnd, &c);
  const int margen = v->px(24);
  const int ancho_util = std::max(0, static_cast<int>(c.right) - 2 * margen);
  const int relleno = v->px(16) + 1;  // inside a card, its one-pixel border included
  const int xi = margen + relleno;
  const int ai = std::max(0, ancho_util - 2 * relleno);
  const int alto_tarjeta = medir(v->f.tarjeta, "X").cy;
  int y = v->px(20);

  v->titulo = {margen, y};
  y += medir(v->f.titulo, nucleo::TXT_TITULO).cy;
  v->subtitulo = {margen, y};
  y += medir(v->f.subtitulo, nucleo::TXT_SUBTITULO).cy + v->px(16);

  auto abrir_tarjeta = [&](int i) {
    v->tarjetas[i].left = margen;
    v->tarjetas[i].right = margen + ancho_util;
    v->tarjetas[i].top = y;
    y += 1 + v->px(12);
    v->titulos_tarjeta[i] = {xi, y};
    y += alto_tarjeta;
  };
  auto cerrar_tarjeta = [&](int i) {
    y += v->px(12) + 1;
    v->tarjetas[i].bottom = y;
    y += v->px(12);
  };
  auto casilla = [&](HWND chk, const char* texto) {
    const SIZE s = medir(v->f.pequena, texto);
    const int alto = std::max<int>(s.cy, v->px(14)) + v->px(4);
    ::MoveWindow(chk, xi, y, v->px(14) + v->px(6) + s.cx + v->px(4), alto, FALSE);
    y += alto;
  };

  // Card 1: the path, the two choosers, the delete option.
  abrir_tarjeta(0);
  y += v->px(6);
  const SIZE sa = medir(v->f.pequena, nucleo::TXT_ARCHIVO);
  const SIZE sc = medir(v->f.pequena, nucleo::TXT_CARPETA);
  const int alto_selector = sa.cy + 2 * v->px(4) + 4;  // the 2-pixel ring inside, as in the Qt window
  const int wa = sa.cx + 2 * v->px(12), wc = sc.cx + 2 * v->px(12);
  const int alto_linea_entrada = medir(v->f.entrada, "X").cy;
  const int alto_campo = alto_linea_entrada + 2 * v->px(6);
  const int alto_fila = std::max(alto_selector, alto_campo);
  const int ancho_campo = std::max(0, ai - v->px(8) - wa - v->px(6) - wc);
  v->campo_ruta = {xi, y + (alto_fila - alto_campo) / 2, xi + ancho_campo, y + (alto_fila - alto_campo) / 2 + alto_campo};
  ::MoveWindow(v->entrada, xi + v->px(4), v->campo_ruta.top + v->px(6), std::max(0, ancho_campo - v->px(8)),
               alto_linea_entrada, FALSE);
  const int ys = y + (alto_fila - alto_selector) / 2;
  ::MoveWindow(v->btn_archivo, xi + ancho_campo + v->px(8), ys, wa, alto_selector, FALSE);
  ::MoveWindow(v->btn_carpeta, xi + ancho_campo + v->px(8) + wa + v->px(6), ys, wc, alto_selector, FALSE);
  y += alto_fila + v->px(8);
  casilla(v->chk_borrar, nucleo::TXT_BORRAR);
  cerrar_tarjeta(0);

  // Card 2: the password, the show toggle, the warning.
  abrir_tarjeta(1);
  y += v->px(6);
  const int alto_linea_pwd = medir(v->f.pwd, "X").cy;
  v->campo_pwd = {xi, y, xi + ai, y + alto_linea_pwd + 2 * v->px(7)};
  ::MoveWindow(v->pwd, xi + v->px(4), y + v->px(7), std::max(0, ai - v->px(8)), alto_linea_pwd, FALSE);
  y = v->campo_pwd.bottom + v->px(6);
  casilla(v->chk_ver, nucleo::TXT_MOSTRAR);
  y += v->px(4);
  const int ancho_aviso = std::min(ai, v->px(nucleo::ANCHO_AVISO));
  v->aviso = {xi, y, xi + ancho_aviso, y + alto_envuelto(v->f.aviso, nucleo::TXT_AVISO_CLAVE, ancho_aviso)};
  y = v->aviso.bottom;
  cerrar_tarjeta(1);

  // Card 3: the two actions share the spare width equally, each on top of its natural width.
  abrir_tarjeta(2);
  y += v->px(8);
  const SIZE sd = medir(v->f.accion, nucleo::TXT_DESCIFRAR);
  const SIZE sf = medir(v->f.accion, nucleo::TXT_CIFRAR);
  const int alto_accion = sd.cy + 2 * v->px(9) + 4;
  const int nat_d = sd.cx + 2 * v->px(12), nat_c = sf.cx + 2 * v->px(12);
  const int libre = std::max(0, ai - nat_d - nat_c - v->px(6));
  ::MoveWindow(v->btn_desc, xi, y, nat_d + libre / 2, alto_accion, FALSE);
  ::MoveWindow(v->btn_cif, xi + nat_d + libre / 2 + v->px(6), y, nat_c + libre - libre / 2, alto_accion, FALSE);
  y += alto_accion + v->px(4);
  cerrar_tarjeta(2);

  // The status line spans the window but wraps at its own width; the bar goes below it.
  y += v->px(12);
  const int ancho_texto = std::min(ancho_util, v->px(nucleo::ANCHO_ESTADO));
  int alto_estado = alto_envuelto(v->f.pequena, texto_estado(), ancho_texto);
  if (!v->ruta_resultado.empty()) alto_estado += 2;  // room for the link's underline
  ::MoveWindow(v->estado, margen, y, ancho_util, alto_estado, FALSE);
  y += alto_estado;
  if (!v->detalle.empty()) {
    const SIZE sv = medir(v->f.pequena, nucleo::TXT_VER_DETALLES);
    const int alto_detalles = sv.cy + 2 * v->px(4) + 4;
    ::MoveWindow(v->btn_detalles, margen, y + v->px(6), sv.cx + 2 * v->px(12), alto_detalles, FALSE);
    y += v->px(6) + alto_detalles;
  }
  if (v->barra_colocada) ::MoveWindow(v->barra, margen, y + v->px(10), ancho_util, v->px(8), FALSE);
  ::InvalidateRect(v->hwnd, nullptr, TRUE);
}

// ---- Painting ------------------------------------------------------------------------------

void escribir(HDC dc, HFONT f, const char* hex, POINT p, std::string_view texto) {
  ::SelectObject(dc, f);
  ::SetTextColor(dc, color(hex));
  const std::wstring w = ancho(texto);
  ::TextOutW(dc, p.x, p.y, w.c_str(), static_cast<int>(w.size()));
}

void marco(HDC dc, const RECT& r, const char* hex, int grosor) {
  HBRUSH b = ::CreateSolidBrush(color(hex));
  for (int i = 0; i < grosor; ++i) {
    const RECT ri{r.left + i, r.top + i, r.right - i, r.bottom - i};
    ::FrameRect(dc, &ri, b);
  }
  ::DeleteObject(b);
}

void rellenar(HDC dc, const RECT& r, const char* hex) {
  HBRUSH b = ::CreateSolidBrush(color(hex));
  ::FillRect(dc, &r, b);
  ::DeleteObject(b);
}

void pintar(HDC destino, const RECT& area) {
  // Drawn off screen first, so that resizing does not flicker.
  HDC dc = ::CreateCompatibleDC(destino);
  HBITMAP mapa = ::CreateCompatibleBitmap(destino, area.right, area.bottom);
  HGDIOBJ antes = ::SelectObject(dc, mapa);
  ::SetBkMode(dc, TRANSPARENT);
  rellenar(dc, area, nucleo::COLOR_FONDO);

  escribir(dc, v->f.titulo, nucleo::COLOR_TEXTO, v->titulo, nucleo::TXT_TITULO);
  escribir(dc, v->f.subtitulo, nucleo::COLOR_TENUE, v->subtitulo, nucleo::TXT_SUBTITULO);
  const char* titulos[] = {nucleo::TXT_TARJETA_ORIGEN, nucleo::TXT_TARJETA_CLAVE, nucleo::TXT_TARJETA_ACCION};
  for (int i = 0; i < 3; ++i) {
    rellenar(dc, v->tarjetas[i], nucleo::COLOR_PANEL);
    marco(dc, v->tarjetas[i], nucleo::COLOR_BORDE, 1);
    escribir(dc, v->f.tarjeta, nucleo::COLOR_TEXTO, v->titulos_tarjeta[i], titulos[i]);
  }
  // The entry fields: the entry's own colour around it, and a ring in the accent colour
  // while it has the focus.
  const HWND foco = ::GetFocus();
  for (const auto& [campo, control] : {std::pair{v->campo_ruta, v->entrada}, std::pair{v->campo_pwd, v->pwd}}) {
    rellenar(dc, campo, nucleo::COLOR_FONDO);
    if (foco == control) marco(dc, campo, nucleo::COLOR_ACENTO, 1);
  }
  ::SelectObject(dc, v->f.aviso);
  ::SetTextColor(dc, color(nucleo::COLOR_TENUE));
  const std::wstring aviso = ancho(nucleo::TXT_AVISO_CLAVE);
  RECT ra = v->aviso;
  ::DrawTextW(dc, aviso.c_str(), static_cast<int>(aviso.size()), &ra, ENVOLVER);

  ::BitBlt(destino, 0, 0, area.right, area.bottom, dc, 0, 0, SRCCOPY);
  ::SelectObject(dc, antes);
  ::DeleteObject(mapa);
  ::DeleteDC(dc);
}

enum class Clase { selector, descifrar, cifrar, casilla };

Clase clase_de(int id) {
  switch (id) {
    case ID_BTN_DESC:
      return Clase::descifrar;
    case ID_BTN_CIF:
      return Clase::cifrar;
    case ID_CHK_BORRAR:
    case ID_CHK_VER:
      return Clase::casilla;
    default:
      return Clase::selector;
  }
}

// A check button: a box in the entries' colour with a light border; checked, an accent box
// with a white tick. Its text turns bright under the pointer.
void pintar_casilla(const DRAWITEMSTRUCT& d, bool marcada) {
  HDC dc = d.hDC;
  rellenar(dc, d.rcItem, nucleo::COLOR_PANEL);
  const int lado = v->px(14);
  const int y0 = d.rcItem.top + (d.rcItem.bottom - d.rcItem.top - lado) / 2;
  const RECT caja{d.rcItem.left + 1, y0, d.rcItem.left + 1 + lado, y0 + lado};
  rellenar(dc, caja, marcada ? nucleo::COLOR_ACENTO : nucleo::COLOR_FONDO);
  marco(dc, caja, marcada ? nucleo::COLOR_ACENTO : nucleo::COLOR_TENUE, 1);
  if (marcada) {
    HPEN pluma = ::CreatePen(PS_SOLID, std::max(2, lado / 7), color(nucleo::COLOR_BLANCO));
    HGDIOBJ antes = ::SelectObject(dc, pluma);
    const POINT tick[] = {{caja.left + lado * 22 / 100, caja.top + lado * 52 / 100},
                          {caja.left + lado * 42 / 100, caja.top + lado * 72 / 100},
                          {caja.left + lado * 78 / 100, caja.top + lado * 30 / 100}};
    ::Polyline(dc, tick, 3);
    ::SelectObject(dc, antes);
    ::DeleteObject(pluma);
  }
  const bool activa = d.hwndItem == v->bajo_puntero;
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, color(activa ? nucleo::COLOR_TEXTO : nucleo::COLOR_TENUE));
  ::SelectObject(dc, v->f.pequena);
  const std::wstring t = texto_de(d.hwndItem);
  RECT rt = d.rcItem;
  rt.left = caja.right + v->px(6);
  ::DrawTextW(dc, t.c_str(), static_cast<int>(t.size()), &rt, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  if (d.itemState & ODS_FOCUS) marco(dc, d.rcItem, nucleo::COLOR_ACENTO, 1);
}

// A push button in its colours: its own, under the pointer or pressed, and disabled (flat, in
// the window's background, dimmed). The focus is a ring in the main text colour.
void pintar_boton(const DRAWITEMSTRUCT& d) {
  const Clase clase = clase_de(static_cast<int>(d.CtlID));
  if (clase == Clase::casilla) {
    pintar_casilla(d, d.CtlID == ID_CHK_BORRAR ? v->borrar_origen : v->ver_pwd);
    return;
  }
  const bool activo = d.hwndItem == v->bajo_puntero || (d.itemState & ODS_SELECTED);
  const char* fondo = nucleo::COLOR_BORDE;
  const char* texto = nucleo::COLOR_TEXTO;
  switch (clase) {
    case Clase::selector:
      if (activo) fondo = nucleo::COLOR_ACENTO, texto = nucleo::COLOR_BLANCO;
      break;
    case Clase::descifrar:
      fondo = activo ? nucleo::COLOR_DESC_PUNTERO : nucleo::COLOR_ACENTO;
      texto = nucleo::COLOR_BLANCO;
      break;
    default:
      if (activo) fondo = nucleo::COLOR_CIF_PUNTERO;
      break;
  }
  const char* borde = fondo;
  if (d.itemState & ODS_DISABLED) {
    fondo = nucleo::COLOR_FONDO;
    borde = nucleo::COLOR_BORDE;
    texto = nucleo::COLOR_TENUE;
  } else if (d.itemState & ODS_FOCUS) {
    borde = nucleo::COLOR_TEXTO;
  }
  rellenar(d.hDC, d.rcItem, fondo);
  marco(d.hDC, d.rcItem, borde, 2);
  ::SetBkMode(d.hDC, TRANSPARENT);
  ::SetTextColor(d.hDC, color(texto));
  ::SelectObject(d.hDC, clase == Clase::selector ? v->f.pequena : v->f.accion);
  const std::wstring t = texto_de(d.hwndItem);
  RECT r = d.rcItem;
  ::DrawTextW(d.hDC, t.c_str(), static_cast<int>(t.size()), &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}

// ---- The status line -------------------------------------------------------------------------

void pintar_estado(HWND h, HDC dc) {
  RECT c{};
  ::GetClientRect(h, &c);
  rellenar(dc, c, nucleo::COLOR_FONDO);
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, color(v->color_estado));
  RECT r{0, 0, std::min<LONG>(c.right, v->px(nucleo::ANCHO_ESTADO)), c.bottom};
  const std::string texto = texto_estado();
  v->enlace = {};
  if (v->ruta_resultado.empty()) {
    ::SelectObject(dc, v->f.pequena);
    const std::wstring w = ancho(texto);
    ::DrawTextW(dc, w.c_str(), static_cast<int>(w.size()), &r, ENVOLVER);
    return;
  }
  // A result that names a file: its last line, the path, is a link to the file's folder.
  const nucleo::Enlace e = nucleo::partir_resultado(texto, v->ruta_resultado);
  if (!e.cabeza.empty()) {
    ::SelectObject(dc, v->f.pequena);
    const std::wstring w = ancho(e.cabeza);
    ::DrawTextW(dc, w.c_str(), static_cast<int>(w.size()), &r, ENVOLVER);
    r.top += alto_envuelto(dc, v->f.pequena, e.cabeza, r.right);
  }
  ::SelectObject(dc, v->f.enlace);
  const std::wstring w = ancho(e.ultima);
  RECT medida = r;
  ::DrawTextW(dc, w.c_str(), static_cast<int>(w.size()), &medida, ENVOLVER | DT_CALCRECT);
  ::DrawTextW(dc, w.c_str(), static_cast<int>(w.size()), &r, ENVOLVER);
  v->enlace = medida;
}

void abrir_carpeta_del_resultado() {
  const nucleo::Enlace e = nucleo::partir_resultado(texto_estado(), v->ruta_resultado);
  ::ShellExecuteW(v->hwnd, L"open", e.carpeta.wstring().c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

LRESULT CALLBACK proc_estado(HWND h, UINT m, WPARAM w, LPARAM l) {
  switch (m) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = ::BeginPaint(h, &ps);
      if (v != nullptr) pintar_estado(h, dc);
      ::EndPaint(h, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_SETTEXT: {
      const LRESULT r = ::DefWindowProcW(h, m, w, l);
      ::InvalidateRect(h, nullptr, TRUE);
      return r;
    }
    case WM_SETCURSOR: {
      POINT p{};
      ::GetCursorPos(&p);
      ::ScreenToClient(h, &p);
      if (v != nullptr && !v->ruta_resultado.empty() && ::PtInRect(&v->enlace, p)) {
        ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
        return TRUE;
      }
      break;
    }
    case WM_LBUTTONUP: {
      const POINT p{static_cast<short>(LOWORD(l)), static_cast<short>(HIWORD(l))};
      if (v != nullptr && !v->ruta_resultado.empty() && ::PtInRect(&v->enlace, p)) abrir_carpeta_del_resultado();
      return 0;
    }
    default:
      break;
  }
  return ::DefWindowProcW(h, m, w, l);
}

// ---- Boxes and choosers --------------------------------------------------------------------

void caja_error(const std::string& texto) {
  ::MessageBoxW(v->hwnd, ancho(texto).c_str(), ancho(nucleo::TITULO_CAJA).c_str(), MB_OK | MB_ICONERROR);
}

// Both questions (the password confirmation and closing while busy) guard against losing
// something: a reflex Enter answers No.
bool caja_si_no(const std::string& titulo, const std::string& texto) {
  return ::MessageBoxW(v->hwnd, ancho(texto).c_str(), ancho(titulo).c_str(),
                       MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

template <class T>
struct Com {
  T* p = nullptr;
  ~Com() {
    if (p != nullptr) p->Release();
  }
};

// The system's own open-file or folder chooser; none when cancelled.
std::optional<std::wstring> elegir(bool carpeta) {
  Com<IFileOpenDialog> d;
  HRESULT hr = ::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                  reinterpret_cast<void**>(&d.p));
  if (FAILED(hr)) throw std::runtime_error("no se pudo abrir el selector del sistema");
  FILEOPENDIALOGOPTIONS opciones = 0;
  d.p->GetOptions(&opciones);
  d.p->SetOptions(opciones | FOS_FORCEFILESYSTEM | (carpeta ? FOS_PICKFOLDERS : FOS_FILEMUSTEXIST));
  d.p->SetTitle(ancho(carpeta ? nucleo::TITULO_ELEGIR_CARPETA : nucleo::TITULO_ELEGIR_ARCHIVO).c_str());
  const std::wstring tipo_vault = ancho(nucleo::TIPO_VAULT), patron_vault = ancho(nucleo::PATRON_VAULT),
                     tipo_todos = ancho(nucleo::TIPO_TODOS);
  if (!carpeta) {
    const COMDLG_FILTERSPEC tipos[] = {{tipo_vault.c_str(), patron_vault.c_str()}, {tipo_todos.c_str(), L"*.*"}};
    d.p->SetFileTypes(2, tipos);
    d.p->SetFileTypeIndex(1);
  }
  hr = d.p->Show(v->hwnd);
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::nullopt;
  if (FAILED(hr)) throw std::runtime_error("el selector del sistema fallo");
  Com<IShellItem> elegido;
  if (FAILED(d.p->GetResult(&elegido.p))) return std::nullopt;
  PWSTR ruta = nullptr;
  if (FAILED(elegido.p->GetDisplayName(SIGDN_FILESYSPATH, &ruta))) return std::nullopt;
  std::wstring r(ruta);
  ::CoTaskMemFree(ruta);
  return r;
}

// ---- The list of failed files ---------------------------------------------------------------

LRESULT CALLBACK proc_detalles(HWND h, UINT m, WPARAM w, LPARAM l) {
  switch (m) {
    case WM_SIZE: {
      const int ancho_px = LOWORD(l), alto_px = HIWORD(l);
      const int margen = v->px(10), alto_boton = v->px(28), ancho_boton = v->px(96);
      ::MoveWindow(::GetDlgItem(h, 1), margen, margen, ancho_px - 2 * margen, alto_px - 3 * margen - alto_boton, TRUE);
      ::MoveWindow(::GetDlgItem(h, IDCANCEL), ancho_px - margen - ancho_boton, alto_px - margen - alto_boton,
                   ancho_boton, alto_boton, TRUE);
      return 0;
    }
    case WM_COMMAND:
      if (LOWORD(w) == IDCANCEL) ::DestroyWindow(h);
      return 0;
    case WM_CLOSE:
      ::DestroyWindow(h);
      return 0;
    default:
      return ::DefWindowProcW(h, m, w, l);
  }
}

// A modal list of the failed files of the last folder run, one line each (path and reason).
void mostrar_detalles() {
  HINSTANCE inst = ::GetModuleHandleW(nullptr);
  const SIZE s = exterior(v->px(560), v->px(320), v->dpi);
  HWND d = ::CreateWindowExW(WS_EX_DLGMODALFRAME, CLASE_DETALLES, ancho(nucleo::TITULO_DETALLES).c_str(),
                             WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, CW_USEDEFAULT, CW_USEDEFAULT, s.cx,
                             s.cy, v->hwnd, nullptr, inst, nullptr);
  if (d == nullptr) throw std::runtime_error("no se pudo abrir la lista de archivos con problemas");
  HWND lista = ::CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTBOXW, L"",
                                 WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | LBS_NOINTEGRALHEIGHT,
                                 0, 0, 0, 0, d, reinterpret_cast<HMENU>(1), inst, nullptr);
  HWND cerrar = ::CreateWindowExW(0, WC_BUTTONW, L"Cerrar", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0,
                                  0, 0, 0, d, reinterpret_cast<HMENU>(IDCANCEL), inst, nullptr);
  ::SendMessageW(lista, WM_SETFONT, reinterpret_cast<WPARAM>(v->f.pequena), FALSE);
  ::SendMessageW(cerrar, WM_SETFONT, reinterpret_cast<WPARAM>(v->f.pequena), FALSE);
  int ancho_max = 0;
  for (const std::string& linea : v->detalle) {
    ::SendMessageW(lista, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(ancho(linea).c_str()));
    ancho_max = std::max<int>(ancho_max, medir(v->f.pequena, linea).cx + v->px(8));
  }
  ::SendMessageW(lista, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(ancho_max), 0);
  RECT c{};
  ::GetClientRect(d, &c);
  ::SendMessageW(d, WM_SIZE, 0, MAKELPARAM(c.right, c.bottom));
  ::EnableWindow(v->hwnd, FALSE);
  ::ShowWindow(d, SW_SHOWNORMAL);
  ::SetFocus(lista);
  MSG msg;
  while (::IsWindow(d)) {
    const BOOL r = ::GetMessageW(&msg, nullptr, 0, 0);
    if (r <= 0) {
      if (r == 0) ::PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (!::IsDialogMessageW(d, &msg)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
  ::EnableWindow(v->hwnd, TRUE);
  ::SetActiveWindow(v->hwnd);
}

// ---- Commands --------------------------------------------------------------------------------

void mostrar(const std::string& texto, const char* color_texto, const std::string& ruta = {}) {
  v->color_estado = color_texto;
  v->ruta_resultado = ruta;
  ::SetWindowTextW(v->estado, ancho(texto).c_str());
  disponer();
}

void alternar_pwd() {
  ::SendMessageW(v->pwd, EM_SETPASSWORDCHAR, v->ver_pwd ? 0 : 0x2022, 0);
  ::InvalidateRect(v->pwd, nullptr, TRUE);
}

// The entry's own text cannot be reached to overwrite it; emptying it, and its undo step,
// is what the system allows.
void vaciar_pwd() {
  ::SetWindowTextW(v->pwd, L"");
  ::SendMessageW(v->pwd, EM_EMPTYUNDOBUFFER, 0, 0);
}

struct Solicitud {
  std::string ruta;
  Secreto pwd;
  bool borrar = false;
};

std::optional<Solicitud> validar(bool cifrando) {
  if (v->trabajando) return std::nullopt;
  Solicitud s;
  s.ruta = std::string(nucleo::sin_blancos(estrecho(texto_de(v->entrada))));
  s.pwd = secreto_de(v->pwd);
  if (const auto error = nucleo::revisar_entrada(s.ruta, s.pwd.ver(), cifrando)) {
    caja_error(*error);
    return std::nullopt;
  }
  if (cifrando && !caja_si_no(nucleo::TITULO_CONFIRMAR, nucleo::TXT_CONFIRMAR)) return std::nullopt;
  s.borrar = v->borrar_origen;
  return s;
}

void lanzar(nucleo::Tarea tarea, Solicitud s) {
  const std::filesystem::path ruta = io::ruta_de_utf8(s.ruta);
  std::error_code ec;
  v->trabajando = true;
  v->en_curso = {tarea == &nucleo::tarea_cifrar, std::filesystem::is_directory(ruta, ec)};
  ::EnableWindow(v->btn_desc, FALSE);
  ::EnableWindow(v->btn_cif, FALSE);
  v->detalle.clear();
  ::ShowWindow(v->btn_detalles, SW_HIDE);
  v->barra_colocada = true;
  ::SendMessageW(v->barra, PBM_SETPOS, 0, 0);
  ::ShowWindow(v->barra, SW_SHOWNA);
  mostrar(nucleo::TXT_TRABAJANDO, nucleo::COLOR_TENUE);
  nucleo::lanzar(tarea, v->cola, ruta, std::move(s.pwd), s.borrar);
}

void terminar(const std::string& texto, const char* color_texto, const std::string& ruta,
              const std::vector<std::string>& detalle) {
  v->trabajando = false;
  // The summary line stays as it is; the list of failed files is one step away.
  v->detalle = detalle;
  ::ShowWindow(v->btn_detalles, detalle.empty() ? SW_HIDE : SW_SHOWNA);
  ::EnableWindow(v->btn_desc, TRUE);
  ::EnableWindow(v->btn_cif, TRUE);
  v->barra_colocada = false;
  ::ShowWindow(v->barra, SW_HIDE);
  vaciar_pwd();
  mostrar(texto, color_texto, ruta);
}

void atender(const nucleo::MensajeCola& m) {
  const nucleo::Cambio c = nucleo::interpretar(m);
  if (c.barra) ::SendMessageW(v->barra, PBM_SETPOS, static_cast<WPARAM>(std::lround(*c.barra * ESCALA_BARRA)), 0);
  if (c.estado) mostrar(*c.estado, v->color_estado);
  if (!c.fin) return;
  terminar(c.texto, c.color, c.ruta, c.detalle);
  if (c.caja) caja_error(*c.caja);
}

// The queue is polled by a one-shot timer that is armed again only after the records were
// handled, so an error box open in the middle never lets a second poll start underneath it.
void revisar_cola() {
  ::KillTimer(v->hwnd, TEMPORIZADOR_COLA);
  while (auto m = v->cola->tomar()) {
    try {
      atender(*m);
    } catch (const std::exception&) {
      // One record that cannot be shown must not stop the ones after it.
    }
  }
  ::SetTimer(v->hwnd, TEMPORIZADOR_COLA, nucleo::INTERVALO_COLA_MS, nullptr);
}

void orden(int id, int aviso) {
  const bool clic = aviso == BN_CLICKED || aviso == BN_DOUBLECLICKED;
  switch (id) {
    case ID_BTN_ARCHIVO:
      if (aviso != BN_CLICKED) return;
      if (auto r = elegir(false)) ::SetWindowTextW(v->entrada, r->c_str());
      return;
    case ID_BTN_CARPETA:
      if (aviso != BN_CLICKED) return;
      if (auto r = elegir(true)) ::SetWindowTextW(v->entrada, r->c_str());
      return;
    case ID_CHK_BORRAR:
      if (!clic) return;
      v->borrar_origen = !v->borrar_origen;
      ::InvalidateRect(v->chk_borrar, nullptr, FALSE);
      return;
    case ID_CHK_VER:
      if (!clic) return;
      v->ver_pwd = !v->ver_pwd;
      ::InvalidateRect(v->chk_ver, nullptr, FALSE);
      alternar_pwd();
      return;
    case ID_BTN_DESC:
      if (aviso != BN_CLICKED) return;
      if (auto s = validar(false)) lanzar(&nucleo::tarea_descifrar, std::move(*s));
      return;
    case ID_BTN_CIF:
      if (aviso != BN_CLICKED) return;
      if (auto s = validar(true)) lanzar(&nucleo::tarea_cifrar, std::move(*s));
      return;
    case ID_BTN_DETALLES:
      if (aviso == BN_CLICKED && !v->detalle.empty()) mostrar_detalles();
      return;
    case ID_ENTRADA:
    case ID_PWD:
      // The field's focus ring.
      if (aviso == EN_SETFOCUS || aviso == EN_KILLFOCUS) ::InvalidateRect(v->hwnd, nullptr, FALSE);
      return;
    default:
      return;
  }
}

// ---- The buttons' pointer, cursor and check state --------------------------------------------

LRESULT CALLBACK sub_boton(HWND h, UINT m, WPARAM w, LPARAM l, UINT_PTR, DWORD_PTR) {
  const int id = ::GetDlgCtrlID(h);
  switch (m) {
    case WM_MOUSEMOVE:
      if (v->bajo_puntero != h) {
        HWND antes = v->bajo_puntero;
        v->bajo_puntero = h;
        TRACKMOUSEEVENT t{sizeof t, TME_LEAVE, h, 0};
        ::TrackMouseEvent(&t);
        ::InvalidateRect(h, nullptr, FALSE);
        if (antes != nullptr) ::InvalidateRect(antes, nullptr, FALSE);
      }
      break;
    case WM_MOUSELEAVE:
      if (v->bajo_puntero == h) {
        v->bajo_puntero = nullptr;
        ::InvalidateRect(h, nullptr, FALSE);
      }
      break;
    case WM_SETCURSOR:
      if (clase_de(id) != Clase::casilla) {
        ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
        return TRUE;
      }
      break;
    // The check buttons answer as check buttons do, for whoever asks.
    case BM_GETCHECK:
      if (clase_de(id) == Clase::casilla) {
        return (id == ID_CHK_BORRAR ? v->borrar_origen : v->ver_pwd) ? BST_CHECKED : BST_UNCHECKED;
      }
      break;
    case BM_SETCHECK:
      if (clase_de(id) == Clase::casilla) {
        const bool marcar = w == BST_CHECKED;
        if ((id == ID_CHK_BORRAR ? v->borrar_origen : v->ver_pwd) != marcar) orden(id, BN_CLICKED);
        return 0;
      }
      break;
    default:
      break;
  }
  return ::DefSubclassProc(h, m, w, l);
}

// ---- The window ----------------------------------------------------------------------------

HWND control(const wchar_t* clase, const char* texto, DWORD estilo, int id) {
  HWND h = ::CreateWindowExW(0, clase, ancho(texto).c_str(), WS_CHILD | WS_VISIBLE | estilo, 0, 0, 0, 0, v->hwnd,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ::GetModuleHandleW(nullptr), nullptr);
  if (h == nullptr) throw std::runtime_error("no se pudo crear un control de la ventana");
  return h;
}

HWND boton(const char* texto, int id) {
  HWND h = control(WC_BUTTONW, texto, WS_TABSTOP | BS_OWNERDRAW, id);
  ::SetWindowSubclass(h, sub_boton, 0, 0);
  return h;
}

void construir() {
  v->pincel_fondo = ::CreateSolidBrush(color(nucleo::COLOR_FONDO));
  v->pincel_panel = ::CreateSolidBrush(color(nucleo::COLOR_PANEL));
  v->entrada = control(WC_EDITW, "", WS_TABSTOP | ES_AUTOHSCROLL, ID_ENTRADA);
  v->btn_archivo = boton(nucleo::TXT_ARCHIVO, ID_BTN_ARCHIVO);
  v->btn_carpeta = boton(nucleo::TXT_CARPETA, ID_BTN_CARPETA);
  v->chk_borrar = boton(nucleo::TXT_BORRAR, ID_CHK_BORRAR);
  v->pwd = control(WC_EDITW, "", WS_TABSTOP | ES_AUTOHSCROLL | ES_PASSWORD, ID_PWD);
  alternar_pwd();
  v->chk_ver = boton(nucleo::TXT_MOSTRAR, ID_CHK_VER);
  v->btn_desc = boton(nucleo::TXT_DESCIFRAR, ID_BTN_DESC);
  v->btn_cif = boton(nucleo::TXT_CIFRAR, ID_BTN_CIF);
  v->barra = control(PROGRESS_CLASSW, "", PBS_SMOOTH, ID_BARRA);
  ::ShowWindow(v->barra, SW_HIDE);
  // Without the visual style the bar takes the window's colours.
  ::SetWindowTheme(v->barra, L"", L"");
  ::SendMessageW(v->barra, PBM_SETRANGE32, 0, 100 * ESCALA_BARRA);
  ::SendMessageW(v->barra, PBM_SETBARCOLOR, 0, color(nucleo::COLOR_ACENTO));
  ::SendMessageW(v->barra, PBM_SETBKCOLOR, 0, color(nucleo::COLOR_PANEL));
  v->estado = control(CLASE_ESTADO, nucleo::TXT_LISTO, 0, ID_ESTADO);
  v->btn_detalles = boton(nucleo::TXT_VER_DETALLES, ID_BTN_DETALLES);
  ::ShowWindow(v->btn_detalles, SW_HIDE);
  crear_fuentes();
}

LRESULT CALLBACK proc_ventana(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (v == nullptr || (v->hwnd == nullptr && m != WM_CREATE)) return ::DefWindowProcW(h, m, w, l);
  try {
    switch (m) {
      case WM_CREATE:
        v->hwnd = h;
        v->dpi = dpi_de(h);
        construir();
        barra_de_titulo_oscura(h);
        ::DragAcceptFiles(h, TRUE);
        ::SetTimer(h, TEMPORIZADOR_COLA, nucleo::INTERVALO_COLA_MS, nullptr);
        return 0;
      case WM_SIZE:
        disponer();
        return 0;
      case WM_GETMINMAXINFO: {
        const SIZE s = exterior(v->px(nucleo::ANCHO_MINIMO), v->px(nucleo::ALTO_MINIMO), v->dpi);
        reinterpret_cast<MINMAXINFO*>(l)->ptMinTrackSize = {s.cx, s.cy};
        return 0;
      }
      case WM_DPICHANGED: {
        v->dpi = HIWORD(w);
        crear_fuentes();
        const RECT* r = reinterpret_cast<const RECT*>(l);
        ::SetWindowPos(h, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
        disponer();
        return 0;
      }
      case WM_ERASEBKGND:
        return 1;
      case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = ::BeginPaint(h, &ps);
        RECT c{};
        ::GetClientRect(h, &c);
        pintar(dc, c);
        ::EndPaint(h, &ps);
        return 0;
      }
      case WM_CTLCOLOREDIT: {
        HDC dc = reinterpret_cast<HDC>(w);
        ::SetTextColor(dc, color(nucleo::COLOR_TEXTO));
        ::SetBkColor(dc, color(nucleo::COLOR_FONDO));
        return reinterpret_cast<LRESULT>(v->pincel_fondo);
      }
      case WM_DRAWITEM:
        pintar_boton(*reinterpret_cast<const DRAWITEMSTRUCT*>(l));
        return TRUE;
      case WM_COMMAND:
        orden(LOWORD(w), HIWORD(w));
        return 0;
      case WM_TIMER:
        if (w == TEMPORIZADOR_COLA) revisar_cola();
        return 0;
      case WM_DROPFILES: {
        // A file or folder dropped anywhere on the window fills the path entry.
        HDROP soltado = reinterpret_cast<HDROP>(w);
        const UINT n = ::DragQueryFileW(soltado, 0, nullptr, 0);
        std::wstring ruta(n + 1, L'\0');
        ::DragQueryFileW(soltado, 0, ruta.data(), n + 1);
        ruta.resize(n);
        ::DragFinish(soltado);
        if (!ruta.empty()) ::SetWindowTextW(v->entrada, ruta.c_str());
        return 0;
      }
      case WM_CLOSE:
        if (nucleo::cerrar_permitido(v->trabajando ? std::optional(v->en_curso) : std::nullopt, caja_si_no)) {
          ::DestroyWindow(h);
        }
        return 0;
      case WM_DESTROY:
        ::KillTimer(h, TEMPORIZADOR_COLA);
        ::PostQuitMessage(0);
        return 0;
      default:
        break;
    }
  } catch (const std::exception& e) {
    caja_error(std::string("Error inesperado: ") + e.what());
    return 0;
  }
  return ::DefWindowProcW(h, m, w, l);
}

void registrar_clases() {
  HINSTANCE inst = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW c{};
  c.cbSize = sizeof c;
  c.style = CS_HREDRAW | CS_VREDRAW;
  c.lpfnWndProc = proc_ventana;
  c.hInstance = inst;
  c.hIcon = ::LoadIconW(inst, MAKEINTRESOURCEW(1));
  c.hIconSm = static_cast<HICON>(::LoadImageW(inst, MAKEINTRESOURCEW(1), IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                              ::GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  c.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  c.lpszClassName = CLASE_VENTANA;
  if (::RegisterClassExW(&c) == 0) throw std::runtime_error("no se pudo registrar la ventana");
  WNDCLASSEXW e{};
  e.cbSize = sizeof e;
  e.lpfnWndProc = proc_estado;
  e.hInstance = inst;
  e.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  e.lpszClassName = CLASE_ESTADO;
  if (::RegisterClassExW(&e) == 0) throw std::runtime_error("no se pudo registrar la linea de estado");
  WNDCLASSEXW d{};
  d.cbSize = sizeof d;
  d.lpfnWndProc = proc_detalles;
  d.hInstance = inst;
  d.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  d.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  d.lpszClassName = CLASE_DETALLES;
  if (::RegisterClassExW(&d) == 0) throw std::runtime_error("no se pudo registrar la lista de detalles");
}

}  // namespace

void soltar_consola_propia() {
  DWORD procesos[2];
  if (::GetConsoleWindow() != nullptr && ::GetConsoleProcessList(procesos, 2) == 1) ::FreeConsole();
}

int ejecutar(const std::optional<std::string>& ruta) {
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  INITCOMMONCONTROLSEX cc{sizeof cc, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  ::InitCommonControlsEx(&cc);
  registrar_clases();

  Ventana ventana;
  v = &ventana;
  HWND h = ::CreateWindowExW(0, CLASE_VENTANA, ancho(nucleo::titulo_ventana()).c_str(), ESTILO, CW_USEDEFAULT,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, ::GetModuleHandleW(nullptr),
                             nullptr);
  if (h == nullptr) {
    v = nullptr;
    throw std::runtime_error("no se pudo abrir la ventana (error " + std::to_string(::GetLastError()) + ")");
  }
  const SIZE s = exterior(ventana.px(nucleo::ANCHO_INICIAL), ventana.px(nucleo::ALTO_INICIAL), ventana.dpi);
  ::SetWindowPos(h, nullptr, 0, 0, s.cx, s.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (ruta) {
    if (const auto aviso = nucleo::revisar_ruta_inicial(*ruta)) {
      mostrar(*aviso, nucleo::COLOR_ERROR);
    } else {
      ::SetWindowTextW(ventana.entrada, ancho(*ruta).c_str());
    }
  }
  ::ShowWindow(h, SW_SHOWNORMAL);
  ::UpdateWindow(h);

  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // Tab and Shift+Tab move between the controls, as in a dialog.
    if (!::IsDialogMessageW(h, &msg)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
  ventana.f.borrar();
  ::DeleteObject(ventana.pincel_fondo);
  ::DeleteObject(ventana.pincel_panel);
  v = nullptr;
  if (SUCCEEDED(com)) ::CoUninitialize();
  return 0;
}

}  // namespace velmora::ventana_windows
