// The window's own small controls and boxes: the owner-drawn buttons' handling, the status
// line with its link, the error box and the yes/no question, the system's chooser, the list
// of failed files, and the password entry's guard.
#include "app/views/windows/comun.hpp"

#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <uxtheme.h>

#include <algorithm>
#include <stdexcept>

namespace velmora::ventana_windows::interno {

// ---- The status line -------------------------------------------------------------------------

std::string texto_estado(const Ventana& v) { return estrecho(texto_de(v.estado)); }

namespace {

void pintar_estado(Ventana& v, HWND h, HDC dc) {
  RECT c{};
  ::GetClientRect(h, &c);
  rellenar(dc, c, nucleo::COLOR_FONDO);
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, color(v.color_estado));
  RECT r{0, 0, std::min<LONG>(c.right, v.px(nucleo::ANCHO_ESTADO)), c.bottom};
  const std::string texto = texto_estado(v);
  v.enlace = {};
  if (v.ruta_resultado.empty()) {
    ::SelectObject(dc, v.f.pequena);
    const std::wstring w = ancho(texto);
    ::DrawTextW(dc, w.c_str(), static_cast<int>(w.size()), &r, ENVOLVER);
    return;
  }
  // A result that names a file: its last line, the path, is a link to the file's folder.
  const nucleo::Enlace e = nucleo::partir_resultado(texto, v.ruta_resultado);
  if (!e.cabeza.empty()) {
    ::SelectObject(dc, v.f.pequena);
    const std::wstring w = ancho(e.cabeza);
    ::DrawTextW(dc, w.c_str(), static_cast<int>(w.size()), &r, ENVOLVER);
    r.top += alto_envuelto(dc, v.f.pequena, e.cabeza, r.right);
  }
  ::SelectObject(dc, v.f.enlace);
  const std::wstring w = ancho(e.ultima);
  RECT medida = r;
  ::DrawTextW(dc, w.c_str(), static_cast<int>(w.size()), &medida, ENVOLVER | DT_CALCRECT);
  ::DrawTextW(dc, w.c_str(), static_cast<int>(w.size()), &r, ENVOLVER);
  v.enlace = medida;
  // Reached with Tab, the link shows that it holds the focus.
  if (::GetFocus() == h) ::DrawFocusRect(dc, &medida);
}

}  // namespace

void abrir_carpeta_del_resultado(const Ventana& v) {
  // Explorer opens the folder with the file written selected; where it cannot, the folder alone.
  const Propio<PIDLIST_ABSOLUTE, &::ILFree> archivo(::ILCreateFromPathW(ancho(v.ruta_resultado).c_str()));
  if (archivo.get() != nullptr && SUCCEEDED(::SHOpenFolderAndSelectItems(archivo.get(), 0, nullptr, 0))) return;
  const nucleo::Enlace e = nucleo::partir_resultado(texto_estado(v), v.ruta_resultado);
  ::ShellExecuteW(v.hwnd, L"open", e.carpeta.wstring().c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// A status line is read out as it changes: its text is its accessible name (the system
// announces a new name itself), and the line is a live region whose changes are announced.
void anunciar_estado(const Ventana& v) {
  ::NotifyWinEvent(EVENT_OBJECT_LIVEREGIONCHANGED, v.estado, OBJID_CLIENT, CHILDID_SELF);
}

LRESULT CALLBACK proc_estado(HWND h, UINT m, WPARAM w, LPARAM l) {
  Ventana* v = contexto(h);
  switch (m) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = ::BeginPaint(h, &ps);
      if (v != nullptr) pintar_estado(*v, h, dc);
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
      if (v != nullptr && !v->ruta_resultado.empty() && ::PtInRect(&v->enlace, p)) abrir_carpeta_del_resultado(*v);
      return 0;
    }
    // The focused link opens with Enter (which the dialog manager would keep) or Space.
    case WM_GETDLGCODE:
      if (l != 0 && reinterpret_cast<const MSG*>(l)->message == WM_KEYDOWN &&
          reinterpret_cast<const MSG*>(l)->wParam == VK_RETURN) {
        return DLGC_WANTMESSAGE;
      }
      break;
    case WM_KEYDOWN:
      if ((w == VK_RETURN || w == VK_SPACE) && (l & (1L << 30)) == 0 && v != nullptr && !v->ruta_resultado.empty()) {
        abrir_carpeta_del_resultado(*v);
        return 0;
      }
      break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      ::InvalidateRect(h, nullptr, TRUE);
      break;
    default:
      break;
  }
  return ::DefWindowProcW(h, m, w, l);
}

// ---- Boxes and choosers --------------------------------------------------------------------

namespace {

// The system's message box, with its buttons in Spanish whatever the system's language: they
// are named again when the box is about to show (a hook of this thread for that one box).
class BotonesEnEspanol {
 public:
  BotonesEnEspanol() : gancho_(::SetWindowsHookExW(WH_CBT, &BotonesEnEspanol::_al_activar, nullptr, ::GetCurrentThreadId())) {
    activo_ = gancho_;
  }
  ~BotonesEnEspanol() {
    if (gancho_ != nullptr) ::UnhookWindowsHookEx(gancho_);
    activo_ = nullptr;
  }
  BotonesEnEspanol(const BotonesEnEspanol&) = delete;
  BotonesEnEspanol& operator=(const BotonesEnEspanol&) = delete;

