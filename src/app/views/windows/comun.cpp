// Text conversions, the functions of newer Windows looked up when there, the fonts and the
// measuring of text, for every file of the Windows window.
#include "app/views/windows/comun.hpp"

#include <oleauto.h>
#include <uiautomationcore.h>

#include <cstdlib>

namespace velmora::ventana_windows::interno {

// The window keeps its context in its user data from its first message on (see
// proc_ventana); the controls and the details list belong to it.
Ventana* contexto(HWND h) {
  const HWND raiz = h == nullptr ? nullptr : ::GetAncestor(h, GA_ROOTOWNER);
  return raiz == nullptr ? nullptr : reinterpret_cast<Ventana*>(::GetWindowLongPtrW(raiz, GWLP_USERDATA));
}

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

// The wide copy made to read the entry is overwritten before it is freed.
Secreto secreto_pwd(Ventana& v) { return secreto_de(v, v.pwd); }

Secreto secreto_de(Ventana& v, HWND control) {
  v.leyendo_pwd = true;
  struct Fin {
    bool& leyendo;
    ~Fin() { leyendo = false; }
  } fin{v.leyendo_pwd};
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

namespace {

// Only from the system's own folder: the program runs from removable drives, where a DLL
// beside it could be anybody's.
HMODULE sistema(const wchar_t* dll) { return ::LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32); }

template <class F>
F funcion(HMODULE m, const char* nombre) {
  return m == nullptr ? nullptr : reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(m, nombre)));
}

// UI Automation, looked up once for the program's life.
HMODULE uiautomation() {
  static const HMODULE uia = sistema(L"uiautomationcore.dll");
  return uia;
}

}  // namespace

