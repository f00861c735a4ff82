// The native Windows window. Labels, cards and entry fields are painted by the window itself;
// the entries are the system's edit controls, the buttons and check buttons are system buttons
// drawn by the window in its own colours, the bar is the common controls' progress bar, and
// the status line is a small control of its own that draws its text and its link. Sizes are
// those of the Qt window at 96 dots per inch, scaled to the monitor the window is on.
//
// This file holds the window itself: the building of its controls, how it applies what the
// window core's state says to show, its commands, the queue from the worker, its procedure
// and the message loop. The look is in aspecto.cpp; the buttons' own handling, the status
// line, boxes, chooser and details in controles.cpp; what they share in comun.hpp.
#include "app/views/windows/comun.hpp"

#include <commctrl.h>
#include <shellapi.h>
#include <uxtheme.h>

#include <cmath>
#include <stdexcept>

#include "app/plataforma/archivo_io.hpp"
#include "app/utf8.hpp"

namespace velmora::ventana_windows {
namespace interno {
namespace {

// ---- Focus -------------------------------------------------------------------------------------

void recordar_foco(Ventana& v) {
  const HWND f = ::GetFocus();
  if (f != nullptr && ::IsChild(v.hwnd, f)) v.foco = f;
}

// The control that had the focus, or the path entry when that one cannot take it now.
void devolver_foco(const Ventana& v) {
  HWND f = v.foco;
  if (f == nullptr || !::IsWindow(f) || !::IsWindowEnabled(f) || !::IsWindowVisible(f)) f = v.entrada;
  ::SetFocus(f);
}

// Sets where the focus goes: at once when the window is active, else when it is active again.
void enfocar(Ventana& v, HWND control) {
  v.foco = control;
  if (::GetActiveWindow() == v.hwnd) ::SetFocus(control);
}

HWND ventana_de(const Ventana& v, nucleo::Control c) {
  using nucleo::Control;
  switch (c) {
    case Control::ruta: return v.entrada;
    case Control::archivo: return v.btn_archivo;
    case Control::carpeta: return v.btn_carpeta;
    case Control::borrar: return v.chk_borrar;
    case Control::pwd: return v.pwd;
    case Control::ver: return v.chk_ver;
    case Control::descifrar: return v.btn_desc;
    case Control::cifrar: return v.btn_cif;
    case Control::detener: return v.btn_detener;
    case Control::estado: return v.estado;
    case Control::detalles: return v.btn_detalles;
    case Control::cambiar: return v.btn_cambiar;
    case Control::ninguno: break;
  }
  return nullptr;
}

nucleo::Control control_de(const Ventana& v, HWND h) {
  for (const nucleo::Control c : nucleo::CONTROLES) {
    if (h != nullptr && ventana_de(v, c) == h) return c;
  }
  return nucleo::Control::ninguno;
}

// The control that has the focus, or had it last while the window was not active.
nucleo::Control foco_actual(const Ventana& v) {
  return control_de(v, ::GetActiveWindow() == v.hwnd ? ::GetFocus() : v.foco);
}

// ---- Applying what the window core says to show ----------------------------------------------

// Sets what `c` turns on (`encender`) or off, and leaves the rest.
void encender(Ventana& v, const nucleo::Controles& c, bool encender) {
  const auto poner = [encender](bool valor, const auto& aplicar) {
    if (valor == encender) aplicar(valor);
  };
  const auto mostrar = [](HWND h, bool x) { ::ShowWindow(h, x ? SW_SHOWNA : SW_HIDE); };
  poner(c.acciones, [&](bool x) {
    ::EnableWindow(v.btn_desc, x);
    ::EnableWindow(v.btn_cif, x);
  });
  poner(c.edicion, [&](bool x) {
    for (HWND h : {v.entrada, v.btn_archivo, v.btn_carpeta, v.pwd, v.chk_ver}) ::EnableWindow(h, x);
    // The fields' frames are the window's own painting.
    ::InvalidateRect(v.hwnd, nullptr, FALSE);
  });
  poner(c.detener, [&](bool x) {
    ::EnableWindow(v.btn_detener, x);
    mostrar(v.btn_detener, x);
  });
  poner(c.detalles, [&](bool x) { mostrar(v.btn_detalles, x); });
  poner(c.cambiar, [&](bool x) { ::EnableWindow(v.btn_cambiar, x); });
  poner(c.borrar, [&](bool x) {
    ::EnableWindow(v.chk_borrar, x);
    ::InvalidateRect(v.chk_borrar, nullptr, FALSE);
  });
  poner(!c.nota_borrar.empty(), [&](bool x) { mostrar(v.nota_borrar, x); });
  poner(c.barra, [&](bool x) { mostrar(v.barra, x); });
}

// The close question, open while the run ended, says now that nothing is left half done. It is
// the standard box this thread opened over the window; its message is the control 0xFFFF. The
// new text is shorter than every question it replaces, so it fits where the old one was.
void cambiar_pregunta(const Ventana& v, const std::string& texto) {
  struct Busqueda {
    HWND duena;
    HWND caja = nullptr;
  } b{v.hwnd};
  ::EnumThreadWindows(
      ::GetCurrentThreadId(),
      [](HWND h, LPARAM l) -> BOOL {
        auto* b = reinterpret_cast<Busqueda*>(l);
        wchar_t clase[16] = {};
        ::GetClassNameW(h, clase, 16);
        if (::GetWindow(h, GW_OWNER) != b->duena || std::wstring_view(clase) != L"#32770") return TRUE;
        b->caja = h;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&b));
  if (b.caja == nullptr) return;
  if (const HWND mensaje = ::GetDlgItem(b.caja, 0xFFFF)) {
    ::SetWindowTextW(mensaje, ancho(texto).c_str());
    ::NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, mensaje, OBJID_WINDOW, CHILDID_SELF);
  } else {
    // A box of another make: it closes as No, and the window stays with the run's result.
    ::PostMessageW(b.caja, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(b.caja, IDNO)));
  }
}

// The entry's own text cannot be reached to overwrite it; emptying it, and its undo step,
// is what the system allows.
void vaciar_pwd(const Ventana& v) {
  ::SetWindowTextW(v.pwd, L"");
  ::SendMessageW(v.pwd, EM_EMPTYUNDOBUFFER, 0, 0);
}

bool abrir_caja(Ventana& v, const nucleo::Caja& caja, std::string_view clave = {});

// Shows what a step of the window's state says to show (see nucleo::Vista).
void aplicar(Ventana& v, const nucleo::Vista& vista) {
  // Setting the path's text runs its own step, which then finds nothing more to change.
  if (vista.entrada) ::SetWindowTextW(v.entrada, ancho(*vista.entrada).c_str());
  // What appears goes first and what goes last, with the focus moved in between: a disabled
  // control would keep the focus, and with it Tab and typing would go nowhere.
  const bool otros = vista.controles != v.controles;
  if (otros) encender(v, vista.controles, true);
  if (vista.estado) {
    v.color_estado = vista.estado->color;
    v.ruta_resultado = vista.estado->ruta;
    ::SetWindowTextW(v.estado, ancho(vista.estado->texto).c_str());
    // A result's link is reached with Tab, as the core counts it among the focusable controls.
    const LONG_PTR estilo = ::GetWindowLongPtrW(v.estado, GWL_STYLE);
    ::SetWindowLongPtrW(v.estado, GWL_STYLE, v.ruta_resultado.empty() ? estilo & ~WS_TABSTOP : estilo | WS_TABSTOP);
  }
  if (vista.foco != nucleo::Control::ninguno) enfocar(v, ventana_de(v, vista.foco));
  if (otros) encender(v, vista.controles, false);
  if (otros) ::SetWindowTextW(v.nota_borrar, ancho(vista.controles.nota_borrar).c_str());
  v.controles = vista.controles;
  if (vista.desmarcar_borrar || !vista.controles.borrar) {
    v.borrar_origen = false;
    ::InvalidateRect(v.chk_borrar, nullptr, FALSE);
  }
  if (vista.barra) ::SendMessageW(v.barra, PBM_SETPOS, static_cast<WPARAM>(std::lround(*vista.barra * ESCALA_BARRA)), 0);
  if (vista.vaciar_pwd) vaciar_pwd(v);
  if (vista.fuerza) {
    v.linea_fuerza = *vista.fuerza;
    // Its text, what a screen reader reads, is the strength word alone.
    ::SetWindowTextW(v.fuerza, ancho(vista.fuerza->nombre).c_str());
    ::ShowWindow(v.fuerza, vista.fuerza->texto.empty() ? SW_HIDE : SW_SHOWNA);
    ::InvalidateRect(v.fuerza, nullptr, TRUE);
  }
  if (vista.pregunta) cambiar_pregunta(v, *vista.pregunta);
  disponer(v);
  if (vista.estado) anunciar_estado(v);
  // Before a box, which a reader reads out itself once it opens.
  if (vista.anuncio) notificar(v.estado, vista.anuncio->texto, vista.anuncio->urgente);
  if (vista.caja) abrir_caja(v, *vista.caja);
}

// An error box, or a question answered yes (true) or not; the focus then returns where it was.
bool abrir_caja(Ventana& v, const nucleo::Caja& caja, std::string_view clave) {
  const nucleo::Control antes = foco_actual(v);
  bool si = false;
  if (caja.repetir) {
    const std::optional<Secreto> repetida = caja_repetir(v, caja.titulo, caja.texto, clave);
    si = repetida && nucleo::confirmada(caja, true, clave, repetida->ver());
  } else if (caja.pregunta) {
    si = caja_si_no(v, caja.titulo, caja.texto);
  } else {
    caja_error(v, caja.texto);
  }
  aplicar(v, v.nucleo.tras_caja(antes));
  return si;
}

// ---- Commands --------------------------------------------------------------------------------

// Whether the path typed now names a folder: the delete option and its line follow it.
void revisar_carpeta(Ventana& v) {
  if (const auto vista = v.nucleo.cambiar_ruta(estrecho(texto_de(v.entrada)), foco_actual(v))) aplicar(v, *vista);
}

void alternar_pwd(const Ventana& v) {
  ::SendMessageW(v.pwd, EM_SETPASSWORDCHAR, v.ver_pwd ? 0 : 0x2022, 0);
  ::InvalidateRect(v.pwd, nullptr, TRUE);
}

// DESCIFRAR or CIFRAR: the request as the window core has it, its box, then the operation on
// its own worker.
void pedir(Ventana& v, bool cifrando) {
  Secreto clave = secreto_pwd(v);
  nucleo::Pedido p = v.nucleo.pedir(cifrando, estrecho(texto_de(v.entrada)), clave.ver(), v.ver_pwd);
  if (p.caja && !abrir_caja(v, *p.caja, clave.ver())) return;
  // One file of a vault: where it goes, then the extraction on its own worker.
  if (p.vault && !p.empezar) {
    const nucleo::Control antes = foco_actual(v);
    const std::optional<std::wstring> destino = elegir_destino(v);
    aplicar(v, v.nucleo.tras_caja(antes));
    p = v.nucleo.elegir_destino(std::move(p), destino ? estrecho(*destino) : std::string());
    if (p.caja) abrir_caja(v, *p.caja);
    if (!p.empezar) return;
    aplicar(v, v.nucleo.empezar_extraccion(p, foco_actual(v)));
    nucleo::lanzar_extraccion(v.cola, io::ruta_de_utf8(p.ruta), *p.vault, p.destino, std::move(clave));
    return;
  }
  if (!p.empezar) return;
  // The delete option as it stands after the confirmation.
  const bool borrar = v.borrar_origen;
  const std::filesystem::path ruta = io::ruta_de_utf8(p.ruta);
  aplicar(v, v.nucleo.empezar(cifrando, ruta, foco_actual(v)));
  nucleo::lanzar(p.tarea, v.cola, ruta, std::move(clave), borrar);
}

// "Cambiar contrasena…": its dialog on the path typed, then the change on its own worker.
void cambiar(Ventana& v) {
  const nucleo::Pedido p = v.nucleo.pedir_cambio(estrecho(texto_de(v.entrada)));
  if (!p.empezar) return;
  const nucleo::Control antes = foco_actual(v);
  std::optional<std::pair<Secreto, Secreto>> claves = caja_cambio(v, utf8::a_la_vista(p.ruta));
  aplicar(v, v.nucleo.tras_caja(antes));
  if (!claves) return;
  const std::filesystem::path ruta = io::ruta_de_utf8(p.ruta);
  aplicar(v, v.nucleo.empezar_cambio(ruta, foco_actual(v)));
  nucleo::lanzar_cambio(v.cola, ruta, std::move(claves->first), std::move(claves->second));
}

void detener(Ventana& v) {
  if (const auto vista = v.nucleo.detener()) aplicar(v, *vista);
}

// The queue is polled by a one-shot timer that is armed again only after the records were
// handled, so an error box open in the middle never lets a second poll start underneath it.
void revisar_cola(Ventana& v) {
  ::KillTimer(v.hwnd, TEMPORIZADOR_COLA);
  for (const nucleo::MensajeCola& m : v.cola->tomar_lote()) {
    try {
      aplicar(v, v.nucleo.atender(m, foco_actual(v)));
    } catch (const std::exception&) {
      // One record that cannot be shown must not stop the ones after it.
    }
  }
  ::SetTimer(v.hwnd, TEMPORIZADOR_COLA, nucleo::INTERVALO_COLA_MS, nullptr);
}

// A check button drawn by the window flips its own state.
void alternar(bool& marca, HWND casilla) {
  marca = !marca;
  ::InvalidateRect(casilla, nullptr, FALSE);
}

void orden(Ventana& v, int id, int aviso);

// Presses the button `c`, as a click does; nothing for another control.
void pulsar(Ventana& v, nucleo::Control c) {
  const HWND h = ventana_de(v, c);
  if (h == nullptr || c == nucleo::Control::ruta || c == nucleo::Control::pwd || !::IsWindowEnabled(h)) return;
  if (c == nucleo::Control::estado) {
    abrir_carpeta_del_resultado(v);
    return;
  }
  orden(v, ::GetDlgCtrlID(h), BN_CLICKED);
}

void orden(Ventana& v, int id, int aviso) {
  const bool clic = aviso == BN_CLICKED || aviso == BN_DOUBLECLICKED;
  switch (id) {
    case ID_BTN_ARCHIVO:
    case ID_BTN_CARPETA:
      if (aviso != BN_CLICKED) return;
      if (auto r = elegir(v, id == ID_BTN_CARPETA)) ::SetWindowTextW(v.entrada, r->c_str());
      return;
    case ID_CHK_BORRAR:
      if (clic) alternar(v.borrar_origen, v.chk_borrar);
      return;
    case ID_CHK_VER:
      if (!clic) return;
      alternar(v.ver_pwd, v.chk_ver);
      alternar_pwd(v);
      return;
    case ID_BTN_DESC:
    case ID_BTN_CIF:
      if (aviso == BN_CLICKED) pedir(v, id == ID_BTN_CIF);
      return;
    case ID_BTN_DETALLES:
      if (aviso == BN_CLICKED && !v.nucleo.detalle.empty()) mostrar_detalles(v);
      return;
    case ID_BTN_DETENER:
      if (aviso == BN_CLICKED) detener(v);
      return;
    case ID_BTN_CAMBIAR:
      if (aviso == BN_CLICKED) cambiar(v);
      return;
    // Enter where no button has the focus (the dialog manager's "OK"): what the window core
    // says it presses.
    case IDOK:
      pulsar(v, v.nucleo.al_pulsar_enter(foco_actual(v), estrecho(texto_de(v.entrada))));
      return;
    case ID_PWD:
      // The strength line follows the password as it is typed.
      if (aviso == EN_CHANGE) {
        Secreto clave = secreto_pwd(v);
        if (const auto vista = v.nucleo.cambiar_pwd(clave.ver())) aplicar(v, *vista);
      }
      if (aviso == EN_SETFOCUS || aviso == EN_KILLFOCUS) ::InvalidateRect(v.hwnd, nullptr, FALSE);
      return;
    case ID_ENTRADA:
      if (aviso == EN_CHANGE) revisar_carpeta(v);
      // The field's focus ring.
      if (aviso == EN_SETFOCUS || aviso == EN_KILLFOCUS) ::InvalidateRect(v.hwnd, nullptr, FALSE);
      return;
    default:
      return;
  }
}

// ---- Building ----------------------------------------------------------------------------------

HWND control(const Ventana& v, const wchar_t* clase, const char* texto, DWORD estilo, int id) {
  HWND h = ::CreateWindowExW(0, clase, ancho(texto).c_str(), WS_CHILD | WS_VISIBLE | estilo, 0, 0, 0, 0, v.hwnd,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ::GetModuleHandleW(nullptr), nullptr);
  if (h == nullptr) throw std::runtime_error("no se pudo crear un control de la ventana");
  return h;
}

// A card's title. Created right before the control it names: a screen reader takes the name of
// an entry from the static text just before it.
HWND titulo_tarjeta(const Ventana& v, const char* texto, int id) {
  return control(v, WC_STATICW, texto, SS_LEFT | SS_NOPREFIX, id);
}

// A control that the window shows only in some states.
HWND oculto(HWND h) {
  ::ShowWindow(h, SW_HIDE);
  return h;
}

void construir(Ventana& v) {
  v.pincel_fondo = Pincel(::CreateSolidBrush(color(nucleo::COLOR_FONDO)));
  v.pincel_panel = Pincel(::CreateSolidBrush(color(nucleo::COLOR_PANEL)));
  v.titulos_tarjeta[0] = titulo_tarjeta(v, nucleo::TXT_TARJETA_ORIGEN, ID_TITULO_ORIGEN);
  v.entrada = control(v, WC_EDITW, "", WS_TABSTOP | ES_AUTOHSCROLL, ID_ENTRADA);
  v.btn_archivo = boton(v, v.hwnd, nucleo::TXT_ARCHIVO, ID_BTN_ARCHIVO);
  v.btn_carpeta = boton(v, v.hwnd, nucleo::TXT_CARPETA, ID_BTN_CARPETA);
  v.chk_borrar = boton(v, v.hwnd, nucleo::TXT_BORRAR, ID_CHK_BORRAR);
  v.nota_borrar = oculto(control(v, WC_STATICW, "", SS_LEFT | SS_NOPREFIX, ID_NOTA_BORRAR));
  v.titulos_tarjeta[1] = titulo_tarjeta(v, nucleo::TXT_TARJETA_CLAVE, ID_TITULO_CLAVE);
  v.pwd = control(v, WC_EDITW, "", WS_TABSTOP | ES_AUTOHSCROLL | ES_PASSWORD, ID_PWD);
  ::SetWindowSubclass(v.pwd, sub_pwd, 0, reinterpret_cast<DWORD_PTR>(&v));
  alternar_pwd(v);
  v.fuerza = oculto(control(v, WC_STATICW, "", SS_OWNERDRAW, ID_FUERZA));
  v.chk_ver = boton(v, v.hwnd, nucleo::TXT_MOSTRAR, ID_CHK_VER);
  v.titulos_tarjeta[2] = titulo_tarjeta(v, nucleo::TXT_TARJETA_ACCION, ID_TITULO_ACCION);
  v.btn_desc = boton(v, v.hwnd, nucleo::TXT_DESCIFRAR, ID_BTN_DESC);
  v.btn_cif = boton(v, v.hwnd, nucleo::TXT_CIFRAR, ID_BTN_CIF);
  v.btn_detener = oculto(boton(v, v.hwnd, nucleo::TXT_DETENER, ID_BTN_DETENER));
  v.barra = oculto(control(v, PROGRESS_CLASSW, "", PBS_SMOOTH, ID_BARRA));
  // Without the visual style the bar takes the window's colours.
  // Without visual style (a blank name turns it off; an empty one keeps it), so that the bar
  // takes the colours below, its trough included.
  ::SetWindowTheme(v.barra, L" ", L" ");
  ::SendMessageW(v.barra, PBM_SETRANGE32, 0, 100 * ESCALA_BARRA);
  ::SendMessageW(v.barra, PBM_SETBARCOLOR, 0, color(nucleo::COLOR_ACENTO));
  ::SendMessageW(v.barra, PBM_SETBKCOLOR, 0, color(nucleo::COLOR_PANEL));
  v.estado = control(v, CLASE_ESTADO, nucleo::TXT_LISTO, 0, ID_ESTADO);
  v.btn_detalles = oculto(boton(v, v.hwnd, nucleo::TXT_VER_DETALLES, ID_BTN_DETALLES));
  // Waits, disabled, for a path that takes a change of password.
  v.btn_cambiar = boton(v, v.hwnd, nucleo::TXT_CAMBIAR, ID_BTN_CAMBIAR);
  ::EnableWindow(v.btn_cambiar, FALSE);
  crear_fuentes(v);
  // For screen readers the card titles are headings, as in the Qt window; a system that cannot
  // tell them so still has the titles as the texts that name the entries after them.
  bool alguno = false;
  for (const HWND titulo : v.titulos_tarjeta) alguno |= encabezar(v.propiedades, titulo, 1) == Encabezado::puesto;
  if (!alguno) v.propiedades = {};
}

// ---- The window's procedure ------------------------------------------------------------------

void al_crear(Ventana& v, HWND h) {
  v.hwnd = h;
  v.dpi = dpi_de(h);
  construir(v);
  barra_de_titulo_oscura(h);
  ::DragAcceptFiles(h, TRUE);
  ::SetTimer(h, TEMPORIZADOR_COLA, nucleo::INTERVALO_COLA_MS, nullptr);
}

void al_cambiar_ppp(Ventana& v, UINT dpi, const RECT& r) {
  v.dpi = dpi;
  crear_fuentes(v);
  ::SetWindowPos(v.hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
  disponer(v);
}

void al_pintar(const Ventana& v) {
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(v.hwnd, &ps);
  RECT c{};
  ::GetClientRect(v.hwnd, &c);
  pintar(v, dc, c);
  ::EndPaint(v.hwnd, &ps);
}

// The entries' colours, and those of the card titles and the delete option's line, on their card.
LRESULT colores(const Ventana& v, UINT m, HDC dc, HWND control) {
  // An entry that waits for the end of a run: dimmed on the card, as its frame is.
  if (m == WM_CTLCOLORSTATIC && (control == v.entrada || control == v.pwd)) {
    ::SetTextColor(dc, color(nucleo::COLOR_APAGADO));
    ::SetBkColor(dc, color(nucleo::COLOR_PANEL));
    return reinterpret_cast<LRESULT>(v.pincel_panel.get());
  }
  if (m == WM_CTLCOLOREDIT) {
    ::SetTextColor(dc, color(nucleo::COLOR_TEXTO));
    ::SetBkColor(dc, color(nucleo::COLOR_FONDO));
    return reinterpret_cast<LRESULT>(v.pincel_fondo.get());
  }
  ::SetTextColor(dc, color(control == v.nota_borrar ? nucleo::COLOR_TENUE : nucleo::COLOR_TEXTO));
  ::SetBkColor(dc, color(nucleo::COLOR_PANEL));
  return reinterpret_cast<LRESULT>(v.pincel_panel.get());
}

// A file or folder dropped anywhere on the window fills the path entry.
void al_soltar(const Ventana& v, HDROP soltado) {
  const UINT n = ::DragQueryFileW(soltado, 0, nullptr, 0);
  std::wstring ruta(n + 1, L'\0');
  ::DragQueryFileW(soltado, 0, ruta.data(), n + 1);
  ruta.resize(n);
  ::DragFinish(soltado);
  // While a run goes the path waits for its end, dropped or typed.
  if (!ruta.empty() && v.controles.edicion) ::SetWindowTextW(v.entrada, ruta.c_str());
}

// Closing while an operation runs asks first; kept open, the focus goes back where it was.
void al_cerrar(Ventana& v) {
  const nucleo::Control antes = foco_actual(v);
  if (v.nucleo.cerrar([&v](const std::string& titulo, const std::string& texto) { return caja_si_no(v, titulo, texto); })) {
    ::DestroyWindow(v.hwnd);
    return;
  }
  aplicar(v, v.nucleo.tras_caja(antes));
}

// The messages the window answers itself, true when it did; the rest go to the system's own
// handling.
bool atender_mensaje(Ventana& v, UINT m, WPARAM w, LPARAM l, LRESULT& r) {
  r = 0;
  switch (m) {
    case WM_SIZE: disponer(v); return true;
    case WM_GETMINMAXINFO: {
      const SIZE s = exterior(v.px(nucleo::ANCHO_MINIMO), v.px(nucleo::ALTO_MINIMO), v.dpi);
      reinterpret_cast<MINMAXINFO*>(l)->ptMinTrackSize = {s.cx, s.cy};
      return true;
    }
    case WM_DPICHANGED: al_cambiar_ppp(v, HIWORD(w), *reinterpret_cast<const RECT*>(l)); return true;
    case WM_ERASEBKGND: r = 1; return true;
    case WM_PAINT: al_pintar(v); return true;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC: r = colores(v, m, reinterpret_cast<HDC>(w), reinterpret_cast<HWND>(l)); return true;
    // The focus goes back to where it was whenever the window is active again: after a box,
    // the details list, or another program.
    case WM_ACTIVATE:
      if (LOWORD(w) == WA_INACTIVE) recordar_foco(v);
      if (LOWORD(w) == WA_INACTIVE || HIWORD(w) != 0) return false;
      devolver_foco(v);
      return true;
    case WM_SETFOCUS: devolver_foco(v); return true;
    case WM_DRAWITEM: {
      const auto& d = *reinterpret_cast<const DRAWITEMSTRUCT*>(l);
      if (d.CtlType == ODT_STATIC) {
        pintar_fuerza(v, d);
      } else {
        pintar_boton(v, d);
      }
      r = TRUE;
      return true;
    }
    case WM_COMMAND: orden(v, LOWORD(w), HIWORD(w)); return true;
    case WM_TIMER: if (w == TEMPORIZADOR_COLA) revisar_cola(v); return true;
    case WM_DROPFILES: al_soltar(v, reinterpret_cast<HDROP>(w)); return true;
    // The entry inside a painted field is lower than the field: a click anywhere in the field
    // is a click in its entry.
    case WM_LBUTTONDOWN: {
      const POINT p{static_cast<short>(LOWORD(l)), static_cast<short>(HIWORD(l))};
      for (const auto& [campo, entrada] : {std::pair{v.campo_ruta, v.entrada}, std::pair{v.campo_pwd, v.pwd}}) {
        if (::PtInRect(&campo, p) && ::IsWindowEnabled(entrada)) enfocar(v, entrada);
      }
      return false;
    }
    case WM_CLOSE: al_cerrar(v); return true;
    case WM_DESTROY:
      ::KillTimer(v.hwnd, TEMPORIZADOR_COLA);
      for (const HWND titulo : v.titulos_tarjeta) quitar_encabezado(v.propiedades, titulo);
      v.propiedades = {};
      ::PostQuitMessage(0);
      return true;
    default: return false;
  }
}

// The window's context comes with its creation and is kept in its user data.
LRESULT CALLBACK proc_ventana(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_NCCREATE) {
    ::SetWindowLongPtrW(h, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<const CREATESTRUCTW*>(l)->lpCreateParams));
  }
  Ventana* v = reinterpret_cast<Ventana*>(::GetWindowLongPtrW(h, GWLP_USERDATA));
  if (v == nullptr) return ::DefWindowProcW(h, m, w, l);
  try {
    if (m == WM_CREATE) {
      al_crear(*v, h);
      return 0;
    }
    LRESULT r = 0;
    if (v->hwnd != nullptr && atender_mensaje(*v, m, w, l, r)) return r;
  } catch (const std::exception& e) {
    caja_error(*v, std::string("Error inesperado: ") + e.what());
    return 0;
  }
  if (m == WM_NCDESTROY) ::SetWindowLongPtrW(h, GWLP_USERDATA, 0);
  return ::DefWindowProcW(h, m, w, l);
}