 private:
  static LRESULT CALLBACK _al_activar(int codigo, WPARAM w, LPARAM l) {
    if (codigo == HCBT_ACTIVATE) {
      const HWND caja = reinterpret_cast<HWND>(w);
      wchar_t clase[16] = {};
      ::GetClassNameW(caja, clase, 16);
      if (std::wstring_view(clase) == L"#32770") {
        ::SetDlgItemTextW(caja, IDYES, ancho(nucleo::TXT_BOTON_SI).c_str());
        ::SetDlgItemTextW(caja, IDNO, ancho(nucleo::TXT_BOTON_NO).c_str());
        ::SetDlgItemTextW(caja, IDOK, ancho(nucleo::TXT_BOTON_ACEPTAR).c_str());
      }
    }
    return ::CallNextHookEx(activo_, codigo, w, l);
  }

  HHOOK gancho_;
  static inline thread_local HHOOK activo_ = nullptr;
};

}  // namespace

void caja_error(const Ventana& v, const std::string& texto) {
  const BotonesEnEspanol espanol;
  ::MessageBoxW(v.hwnd, ancho(texto).c_str(), ancho(nucleo::TITULO_CAJA).c_str(), MB_OK | MB_ICONERROR);
}

// Both questions (the password confirmation and closing while busy) guard against losing
// something: a reflex Enter answers No.
bool caja_si_no(const Ventana& v, const std::string& titulo, const std::string& texto) {
  const BotonesEnEspanol espanol;
  return ::MessageBoxW(v.hwnd, ancho(texto).c_str(), ancho(titulo).c_str(),
                       MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

// ---- The confirmation that asks for the password again ----------------------------------------

namespace {

// A dialog template made in memory: the dialog and its controls, each of a system class, all
// placed when the dialog starts (their sizes follow the text and the monitor's DPI).
class Plantilla {
 public:
  Plantilla(DWORD estilo, WORD controles) {
    dword(estilo);
    dword(0);
    w_.push_back(controles);
    for (int i = 0; i < 4; ++i) w_.push_back(0);  // place and size
    w_.push_back(0);                              // no menu
    w_.push_back(0);                              // the dialog class
    texto(L"");                                   // the title, set later
    w_.push_back(9);                              // DS_SETFONT: points, then the face
    texto(L"Segoe UI");
  }
  // A control of the system class `atomo` (0x80 button, 0x81 edit, 0x82 static).
  void control(DWORD estilo, WORD id, WORD atomo) {
    if (w_.size() % 2 != 0) w_.push_back(0);  // each item starts on a DWORD
    dword(WS_CHILD | WS_VISIBLE | estilo);
    dword(0);
    for (int i = 0; i < 4; ++i) w_.push_back(0);
    w_.push_back(id);
    w_.push_back(0xFFFF);
    w_.push_back(atomo);
    texto(L"");
    w_.push_back(0);  // no creation data
  }
  const DLGTEMPLATE* datos() const { return reinterpret_cast<const DLGTEMPLATE*>(w_.data()); }

 private:
  void dword(DWORD d) {
    w_.push_back(LOWORD(d));
    w_.push_back(HIWORD(d));
  }
  void texto(std::wstring_view t) {
    w_.insert(w_.end(), t.begin(), t.end());
    w_.push_back(0);
  }
  std::vector<WORD> w_;
};

// A dialog of `ancho_px` × `alto_px` inside, centred over the window.
void centrar(const Ventana& v, HWND d, int ancho_px, int alto_px) {
  RECT marco{0, 0, ancho_px, alto_px};
  ::AdjustWindowRectEx(&marco, static_cast<DWORD>(::GetWindowLongW(d, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(::GetWindowLongW(d, GWL_EXSTYLE)));
  RECT principal{};
  ::GetWindowRect(v.hwnd, &principal);
  const int ancho_d = marco.right - marco.left, alto_d = marco.bottom - marco.top;
  ::SetWindowPos(d, nullptr, (principal.left + principal.right - ancho_d) / 2,
                 (principal.top + principal.bottom - alto_d) / 2, ancho_d, alto_d, SWP_NOZORDER);
}

// A masked entry of a dialog, guarded as the password entry is: nobody but the dialog gets its
// text. `soltar_secreta` empties it, and its undo step, when the dialog goes.
void entrada_secreta(Ventana& v, HWND entrada) {
  ::SendMessageW(entrada, EM_SETPASSWORDCHAR, 0x2022, 0);
  ::SetWindowSubclass(entrada, sub_pwd, 0, reinterpret_cast<DWORD_PTR>(&v));
}

void soltar_secreta(HWND entrada) {
  ::SetWindowTextW(entrada, L"");
  ::SendMessageW(entrada, EM_EMPTYUNDOBUFFER, 0, 0);
  ::RemoveWindowSubclass(entrada, sub_pwd, 0);
}

struct Repeticion {
  Ventana& v;
  const std::string& titulo;
  const std::string& texto;
  std::string_view pwd;
  std::optional<Secreto> repetida;
};

// Places the controls for the text and the DPI, and the dialog centred over the window.
void disponer_repeticion(const Repeticion& r, HWND d) {
  const Ventana& v = r.v;
  const auto font = reinterpret_cast<HFONT>(::SendMessageW(d, WM_GETFONT, 0, 0));
  const int margen = v.px(12), ancho_texto = v.px(380);
  const int alto_texto = alto_envuelto(font, r.texto, ancho_texto);
  const int alto_linea = medir(font, "X").cy;
  const int alto_boton = v.px(26), ancho_boton = v.px(88);
  int y = margen;
  ::MoveWindow(::GetDlgItem(d, ID_TEXTO_CONFIRMAR), margen, y, ancho_texto, alto_texto, FALSE);
  y += alto_texto + v.px(10);
  ::MoveWindow(::GetDlgItem(d, ID_ETIQUETA_REPETIDA), margen, y, ancho_texto, alto_linea, FALSE);
  y += alto_linea + v.px(4);
  ::MoveWindow(::GetDlgItem(d, ID_PWD_REPETIDA), margen, y, ancho_texto, alto_linea + v.px(8), FALSE);
  y += alto_linea + v.px(8) + v.px(14);
  const int x_no = margen + ancho_texto - ancho_boton;
  ::MoveWindow(::GetDlgItem(d, IDYES), x_no - v.px(8) - ancho_boton, y, ancho_boton, alto_boton, FALSE);
  ::MoveWindow(::GetDlgItem(d, IDNO), x_no, y, ancho_boton, alto_boton, FALSE);
  y += alto_boton + margen;
  centrar(v, d, 2 * margen + ancho_texto, y);
}

INT_PTR CALLBACK proc_repeticion(HWND d, UINT m, WPARAM w, LPARAM l) {
  auto* r = reinterpret_cast<Repeticion*>(::GetWindowLongPtrW(d, DWLP_USER));
  switch (m) {
    case WM_INITDIALOG: {
      r = reinterpret_cast<Repeticion*>(l);
      ::SetWindowLongPtrW(d, DWLP_USER, l);
      ::SetWindowTextW(d, ancho(r->titulo).c_str());
      ::SetDlgItemTextW(d, ID_TEXTO_CONFIRMAR, ancho(r->texto).c_str());
      // The label just before the entry is its name for a screen reader.
      ::SetDlgItemTextW(d, ID_ETIQUETA_REPETIDA, ancho(nucleo::TXT_REPETIR).c_str());
      ::SetDlgItemTextW(d, IDYES, ancho(nucleo::TXT_SI).c_str());
      ::SetDlgItemTextW(d, IDNO, ancho(nucleo::TXT_NO).c_str());
      const HWND entrada = ::GetDlgItem(d, ID_PWD_REPETIDA);
      entrada_secreta(r->v, entrada);
      ::EnableWindow(::GetDlgItem(d, IDYES), FALSE);
      ::SendMessageW(d, DM_SETDEFID, IDNO, 0);
      disponer_repeticion(*r, d);
      ::SetFocus(entrada);
      return FALSE;
    }
    case WM_COMMAND:
      if (r == nullptr) return FALSE;
      switch (LOWORD(w)) {
        case ID_PWD_REPETIDA:
          if (HIWORD(w) == EN_CHANGE) {
            const Secreto repetida = secreto_de(r->v, ::GetDlgItem(d, ID_PWD_REPETIDA));
            ::EnableWindow(::GetDlgItem(d, IDYES), nucleo::coinciden(r->pwd, repetida.ver()));
          }
          return TRUE;
        case IDYES:
          if (!::IsWindowEnabled(::GetDlgItem(d, IDYES))) return TRUE;
          r->repetida = secreto_de(r->v, ::GetDlgItem(d, ID_PWD_REPETIDA));
          ::EndDialog(d, IDYES);
          return TRUE;
        case IDNO:
        case IDCANCEL:  // Escape, and closing the dialog
          ::EndDialog(d, IDNO);
          return TRUE;
        default:
          return FALSE;
      }
    case WM_DESTROY:
      // The entry's text goes with it, and its undo step.
      soltar_secreta(::GetDlgItem(d, ID_PWD_REPETIDA));
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

// The question's text, a label, a masked entry in which the password is typed again, and Si
// and No. Si is enabled only while the two are equal; No is the default, so Enter and Escape
// both answer No.
std::optional<Secreto> caja_repetir(Ventana& v, const std::string& titulo, const std::string& texto,
                                    std::string_view pwd) {
  Plantilla p(DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU, 5);
  p.control(SS_LEFT | SS_NOPREFIX, ID_TEXTO_CONFIRMAR, 0x82);
  p.control(SS_LEFT | SS_NOPREFIX, ID_ETIQUETA_REPETIDA, 0x82);
  p.control(WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL | ES_PASSWORD, ID_PWD_REPETIDA, 0x81);
  p.control(WS_TABSTOP | BS_PUSHBUTTON, IDYES, 0x80);
  p.control(WS_TABSTOP | BS_DEFPUSHBUTTON, IDNO, 0x80);
  Repeticion r{v, titulo, texto, pwd, std::nullopt};
  const INT_PTR respuesta = ::DialogBoxIndirectParamW(::GetModuleHandleW(nullptr), p.datos(), v.hwnd, proc_repeticion,
                                                      reinterpret_cast<LPARAM>(&r));
  if (respuesta != IDYES) return std::nullopt;
  return std::move(r.repetida);
}

// ---- The dialog of a new password ----------------------------------------------------------

namespace {

constexpr int ENTRADAS_CAMBIO[] = {ID_PWD_ACTUAL, ID_PWD_NUEVA, ID_PWD_NUEVA_OTRA};

struct Cambio {
  Ventana& v;
  const std::string& ruta;
  nucleo::LineaFuerza linea{};  // the strength line as drawn
  std::optional<std::pair<Secreto, Secreto>> claves{};
};

// The path and what a change does, then each entry under its label, the strength line under
// the new password (its room kept, shown or not), and Aceptar and Cancelar on the right.
void disponer_cambio(const Cambio& c, HWND d) {
  const Ventana& v = c.v;
  const auto font = reinterpret_cast<HFONT>(::SendMessageW(d, WM_GETFONT, 0, 0));
  const int margen = v.px(12), ancho_texto = v.px(380);
  const int alto_linea = medir(font, "X").cy, alto_entrada = alto_linea + v.px(8);
  const int alto_boton = v.px(26), ancho_boton = v.px(88);
  int y = margen;
  const auto poner = [&](int id, int alto) {
    ::MoveWindow(::GetDlgItem(d, id), margen, y, ancho_texto, alto, FALSE);
    y += alto;
  };
  poner(ID_RUTA_CAMBIO, alto_envuelto(font, c.ruta, ancho_texto));
  y += v.px(6);
  poner(ID_TEXTO_CAMBIO, alto_envuelto(font, nucleo::TXT_CAMBIO, ancho_texto));
  for (const auto& [etiqueta, entrada] : {std::pair{ID_ETIQUETA_ACTUAL, ID_PWD_ACTUAL},
                                          std::pair{ID_ETIQUETA_NUEVA, ID_PWD_NUEVA},
                                          std::pair{ID_ETIQUETA_NUEVA_OTRA, ID_PWD_NUEVA_OTRA}}) {
    y += v.px(10);
    poner(etiqueta, alto_linea);
    y += v.px(4);
    poner(entrada, alto_entrada);
    if (entrada == ID_PWD_NUEVA) {
      y += v.px(3);
      poner(ID_FUERZA_CAMBIO, alto_linea);
    }
  }
  y += v.px(14);
  const int x_cancelar = margen + ancho_texto - ancho_boton;
  ::MoveWindow(::GetDlgItem(d, IDOK), x_cancelar - v.px(8) - ancho_boton, y, ancho_boton, alto_boton, FALSE);
  ::MoveWindow(::GetDlgItem(d, IDCANCEL), x_cancelar, y, ancho_boton, alto_boton, FALSE);
  y += alto_boton + margen;
  centrar(v, d, 2 * margen + ancho_texto, y);
}

// After any entry changed: Aceptar as the window core's rule has it and, after the new one
// changed, its strength line. What is read is wiped as it goes.
void revisar_cambio(Cambio& c, HWND d, bool nueva_cambiada) {
  const Secreto actual = secreto_de(c.v, ::GetDlgItem(d, ID_PWD_ACTUAL));
  const Secreto nueva = secreto_de(c.v, ::GetDlgItem(d, ID_PWD_NUEVA));
  const Secreto otra = secreto_de(c.v, ::GetDlgItem(d, ID_PWD_NUEVA_OTRA));
  ::EnableWindow(::GetDlgItem(d, IDOK), nucleo::aceptar_cambio(actual.ver(), nueva.ver(), otra.ver()));
  if (!nueva_cambiada) return;
  c.linea = nucleo::linea_fuerza(nueva.ver()).value_or(nucleo::LineaFuerza{});
  const HWND linea = ::GetDlgItem(d, ID_FUERZA_CAMBIO);
  // Its text, what a screen reader reads, is the strength word alone.
  if (estrecho(texto_de(linea)) != c.linea.nombre) ::SetWindowTextW(linea, ancho(c.linea.nombre).c_str());
  ::ShowWindow(linea, c.linea.texto.empty() ? SW_HIDE : SW_SHOWNA);
  ::InvalidateRect(linea, nullptr, TRUE);
}

// The strength line: the whole estimate in its colour, on the dialog's own background.
void pintar_fuerza_cambio(const Cambio& c, HWND d, const DRAWITEMSTRUCT& di) {
  ::FillRect(di.hDC, &di.rcItem, ::GetSysColorBrush(COLOR_BTNFACE));
  ::SetBkMode(di.hDC, TRANSPARENT);
  ::SetTextColor(di.hDC, color(c.linea.color));
  const Seleccion con(di.hDC, reinterpret_cast<HFONT>(::SendMessageW(d, WM_GETFONT, 0, 0)));
  const std::wstring t = ancho(c.linea.texto);
  RECT r = di.rcItem;
  ::DrawTextW(di.hDC, t.c_str(), static_cast<int>(t.size()), &r, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
}

void iniciar_cambio(Cambio& c, HWND d) {
  ::SetWindowTextW(d, ancho(nucleo::TITULO_CAMBIO).c_str());
  const std::pair<int, std::string_view> textos[] = {
      {ID_RUTA_CAMBIO, c.ruta},           {ID_TEXTO_CAMBIO, nucleo::TXT_CAMBIO},
      {ID_ETIQUETA_ACTUAL, nucleo::TXT_ACTUAL}, {ID_ETIQUETA_NUEVA, nucleo::TXT_NUEVA},
      {ID_ETIQUETA_NUEVA_OTRA, nucleo::TXT_NUEVA_OTRA}, {IDOK, nucleo::TXT_ACEPTAR},
      {IDCANCEL, nucleo::TXT_CANCELAR}};
  for (const auto& [id, t] : textos) ::SetDlgItemTextW(d, id, ancho(t).c_str());
  for (const int id : ENTRADAS_CAMBIO) entrada_secreta(c.v, ::GetDlgItem(d, id));
  ::ShowWindow(::GetDlgItem(d, ID_FUERZA_CAMBIO), SW_HIDE);
  ::EnableWindow(::GetDlgItem(d, IDOK), FALSE);
  ::SendMessageW(d, DM_SETDEFID, IDOK, 0);
  disponer_cambio(c, d);
  ::SetFocus(::GetDlgItem(d, ID_PWD_ACTUAL));
}

INT_PTR CALLBACK proc_cambio(HWND d, UINT m, WPARAM w, LPARAM l) {
  auto* c = reinterpret_cast<Cambio*>(::GetWindowLongPtrW(d, DWLP_USER));
  switch (m) {
    case WM_INITDIALOG:
      ::SetWindowLongPtrW(d, DWLP_USER, l);
      iniciar_cambio(*reinterpret_cast<Cambio*>(l), d);
      return FALSE;
    case WM_DRAWITEM:
      if (c == nullptr || static_cast<int>(w) != ID_FUERZA_CAMBIO) return FALSE;
      pintar_fuerza_cambio(*c, d, *reinterpret_cast<const DRAWITEMSTRUCT*>(l));
      return TRUE;
    case WM_COMMAND:
      if (c == nullptr) return FALSE;
      switch (LOWORD(w)) {
        case ID_PWD_ACTUAL:
        case ID_PWD_NUEVA:
        case ID_PWD_NUEVA_OTRA:
          if (HIWORD(w) == EN_CHANGE) revisar_cambio(*c, d, LOWORD(w) == ID_PWD_NUEVA);
          return TRUE;
        case IDOK: {
          if (!::IsWindowEnabled(::GetDlgItem(d, IDOK))) return TRUE;
          Secreto actual = secreto_de(c->v, ::GetDlgItem(d, ID_PWD_ACTUAL));
          Secreto nueva = secreto_de(c->v, ::GetDlgItem(d, ID_PWD_NUEVA));
          const Secreto otra = secreto_de(c->v, ::GetDlgItem(d, ID_PWD_NUEVA_OTRA));
          // Whatever enabled the button, the rule holds.
          if (!nucleo::aceptar_cambio(actual.ver(), nueva.ver(), otra.ver())) return TRUE;
          c->claves.emplace(std::move(actual), std::move(nueva));
          ::EndDialog(d, IDOK);
          return TRUE;
        }
        case IDCANCEL:  // Cancelar, Escape, and closing the dialog
          ::EndDialog(d, IDCANCEL);
          return TRUE;
        default:
          return FALSE;
      }
    case WM_DESTROY:
      for (const int id : ENTRADAS_CAMBIO) soltar_secreta(::GetDlgItem(d, id));
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

// The three masked entries, each named for a screen reader by the label just before it; the
// current password has the focus. Aceptar, the default button, is enabled only while the window
// core's rule allows the change; Cancelar, Escape and closing change nothing.
std::optional<std::pair<Secreto, Secreto>> caja_cambio(Ventana& v, const std::string& ruta) {
  Plantilla p(DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU, 11);
  p.control(SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL, ID_RUTA_CAMBIO, 0x82);
  p.control(SS_LEFT | SS_NOPREFIX, ID_TEXTO_CAMBIO, 0x82);
  const auto entrada = [&p](WORD etiqueta, WORD id) {
    p.control(SS_LEFT | SS_NOPREFIX, etiqueta, 0x82);
    p.control(WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL | ES_PASSWORD, id, 0x81);
  };
  entrada(ID_ETIQUETA_ACTUAL, ID_PWD_ACTUAL);
  entrada(ID_ETIQUETA_NUEVA, ID_PWD_NUEVA);
  p.control(SS_OWNERDRAW | SS_NOPREFIX, ID_FUERZA_CAMBIO, 0x82);
  entrada(ID_ETIQUETA_NUEVA_OTRA, ID_PWD_NUEVA_OTRA);
  p.control(WS_TABSTOP | BS_DEFPUSHBUTTON, IDOK, 0x80);
  p.control(WS_TABSTOP | BS_PUSHBUTTON, IDCANCEL, 0x80);
  Cambio c{v, ruta};
  const INT_PTR respuesta = ::DialogBoxIndirectParamW(::GetModuleHandleW(nullptr), p.datos(), v.hwnd, proc_cambio,
                                                      reinterpret_cast<LPARAM>(&c));
  if (respuesta != IDOK) return std::nullopt;
  return std::move(c.claves);
}

namespace {

// The system's chooser titled `titulo`, opened in `donde` when that is given.
std::optional<std::wstring> elegir_con(const Ventana& v, bool carpeta, const char* titulo, const std::string& donde) {
  Com<IFileOpenDialog> d;
  HRESULT hr = ::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                  reinterpret_cast<void**>(d.salida()));
  if (FAILED(hr)) throw std::runtime_error("no se pudo abrir el selector del sistema");
  FILEOPENDIALOGOPTIONS opciones = 0;
  d->GetOptions(&opciones);
  d->SetOptions(opciones | FOS_FORCEFILESYSTEM | (carpeta ? FOS_PICKFOLDERS : FOS_FILEMUSTEXIST));
  d->SetTitle(ancho(titulo).c_str());
  const std::wstring tipo_vault = ancho(nucleo::TIPO_VAULT), patron_vault = ancho(nucleo::PATRON_VAULT),
                     tipo_todos = ancho(nucleo::TIPO_TODOS);
  if (!carpeta) {
    const COMDLG_FILTERSPEC tipos[] = {{tipo_vault.c_str(), patron_vault.c_str()}, {tipo_todos.c_str(), L"*.*"}};
    d->SetFileTypes(2, tipos);
    d->SetFileTypeIndex(1);
  }
  if (!donde.empty()) {
    Com<IShellItem> carpeta_inicial;
    if (SUCCEEDED(::SHCreateItemFromParsingName(ancho(donde).c_str(), nullptr, IID_IShellItem,
                                                reinterpret_cast<void**>(carpeta_inicial.salida())))) {
      d->SetFolder(carpeta_inicial.get());
    }
  }
  hr = d->Show(v.hwnd);
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::nullopt;
  if (FAILED(hr)) throw std::runtime_error("el selector del sistema fallo");
  Com<IShellItem> elegido;
  if (FAILED(d->GetResult(elegido.salida()))) return std::nullopt;
  PWSTR ruta = nullptr;
  if (FAILED(elegido->GetDisplayName(SIGDN_FILESYSPATH, &ruta))) return std::nullopt;
  const Propio<PWSTR, &::CoTaskMemFree> propia(ruta);
  return std::wstring(ruta);
}

}  // namespace

std::optional<std::wstring> elegir(const Ventana& v, bool carpeta) {
  // In the typed path's folder, where there is one.
  return elegir_con(v, carpeta, carpeta ? nucleo::TITULO_ELEGIR_CARPETA : nucleo::TITULO_ELEGIR_ARCHIVO,
                    nucleo::carpeta_para_elegir(estrecho(texto_de(v.entrada))));
}

// Out of the vault, so not where the typed path is: where the system opens it.
std::optional<std::wstring> elegir_destino(const Ventana& v) {
  return elegir_con(v, true, nucleo::TITULO_ELEGIR_DESTINO, {});
}

// ---- The list of failed files ---------------------------------------------------------------

namespace {

// Closing gives the main window back its input first, so that the system hands the
// activation (and with it the focus) back to it rather than to another program.
void cerrar_detalles(const Ventana& v, HWND h) {
  ::EnableWindow(v.hwnd, TRUE);
  ::DestroyWindow(h);
}

}  // namespace

LRESULT CALLBACK proc_detalles(HWND h, UINT m, WPARAM w, LPARAM l) {
  const Ventana* v = contexto(h);
  if (v == nullptr) return ::DefWindowProcW(h, m, w, l);
  switch (m) {
    case WM_SIZE: {
      const int ancho_px = LOWORD(l), alto_px = HIWORD(l);
      const int margen = v->px(12), alto_boton = v->px(28), ancho_boton = v->px(96);
      ::MoveWindow(::GetDlgItem(h, ID_LISTA_DETALLES), margen, margen, ancho_px - 2 * margen,
                   alto_px - 3 * margen - alto_boton, TRUE);
      ::MoveWindow(::GetDlgItem(h, IDCANCEL), ancho_px - margen - ancho_boton, alto_px - margen - alto_boton,
                   ancho_boton, alto_boton, TRUE);
      ::InvalidateRect(h, nullptr, TRUE);
      return 0;
    }
    case WM_ERASEBKGND: {
      RECT c{};
      ::GetClientRect(h, &c);
      rellenar(reinterpret_cast<HDC>(w), c, nucleo::COLOR_PANEL);
      return 1;
    }
    // The list is a read-only edit control, which asks for the colours of a static one.
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT: {
      HDC dc = reinterpret_cast<HDC>(w);
      ::SetTextColor(dc, color(nucleo::COLOR_TEXTO));
      ::SetBkColor(dc, color(nucleo::COLOR_FONDO));
      return reinterpret_cast<LRESULT>(v->pincel_fondo.get());
    }
    case WM_DRAWITEM:
      pintar_boton(*v, *reinterpret_cast<const DRAWITEMSTRUCT*>(l));
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(w) == IDCANCEL) cerrar_detalles(*v, h);
      return 0;
    case WM_CLOSE:
      cerrar_detalles(*v, h);
      return 0;
    default:
      return ::DefWindowProcW(h, m, w, l);
  }
}

namespace {

// Where the list goes: as wide as its longest line (`ancho_max`) allows on the monitor the
// window is on, centred over the window and kept inside the monitor's work area.
RECT lugar_de_detalles(const Ventana& v, int ancho_max) {
  MONITORINFO mon{};
  mon.cbSize = sizeof mon;
  ::GetMonitorInfoW(::MonitorFromWindow(v.hwnd, MONITOR_DEFAULTTONEAREST), &mon);
  const RECT& area = mon.rcWork;
  const int margen = v.px(12);
  const int ancho_interior =
      std::clamp(ancho_max + 2 * margen + ::GetSystemMetrics(SM_CXVSCROLL) + v.px(16), v.px(560),
                 std::max<int>(v.px(560), (area.right - area.left) * 9 / 10));
  const SIZE s = exterior(ancho_interior, v.px(320), v.dpi);
  RECT principal{};
  ::GetWindowRect(v.hwnd, &principal);
  const int x = std::clamp<int>((principal.left + principal.right - s.cx) / 2, area.left,
                                std::max<int>(area.left, area.right - s.cx));
  const int y = std::clamp<int>((principal.top + principal.bottom - s.cy) / 2, area.top,
                                std::max<int>(area.top, area.bottom - s.cy));
  return {x, y, x + s.cx, y + s.cy};
}

// The list's own message loop, until it is closed; a quit that arrives meanwhile is posted
// again for the window's loop.
void bucle_de_detalles(HWND d, HWND lista) {
  MSG msg;
  while (::IsWindow(d)) {
    const BOOL r = ::GetMessageW(&msg, nullptr, 0, 0);
    if (r <= 0) {
      if (r == 0) ::PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    // Ctrl+A selects every line, as in any text.
    if (msg.message == WM_KEYDOWN && msg.hwnd == lista && msg.wParam == 'A' && (::GetKeyState(VK_CONTROL) & 0x8000)) {
      ::SendMessageW(lista, EM_SETSEL, 0, -1);
      continue;
    }
    if (!::IsDialogMessageW(d, &msg)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
}

}  // namespace

// A modal list of the failed files of the last folder run, one line each (path and reason), in
// the window's colours and centred over it. The lines are the text of a read-only edit control,
// so they can be selected and copied; it is as wide as the longest line allows on the screen,
// and wraps what is wider still.
void mostrar_detalles(Ventana& v) {
  HINSTANCE inst = ::GetModuleHandleW(nullptr);
  std::wstring texto;
  int ancho_max = 0;
  for (const std::string& linea : v.nucleo.detalle) {
    if (!texto.empty()) texto += L"\r\n";
    texto += ancho(linea);
    ancho_max = std::max<int>(ancho_max, medir(v.f.pequena, linea).cx);
  }
  const RECT r = lugar_de_detalles(v, ancho_max);
  HWND d = ::CreateWindowExW(WS_EX_DLGMODALFRAME, CLASE_DETALLES, ancho(nucleo::TITULO_DETALLES).c_str(),
                             WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_CLIPCHILDREN, r.left, r.top,
                             r.right - r.left, r.bottom - r.top, v.hwnd, nullptr, inst, nullptr);
  if (d == nullptr) throw std::runtime_error("no se pudo abrir la lista de archivos con problemas");
  barra_de_titulo_oscura(d);
  HWND lista = ::CreateWindowExW(
      0, WC_EDITW, texto.c_str(),
      WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, 0, 0, 0, 0, d,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(ID_LISTA_DETALLES)), inst, nullptr);
  // Systems with a dark theme draw the list's scroll bar dark too; the others ignore the name.
  ::SetWindowTheme(lista, L"DarkMode_Explorer", nullptr);
  boton(v, d, "Cerrar", IDCANCEL);
  ::SendMessageW(lista, WM_SETFONT, reinterpret_cast<WPARAM>(v.f.pequena.get()), FALSE);
  RECT c{};
  ::GetClientRect(d, &c);
  ::SendMessageW(d, WM_SIZE, 0, MAKELPARAM(c.right, c.bottom));
  ::EnableWindow(v.hwnd, FALSE);
  ::ShowWindow(d, SW_SHOWNORMAL);
  ::SetFocus(lista);
  ::SendMessageW(lista, EM_SETSEL, 0, 0);
  bucle_de_detalles(d, lista);
  ::EnableWindow(v.hwnd, TRUE);
  ::SetActiveWindow(v.hwnd);
}

// ---- The password entry ------------------------------------------------------------------------

// Whoever asks for the entry's text, another program (a screen reader, a spy tool) or an
// accessibility proxy inside this one, gets nothing, even while "Mostrar contrasena" shows it:
// only the window's own reading, when an operation starts, gets it.
LRESULT CALLBACK sub_pwd(HWND h, UINT m, WPARAM w, LPARAM l, UINT_PTR, DWORD_PTR contexto) {
  if (!reinterpret_cast<const Ventana*>(contexto)->leyendo_pwd) {
    switch (m) {
      case WM_GETTEXT:
        if (w > 0 && l != 0) reinterpret_cast<wchar_t*>(l)[0] = L'\0';
        return 0;
      case WM_GETTEXTLENGTH:
      case EM_GETLINE:
      case EM_LINELENGTH:
      case EM_GETHANDLE:
        return 0;
      default:
        break;
    }
  }
  return ::DefSubclassProc(h, m, w, l);
}

// ---- The buttons' pointer, cursor and check state --------------------------------------------

HWND boton(Ventana& v, HWND padre, const char* texto, int id) {
  HWND h = ::CreateWindowExW(0, WC_BUTTONW, ancho(texto).c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW, 0,
                             0, 0, 0, padre, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                             ::GetModuleHandleW(nullptr), nullptr);
  if (h == nullptr) throw std::runtime_error("no se pudo crear un boton de la ventana");
  ::SetWindowSubclass(h, sub_boton, 0, reinterpret_cast<DWORD_PTR>(&v));
  return h;
}

namespace {

// The pointer came over the button `h`: it is drawn under the pointer, and the one it left
// as it is; the system says when it leaves.
void puntero_entra(Ventana& v, HWND h) {
  if (v.bajo_puntero == h) return;
  HWND antes = v.bajo_puntero;
  v.bajo_puntero = h;
  TRACKMOUSEEVENT t{sizeof t, TME_LEAVE, h, 0};
  ::TrackMouseEvent(&t);
  ::InvalidateRect(h, nullptr, FALSE);
  if (antes != nullptr) ::InvalidateRect(antes, nullptr, FALSE);
}

void puntero_sale(Ventana& v, HWND h) {
  if (v.bajo_puntero != h) return;
  v.bajo_puntero = nullptr;
  ::InvalidateRect(h, nullptr, FALSE);
}

// A check button's state, as the window keeps it.
bool marcada(const Ventana& v, int id) { return id == ID_CHK_BORRAR ? v.borrar_origen : v.ver_pwd; }

}  // namespace

LRESULT CALLBACK sub_boton(HWND h, UINT m, WPARAM w, LPARAM l, UINT_PTR, DWORD_PTR contexto) {
  Ventana& v = *reinterpret_cast<Ventana*>(contexto);
  const int id = ::GetDlgCtrlID(h);
  switch (m) {
    case WM_MOUSEMOVE:
      puntero_entra(v, h);
      break;
    case WM_MOUSELEAVE:
      puntero_sale(v, h);
      break;
    case WM_SETCURSOR:
      if (clase_de(id) != Clase::casilla) {
        ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
        return TRUE;
      }
      break;
    // Enter on a focused push button presses it, as Space does. The dialog manager would
    // send it to a default button instead, which this window does not have.
    case WM_GETDLGCODE:
      if (clase_de(id) != Clase::casilla && l != 0) {
        const MSG* msg = reinterpret_cast<const MSG*>(l);
        if (msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN) {
          return ::DefSubclassProc(h, m, w, l) | DLGC_WANTMESSAGE;
        }
      }
      break;
    case WM_KEYDOWN:
      if (w == VK_RETURN && clase_de(id) != Clase::casilla) {
        if ((l & (1L << 30)) == 0 && ::IsWindowEnabled(h)) {
          ::SendMessageW(::GetParent(h), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(h));
        }
        return 0;
      }
      break;
    // The check buttons answer as check buttons do, for whoever asks.
    case BM_GETCHECK:
      if (clase_de(id) == Clase::casilla) return marcada(v, id) ? BST_CHECKED : BST_UNCHECKED;
      break;
    case BM_SETCHECK:
      if (clase_de(id) == Clase::casilla) {
        if (marcada(v, id) != (w == BST_CHECKED)) {
          ::SendMessageW(v.hwnd, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(h));
        }
        return 0;
      }
      break;
    default:
      break;
  }
  return ::DefSubclassProc(h, m, w, l);
}

}  // namespace velmora::ventana_windows::interno
