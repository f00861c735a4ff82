// The window's look: where every control goes for the window's size and DPI, the painting of
// the title, cards, entry fields and warning, and the owner-drawn buttons and check buttons.
#include "app/views/windows/comun.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace velmora::ventana_windows::interno {

// ---- Layout --------------------------------------------------------------------------------

namespace {

std::string texto_de_ventana(HWND h) { return estrecho(texto_de(h)); }

// One layout pass: the measures every card shares, and where the next control goes (`y`).
struct Colocacion {
  Ventana& v;
  int recorte;         // how much smaller the gaps are than their usual size
  int hueco_tarjetas;  // between two cards, and around the status line
  int margen;          // the main container's, left and right
  int ancho_util;      // the cards' width
  int xi;              // where a card's content starts
  int ai;              // a card's inner width
  int fondo;           // the window's inside height
  int y;

  // A card's frame from here, and its title.
  void abrir_tarjeta(int i) {
    v.tarjetas[i].left = margen;
    v.tarjetas[i].right = margen + ancho_util;
    v.tarjetas[i].top = y;
    y += 1 + v.px(12);
    const int alto = medir(v.f.tarjeta, "X").cy;
    const SIZE s = medir(v.f.tarjeta, texto_de_ventana(v.titulos_tarjeta[i]));
    ::MoveWindow(v.titulos_tarjeta[i], xi, y, s.cx, alto, FALSE);
    y += alto;
  }
  void cerrar_tarjeta(int i) {
    y += v.px(12) + 1;
    v.tarjetas[i].bottom = y;
    y += hueco_tarjetas;
  }
  // A check button at its natural width: the box, its gap and the text.
  void casilla(HWND chk, const char* texto) {
    const SIZE s = medir(v.f.pequena, texto);
    const int alto = std::max<int>(s.cy, v.px(14)) + v.px(4);
    ::MoveWindow(chk, xi, y, v.px(14) + v.px(6) + s.cx + v.px(4), alto, FALSE);
    y += alto;
  }
};

// A push button's natural width: its text, and 12 px each side; and its height with
// `relleno` px above and below the text and the 2-pixel focus ring inside, as in the Qt window.
int ancho_boton(const Ventana& v, HFONT f, const char* texto) { return medir(f, texto).cx + 2 * v.px(12); }
int alto_boton(const Ventana& v, HFONT f, int relleno) { return medir(f, "X").cy + 2 * v.px(relleno) + 4; }

Colocacion empezar_colocacion(Ventana& v, int recorte) {
  RECT c{};
  ::GetClientRect(v.hwnd, &c);
  const int margen = v.px(24);
  const int ancho_util = std::max(0, static_cast<int>(c.right) - 2 * margen);
  const int relleno = v.px(16) + 1;  // inside a card, its one-pixel border included
  return {.v = v,
          .recorte = recorte,
          .hueco_tarjetas = std::max(v.px(2), v.px(12) - recorte),
          .margen = margen,
          .ancho_util = ancho_util,
          .xi = margen + relleno,
          .ai = std::max(0, ancho_util - 2 * relleno),
          .fondo = static_cast<int>(c.bottom),
          .y = v.px(20)};
}

// The title and the subtitle, painted by the window.
void colocar_cabecera(Colocacion& c) {
  Ventana& v = c.v;
  v.titulo = {c.margen, c.y};
  c.y += medir(v.f.titulo, nucleo::TXT_TITULO).cy;
  v.subtitulo = {c.margen, c.y};
  c.y += medir(v.f.subtitulo, nucleo::TXT_SUBTITULO).cy + std::max(v.px(4), v.px(16) - c.recorte);
}

// Card 1: the path, the two choosers, the delete option and, while the path names a folder,
// the line under it that says why it does not apply.
void colocar_origen(Colocacion& c) {
  Ventana& v = c.v;
  c.abrir_tarjeta(0);
  c.y += v.px(6);
  const int alto_selector = alto_boton(v, v.f.pequena, 4);
  const int wa = ancho_boton(v, v.f.pequena, nucleo::TXT_ARCHIVO);
  const int wc = ancho_boton(v, v.f.pequena, nucleo::TXT_CARPETA);
  const int alto_linea_entrada = medir(v.f.entrada, "X").cy;
  const int alto_campo = alto_linea_entrada + 2 * v.px(6);
  const int alto_fila = std::max(alto_selector, alto_campo);
  const int ancho_campo = std::max(0, c.ai - v.px(8) - wa - v.px(6) - wc);
  const int yc = c.y + (alto_fila - alto_campo) / 2;
  v.campo_ruta = {c.xi, yc, c.xi + ancho_campo, yc + alto_campo};
  ::MoveWindow(v.entrada, c.xi + v.px(4), v.campo_ruta.top + v.px(6), std::max(0, ancho_campo - v.px(8)),
               alto_linea_entrada, FALSE);
  const int ys = c.y + (alto_fila - alto_selector) / 2;
  ::MoveWindow(v.btn_archivo, c.xi + ancho_campo + v.px(8), ys, wa, alto_selector, FALSE);
  ::MoveWindow(v.btn_carpeta, c.xi + ancho_campo + v.px(8) + wa + v.px(6), ys, wc, alto_selector, FALSE);
  c.y += alto_fila + v.px(8);
  c.casilla(v.chk_borrar, nucleo::TXT_BORRAR);
  // The folder's line has its room whether it shows or not, so that nothing below moves when
  // the path turns into a folder or back.
  {
    const int ancho_nota = std::min(c.ai, v.px(nucleo::ANCHO_AVISO));
    const int alto_nota = alto_envuelto(v.f.aviso, nucleo::TXT_BORRAR_CARPETA, ancho_nota);
    c.y += v.px(2);
    ::MoveWindow(v.nota_borrar, c.xi, c.y, ancho_nota, alto_nota, FALSE);
    c.y += alto_nota;
  }
  c.cerrar_tarjeta(0);
}

// Card 2: the password, the show toggle, the warning.
void colocar_clave(Colocacion& c) {
  Ventana& v = c.v;
  c.abrir_tarjeta(1);
  c.y += v.px(6);
  const int alto_linea_pwd = medir(v.f.pwd, "X").cy;
  v.campo_pwd = {c.xi, c.y, c.xi + c.ai, c.y + alto_linea_pwd + 2 * v.px(7)};
  ::MoveWindow(v.pwd, c.xi + v.px(4), c.y + v.px(7), std::max(0, c.ai - v.px(8)), alto_linea_pwd, FALSE);
  c.y = v.campo_pwd.bottom + v.px(6);
  if (::IsWindowVisible(v.fuerza)) {
    const int alto = medir(v.f.aviso, v.linea_fuerza.texto).cy;
    ::MoveWindow(v.fuerza, c.xi, v.campo_pwd.bottom + v.px(4), c.ai, alto, FALSE);
    c.y = v.campo_pwd.bottom + v.px(4) + alto + v.px(6);
  }
  c.casilla(v.chk_ver, nucleo::TXT_MOSTRAR);
  c.y += v.px(4);
  const int ancho_aviso = std::min(c.ai, v.px(nucleo::ANCHO_AVISO));
  v.aviso = {c.xi, c.y, c.xi + ancho_aviso, c.y + alto_envuelto(v.f.aviso, nucleo::TXT_AVISO_CLAVE, ancho_aviso)};
  c.y = v.aviso.bottom;
  c.cerrar_tarjeta(1);
}

// Card 3: the two actions share the spare width equally, each on top of its natural width;
// while an operation runs, "Detener" takes its natural width at the end of the row.
void colocar_accion(Colocacion& c) {
  Ventana& v = c.v;
  c.abrir_tarjeta(2);
  c.y += v.px(8);
  const int alto_accion = alto_boton(v, v.f.accion, 9);
  const int nat_d = ancho_boton(v, v.f.accion, nucleo::TXT_DESCIFRAR);
  const int nat_c = ancho_boton(v, v.f.accion, nucleo::TXT_CIFRAR);
  const int hueco = v.px(6);
  const bool con_detener = ::IsWindowVisible(v.btn_detener) != FALSE;
  const int nat_x = con_detener ? ancho_boton(v, v.f.accion, nucleo::TXT_DETENER) + hueco : 0;
  const int libre = std::max(0, c.ai - nat_d - nat_c - hueco - nat_x);
  ::MoveWindow(v.btn_desc, c.xi, c.y, nat_d + libre / 2, alto_accion, FALSE);
  ::MoveWindow(v.btn_cif, c.xi + nat_d + libre / 2 + hueco, c.y, nat_c + libre - libre / 2, alto_accion, FALSE);
  if (con_detener) ::MoveWindow(v.btn_detener, c.xi + c.ai - nat_x + hueco, c.y, nat_x - hueco, alto_accion, FALSE);
  c.y += alto_accion + v.px(4);
  c.cerrar_tarjeta(2);
}

// The status line spans the window but wraps at its own width; "Ver detalles" and the bar go
// below it.
void colocar_estado(Colocacion& c) {
  Ventana& v = c.v;
  c.y += c.hueco_tarjetas;
  const int ancho_texto = std::min(c.ancho_util, v.px(nucleo::ANCHO_ESTADO));
  int alto_estado = alto_envuelto(v.f.pequena, texto_estado(v), ancho_texto);
  if (!v.ruta_resultado.empty()) alto_estado += 2;  // room for the link's underline
  ::MoveWindow(v.estado, c.margen, c.y, c.ancho_util, alto_estado, FALSE);
  c.y += alto_estado;
  if (v.controles.detalles) {
    const int alto_detalles = alto_boton(v, v.f.pequena, 4);
    ::MoveWindow(v.btn_detalles, c.margen, c.y + v.px(6), ancho_boton(v, v.f.pequena, nucleo::TXT_VER_DETALLES),
                 alto_detalles, FALSE);
    c.y += v.px(6) + alto_detalles;
  }
  if (v.controles.barra) {
    ::MoveWindow(v.barra, c.margen, c.y + v.px(10), c.ancho_util, v.px(8), FALSE);
    c.y += v.px(18);
  }
}

// "Cambiar contrasena…" at the window's foot, on the right, outside the cards: 20 px above the
// bottom edge, or just below the rest when that comes lower (the gap above it gives way with
// the others).
void colocar_pie(Colocacion& c) {
  Ventana& v = c.v;
  const SIZE s = medir(v.f.enlace, nucleo::TXT_CAMBIAR);
  const int ancho_enlace = s.cx + 2 * v.px(3), alto_enlace = s.cy + 2 * v.px(2);
  const int y = std::max(c.y + std::max(0, v.px(8) - c.recorte), c.fondo - v.px(20) - alto_enlace);
  ::MoveWindow(v.btn_cambiar, c.margen + c.ancho_util - ancho_enlace, y, ancho_enlace, alto_enlace, FALSE);
  c.y = y + alto_enlace;
}

// Places every control with the gaps between the cards and around the status line made
// `recorte` pixels smaller than their usual size; returns where the last control ends.
int colocar(Ventana& v, int recorte) {
  Colocacion c = empezar_colocacion(v, recorte);
  colocar_cabecera(c);
  colocar_origen(c);
  colocar_clave(c);
  colocar_accion(c);
  colocar_estado(c);
  colocar_pie(c);
  return c.y;
}

}  // namespace