void registrar_clases() {
  HINSTANCE inst = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW c{};
  c.cbSize = sizeof c;
  // Repaints the whole window on any size change, since the cards stretch with it.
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
  // System colours are passed as brushes by adding 1 to their index, so that colour 0 isn't taken
  // for no brush.
  d.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  d.lpszClassName = CLASE_DETALLES;
  if (::RegisterClassExW(&d) == 0) throw std::runtime_error("no se pudo registrar la lista de detalles");
}

// COM for this thread (the system's chooser needs it), for as long as the window is open.
class ComIniciado {
 public:
  ComIniciado() : hr_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComIniciado() {
    if (SUCCEEDED(hr_)) ::CoUninitialize();
  }
  ComIniciado(const ComIniciado&) = delete;
  ComIniciado& operator=(const ComIniciado&) = delete;

 private:
  HRESULT hr_;
};

// Should the message loop end with the window still there (a quit posted from the details
// list), the window goes before its context does.
class CierreAlSalir {
 public:
  explicit CierreAlSalir(HWND h) : h_(h) {}
  ~CierreAlSalir() {
    if (::IsWindow(h_)) ::DestroyWindow(h_);
  }
  CierreAlSalir(const CierreAlSalir&) = delete;
  CierreAlSalir& operator=(const CierreAlSalir&) = delete;

