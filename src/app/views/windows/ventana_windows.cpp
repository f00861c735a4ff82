// The native Windows window. Labels, cards and entry fields are painted by the window itself;
// the entries are the system's edit controls, the buttons and check buttons are system buttons
// drawn by the window in its own colours, the bar is the common controls' progress bar, and
// the status line is a small control of its own that draws its text and its link. Sizes are
// those of the Qt window at 96 dots per inch, scaled to the monitor the window is on.
//
// This file holds the window itself: its commands, the queue from the worker, the button
// subclass, the building of its controls, its procedure and the message loop. The look is in
// aspecto.cpp, the status line, boxes, chooser and details in controles.cpp, and what they
// share in comun.hpp.
#include "app/views/windows/comun.hpp"

#include <commctrl.h>
#include <shellapi.h>
#include <uxtheme.h>

#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "app/plataforma/archivo_io.hpp"

namespace velmora::ventana_windows {
namespace interno {
namespace {

// ---- Commands --------------------------------------------------------------------------------

void mostrar(const std::string& texto, const char* color_texto, const std::string& ruta = {}) {
  v->color_estado = color_texto;
  v->ruta_resultado = ruta;
  ::SetWindowTextW(v->estado, ancho(texto).c_str());
  disponer();
  anunciar_estado();
}

// ---- Focus -------------------------------------------------------------------------------------

void recordar_foco() {
  const HWND f = ::GetFocus();
  if (f != nullptr && ::IsChild(v->hwnd, f)) v->foco = f;
}

// The control that had the focus, or the path entry when that one cannot take it now.
void devolver_foco() {
  HWND f = v->foco;
  if (f == nullptr || !::IsWindow(f) || !::IsWindowEnabled(f) || !::IsWindowVisible(f)) f = v->entrada;
  ::SetFocus(f);
}

// Sets where the focus goes: at once when the window is active, else when it is active again.
void enfocar(HWND control) {
  v->foco = control;
  if (::GetActiveWindow() == v->hwnd) ::SetFocus(control);
}

// ---- The controls in each state -------------------------------------------------------------

HWND ventana_de(nucleo::Control c) {
  using nucleo::Control;
  switch (c) {
    case Control::ruta: return v->entrada;
    case Control::archivo: return v->btn_archivo;
    case Control::carpeta: return v->btn_carpeta;
    case Control::borrar: return v->chk_borrar;
    case Control::pwd: return v->pwd;
    case Control::ver: return v->chk_ver;
    case Control::descifrar: return v->btn_desc;
    case Control::cifrar: return v->btn_cif;
    case Control::detener: return v->btn_detener;
    case Control::estado: return v->estado;
    case Control::detalles: return v->btn_detalles;
    case Control::ninguno: break;
  }
  return nullptr;
}

nucleo::Control control_de(HWND h) {
  using nucleo::Control;
  for (const Control c : {Control::ruta, Control::archivo, Control::carpeta, Control::borrar, Control::pwd,
                          Control::ver, Control::descifrar, Control::cifrar, Control::detener, Control::estado,
                          Control::detalles}) {
    if (h != nullptr && ventana_de(c) == h) return c;
  }
  return Control::ninguno;
}

// The control that has the focus, or had it last while the window was not active.
nucleo::Control foco_actual() { return control_de(::GetActiveWindow() == v->hwnd ? ::GetFocus() : v->foco); }

nucleo::Situacion situacion() {
  return {.trabajando = v->trabajando,
          .deteniendo = v->deteniendo,
          .carpeta = v->carpeta,
          .enlace = !v->ruta_resultado.empty(),
          .detalles = !v->detalle.empty()};
}

void aplicar_controles() {
  const nucleo::Controles c = nucleo::controles(situacion());
  // A control about to be disabled hands the focus on first: a disabled control keeps it, and
  // with it Tab and typing go nowhere.
  const HWND f = ::GetFocus();
  if (!c.borrar && f == v->chk_borrar) enfocar(v->entrada);
  ::EnableWindow(v->btn_desc, c.acciones);
  ::EnableWindow(v->btn_cif, c.acciones);
  ::ShowWindow(v->btn_detener, c.detener ? SW_SHOWNA : SW_HIDE);
  ::EnableWindow(v->btn_detener, c.detener);
  if (!c.borrar) v->borrar_origen = false;
  ::EnableWindow(v->chk_borrar, c.borrar);
  ::InvalidateRect(v->chk_borrar, nullptr, FALSE);
  ::SetWindowTextW(v->nota_borrar, ancho(c.nota_borrar).c_str());
  ::ShowWindow(v->nota_borrar, c.nota_borrar.empty() ? SW_HIDE : SW_SHOWNA);
  disponer();
}

// Whether the path typed now names a folder: the delete option and its line follow it.
void revisar_carpeta() {
  std::error_code ec;
  const std::string ruta(nucleo::sin_blancos(estrecho(texto_de(v->entrada))));
  const bool carpeta = !ruta.empty() && std::filesystem::is_directory(io::ruta_de_utf8(ruta), ec);
  if (carpeta == v->carpeta) return;
  v->carpeta = carpeta;
  aplicar_controles();
}

// The close question, open while the run ended, says now that nothing is left half done. It is
// the standard box this thread opened over the window; its message is the control 0xFFFF. The
// new text is shorter than every question it replaces, so it fits where the old one was.
void cambiar_pregunta(const char* texto) {
  struct Busqueda {
    HWND duena;
    HWND caja = nullptr;
  } b{v->hwnd};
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
  s.pwd = secreto_pwd();
  if (const auto error = nucleo::revisar_entrada(s.ruta, s.pwd.ver(), cifrando)) {
    caja_error(*error);
    return std::nullopt;
  }
  if (cifrando) {
    std::error_code ec;
    const bool carpeta = std::filesystem::is_directory(io::ruta_de_utf8(s.ruta), ec);
    if (!caja_si_no(nucleo::TITULO_CONFIRMAR, nucleo::texto_confirmar(s.ruta, carpeta))) return std::nullopt;
  }
  s.borrar = v->borrar_origen;
  return s;
}

void lanzar(nucleo::Tarea tarea, Solicitud s) {
  const std::filesystem::path ruta = io::ruta_de_utf8(s.ruta);
  std::error_code ec;
  const nucleo::Control antes = foco_actual();
  v->trabajando = true;
  v->deteniendo = false;
  v->en_curso = {tarea == &nucleo::tarea_cifrar, std::filesystem::is_directory(ruta, ec)};
  v->detalle.clear();
  v->ruta_resultado.clear();
  // "Detener" is shown and takes the focus before the focused action button is disabled: a
  // disabled button would keep it, and with it Tab and typing would go nowhere.
  v->foco_al_empezar = antes;
  const nucleo::Control destino = nucleo::foco_al_empezar(antes, situacion());
  ::EnableWindow(v->btn_detener, TRUE);
  ::ShowWindow(v->btn_detener, SW_SHOWNA);
  if (destino != antes) enfocar(ventana_de(destino));
  aplicar_controles();
  ::ShowWindow(v->btn_detalles, SW_HIDE);
  v->barra_colocada = true;
  ::SendMessageW(v->barra, PBM_SETPOS, 0, 0);
  ::ShowWindow(v->barra, SW_SHOWNA);
  mostrar(nucleo::TXT_TRABAJANDO, nucleo::COLOR_TENUE);
  nucleo::lanzar(tarea, v->cola, ruta, std::move(s.pwd), s.borrar);
}

void terminar(const std::string& texto, const char* color_texto, const std::string& ruta,
              const std::vector<std::string>& detalle, bool clave) {
  const nucleo::Control actual = foco_actual();
  v->trabajando = false;
  v->deteniendo = false;
  // Never carried over: a later operation on what this one wrote must be asked for anew.
  v->borrar_origen = false;
  if (v->preguntando_cierre) cambiar_pregunta(nucleo::TXT_CERRAR_LIBRE);
  // The summary line stays as it is; the list of failed files is one step away.
  v->detalle = detalle;
  ::ShowWindow(v->btn_detalles, detalle.empty() ? SW_HIDE : SW_SHOWNA);
  v->barra_colocada = false;
  ::ShowWindow(v->barra, SW_HIDE);
  vaciar_pwd();
  v->ruta_resultado = ruta;
  ::EnableWindow(v->btn_desc, TRUE);
  ::EnableWindow(v->btn_cif, TRUE);
  // The focus moves before "Detener" goes, for the same reason as at the start.
  enfocar(ventana_de(nucleo::foco_al_terminar(actual, v->foco_al_empezar, clave, situacion())));
  aplicar_controles();
  mostrar(texto, color_texto, ruta);
}

void detener() {
  if (!v->trabajando || v->deteniendo) return;
  v->deteniendo = true;
  nucleo::pedir_parada();
  mostrar(nucleo::TXT_DETENIENDO, v->color_estado);
}

void atender(const nucleo::MensajeCola& m) {
  const nucleo::Cambio c = nucleo::interpretar(m);
  if (c.barra) ::SendMessageW(v->barra, PBM_SETPOS, static_cast<WPARAM>(std::lround(*c.barra * ESCALA_BARRA)), 0);
  // Once a stop is asked, the status line keeps saying so until the end.
  if (c.estado && !v->deteniendo) mostrar(*c.estado, v->color_estado);
  if (!c.fin) return;
  terminar(c.texto, c.color, c.ruta, c.detalle, c.clave);
  if (c.caja) caja_error(*c.caja);
}

// The queue is polled by a one-shot timer that is armed again only after the records were
// handled, so an error box open in the middle never lets a second poll start underneath it.
void revisar_cola() {
  ::KillTimer(v->hwnd, TEMPORIZADOR_COLA);
  for (const nucleo::MensajeCola& m : v->cola->tomar_lote()) {
    try {
      atender(m);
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
    case ID_BTN_DETENER:
      if (aviso == BN_CLICKED) detener();
      return;
    case ID_ENTRADA:
      if (aviso == EN_CHANGE) revisar_carpeta();
      [[fallthrough]];
    case ID_PWD:
      // The field's focus ring.
      if (aviso == EN_SETFOCUS || aviso == EN_KILLFOCUS) ::InvalidateRect(v->hwnd, nullptr, FALSE);
      return;
    default:
      return;
  }
}

// ---- The window ----------------------------------------------------------------------------

HWND control(const wchar_t* clase, const char* texto, DWORD estilo, int id, HWND padre = v->hwnd) {
  HWND h = ::CreateWindowExW(0, clase, ancho(texto).c_str(), WS_CHILD | WS_VISIBLE | estilo, 0, 0, 0, 0, padre,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ::GetModuleHandleW(nullptr), nullptr);
  if (h == nullptr) throw std::runtime_error("no se pudo crear un control de la ventana");
  return h;
}

// A card's title. Created right before the control it names: a screen reader takes the name of
// an entry from the static text just before it.
HWND titulo_tarjeta(const char* texto, int id) { return control(WC_STATICW, texto, SS_LEFT | SS_NOPREFIX, id); }

void construir() {
  v->pincel_fondo = Pincel(::CreateSolidBrush(color(nucleo::COLOR_FONDO)));
  v->pincel_panel = Pincel(::CreateSolidBrush(color(nucleo::COLOR_PANEL)));
  v->titulos_tarjeta[0] = titulo_tarjeta(nucleo::TXT_TARJETA_ORIGEN, ID_TITULO_ORIGEN);
  v->entrada = control(WC_EDITW, "", WS_TABSTOP | ES_AUTOHSCROLL, ID_ENTRADA);
  v->btn_archivo = boton(v->hwnd, nucleo::TXT_ARCHIVO, ID_BTN_ARCHIVO);
  v->btn_carpeta = boton(v->hwnd, nucleo::TXT_CARPETA, ID_BTN_CARPETA);
  v->chk_borrar = boton(v->hwnd, nucleo::TXT_BORRAR, ID_CHK_BORRAR);
  v->nota_borrar = control(WC_STATICW, "", SS_LEFT | SS_NOPREFIX, ID_NOTA_BORRAR);
  ::ShowWindow(v->nota_borrar, SW_HIDE);
  v->titulos_tarjeta[1] = titulo_tarjeta(nucleo::TXT_TARJETA_CLAVE, ID_TITULO_CLAVE);
  v->pwd = control(WC_EDITW, "", WS_TABSTOP | ES_AUTOHSCROLL | ES_PASSWORD, ID_PWD);
  ::SetWindowSubclass(v->pwd, sub_pwd, 0, 0);
  alternar_pwd();
  v->chk_ver = boton(v->hwnd, nucleo::TXT_MOSTRAR, ID_CHK_VER);
  v->titulos_tarjeta[2] = titulo_tarjeta(nucleo::TXT_TARJETA_ACCION, ID_TITULO_ACCION);
  v->btn_desc = boton(v->hwnd, nucleo::TXT_DESCIFRAR, ID_BTN_DESC);
  v->btn_cif = boton(v->hwnd, nucleo::TXT_CIFRAR, ID_BTN_CIF);
  v->btn_detener = boton(v->hwnd, nucleo::TXT_DETENER, ID_BTN_DETENER);
  ::ShowWindow(v->btn_detener, SW_HIDE);
  v->barra = control(PROGRESS_CLASSW, "", PBS_SMOOTH, ID_BARRA);
  ::ShowWindow(v->barra, SW_HIDE);
  // Without the visual style the bar takes the window's colours.
  ::SetWindowTheme(v->barra, L"", L"");
  ::SendMessageW(v->barra, PBM_SETRANGE32, 0, 100 * ESCALA_BARRA);
  ::SendMessageW(v->barra, PBM_SETBARCOLOR, 0, color(nucleo::COLOR_ACENTO));
  ::SendMessageW(v->barra, PBM_SETBKCOLOR, 0, color(nucleo::COLOR_PANEL));
  v->estado = control(CLASE_ESTADO, nucleo::TXT_LISTO, 0, ID_ESTADO);
  v->btn_detalles = boton(v->hwnd, nucleo::TXT_VER_DETALLES, ID_BTN_DETALLES);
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
        return reinterpret_cast<LRESULT>(v->pincel_fondo.get());
      }
      case WM_CTLCOLORSTATIC: {
        // The card titles and the delete option's line, on their card.
        HDC dc = reinterpret_cast<HDC>(w);
        const bool nota = reinterpret_cast<HWND>(l) == v->nota_borrar;
        ::SetTextColor(dc, color(nota ? nucleo::COLOR_TENUE : nucleo::COLOR_TEXTO));
        ::SetBkColor(dc, color(nucleo::COLOR_PANEL));
        return reinterpret_cast<LRESULT>(v->pincel_panel.get());
      }
      // The focus goes back to where it was whenever the window is active again: after a box,
      // the details list, or another program.
      case WM_ACTIVATE:
        if (LOWORD(w) == WA_INACTIVE) {
          recordar_foco();
        } else if (HIWORD(w) == 0) {
          devolver_foco();
          return 0;
        }
        break;
      case WM_SETFOCUS:
        devolver_foco();
        return 0;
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
        if (nucleo::cerrar_permitido(v->trabajando ? std::optional(v->en_curso) : std::nullopt,
                                     [](const std::string& titulo, const std::string& texto) {
                                       // The end of the run, handled while it is open, changes its text.
                                       v->preguntando_cierre = true;
                                       const bool si = caja_si_no(titulo, texto);
                                       v->preguntando_cierre = false;
                                       return si;
                                     })) {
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

// The window's state, reachable through `v` for exactly as long as it exists. Its fonts and
// brushes go with it, after the window and its controls are gone.
class VentanaActual {
 public:
  VentanaActual() { v = &ventana_; }
  ~VentanaActual() { v = nullptr; }
  VentanaActual(const VentanaActual&) = delete;
  VentanaActual& operator=(const VentanaActual&) = delete;
  Ventana& operator*() { return ventana_; }

 private:
  Ventana ventana_;
};

}  // namespace

HWND boton(HWND padre, const char* texto, int id) {
  HWND h = control(WC_BUTTONW, texto, WS_TABSTOP | BS_OWNERDRAW, id, padre);
  ::SetWindowSubclass(h, sub_boton, 0, 0);
  return h;
}

}  // namespace interno

void soltar_consola_propia() {
  DWORD procesos[2];
  if (::GetConsoleWindow() != nullptr && ::GetConsoleProcessList(procesos, 2) == 1) ::FreeConsole();
}

int ejecutar(const std::optional<std::string>& ruta) {
  using namespace interno;
  const ComIniciado com;
  INITCOMMONCONTROLSEX cc{sizeof cc, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  ::InitCommonControlsEx(&cc);
  registrar_clases();

  VentanaActual actual;
  Ventana& ventana = *actual;
  HWND h = ::CreateWindowExW(0, CLASE_VENTANA, ancho(nucleo::titulo_ventana()).c_str(), ESTILO, CW_USEDEFAULT,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, ::GetModuleHandleW(nullptr),
                             nullptr);
  if (h == nullptr) {
    throw std::runtime_error("no se pudo abrir la ventana (error " + std::to_string(::GetLastError()) + ")");
  }
  const SIZE s = exterior(ventana.px(nucleo::ANCHO_INICIAL), ventana.px(nucleo::ALTO_INICIAL), ventana.dpi);
  ::SetWindowPos(h, nullptr, 0, 0, s.cx, s.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Typing goes to the path entry from the start; when the path came filled in, what is
  // left to type is the password.
  ventana.foco = ventana.entrada;
  if (ruta) {
    if (const auto aviso = nucleo::revisar_ruta_inicial(*ruta)) {
      mostrar(*aviso, nucleo::COLOR_ERROR);
    } else {
      ::SetWindowTextW(ventana.entrada, ancho(*ruta).c_str());
      ventana.foco = ventana.pwd;
    }
  }
  ::ShowWindow(h, SW_SHOWNORMAL);
  ::UpdateWindow(h);
  devolver_foco();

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
