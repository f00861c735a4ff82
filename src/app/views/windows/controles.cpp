// The window's own small controls and boxes: the status line with its link, the error box
// and the yes/no question, the system's chooser, and the list of failed files.
#include "app/views/windows/comun.hpp"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <stdexcept>

namespace velmora::ventana_windows::interno {

// ---- The status line -------------------------------------------------------------------------

std::string texto_estado() { return estrecho(texto_de(v->estado)); }

namespace {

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

}  // namespace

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

std::optional<std::wstring> elegir(bool carpeta) {
  Com<IFileOpenDialog> d;
  HRESULT hr = ::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                  reinterpret_cast<void**>(d.salida()));
  if (FAILED(hr)) throw std::runtime_error("no se pudo abrir el selector del sistema");
  FILEOPENDIALOGOPTIONS opciones = 0;
  d->GetOptions(&opciones);
  d->SetOptions(opciones | FOS_FORCEFILESYSTEM | (carpeta ? FOS_PICKFOLDERS : FOS_FILEMUSTEXIST));
  d->SetTitle(ancho(carpeta ? nucleo::TITULO_ELEGIR_CARPETA : nucleo::TITULO_ELEGIR_ARCHIVO).c_str());
  const std::wstring tipo_vault = ancho(nucleo::TIPO_VAULT), patron_vault = ancho(nucleo::PATRON_VAULT),
                     tipo_todos = ancho(nucleo::TIPO_TODOS);
  if (!carpeta) {
    const COMDLG_FILTERSPEC tipos[] = {{tipo_vault.c_str(), patron_vault.c_str()}, {tipo_todos.c_str(), L"*.*"}};
    d->SetFileTypes(2, tipos);
    d->SetFileTypeIndex(1);
  }
  hr = d->Show(v->hwnd);
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::nullopt;
  if (FAILED(hr)) throw std::runtime_error("el selector del sistema fallo");
  Com<IShellItem> elegido;
  if (FAILED(d->GetResult(elegido.salida()))) return std::nullopt;
  PWSTR ruta = nullptr;
  if (FAILED(elegido->GetDisplayName(SIGDN_FILESYSPATH, &ruta))) return std::nullopt;
  const Propio<PWSTR, &::CoTaskMemFree> propia(ruta);
  return std::wstring(ruta);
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
  ::SendMessageW(lista, WM_SETFONT, reinterpret_cast<WPARAM>(v->f.pequena.get()), FALSE);
  ::SendMessageW(cerrar, WM_SETFONT, reinterpret_cast<WPARAM>(v->f.pequena.get()), FALSE);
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

}  // namespace velmora::ventana_windows::interno