 private:
  HWND h_;
};

}  // namespace
}  // namespace interno

bool consola_propia() {
  DWORD procesos[2];
  return ::GetConsoleWindow() != nullptr && ::GetConsoleProcessList(procesos, 2) == 1;
}

void soltar_consola_propia() {
  if (consola_propia()) ::FreeConsole();
}

int ejecutar(const std::optional<std::string>& ruta) {
  using namespace interno;
  const ComIniciado com;
  INITCOMMONCONTROLSEX cc{sizeof cc, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  ::InitCommonControlsEx(&cc);
  registrar_clases();

  // The window's context, which its fonts and brushes are part of: they go with it, after the
  // window and its controls are gone.
  Ventana ventana;
  HWND h = ::CreateWindowExW(0, CLASE_VENTANA, ancho(nucleo::titulo_ventana()).c_str(), ESTILO, CW_USEDEFAULT,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, ::GetModuleHandleW(nullptr),
                             &ventana);
  if (h == nullptr) {
    throw std::runtime_error("no se pudo abrir la ventana (error " + std::to_string(::GetLastError()) + ")");
  }
  const CierreAlSalir cierre(h);
  const SIZE s = exterior(ventana.px(nucleo::ANCHO_INICIAL), ventana.px(nucleo::ALTO_INICIAL), ventana.dpi);
  ::SetWindowPos(h, nullptr, 0, 0, s.cx, s.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // The focus it starts with is taken once the window is shown and active.
  aplicar(ventana, ventana.nucleo.abrir(ruta));
  ::ShowWindow(h, SW_SHOWNORMAL);
  ::UpdateWindow(h);
  devolver_foco(ventana);

  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // Tab and Shift+Tab move between the controls, as in a dialog.
    if (!::IsDialogMessageW(h, &msg)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
  return 0;
}

}  // namespace velmora::ventana_windows
