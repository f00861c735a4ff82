// The window without real operations: its look, its layout, the input checks, the masking
// toggle, the choosers, and how the records of the queue change what the user sees.
#include <QEnterEvent>
#include <QStyleOptionButton>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "apoyo.hpp"
#include "apoyo_ventana.hpp"
#include "app/errores.hpp"
#include "app/plataforma/archivo_io.hpp"

using namespace prueba_ventana;
namespace fs = std::filesystem;
namespace gui = velmora::gui;
using gui::MensajeCola;

namespace {

// The colours the window must show, written out rather than taken from the window's own
// constants, so that a wrong constant is caught here.
namespace color {
const char* const FONDO = "#0d1117";
const char* const PANEL = "#161b22";
const char* const BORDE = "#30363d";
const char* const TEXTO = "#e6edf3";
const char* const TENUE = "#8b949e";
const char* const ACENTO = "#2f81f7";
const char* const OK = "#3fb950";
const char* const ERROR = "#f85149";
const char* const BLANCO = "#ffffff";
// Backgrounds of the two action buttons while hovered or pressed. The file and folder buttons turn
// to ACENTO instead, and the check boxes keep their background.
const char* const DESCIFRAR_ACTIVO = "#1f6feb";
const char* const CIFRAR_ACTIVO = "#3d444d";
}  // namespace color

// Expected when a single file is to be encrypted. For a folder the question names the path, so
// validacion() builds that text itself.
const char* const TXT_CONFIRMAR =
    "Verifica que la contrasena sea correcta.\n\n"
    "Si esta mal escrita, el archivo quedara inservible y NO hay manera de recuperarlo.\n\n"
    "¿Continuar?";
// These three serve as the "caja" column of validacion_data() and are compared whole with the
// recorded error box, line breaks included.
const char* const TXT_RUTA = "Elige un archivo o una carpeta valida.";
const char* const TXT_CLAVE = "Escribe la contrasena.";
const char* const TXT_CORTA = "Usa una contrasena de al menos 8 caracteres.\nMientras mas larga, mas dificil de adivinar.";

// A widget by a path of object names, "tarjeta_2/titulo_tarjeta" for instance.
QWidget* buscar(QWidget& raiz, const QString& camino) {
  // Each part is searched below the widget found for the part before it. All three cards have a
  // child called "titulo_tarjeta", so a search from the window could not tell them apart;
  // "tarjeta_2/titulo_tarjeta" first narrows to the second card.
  QWidget* w = &raiz;
  for (const QString& parte : camino.split(QLatin1Char('/'))) {
    w = w->findChild<QWidget*>(parte);
    // Throwing, not returning null, lets callers use the result unchecked, and the message carries
    // the whole path.
    if (w == nullptr) throw std::runtime_error("falta " + camino.toStdString());
  }
  return w;
}

// The most frequent colour of a widget as drawn: its background, since text and borders
// cover less of it.
QString fondo(QWidget* w) {
  // Counts how often each exact colour occurs in the rendered widget and returns the winner as
  // "#rrggbb", so it can be compared with the strings in color.
  const QImage img = imagen(w);
  QHash<QRgb, int> cuenta;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) ++cuenta[img.pixel(x, y)];
  QRgb mejor = 0;
  // Starting at -1 lets the first entry win whatever its count. If the image has no pixels the
  // table stays empty and the result is "#000000".
  int max = -1;
  for (auto it = cuenta.cbegin(); it != cuenta.cend(); ++it)
    if (it.value() > max) max = it.value(), mejor = it.key();
  return QColor(mejor).name();
}

// The colour of the text as drawn: the pixel that differs most from the background (a full
// stem of a glyph has the text's own colour).
QColor tinta(QWidget* w) {
  // Renders the widget once here and once more inside fondo(), so both renderings must show the
  // same state, hovered or not.
  const QImage img = imagen(w);
  const QColor f(fondo(w));
  // The background is the starting value, so a widget drawn in one flat colour gives back that
  // colour.
  QColor mejor = f;
  int max = -1;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QColor c = img.pixelColor(x, y);
      // Sum of the three channel differences. White on ACENTO gives 208 + 126 + 8 = 342, while a
      // check box's FONDO interior on PANEL gives just 9 + 10 + 11 = 30, so text outweighs such
      // details.
      const int d = std::abs(c.red() - f.red()) + std::abs(c.green() - f.green()) + std::abs(c.blue() - f.blue());
      if (d > max) max = d, mejor = c;
    }
  return mejor;
}

// Smoothed glyph edges may never reach the exact text colour, so six steps per channel are
// allowed. That still separates BLANCO from TEXTO, whose red channels differ by 255 - 230 = 25.
bool parecido(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) <= 6 && std::abs(a.green() - b.green()) <= 6 && std::abs(a.blue() - b.blue()) <= 6;
}

// Maps a widget's top left corner into window coordinates, so that widgets with different parents
// can be compared.
QPoint en(QWidget& v, QWidget* w) { return w->mapTo(&v, QPoint(0, 0)); }
// The first row below the widget. Subtracting it from the y of the next widget gives the gap
// between them in pixels.
int abajo(QWidget& v, QWidget* w) { return en(v, w).y() + w->height(); }

// Needed before checks on visibility, pointer or final geometry: a child of a window not yet shown
// reports itself as not visible, and layouts settle on showing.
void mostrar(Banco& b) {
  b.v.show();
  QVERIFY(QTest::qWaitForWindowExposed(&b.v));
}

// Worker tasks made for these tests.
void tarea_nula(std::shared_ptr<gui::ColaMensajes>, fs::path, velmora::Secreto, bool) {}

// The gate and the start counter shared by the test thread and tarea_retenida(). They outlive a
// single test, so a test must reset both before launching the task.
std::atomic<bool> soltar{false};
std::atomic<int> arrancadas{0};
// Guards the three values below, which the worker writes and the test thread reads.
std::mutex recibido_mutex;
std::string recibido_ruta, recibido_clave;
bool recibido_borrar = false;