namespace {

// Where each child window stands, and whether it is shown, in the order the system lists them.
std::vector<std::pair<RECT, bool>> lugares(const Ventana& v) {
  std::vector<std::pair<RECT, bool>> l;
  ::EnumChildWindows(
      v.hwnd,
      [](HWND h, LPARAM datos) -> BOOL {
        RECT r{};
        ::GetWindowRect(h, &r);
        reinterpret_cast<std::vector<std::pair<RECT, bool>>*>(datos)->emplace_back(r, ::IsWindowVisible(h) != FALSE);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&l));
  return l;
}

bool mismos(const std::vector<std::pair<RECT, bool>>& a, const std::vector<std::pair<RECT, bool>>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.second == y.second && ::EqualRect(&x.first, &y.first) != FALSE;
  });
}

}  // namespace

void disponer(Ventana& v) {
  // When everything shown does not fit above the foot's link (the smallest size, with the
  // delete option's line, a two-line result, "Ver detalles" or the bar), the gaps give way
  // first: six of them share what is missing, down to a few pixels each.
  RECT c{};
  ::GetClientRect(v.hwnd, &c);
  const int falta = colocar(v, 0) - (static_cast<int>(c.bottom) - v.px(4));
  if (falta > 0) colocar(v, std::min(v.px(10), (falta + 5) / 6));
  // Visibility is compared too: a control shown or hidden since the last layout counts as moved.
  std::vector<std::pair<RECT, bool>> ahora = lugares(v);
  if (mismos(v.lugares, ahora)) {
    // Nothing moved: only the status line's text or colour changed. Drawing the whole window
    // again for every file of a fast run kept the buttons erased and never painted.
    ::InvalidateRect(v.estado, nullptr, TRUE);
    return;
  }
  v.lugares = std::move(ahora);
  // The controls were moved without drawing, so that nothing flickers in between; now the
  // window and every control are drawn again where they are, whatever was uncovered or grew.
  ::RedrawWindow(v.hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

// ---- Painting ------------------------------------------------------------------------------

namespace {

void escribir(HDC dc, HFONT f, const char* hex, POINT p, std::string_view texto) {
  ::SelectObject(dc, f);
  ::SetTextColor(dc, color(hex));
  const std::wstring w = ancho(texto);
  ::TextOutW(dc, p.x, p.y, w.c_str(), static_cast<int>(w.size()));
}

void marco(HDC dc, const RECT& r, const char* hex, int grosor) {
  const Pincel b(::CreateSolidBrush(color(hex)));
  for (int i = 0; i < grosor; ++i) {
    const RECT ri{r.left + i, r.top + i, r.right - i, r.bottom - i};
    ::FrameRect(dc, &ri, b);
  }
}

}  // namespace

void rellenar(HDC dc, const RECT& r, const char* hex) {
  const Pincel b(::CreateSolidBrush(color(hex)));
  ::FillRect(dc, &r, b);
}

void pintar(const Ventana& v, HDC destino, const RECT& area) {
  // Drawn off screen first, so that resizing does not flicker.
  const DcMemoria dc(::CreateCompatibleDC(destino));
  const Mapa mapa(::CreateCompatibleBitmap(destino, area.right, area.bottom));
  const Seleccion con(dc, mapa);
  ::SetBkMode(dc, TRANSPARENT);
  rellenar(dc, area, nucleo::COLOR_FONDO);

  escribir(dc, v.f.titulo, nucleo::COLOR_TEXTO, v.titulo, nucleo::TXT_TITULO);
  escribir(dc, v.f.subtitulo, nucleo::COLOR_TENUE, v.subtitulo, nucleo::TXT_SUBTITULO);
  // The cards; their titles are static controls of their own.
  for (const RECT& t : v.tarjetas) {
    rellenar(dc, t, nucleo::COLOR_PANEL);
    marco(dc, t, nucleo::COLOR_BORDE, 1);
  }
  // The entry fields: the entry's own colour around it, and a ring in the accent colour
  // while it has the focus.
  const HWND foco = ::GetFocus();
  for (const auto& [campo, control] : {std::pair{v.campo_ruta, v.entrada}, std::pair{v.campo_pwd, v.pwd}}) {
    // A field that waits for the end of a run is flat on the card, with a border.
    if (!::IsWindowEnabled(control)) {
      rellenar(dc, campo, nucleo::COLOR_PANEL);
      marco(dc, campo, nucleo::COLOR_BORDE, 1);
      continue;
    }
    rellenar(dc, campo, nucleo::COLOR_FONDO);
    if (foco == control) marco(dc, campo, nucleo::COLOR_ACENTO, 1);
  }
  ::SelectObject(dc, v.f.aviso);
  ::SetTextColor(dc, color(nucleo::COLOR_TENUE));
  const std::wstring aviso = ancho(nucleo::TXT_AVISO_CLAVE);
  RECT ra = v.aviso;
  ::DrawTextW(dc, aviso.c_str(), static_cast<int>(aviso.size()), &ra, ENVOLVER);

  ::BitBlt(destino, 0, 0, area.right, area.bottom, dc, 0, 0, SRCCOPY);
}

// The strength line: the whole estimate in its colour, on the card.
void pintar_fuerza(const Ventana& v, const DRAWITEMSTRUCT& d) {
  rellenar(d.hDC, d.rcItem, nucleo::COLOR_PANEL);
  ::SetBkMode(d.hDC, TRANSPARENT);
  ::SetTextColor(d.hDC, color(v.linea_fuerza.color));
  ::SelectObject(d.hDC, v.f.aviso);
  const std::wstring t = ancho(v.linea_fuerza.texto);
  RECT r = d.rcItem;
  ::DrawTextW(d.hDC, t.c_str(), static_cast<int>(t.size()), &r, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
}

Clase clase_de(int id) {
  switch (id) {
    case ID_BTN_DESC:
      return Clase::descifrar;
    case ID_BTN_CIF:
    case ID_BTN_DETENER:
      return Clase::cifrar;
    case ID_CHK_BORRAR:
    case ID_CHK_VER:
      return Clase::casilla;
    case ID_BTN_CAMBIAR:
      return Clase::enlace;
    default:
      return Clase::selector;
  }
}

namespace {

// A check button: a box in the entries' colour with a light border; checked, an accent box
// with a white tick. Its text turns bright under the pointer.
void pintar_casilla(const Ventana& v, const DRAWITEMSTRUCT& d, bool marcada) {
  HDC dc = d.hDC;
  rellenar(dc, d.rcItem, nucleo::COLOR_PANEL);
  const int lado = v.px(14);
  const int y0 = d.rcItem.top + (d.rcItem.bottom - d.rcItem.top - lado) / 2;
  const RECT caja{d.rcItem.left + 1, y0, d.rcItem.left + 1 + lado, y0 + lado};
  // Disabled (the delete option on a folder): an empty box on the card, in the border colour.
  const bool apagada = (d.itemState & ODS_DISABLED) != 0;
  rellenar(dc, caja, marcada ? nucleo::COLOR_ACENTO : apagada ? nucleo::COLOR_PANEL : nucleo::COLOR_FONDO);
  marco(dc, caja, marcada ? nucleo::COLOR_ACENTO : apagada ? nucleo::COLOR_BORDE : nucleo::COLOR_TENUE, 1);
  if (marcada) {
    const Pluma pluma(::CreatePen(PS_SOLID, std::max(2, lado / 7), color(nucleo::COLOR_BLANCO)));
    const Seleccion con(dc, pluma);
    const POINT tick[] = {{caja.left + lado * 22 / 100, caja.top + lado * 52 / 100},
                          {caja.left + lado * 42 / 100, caja.top + lado * 72 / 100},
                          {caja.left + lado * 78 / 100, caja.top + lado * 30 / 100}};
    ::Polyline(dc, tick, 3);
  }
  const bool activa = d.hwndItem == v.bajo_puntero && !apagada;
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, color(apagada ? nucleo::COLOR_APAGADO : activa ? nucleo::COLOR_TEXTO : nucleo::COLOR_TENUE));
  ::SelectObject(dc, v.f.pequena);
  const std::wstring t = texto_de(d.hwndItem);
  RECT rt = d.rcItem;
  rt.left = caja.right + v.px(6);
  ::DrawTextW(dc, t.c_str(), static_cast<int>(t.size()), &rt, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  if (d.itemState & ODS_FOCUS) marco(dc, d.rcItem, nucleo::COLOR_ACENTO, 1);
}

// A link-style button on the window's background: underlined in the accent colour; disabled,
// dimmed and plain. The focus is a ring in the accent colour.
void pintar_enlace(const Ventana& v, const DRAWITEMSTRUCT& d) {
  const bool apagado = (d.itemState & ODS_DISABLED) != 0;
  rellenar(d.hDC, d.rcItem, nucleo::COLOR_FONDO);
  if (!apagado && (d.itemState & ODS_FOCUS)) marco(d.hDC, d.rcItem, nucleo::COLOR_ACENTO, 1);
  ::SetBkMode(d.hDC, TRANSPARENT);
  ::SetTextColor(d.hDC, color(apagado ? nucleo::COLOR_TENUE : nucleo::COLOR_ACENTO));
  ::SelectObject(d.hDC, apagado ? v.f.pequena : v.f.enlace);
  const std::wstring t = texto_de(d.hwndItem);
  RECT r = d.rcItem;
  ::DrawTextW(d.hDC, t.c_str(), static_cast<int>(t.size()), &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}

}  // namespace

// A push button in its colours: its own, under the pointer or pressed, and disabled (flat, in
// the window's background, dimmed). The focus is a ring in the main text colour.
void pintar_boton(const Ventana& v, const DRAWITEMSTRUCT& d) {
  const Clase clase = clase_de(static_cast<int>(d.CtlID));
  if (clase == Clase::casilla) {
    pintar_casilla(v, d, d.CtlID == ID_CHK_BORRAR ? v.borrar_origen : v.ver_pwd);
    return;
  }
  if (clase == Clase::enlace) {
    pintar_enlace(v, d);
    return;
  }
  const bool activo = d.hwndItem == v.bajo_puntero || (d.itemState & ODS_SELECTED);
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
    texto = nucleo::COLOR_APAGADO;
  } else if (d.itemState & ODS_FOCUS) {
    borde = nucleo::COLOR_TEXTO;
  }
  rellenar(d.hDC, d.rcItem, fondo);
  marco(d.hDC, d.rcItem, borde, 2);
  ::SetBkMode(d.hDC, TRANSPARENT);
  ::SetTextColor(d.hDC, color(texto));
  ::SelectObject(d.hDC, clase == Clase::selector ? v.f.pequena : v.f.accion);
  const std::wstring t = texto_de(d.hwndItem);
  RECT r = d.rcItem;
  ::DrawTextW(d.hDC, t.c_str(), static_cast<int>(t.size()), &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}

}  // namespace velmora::ventana_windows::interno
