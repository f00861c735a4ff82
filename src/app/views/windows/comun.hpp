// What the Windows window's files share: owners for the system's handles, the window's
// context (its controls, what it draws, and the window core's state object), text
// conversions, fonts and measuring, and the functions each file offers the others. Every
// function that needs the window is handed its context; the system's callbacks find it with
// `contexto`. Everything here lives on the UI thread.
#pragma once

#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <oleacc.h>
#include <shobjidl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/plataforma/memoria_segura.hpp"
#include "app/views/ventana_nucleo.hpp"
#include "app/views/windows/ventana_windows.hpp"

namespace velmora::ventana_windows::interno {

namespace nucleo = velmora::ventana;

inline constexpr const wchar_t* CLASE_ESTADO = L"VelmoraEstado";
inline constexpr UINT_PTR TEMPORIZADOR_COLA = 1;
// The bar counts hundredths of a percent, so a position such as 1 of 3 keeps its fraction.
inline constexpr int ESCALA_BARRA = 100;
inline constexpr DWORD ESTILO = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;

// ---- Owners ----------------------------------------------------------------------------------

// One handle that `Soltar` gives back to the system. Moving hands it over; it cannot be
// copied, so no handle is given back twice.
template <class H, auto Soltar>
class Propio {
 public:
  Propio() = default;
  explicit Propio(H h) : h_(h) {}
  ~Propio() { soltar(); }
  Propio(Propio&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  Propio& operator=(Propio&& o) noexcept {
    if (this != &o) {
      soltar();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  Propio(const Propio&) = delete;
  Propio& operator=(const Propio&) = delete;

  H get() const { return h_; }
  operator H() const { return h_; }

 private:
  void soltar() {
    if (h_ != nullptr) Soltar(h_);
  }
  H h_ = nullptr;
};

using Fuente = Propio<HFONT, &::DeleteObject>;
using Pincel = Propio<HBRUSH, &::DeleteObject>;
using Pluma = Propio<HPEN, &::DeleteObject>;
using Mapa = Propio<HBITMAP, &::DeleteObject>;
using DcMemoria = Propio<HDC, &::DeleteDC>;

// A window's device context (the screen's, for none), given back with ReleaseDC.
class DcVentana {
 public:
  explicit DcVentana(HWND h = nullptr) : h_(h), dc_(::GetDC(h)) {}
  ~DcVentana() {
    if (dc_ != nullptr) ::ReleaseDC(h_, dc_);
  }
  DcVentana(const DcVentana&) = delete;
  DcVentana& operator=(const DcVentana&) = delete;
  operator HDC() const { return dc_; }

 private:
  HWND h_;
  HDC dc_;
};

// An object selected into a context for one scope; what was there before comes back at its
// end, so nothing is deleted while still selected.
class Seleccion {
 public:
  Seleccion(HDC dc, HGDIOBJ objeto) : dc_(dc), antes_(::SelectObject(dc, objeto)) {}
  ~Seleccion() { ::SelectObject(dc_, antes_); }
  Seleccion(const Seleccion&) = delete;
  Seleccion& operator=(const Seleccion&) = delete;

 private:
  HDC dc_;
  HGDIOBJ antes_;
};

// One reference to a COM object, released once. Move-only, like Propio.
template <class T>
class Com {
 public:
  Com() = default;
  ~Com() { soltar(); }
  Com(Com&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Com& operator=(Com&& o) noexcept {
    if (this != &o) {
      soltar();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;

  T* operator->() const { return p_; }
  T* get() const { return p_; }
  // Where a call that hands out a new reference puts it; whatever was held is released first.
  T** salida() {
    soltar();
    return &p_;
  }

 private:
  void soltar() {
    if (p_ != nullptr) std::exchange(p_, nullptr)->Release();
  }
  T* p_ = nullptr;
};

static_assert(!std::is_copy_constructible_v<Com<IUnknown>> && !std::is_copy_assignable_v<Com<IUnknown>>);
static_assert(!std::is_copy_constructible_v<Fuente> && std::is_nothrow_move_constructible_v<Fuente>);

// ---- The window's context --------------------------------------------------------------------

struct Fuentes {
  Fuente titulo, subtitulo, tarjeta, entrada, pequena, pwd, aviso, accion, enlace;
};

struct Ventana {
  HWND hwnd = nullptr;
  UINT dpi = 96;
  Fuentes f;
  Pincel pincel_fondo, pincel_panel;

  HWND entrada = nullptr, btn_archivo = nullptr, btn_carpeta = nullptr, chk_borrar = nullptr, pwd = nullptr,
       chk_ver = nullptr, btn_desc = nullptr, btn_cif = nullptr, barra = nullptr, estado = nullptr,
       btn_detalles = nullptr, btn_detener = nullptr, nota_borrar = nullptr, fuerza = nullptr,
       btn_cambiar = nullptr;
  HWND titulos_tarjeta[3]{};
  // The system's store of accessibility properties set on the window's controls (the card
  // titles' heading level); none where the system has none. Let go when the window goes.
  Com<IAccPropServices> propiedades;

  // The control that had the focus when the window last lost it (to a box, the details list or
  // another program); it gets it back when the window is active again.
  HWND foco = nullptr;
  // Set only while the window itself reads the password entry: nobody else gets its text.
  bool leyendo_pwd = false;

  // The window's state and its steps; the window applies what each step says to show.
  nucleo::EstadoVentana nucleo;
  std::shared_ptr<nucleo::ColaMensajes> cola = std::make_shared<nucleo::ColaMensajes>();
  // The two check buttons, drawn by the window: their state is kept here.
  bool borrar_origen = false;
  bool ver_pwd = false;
  HWND bajo_puntero = nullptr;

  // The strength line as drawn (its text hidden when empty).
  nucleo::LineaFuerza linea_fuerza;

  // The controls as last applied; as the window creates them at first.
  nucleo::Controles controles;
  // The status line: its colour, and for a single file's result the file it wrote (its last
  // line is then a link to that file's folder, at `enlace` within the line).
  const char* color_estado = nucleo::COLOR_TENUE;
  std::string ruta_resultado;
  RECT enlace{};

  // Where the window paints its cards, entry fields and labels (set by disponer), and where
  // every control stood after the last layout, shown or not.
  RECT tarjetas[3]{};
  RECT campo_ruta{}, campo_pwd{}, aviso{};
  POINT titulo{}, subtitulo{};
  std::vector<std::pair<RECT, bool>> lugares;

  int px(int n) const { return ::MulDiv(n, static_cast<int>(dpi), 96); }
};

// The context of the window that `h` is, or belongs to (a control, the details list, one of
// its controls); none before the window exists or after it is gone.
Ventana* contexto(HWND h);

// ---- Text, colours, fonts, measuring (comun.cpp) ----------------------------------------------

std::wstring ancho(std::string_view t);
std::string estrecho(std::wstring_view w);
COLORREF color(const char* hex);
std::wstring texto_de(HWND control);
// The password entry's text as UTF-8 in wiped memory; the same for another entry guarded as
// it is (sub_pwd).
Secreto secreto_pwd(Ventana& v);
Secreto secreto_de(Ventana& v, HWND entrada);

UINT dpi_de(HWND h);
// The outer size of a window whose inside is `ancho_px` × `alto_px`.
SIZE exterior(int ancho_px, int alto_px, UINT dpi);
void barra_de_titulo_oscura(HWND h);

// Makes the fonts for the window's present DPI and gives them to its controls.
void crear_fuentes(Ventana& v);

inline constexpr UINT ENVOLVER = DT_LEFT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX;
// The width of `texto` in `f`, and the font's line height.
SIZE medir(HFONT f, std::string_view texto);
// The height of `texto` in `f` wrapped at `ancho_px`.
int alto_envuelto(HDC dc, HFONT f, std::string_view texto, int ancho_px);
int alto_envuelto(HFONT f, std::string_view texto, int ancho_px);

// ---- Look: layout, painting, the owner-drawn buttons (aspecto.cpp) ----------------------------

enum class Clase { selector, descifrar, cifrar, casilla, enlace };
Clase clase_de(int id);

// Places every control for the window's present size; the cards, fields and labels are
// painted where this leaves them.
void disponer(Ventana& v);
void pintar(const Ventana& v, HDC destino, const RECT& area);
void pintar_boton(const Ventana& v, const DRAWITEMSTRUCT& d);
void rellenar(HDC dc, const RECT& r, const char* hex);

// ---- Controls: buttons, status line, boxes, chooser, details (controles.cpp) ------------------

// A push button drawn by the window, child of `padre`, with the window's pointer, cursor and
// Enter handling (see sub_boton).
HWND boton(Ventana& v, HWND padre, const char* texto, int id);
// The owner-drawn buttons' own handling: the pointer over them, the hand cursor, Enter that
// presses them, and the check state of the two check buttons, answered for whoever asks.
// Its reference data is the window's context.
LRESULT CALLBACK sub_boton(HWND h, UINT m, WPARAM w, LPARAM l, UINT_PTR, DWORD_PTR contexto);

// The text of the status line, as set on its control.
std::string texto_estado(const Ventana& v);
// The link of a result: opens the folder of the file it wrote.
void abrir_carpeta_del_resultado(const Ventana& v);
LRESULT CALLBACK proc_estado(HWND h, UINT m, WPARAM w, LPARAM l);
LRESULT CALLBACK proc_detalles(HWND h, UINT m, WPARAM w, LPARAM l);

// The password entry's subclass: its text goes to the window's own reading only. Its
// reference data is the window's context.
LRESULT CALLBACK sub_pwd(HWND h, UINT m, WPARAM w, LPARAM l, UINT_PTR, DWORD_PTR contexto);
// Tells accessibility tools that the status line's text changed.
void anunciar_estado(const Ventana& v);

// What became of an announcement: the system has no UI Automation notification (before
// Windows 10 1709, or under wine), no reader listens, it was sent, or it failed.
enum class Notificacion { sin_sistema, sin_oyentes, enviada, fallida };
// Tells screen readers `texto` at once, as coming from `origen` (the status line), whatever
// has the focus; `urgente` for an error. Where the system lacks the means, nothing is sent.
Notificacion notificar(HWND origen, std::string_view texto, bool urgente);

// What became of a heading: the system has no UI Automation heading level, or no store of
// accessibility properties that sets one (wine's does not), it was set, or it failed.
enum class Encabezado { sin_sistema, puesto, fallido };
// Tells screen readers that the static text `titulo` is a heading of level `nivel` (1 to 9),
// through `propiedades`, made here on first use. Where the system lacks the means, nothing is set.
Encabezado encabezar(Com<IAccPropServices>& propiedades, HWND titulo, int nivel);
// Takes back the heading level of `titulo` set by `encabezar`.
void quitar_encabezado(const Com<IAccPropServices>& propiedades, HWND titulo);

void caja_error(const Ventana& v, const std::string& texto);
bool caja_si_no(const Ventana& v, const std::string& titulo, const std::string& texto);
// The confirmation in which `pwd` is typed again: what was typed there when Si was pressed,
// none for No, Escape or closing it.
std::optional<Secreto> caja_repetir(Ventana& v, const std::string& titulo, const std::string& texto,
                                    std::string_view pwd);
// The dialog of a new password for `ruta` (as shown): the current password and the new one,
// once the window core's rule accepts them; none for Cancelar, Escape or closing it.
std::optional<std::pair<Secreto, Secreto>> caja_cambio(Ventana& v, const std::string& ruta);
// The strength line, drawn by the window.
void pintar_fuerza(const Ventana& v, const DRAWITEMSTRUCT& d);
// The system's own open-file or folder chooser; none when cancelled.
std::optional<std::wstring> elegir(const Ventana& v, bool carpeta);
// The folder chooser of where a file taken out of a vault goes; none when cancelled.
std::optional<std::wstring> elegir_destino(const Ventana& v);
// A modal list of the failed files of the last folder run.
void mostrar_detalles(Ventana& v);

}  // namespace velmora::ventana_windows::interno