// Keeps an operation running for as long as a test needs: it records the arguments it received,
// announces itself, then waits for soltar before reporting success.
void tarea_retenida(std::shared_ptr<gui::ColaMensajes> cola, fs::path ruta, velmora::Secreto clave, bool borrar) {
  {
    // The inner block gives the lock back before the wait; otherwise a test could not read the
    // values until the task had been released.
    std::lock_guard<std::mutex> g(recibido_mutex);
    recibido_ruta = ruta.string();
    recibido_clave = std::string(clave.ver());
    recibido_borrar = borrar;
  }
  // Raised after the arguments are stored, so a test that sees 1 knows that they are complete.
  ++arrancadas;
  while (!soltar) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The record that ends the operation for the window. Without it the window would stay busy and
  // the waiting test would not see it come to rest.
  cola->poner(velmora::ventana::MensajeCola{.tipo = velmora::ventana::TipoMensaje::ok, .texto = "hecho"});
}

}  // namespace

// Qt Test runs the private slots as tests, calling a slot once per row where one with the same
// name plus "_data" exists. Test slots build their own Banco, so no window state passes from one
// to the next.
class PruebaVentana : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls this once before the first test, so the application is prepared before a window
  // is built.
  void initTestCase() { gui::preparar_aplicacion(); }

  void construccion() {
    Banco b;
    VentanaVelmora& v = b.v;
    QCOMPARE(v.windowTitle(), u("Velmora Portable v1.0.0 — Mirt4l0"));
    QCOMPARE(v.size(), QSize(620, 560));
    QCOMPARE(v.minimumSize(), QSize(520, 500));
    QCOMPARE(v.palette().color(QPalette::Window).name(), QString(color::FONDO));
    // The queue must exist from construction on and hold no records, or the first poll would
    // change the status line.
    QVERIFY(v.cola != nullptr);
    QVERIFY(v.cola->tomar_lote().empty());
    QVERIFY(!v.nucleo.trabajando);
    QVERIFY(v.ruta.isEmpty() && v.entrada->text().isEmpty() && v.pwd->text().isEmpty());
    QCOMPARE(v.pwd->echoMode(), QLineEdit::Password);
    QVERIFY(!v.borrar_origen && !v.ver_pwd);
    QVERIFY(!b.casilla("chk_borrar")->isChecked() && !b.casilla("chk_ver")->isChecked());
    QVERIFY(v.btn_desc->isEnabled() && v.btn_cif->isEnabled());
    QCOMPARE(v.barra->minimum(), 0);
    QCOMPARE(v.barra->maximum(), 100 * gui::ESCALA_BARRA);
    QCOMPARE(v.barra->value(), 0);
    mostrar(b);
    // Checked after mostrar(), since before it the bar would count as not visible whatever its own
    // setting.
    QVERIFY(!v.barra->isVisible());
    QCOMPARE(v.estado->text(), u("Listo."));
    QCOMPARE(color_texto(v.estado).name(), QString(color::TENUE));
    // Nothing but the widgets of the three cards, the status line and "Cambiar contrasena…"
    // at the foot; "Ver detalles" stays hidden until a folder run has failures to list,
    // "Detener" until an operation runs.
    QCOMPARE(v.findChildren<QPushButton*>().size(), 7);
    QVERIFY(!v.btn_cambiar->isEnabled());
    QVERIFY(!v.btn_detalles->isVisible() && !v.btn_detener->isVisible());
    QCOMPARE(v.findChildren<QLineEdit*>().size(), 2);
    QCOMPARE(v.findChildren<QCheckBox*>().size(), 2);
  }

  void textos_y_fuentes_data() {
    // The column names must match the QFETCH names in textos_y_fuentes(), and the values streamed
    // by fila must follow this order.
    QTest::addColumn<QString>("nombre");
    QTest::addColumn<QString>("texto");
    QTest::addColumn<int>("puntos");
    QTest::addColumn<bool>("negrita");
    // The widget path doubles as the row name, so a failure says which widget is wrong.
    auto fila = [](const char* n, const char* t, int p, bool b) { QTest::newRow(n) << u(n) << u(t) << p << b; };
    fila("titulo", "VELMORA PORTABLE", 17, true);
    fila("subtitulo", "AES-256-GCM · PBKDF2-SHA-512 · 100% fuera de linea", 9, false);
    fila("tarjeta_1/titulo_tarjeta", "1 · Elige que abrir o proteger", 10, true);
    fila("entrada", "", 10, false);
    fila("btn_archivo", "Archivo", 9, false);
    fila("btn_carpeta", "Carpeta / USB", 9, false);
    fila("chk_borrar", "Borrar el original al terminar", 9, false);
    fila("tarjeta_2/titulo_tarjeta", "2 · Escribe la contrasena", 10, true);
    fila("pwd", "", 11, false);
    fila("chk_ver", "Mostrar contrasena", 9, false);
    fila("aviso", "Si pierdes la contrasena no hay forma de recuperar el archivo. Nadie puede reponerla.", 8, false);
    fila("tarjeta_3/titulo_tarjeta", "3 · Ejecuta la operacion", 10, true);
    fila("btn_desc", "DESCIFRAR", 11, true);
    fila("btn_cif", "CIFRAR", 11, true);
    fila("estado", "Listo.", 9, false);
  }

  void textos_y_fuentes() {
    QFETCH(QString, nombre);
    QFETCH(QString, texto);
    QFETCH(int, puntos);
    QFETCH(bool, negrita);
    Banco b;
    QWidget* w = buscar(b.v, nombre);
    // Labels, buttons, check boxes and line edits share no base class with a text getter, but each
    // has a "text" property, so one line reads them all.
    QCOMPARE(w->property("text").toString(), texto);
    // QFont::family() gives the family that was requested, not the one the system substituted, so
    // this holds where the font is not installed.
    QCOMPARE(w->font().family(), u("Segoe UI"));
    QCOMPARE(w->font().pointSize(), puntos);
    QCOMPARE(w->font().bold(), negrita);
  }

  void colores_data() {
    QTest::addColumn<QString>("nombre");
    QTest::addColumn<QString>("fondo");
    QTest::addColumn<QString>("texto");  // empty: the widget shows no text of its own
    // Here too the widget path names the row. An empty text colour makes colores() skip the text
    // check, as for the cards.
    auto fila = [](const char* n, const char* f, const char* t) { QTest::newRow(n) << u(n) << u(f) << u(t); };
    fila("contenedor", color::FONDO, "");
    fila("titulo", color::FONDO, color::TEXTO);
    fila("subtitulo", color::FONDO, color::TENUE);
    fila("tarjeta_1", color::PANEL, "");
    fila("tarjeta_1/titulo_tarjeta", color::PANEL, color::TEXTO);
    fila("entrada", color::FONDO, color::TEXTO);
    fila("btn_archivo", color::BORDE, color::TEXTO);
    fila("btn_carpeta", color::BORDE, color::TEXTO);
    fila("chk_borrar", color::PANEL, color::TENUE);
    fila("tarjeta_2", color::PANEL, "");
    fila("pwd", color::FONDO, color::TEXTO);
    fila("chk_ver", color::PANEL, color::TENUE);
    fila("aviso", color::PANEL, color::TENUE);
    fila("tarjeta_3", color::PANEL, "");
    fila("btn_desc", color::ACENTO, color::BLANCO);
    fila("btn_cif", color::BORDE, color::TEXTO);
    fila("estado", color::FONDO, color::TENUE);
  }

  void colores() {
    QFETCH(QString, nombre);
    QFETCH(QString, fondo);
    QFETCH(QString, texto);
    Banco b;
    // Both fields are filled so that they are measured with entered text in them, not empty.
    b.v.entrada->setText(QStringLiteral("/media/usb"));
    b.v.pwd->setText(QStringLiteral("secreto"));
    mostrar(b);
    QWidget* w = buscar(b.v, nombre);
    // The fetched variable hides the helper of the same name, hence the leading "::".
    QCOMPARE(::fondo(w), fondo);
    if (!texto.isEmpty()) QCOMPARE(color_texto(w).name(), texto);
  }

  void bordes_e_indicadores() {
    Banco b;
    mostrar(b);
    for (const char* n : {"tarjeta_1", "tarjeta_2", "tarjeta_3"}) {
      QWidget* t = b.w<QWidget>(n);
      // A border colour in the very corner means the corners are not rounded, and the panel colour
      // at (1, 1) means the border is one pixel wide.
      QCOMPARE(pixel(t, {0, 0}).name(), QString(color::BORDE));
      QCOMPARE(pixel(t, {t->width() - 1, t->height() / 2}).name(), QString(color::BORDE));
      QCOMPARE(pixel(t, {1, 1}).name(), QString(color::PANEL));
    }
    // The two rows inside the cards, seen in the gaps between their widgets.
    auto* fila_ruta = b.w<QWidget>("fila_ruta");
    // right() is the entry's last column and the gap that follows is 8 pixels wide, as
    // disposicion() checks, so +4 falls in its middle.
    QCOMPARE(pixel(fila_ruta, {b.v.entrada->geometry().right() + 4, 2}).name(), QString(color::PANEL));
    auto* fila_botones = b.w<QWidget>("fila_botones");
    // This gap is 6 pixels wide, so +3 falls inside it.
    QCOMPARE(pixel(fila_botones, {b.v.btn_desc->geometry().right() + 3, 2}).name(), QString(color::PANEL));
    // The inside of a check button's box is filled with the window's background colour.
    for (const char* n : {"chk_borrar", "chk_ver"}) {
      QCheckBox* c = b.casilla(n);
      // The style is asked where it draws the box, so the check does not depend on a fixed
      // position. The boxes are unticked in a new window, so no tick covers the centre.
      QStyleOptionButton op;
      op.initFrom(c);
      const QRect caja = c->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &op, c);
      QCOMPARE(pixel(c, caja.center()).name(), QString(color::FONDO));
    }
  }

  void bajo_el_puntero_data() {
    QTest::addColumn<QString>("nombre");
    QTest::addColumn<QString>("fondo");
    QTest::addColumn<QString>("fondo_activo");
    QTest::addColumn<QString>("texto_activo");
    QTest::addColumn<bool>("mano");
    // Order of the arguments: widget, normal background, active background, active text colour,
    // and whether the pointer becomes a hand.
    auto fila = [](const char* n, const char* f, const char* fa, const char* ta, bool m) {
      QTest::newRow(n) << u(n) << u(f) << u(fa) << u(ta) << m;
    };
    fila("btn_archivo", color::BORDE, color::ACENTO, color::BLANCO, true);
    fila("btn_carpeta", color::BORDE, color::ACENTO, color::BLANCO, true);
    fila("btn_desc", color::ACENTO, color::DESCIFRAR_ACTIVO, color::BLANCO, true);
    fila("btn_cif", color::BORDE, color::CIFRAR_ACTIVO, color::TEXTO, true);
    // For the check boxes the background is the same in both states; the text turning from TENUE
    // to TEXTO is the sign of activity.
    fila("chk_borrar", color::PANEL, color::PANEL, color::TEXTO, false);
    fila("chk_ver", color::PANEL, color::PANEL, color::TEXTO, false);
  }

  void bajo_el_puntero() {
    QFETCH(QString, nombre);
    QFETCH(QString, fondo);
    QFETCH(QString, fondo_activo);
    QFETCH(QString, texto_activo);
    QFETCH(bool, mano);
    Banco b;
    mostrar(b);
    QWidget* w = b.w<QWidget>(nombre.toLatin1().constData());
    QCOMPARE(w->cursor().shape(), mano ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QCOMPARE(::fondo(w), fondo);

    QTest::mouseMove(w, QPoint(3, 3));
    // Enter and leave arrive through the event loop, so the test waits for the state before it
    // samples colours.
    QTRY_VERIFY(w->underMouse());
    QCOMPARE(::fondo(w), fondo_activo);
    // The text is compared with a tolerance, unlike the background, because smoothing can keep
    // glyph pixels from the exact colour.
    QVERIFY2(parecido(tinta(w), QColor(texto_activo)), qPrintable(tinta(w).name()));
    // Two pixels from the window's lower right corner lies in the 24 pixel side margin, away from
    // the tested widgets.
    QTest::mouseMove(&b.v, QPoint(b.v.width() - 2, b.v.height() - 2));
    QTRY_VERIFY(!w->underMouse());
    QCOMPARE(::fondo(w), fondo);

    // Pressing counts as under the pointer too.
    auto* boton = qobject_cast<QAbstractButton*>(w);
    // setDown() changes the look without emitting clicked(), so no chooser opens and no operation
    // starts.
    boton->setDown(true);
    QCOMPARE(::fondo(w), fondo_activo);
    boton->setDown(false);
  }

  void disposicion() {
    Banco b;
    VentanaVelmora& v = b.v;
    mostrar(b);
    auto* t1 = b.w<QWidget>("tarjeta_1");
    auto* t2 = b.w<QWidget>("tarjeta_2");
    auto* t3 = b.w<QWidget>("tarjeta_3");
    auto* titulo = b.w<QWidget>("titulo");
    auto* subtitulo = b.w<QWidget>("subtitulo");
    auto* archivo = b.boton("btn_archivo");
    auto* carpeta = b.boton("btn_carpeta");

    // Padding and spacing.
    QCOMPARE(en(v, titulo), QPoint(24, 20));
    QCOMPARE(en(v, t1).x(), 24);
    // 48 is the left and right margin of 24 pixels together.
    QCOMPARE(t1->width(), v.width() - 48);
    QCOMPARE(en(v, t1).y() - abajo(v, subtitulo), 16);
    QCOMPARE(en(v, t2).y() - abajo(v, t1), 12);
    QCOMPARE(en(v, t3).y() - abajo(v, t2), 12);
    QCOMPARE(en(v, v.estado).y() - abajo(v, t3), 24);
    // Measured from the card's outer edge, so the one-pixel border is included: 16 + 1 across and
    // 12 + 1 down.
    QCOMPARE(en(v, buscar(v, QStringLiteral("tarjeta_1/titulo_tarjeta"))) - en(v, t1), QPoint(17, 13));
    QCOMPARE(en(v, b.w<QWidget>("fila_ruta")).y() - abajo(v, buscar(v, QStringLiteral("tarjeta_1/titulo_tarjeta"))), 6);
    QCOMPARE(en(v, b.casilla("chk_borrar")).y() - abajo(v, b.w<QWidget>("fila_ruta")), 8);
    QCOMPARE(en(v, archivo).x() - (en(v, v.entrada).x() + v.entrada->width()), 8);
    QCOMPARE(en(v, carpeta).x() - (en(v, archivo).x() + archivo->width()), 6);
    QCOMPARE(en(v, v.pwd).y() - abajo(v, buscar(v, QStringLiteral("tarjeta_2/titulo_tarjeta"))), 6);
    QCOMPARE(en(v, b.casilla("chk_ver")).y() - abajo(v, v.pwd), 6);
    QCOMPARE(en(v, b.w<QWidget>("aviso")).y() - abajo(v, b.casilla("chk_ver")), 4);
    QCOMPARE(en(v, b.w<QWidget>("fila_botones")).y() - abajo(v, buscar(v, QStringLiteral("tarjeta_3/titulo_tarjeta"))), 8);
    QCOMPARE(en(v, v.btn_cif).x() - (en(v, v.btn_desc).x() + v.btn_desc->width()), 6);
    // Inner vertical padding of the entries and the action buttons.
    QCOMPARE(v.entrada->height(), v.entrada->fontMetrics().height() + 12 + 2);
    QCOMPARE(v.pwd->height(), v.pwd->fontMetrics().height() + 14 + 2);

    // The action buttons share the spare width equally, on top of their natural widths.
    const int dif_natural = v.btn_desc->sizeHint().width() - v.btn_cif->sizeHint().width();
    // If the spare width is split evenly, the difference between the buttons stays that of their
    // natural widths. With hints of 140 and 110 in 350 pixels, 100 are spare, giving 190 and 160:
    // still 30 apart. One pixel is allowed for an odd remainder.
    QVERIFY(std::abs((v.btn_desc->width() - v.btn_cif->width()) - dif_natural) <= 1);
    QVERIFY(en(v, v.btn_desc).x() < en(v, v.btn_cif).x());

    // Widgets that keep their size hint when the window widens, against those in the next list,
    // which take all of the added width. The action buttons are in neither list because they split
    // the gain.
    const QList<QWidget*> naturales = {titulo, subtitulo, archivo, carpeta, b.casilla("chk_borrar"), b.casilla("chk_ver")};
    const QList<QWidget*> anchos = {t1, t2, t3, v.entrada, v.pwd, v.estado};
    QList<int> antes;
    // Widths and positions are recorded at 620 x 560, before the first resize, because each later
    // check compares against them.
    for (QWidget* w : anchos) antes << w->width();
    QList<QPoint> posiciones;
    const QList<QWidget*> todos = naturales + anchos + QList<QWidget*>{v.btn_desc, v.btn_cif};
    for (QWidget* w : todos) posiciones << en(v, w);
    const int desc_antes = v.btn_desc->width();
    const int cif_antes = v.btn_cif->width();

    // Wider: what stretches widens by as much; the rest keeps its natural width.
    v.resize(820, 560);
    // Waits until the layout has followed the resize. After that the widths below can be compared
    // directly; the expected gain is 820 - 620 = 200.
    QTRY_COMPARE(t1->width(), 820 - 48);
    for (int i = 0; i < anchos.size(); ++i) QCOMPARE(anchos[i]->width(), antes[i] + 200);
    for (QWidget* w : naturales) QCOMPARE(w->width(), w->sizeHint().width());
    // Each button gets half of the 200 added pixels, give or take one for rounding.
    QTRY_VERIFY(std::abs(v.btn_desc->width() - desc_antes - 100) <= 1);
    QTRY_VERIFY(std::abs(v.btn_cif->width() - cif_antes - 100) <= 1);

    // Taller: everything stays where it was, stacked at the top.
    v.resize(620, 800);
    // The width is back at 620, so the positions recorded at the start apply again and only the
    // height differs.
    QTRY_COMPARE(t1->width(), 620 - 48);
    for (int i = 0; i < todos.size(); ++i) QTRY_COMPARE(en(v, todos[i]), posiciones[i]);

    // Never smaller than 520 x 500.
    v.resize(100, 100);
    // resize() itself limits the request to the minimum size, so there is nothing to wait for.
    QCOMPARE(v.size(), QSize(520, 500));
  }

  void estado_largo() {
    Banco b;
    VentanaVelmora& v = b.v;
    mostrar(b);
    // The height with the short initial text, used as the measure of one line.
    const int alto_una_linea = v.estado->height();
    QString largo;
    // 40 words of 8 characters make 320 characters, enough for more than two lines at the wrapping
    // width.
    for (int i = 0; i < 40; ++i) largo += QStringLiteral("palabra ");
    v._mostrar(largo, gui::COLOR_OK);
    QTRY_VERIFY(v.estado->height() > 2 * alto_una_linea);
    QCOMPARE(v.width(), 620);
    // A long path with no blank to break at does not widen the window either.
    v._mostrar(u("Listo · Archivo cifrado:\n/") + QString(300, QLatin1Char('x')), gui::COLOR_OK);
    // A fixed wait, since the expected outcome is that the width does not change and there is no
    // event to wait for.
    QTest::qWait(50);
    QCOMPARE(v.width(), 620);
    // The text wraps at 560 pixels however wide the window is.
    v.resize(1000, 560);
    QTRY_COMPARE(v.estado->width(), 1000 - 48);
    // The label itself spans 952 pixels, but its text area stops at 560.
    QCOMPARE(v.estado->contentsRect().width(), 560);
    v.resize(520, 560);
    QTRY_COMPARE(v.estado->width(), 520 - 48);
    // With 472 pixels available the limit of 560 does not come into play, and the text area takes
    // the whole label.
    QCOMPARE(v.estado->contentsRect().width(), 520 - 48);
  }

  void validacion_data() {
    QTest::addColumn<bool>("cifrando");
    QTest::addColumn<QString>("ruta");  // {archivo}, {carpeta} and {nada} are replaced
    QTest::addColumn<QString>("clave");
    QTest::addColumn<bool>("respuesta");
    QTest::addColumn<QString>("caja");  // the error box expected, or empty
    QTest::addColumn<bool>("pregunta");
    QTest::addColumn<QString>("ruta_pedida");  // empty: no request
    // The paths hold placeholders because the temporary folder does not exist until the test runs;
    // validacion() fills them in.
    auto fila = [](const char* n, bool cif, const char* r, const char* k, bool resp, const char* caja, bool preg,
                   const char* pedida) {
      QTest::newRow(n) << cif << u(r) << u(k) << resp << u(caja) << preg << u(pedida);
    };
    fila("ruta vacia", false, "", "x", true, TXT_RUTA, false, "");
    fila("ruta de blancos", true, "   ", "ocho-car", true, TXT_RUTA, false, "");
    // Path and password are both wrong here, and just the path box is expected: the path is
    // checked first and the first failure ends the checks.
    fila("ruta inexistente y clave vacia", false, "{nada}", "", true, TXT_RUTA, false, "");
    fila("clave vacia", false, "{archivo}", "", true, TXT_CLAVE, false, "");
    fila("clave vacia al cifrar", true, "{archivo}", "", true, TXT_CLAVE, false, "");
    // Decrypting asks for no minimum length and no confirmation, so a single character is enough.
    fila("descifrar con un caracter", false, "{archivo}", "x", true, "", false, "{archivo}");
    fila("descifrar con 7", false, "{archivo}", "1234567", true, "", false, "{archivo}");
    fila("cifrar con 7", true, "{archivo}", "1234567", true, TXT_CORTA, false, "");
    // Seven characters but eight UTF-8 bytes. The refusal shows that the minimum counts
    // characters, not bytes.
    fila("cifrar con 7 y una enie (8 bytes)", true, "{archivo}", "abcdeñ1", true, TXT_CORTA, false, "");
    fila("cifrar con 8", true, "{archivo}", "12345678", true, "", true, "{archivo}");
    fila("cifrar con 8 acentuadas (16 bytes)", true, "{archivo}", "áéíóúàèì", true, "", true, "{archivo}");
    // Answering no gives no request and no error box either.
    fila("cifrar respondiendo no", true, "{archivo}", "12345678", false, "", true, "");
    // Blanks and tabs around the path are removed before it reaches the request.
    fila("ruta con blancos alrededor", false, "  {archivo}\t ", "x", true, "", false, "{archivo}");
    // The password, unlike the path, is not trimmed: the byte comparison in validacion() includes
    // the final blank.
    fila("clave con blanco al final", true, "{carpeta}", "12345678 ", true, "", true, "{carpeta}");
    // A password made of blanks is not an empty one, so decryption accepts it.
    fila("clave de blancos", false, "{carpeta}", "   ", true, "", false, "{carpeta}");
  }

  void validacion() {
    QFETCH(bool, cifrando);
    QFETCH(QString, ruta);
    QFETCH(QString, clave);
    QFETCH(bool, respuesta);
    QFETCH(QString, caja);
    QFETCH(bool, pregunta);
    QFETCH(QString, ruta_pedida);
    prueba::CarpetaTemporal t;
    prueba::escribir(t / "informe.txt", "datos");
    fs::create_directory(t / "fotos");
    // Takes its string by value, so the fetched column keeps its placeholder, which is later
    // compared with "{carpeta}" to choose the expected question.
    auto sustituir = [&](QString s) {
      s.replace(QStringLiteral("{archivo}"), QString::fromStdString((t / "informe.txt").string()));
      s.replace(QStringLiteral("{carpeta}"), QString::fromStdString((t / "fotos").string()));
      s.replace(QStringLiteral("{nada}"), QString::fromStdString((t / "no-existe.txt").string()));
      return s;
    };

    Banco b;
    VentanaVelmora& v = b.v;
    b.respuesta = respuesta;
    v.entrada->setText(sustituir(ruta));
    v.pwd->setText(clave);

    // First the check is called directly to inspect what it returns. Rows that yield no request
    // then go through the button as well.
    const std::optional<gui::Solicitud> s = v._validar(cifrando);
    QCOMPARE(b.errores.size(), caja.isEmpty() ? 0U : 1U);
    if (!caja.isEmpty()) {
      QCOMPARE(b.errores[0].titulo, u("Velmora"));
      QCOMPARE(b.errores[0].texto, caja);
    }
    QCOMPARE(b.preguntas.size(), pregunta ? 1U : 0U);
    if (pregunta) {
      QCOMPARE(b.preguntas[0].titulo, u("Confirmar contrasena"));
      // A file gets the fixed text; a folder is named, with what happens to its files.
      if (ruta == u("{carpeta}")) {
        QCOMPARE(b.preguntas[0].texto, u("Verifica que la contrasena sea correcta.\n\nCada archivo de la carpeta \"") +
                                           sustituir(ruta) +
                                           u("\" se reemplazara por su version cifrada. Si la contrasena esta mal "
                                             "escrita, esos archivos quedaran inservibles y NO hay manera de "
                                             "recuperarlos.\n\n¿Continuar?"));
      } else {
        QCOMPARE(b.preguntas[0].texto, u(TXT_CONFIRMAR));
      }
    }
    QCOMPARE(s.has_value(), !ruta_pedida.isEmpty());
    if (s) {
      QCOMPARE(s->ruta, sustituir(ruta_pedida));
      const QByteArray esperada = clave.toUtf8();
      // Compared by pointer and length as UTF-8 bytes, so a cut, trimmed or differently encoded
      // password would show.
      QCOMPARE(QByteArray(s->pwd.ver().data(), static_cast<qsizetype>(s->pwd.ver().size())), esperada);
      QVERIFY(!s->borrar);
      // Accepted rows stop here, since pressing the button would start a real operation on the
      // file.
      return;
    }

    // Refused through the button: the same boxes, and nothing else happens.
    b.errores.clear();
    b.preguntas.clear();
    // A recognisable old result in the status line: if a refused click wrote anything there, the
    // checks below would see it.
    v._mostrar(QStringLiteral("resultado anterior"), gui::COLOR_OK);
    mostrar(b);
    QTest::mouseClick(cifrando ? v.btn_cif : v.btn_desc, Qt::LeftButton);
    QCOMPARE(b.errores.size(), caja.isEmpty() ? 0U : 1U);
    QCOMPARE(b.preguntas.size(), pregunta ? 1U : 0U);
    QVERIFY(!v.nucleo.trabajando);
    // The busy flag alone would miss a worker that was started and left behind, so the running
    // workers are checked too.
    QVERIFY(!velmora::ventana::hay_trabajadores());
    QCOMPARE(v.pwd->text(), clave);
    QCOMPARE(v.entrada->text(), sustituir(ruta));
    QCOMPARE(v.estado->text(), u("resultado anterior"));
    QCOMPARE(color_texto(v.estado).name(), QString(color::OK));
    QVERIFY(!v.barra->isVisible());
  }

  void validacion_ocupada_y_opcion_de_borrar() {
    prueba::CarpetaTemporal t;
    prueba::escribir(t / "a.txt", "datos");
    Banco b;
    VentanaVelmora& v = b.v;
    v.entrada->setText(QString::fromStdString((t / "a.txt").string()));
    v.pwd->setText(QStringLiteral("una clave larga"));

    // The delete option is read after the confirmation, as it stands then.
    b.al_preguntar = [&] { b.casilla("chk_borrar")->setChecked(true); };
    // The box is ticked by the hook while the question is open, so borrar can be true only if it
    // is read afterwards.
    auto s = v._validar(true);
    QVERIFY(s && s->borrar);

    // While an operation runs, nothing is checked and nothing is shown.
    b.preguntas.clear();
    // Set by hand, with no worker behind it, so nothing but the busy check can explain the
    // silence. It is put back below because no record will arrive to clear it.
    v.nucleo.trabajando = true;
    QVERIFY(!v._validar(true));
    QVERIFY(!v._validar(false));
    QVERIFY(b.errores.empty() && b.preguntas.empty());
    v.nucleo.trabajando = false;
  }

  void mascara() {
    Banco b;
    VentanaVelmora& v = b.v;
    mostrar(b);
    const QString tecleada = u("clave ñú 1");
    // Each character is sent as the text of an unknown key, so letters such as ñ need no key code.
    for (const QChar c : tecleada) QTest::sendKeyEvent(QTest::Click, v.pwd, Qt::Key_unknown, QString(c), Qt::NoModifier);
    QCOMPARE(v.pwd->text(), tecleada);
    // One bullet for each of the 10 characters, blanks included.
    const QString puntos(tecleada.size(), QChar(0x2022));
    QCOMPARE(v.pwd->displayText(), puntos);

    QTest::mouseClick(b.casilla("chk_ver"), Qt::LeftButton, {}, QPoint(4, 4));
    // The toggle changes what is displayed; the stored text has to stay the same in both
    // directions.
    QVERIFY(v.ver_pwd);
    QCOMPARE(v.pwd->displayText(), tecleada);
    QCOMPARE(v.pwd->text(), tecleada);

    QTest::mouseClick(b.casilla("chk_ver"), Qt::LeftButton, {}, QPoint(4, 4));
    QVERIFY(!v.ver_pwd);
    QCOMPARE(v.pwd->displayText(), puntos);
    QCOMPARE(v.pwd->text(), tecleada);
  }

  void selectores() {
    Banco b;
    VentanaVelmora& v = b.v;
    mostrar(b);
    v.entrada->setText(QStringLiteral("tecleado a mano"));

    // An empty choice stands for a cancelled chooser: the dialog is requested, but the typed path
    // stays.
    b.elegido.clear();
    QTest::mouseClick(b.boton("btn_archivo"), Qt::LeftButton);
    // Title and filter of the chooser just opened. The later check for the folder title alone
    // shows that this list holds the latest chooser, not a history.
    QCOMPARE(b.selectores, (std::vector<QString>{u("Selecciona un archivo"),
                                                  u("Vault Velmora (*.k8v);;Todos los archivos (*)")}));
    QCOMPARE(v.entrada->text(), u("tecleado a mano"));

    b.elegido = QStringLiteral("/home/ana/informe.pdf.k8v");
    QTest::mouseClick(b.boton("btn_archivo"), Qt::LeftButton);
    QCOMPARE(v.entrada->text(), b.elegido);
    QCOMPARE(v.ruta, b.elegido);

    b.elegido.clear();
    QTest::mouseClick(b.boton("btn_carpeta"), Qt::LeftButton);
    QCOMPARE(b.selectores, (std::vector<QString>{u("Selecciona una carpeta o unidad USB")}));
    QCOMPARE(v.entrada->text(), u("/home/ana/informe.pdf.k8v"));

    b.elegido = QStringLiteral("/media/usb");
    QTest::mouseClick(b.boton("btn_carpeta"), Qt::LeftButton);
    QCOMPARE(v.entrada->text(), u("/media/usb"));
    QCOMPARE(v.ruta, u("/media/usb"));

    // A typed path is followed by the field too.
    QTest::keyClicks(v.entrada, QStringLiteral("/x"));
    // setText() leaves the cursor at the end, so the typed characters are appended to the chosen
    // folder.
    QCOMPARE(v.ruta, u("/media/usb/x"));
  }

  void avance_data() {
    QTest::addColumn<qlonglong>("hechos");
    QTest::addColumn<qlonglong>("total");
    QTest::addColumn<QString>("nombre");
    QTest::addColumn<int>("barra");  // -1: left as it was
    QTest::addColumn<QString>("texto");
    auto fila = [](const char* n, qlonglong h, qlonglong t, const char* nom, int bar, const char* tx) {
      QTest::newRow(n) << h << t << u(nom) << bar << u(tx);
    };
    // hechos counts finished files, while the label shows the one in progress: 4 done of 10 reads
    // [5/10]. The bar follows the finished ones, 4 / 10 of 10000 = 4000.
    fila("4 de 10", 4, 10, "fotos/enero.jpg", 4000, "[5/10]  fotos/enero.jpg");
    // A stage without a count: the name is shown alone and the bar does not move.
    fila("derivando", -1, 0, "Derivando clave maestra (PBKDF2-SHA-512)...", -1,
         "Derivando clave maestra (PBKDF2-SHA-512)...");
    fila("primero de 3", 0, 3, "a.txt", 0, "[1/3]  a.txt");
    fila("segundo de 3", 1, 3, "sub/b.txt", 3333, "[2/3]  sub/b.txt");
    // 2 / 3 of 10000 is 6666.67, so this row requires rounding rather than cutting off.
    fila("tercero de 3", 2, 3, "c.txt", 6667, "[3/3]  c.txt");
    // With a total of zero there is no fraction to compute, so the bar stays as it was, and so it
    // does for a negative count in the next row.
    fila("total cero", 5, 0, "raro", -1, "raro");
    fila("hechos negativo", -1, 5, "otro", -1, "otro");
  }

  void avance() {
    QFETCH(qlonglong, hechos);
    QFETCH(qlonglong, total);
    QFETCH(QString, nombre);
    QFETCH(int, barra);
    QFETCH(QString, texto);
    Banco b;
    VentanaVelmora& v = b.v;
    // The task does nothing and posts no record, so the window is busy and the one record it
    // handles comes from the test.
    v._lanzar(&tarea_nula, QStringLiteral("/x"), velmora::Secreto("k"), false);
    // Set after _lanzar(), which puts the bar back to 0. The odd value makes "left as it was"
    // distinguishable from a reset.
    v.barra->setValue(1234);
    v._atender(velmora::ventana::MensajeCola{.tipo = velmora::ventana::TipoMensaje::avance, .hechos = hechos, .total = total, .nombre = nombre.toStdString()});
    QCOMPARE(v.barra->value(), barra < 0 ? 1234 : barra);
    QCOMPARE(v.estado->text(), texto);
    QCOMPARE(color_texto(v.estado).name(), QString(color::TENUE));
    // Progress must not end the operation; that takes an ok or error record.
    QVERIFY(v.nucleo.trabajando);
  }

  void final_ok_y_error() {
    Banco b;
    VentanaVelmora& v = b.v;
    mostrar(b);
    v.entrada->setText(QStringLiteral("/media/usb/informe.pdf"));
    b.casilla("chk_borrar")->setChecked(true);
    b.casilla("chk_ver")->setChecked(true);
    v.pwd->setText(u("la clave"));  // held on the heap, as typed text is

    v._lanzar(&tarea_nula, v.entrada->text(), velmora::Secreto("la clave"), true);
    QVERIFY(v.nucleo.trabajando);
    QVERIFY(!v.btn_desc->isEnabled() && !v.btn_cif->isEnabled());
    QVERIFY(v.barra->isVisible());
    QCOMPARE(v.barra->value(), 0);
    // Showing the bar triggers a new layout, so its position is waited for: 10 pixels below the
    // status line.
    QTRY_COMPARE(en(v, v.barra).y(), abajo(v, v.estado) + 10);
    QCOMPARE(v.barra->width(), v.estado->width());
    QCOMPARE(v.estado->text(), u("Trabajando..."));
    QCOMPARE(color_texto(v.estado).name(), QString(color::TENUE));

    // The entry's own copy of the password is overwritten before the entry lets it go.
    const QString copia_de_la_entrada = v.pwd->text();
    // A value other than 0 shows two things later: the ok record leaves the bar where it was, and
    // the next launch resets it.
    v.barra->setValue(5000);
    const QString ok = u("Listo · Archivo cifrado:\n/media/usb/informe.pdf.k8v");
    v._atender(velmora::ventana::MensajeCola{.tipo = velmora::ventana::TipoMensaje::ok, .texto = ok.toStdString()});
    QVERIFY(!v.nucleo.trabajando);
    QVERIFY(v.btn_desc->isEnabled() && v.btn_cif->isEnabled());
    QVERIFY(!v.barra->isVisible());
    QCOMPARE(v.barra->value(), 5000);
    QVERIFY(v.pwd->text().isEmpty());
    // Copies of a QString share one buffer, so this copy sees what was written into the entry's
    // own memory. Eight null characters, one for each in "la clave", mean it was overwritten in
    // place; merely clearing the entry would leave the password readable here.
    QCOMPARE(copia_de_la_entrada, QString(8, QChar(0)));
    QCOMPARE(v.estado->text(), ok);
    QCOMPARE(color_texto(v.estado).name(), QString(color::OK));
    QVERIFY(b.errores.empty());
    // What the operation does not own keeps its value; the delete option is cleared, so that
    // it never reaches the next operation unasked.
    QCOMPARE(v.entrada->text(), u("/media/usb/informe.pdf"));
    QVERIFY(!b.casilla("chk_borrar")->isChecked() && !v.borrar_origen && b.casilla("chk_ver")->isChecked());
    QCOMPARE(v.pwd->echoMode(), QLineEdit::Normal);

    // The entry was emptied by the first operation, so the error case needs a password of its own
    // to show that it is cleared too.
    v.pwd->setText(QStringLiteral("otra"));
    v._lanzar(&tarea_nula, v.entrada->text(), velmora::Secreto("otra"), true);
    QCOMPARE(v.barra->value(), 0);
    const QString mal = u("Contrasena incorrecta o archivo danado. Verifica la contrasena e intentalo de nuevo.");
    v._atender(velmora::ventana::MensajeCola{.tipo = velmora::ventana::TipoMensaje::error, .texto = mal.toStdString()});
    QVERIFY(!v.nucleo.trabajando && v.btn_desc->isEnabled() && v.btn_cif->isEnabled() && !v.barra->isVisible());
    QVERIFY(v.pwd->text().isEmpty());
    QCOMPARE(v.estado->text(), mal);
    QCOMPARE(color_texto(v.estado).name(), QString(color::ERROR));
    // An error is shown both in the status line and in a box, while success stays in the status
    // line.
    QCOMPARE(b.errores.size(), 1U);
    QCOMPARE(b.errores[0].titulo, u("Velmora"));
    QCOMPARE(b.errores[0].texto, mal);

    // A record of an unknown kind changes nothing.
    v._atender({.tipo = static_cast<velmora::ventana::TipoMensaje>(99), .hechos = 1, .total = 2, .nombre = "n", .texto = "t"});
    QCOMPARE(v.estado->text(), mal);
    QCOMPARE(b.errores.size(), 1U);
  }

  void sondeo_por_temporizador() {
    Banco b;
    VentanaVelmora& v = b.v;
    // Armed by the constructor: the record is not handled at once, but soon after.
    v.cola->poner(velmora::ventana::MensajeCola{.tipo = velmora::ventana::TipoMensaje::avance, .total = 2, .nombre = "a.txt"});
    // No events have been processed since the record was put, so the old text must still be there.
    QCOMPARE(v.estado->text(), u("Listo."));
    // hechos is left out of the record, and [1/2] shows that it then counts as 0.
    QTRY_COMPARE_WITH_TIMEOUT(v.estado->text(), u("[1/2]  a.txt"), 2000);
    // And it re-arms itself; records put together are handled together, the last one wins.
    v.cola->poner(velmora::ventana::MensajeCola{.tipo = velmora::ventana::TipoMensaje::avance, .hechos = 1, .total = 3, .nombre = "b.txt"});
    v.cola->poner(velmora::ventana::MensajeCola{.tipo = velmora::ventana::TipoMensaje::avance, .hechos = 2, .total = 3, .nombre = "c.txt"});
    QTRY_COMPARE_WITH_TIMEOUT(v.estado->text(), u("[3/3]  c.txt"), 2000);
    // The bar follows the last record as well: 2 of 3 gives 6667, not the 3333 of the record
    // before it.
    QCOMPARE(v.barra->value(), 6667);
    QVERIFY(v.cola->tomar_lote().empty());
  }

  void ocupada_ignora_botones() {
    prueba::CarpetaTemporal t;
    prueba::escribir(t / "a.txt", "datos");
    const QString ruta = QString::fromStdString((t / "a.txt").string());
    Banco b;
    VentanaVelmora& v = b.v;
    mostrar(b);
    v.entrada->setText(ruta);
    v.pwd->setText(QStringLiteral("clave bastante larga"));
    b.casilla("chk_borrar")->setChecked(true);
    // Gate and counter are reset before the launch. With soltar still true the task would finish
    // at once, and the window would not be busy for the clicks.
    soltar = false;
    arrancadas = 0;
    v._lanzar(&tarea_retenida, ruta, velmora::Secreto("clave bastante larga"), true);
    // Waits until the task has really started and stored its arguments, so the clicks below meet a
    // running operation.
    QTRY_COMPARE(arrancadas.load(), 1);

    QTest::mouseClick(v.btn_cif, Qt::LeftButton);
    QTest::mouseClick(v.btn_desc, Qt::LeftButton);
    // Disabled buttons swallow the clicks above, so the methods are also called directly to reach
    // their own check for a running operation.
    v._cifrar();
    v._descifrar();
    QVERIFY(b.errores.empty() && b.preguntas.empty());
    QVERIFY(v.nucleo.trabajando);
    QCOMPARE(v.estado->text(), u("Trabajando..."));

    // What the window holds now does not reach the running operation.
    v.entrada->setText(QStringLiteral("/otra/ruta"));
    v.pwd->setText(QStringLiteral("otra"));
    b.casilla("chk_borrar")->setChecked(false);
    // The task returns only after this, so it must come before the wait for rest.
    soltar = true;
    QVERIFY(esperar_reposo(v));
    // Still one start: neither the clicks nor the direct calls were queued to run after the
    // release.
    QCOMPARE(arrancadas.load(), 1);
    {
      std::lock_guard<std::mutex> g(recibido_mutex);
      QCOMPARE(QString::fromStdString(recibido_ruta), ruta);
      QCOMPARE(recibido_clave, std::string("clave bastante larga"));
      QVERIFY(recibido_borrar);
    }
    // The text posted by tarea_retenida(), so its record travelled through the queue to the
    // window.
    QCOMPARE(v.estado->text(), u("hecho"));
    // The entry is cleared at the end even though its text was replaced by another password during
    // the run.
    QVERIFY(v.pwd->text().isEmpty());
  }
};

// Supplies main() with the application object and runs the slots of the class. The generated moc
// code is included after it because the Q_OBJECT class is defined in this source file, not in a
// header.
QTEST_MAIN(PruebaVentana)
#include "prueba_ventana.moc"