UINT dpi_de(HWND h) {
  using Fn = UINT(WINAPI*)(HWND);
  static const auto f = funcion<Fn>(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow");
  if (f != nullptr) return f(h);
  const DcVentana dc(h);
  return static_cast<UINT>(::GetDeviceCaps(dc, LOGPIXELSY));
}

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

// UI Automation's notification (Windows 10 1709 and later) from the element of `origen`: a
// reader speaks it whatever has the focus. An error goes as an action that failed and
// before anything queued; anything else as an action done, after what the reader is saying.
// Each one replaces the one before that was not spoken yet.
Notificacion notificar(HWND origen, std::string_view texto, bool urgente) {
  using Oyentes = BOOL(WINAPI*)();
  using Anfitrion = HRESULT(WINAPI*)(HWND, IRawElementProviderSimple**);
  using Notificar = HRESULT(WINAPI*)(IRawElementProviderSimple*, int, int, BSTR, BSTR);
  static const HMODULE uia = uiautomation();
  static const auto oyentes = funcion<Oyentes>(uia, "UiaClientsAreListening");
  static const auto anfitrion = funcion<Anfitrion>(uia, "UiaHostProviderFromHwnd");
  static const auto notificar_uia = funcion<Notificar>(uia, "UiaRaiseNotificationEvent");
  if (oyentes == nullptr || anfitrion == nullptr || notificar_uia == nullptr) return Notificacion::sin_sistema;
  if (oyentes() == FALSE) return Notificacion::sin_oyentes;
  Com<IRawElementProviderSimple> elemento;
  if (FAILED(anfitrion(origen, elemento.salida())) || elemento.get() == nullptr) return Notificacion::fallida;
  const std::wstring w = ancho(texto);
  const std::unique_ptr<OLECHAR, decltype(&::SysFreeString)> mensaje(
      ::SysAllocStringLen(w.data(), static_cast<UINT>(w.size())), &::SysFreeString);
  const std::unique_ptr<OLECHAR, decltype(&::SysFreeString)> actividad(::SysAllocString(L"velmora.estado"),
                                                                       &::SysFreeString);
  if (mensaje == nullptr || actividad == nullptr) return Notificacion::fallida;
  // NotificationKind_ActionCompleted and _ActionAborted; NotificationProcessing_MostRecent and
  // _ImportantMostRecent.
  constexpr int HECHA = 2, FALLIDA = 3, LA_ULTIMA = 3, LA_ULTIMA_YA = 1;
  const HRESULT r = notificar_uia(elemento.get(), urgente ? FALLIDA : HECHA, urgente ? LA_ULTIMA_YA : LA_ULTIMA,
                                  mensaje.get(), actividad.get());
  return SUCCEEDED(r) ? Notificacion::enviada : Notificacion::fallida;
}

namespace {

// UI Automation's heading level, which the property store takes by its GUID, its number, and
// its first level (HeadingLevel1; the others follow it).
constexpr GUID NIVEL_DE_ENCABEZADO{0x29084272, 0xaaaf, 0x4a30, {0x87, 0x96, 0x3c, 0x12, 0xf6, 0x2b, 0x6b, 0xbb}};
constexpr int ID_NIVEL_DE_ENCABEZADO = 30173;
// AutomationIdentifierType_Property: UiaLookupId's kind of identifier for a property. (The
// system's header that declares it cannot be read by a C++ compiler.)
constexpr int UNA_PROPIEDAD = 0;
constexpr LONG ENCABEZADO_1 = 80051;
// The accessibility property store (oleacc's CLSID_AccPropServices and IID_IAccPropServices).
constexpr GUID CLASE_PROPIEDADES{0xb5f8350b, 0x0548, 0x48b1, {0xa6, 0xee, 0x88, 0xbd, 0x00, 0xb4, 0xa5, 0xe7}};
constexpr GUID INTERFAZ_PROPIEDADES{0x6e26e776, 0x04f0, 0x495d, {0x80, 0xe4, 0x33, 0x30, 0x35, 0x2e, 0x31, 0x69}};

// Whether this system's UI Automation has the heading level (Windows 10 1803 and later): it
// then gives the GUID its number.
bool hay_nivel_de_encabezado() {
  using Buscar = int(WINAPI*)(int, const GUID*);
  static const bool hay = [] {
    const auto buscar = funcion<Buscar>(uiautomation(), "UiaLookupId");
    return buscar != nullptr && buscar(UNA_PROPIEDAD, &NIVEL_DE_ENCABEZADO) == ID_NIVEL_DE_ENCABEZADO;
  }();
  return hay;
}

}  // namespace

Encabezado encabezar(Com<IAccPropServices>& propiedades, HWND titulo, int nivel) {
  if (nivel < 1 || nivel > 9 || !hay_nivel_de_encabezado()) return Encabezado::sin_sistema;
  if (propiedades.get() == nullptr &&
      (FAILED(::CoCreateInstance(CLASE_PROPIEDADES, nullptr, CLSCTX_INPROC_SERVER, INTERFAZ_PROPIEDADES,
                                 reinterpret_cast<void**>(propiedades.salida()))) ||
       propiedades.get() == nullptr)) {
    return Encabezado::sin_sistema;
  }
  VARIANT valor;
  ::VariantInit(&valor);
  valor.vt = VT_I4;
  valor.lVal = ENCABEZADO_1 + nivel - 1;
  const HRESULT r = propiedades->SetHwndProp(titulo, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                             NIVEL_DE_ENCABEZADO, valor);
  // A store that has no such setting (wine's) is a system without the means.
  if (r == E_NOTIMPL) return Encabezado::sin_sistema;
  return SUCCEEDED(r) ? Encabezado::puesto : Encabezado::fallido;
}

void quitar_encabezado(const Com<IAccPropServices>& propiedades, HWND titulo) {
  if (propiedades.get() == nullptr) return;
  propiedades->ClearHwndProps(titulo, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, &NIVEL_DE_ENCABEZADO, 1);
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

// ---- Fonts -----------------------------------------------------------------------------------

namespace {

Fuente fuente(UINT dpi, int puntos, bool negrita, bool subrayada = false) {
  return Fuente(::CreateFontW(-::MulDiv(puntos, static_cast<int>(dpi), 72), 0, 0, 0,
                              negrita ? FW_BOLD : FW_NORMAL, FALSE, subrayada ? TRUE : FALSE, FALSE, DEFAULT_CHARSET,
                              OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS,
                              ancho(nucleo::FUENTE).c_str()));
}

}  // namespace

void crear_fuentes(Ventana& v) {
  Fuentes nuevas;
  nuevas.titulo = fuente(v.dpi, 17, true);
  nuevas.subtitulo = fuente(v.dpi, 9, false);
  nuevas.tarjeta = fuente(v.dpi, 10, true);
  nuevas.entrada = fuente(v.dpi, 10, false);
  nuevas.pequena = fuente(v.dpi, 9, false);  // chooser buttons, check buttons, status line
  nuevas.pwd = fuente(v.dpi, 11, false);
  nuevas.aviso = fuente(v.dpi, 8, false);
  nuevas.accion = fuente(v.dpi, 11, true);
  nuevas.enlace = fuente(v.dpi, 9, false, true);
  const std::pair<HWND, HFONT> controles[] = {
      {v.entrada, nuevas.entrada},     {v.btn_archivo, nuevas.pequena}, {v.btn_carpeta, nuevas.pequena},
      {v.chk_borrar, nuevas.pequena},  {v.pwd, nuevas.pwd},             {v.chk_ver, nuevas.pequena},
      {v.btn_desc, nuevas.accion},     {v.btn_cif, nuevas.accion},      {v.estado, nuevas.pequena},
      {v.btn_detalles, nuevas.pequena}, {v.btn_detener, nuevas.accion}, {v.nota_borrar, nuevas.aviso},
      {v.btn_cambiar, nuevas.enlace},
      {v.titulos_tarjeta[0], nuevas.tarjeta},
      {v.titulos_tarjeta[1], nuevas.tarjeta}, {v.titulos_tarjeta[2], nuevas.tarjeta}};
  for (const auto& [c, f] : controles) {
    if (c != nullptr) ::SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(f), FALSE);
  }
  // The old fonts go only now, when no control uses them any more.
  v.f = std::move(nuevas);
}

// ---- Measuring text --------------------------------------------------------------------------

SIZE medir(HFONT f, std::string_view texto) {
  const DcVentana dc;
  const Seleccion con(dc, f);
  const std::wstring w = ancho(texto);
  SIZE s{};
  ::GetTextExtentPoint32W(dc, w.c_str(), static_cast<int>(w.size()), &s);
  TEXTMETRICW tm{};
  ::GetTextMetricsW(dc, &tm);
  s.cy = tm.tmHeight;
  return s;
}

int alto_envuelto(HDC dc, HFONT f, std::string_view texto, int ancho_px) {
  const Seleccion con(dc, f);
  std::wstring w = ancho(texto);
  if (w.empty()) w = L" ";
  RECT r{0, 0, ancho_px, 0};
  ::DrawTextW(dc, w.c_str(), static_cast<int>(w.size()), &r, ENVOLVER | DT_CALCRECT);
  return r.bottom;
}

int alto_envuelto(HFONT f, std::string_view texto, int ancho_px) {
  const DcVentana dc;
  return alto_envuelto(dc, f, texto, ancho_px);
}

}  // namespace velmora::ventana_windows::interno
