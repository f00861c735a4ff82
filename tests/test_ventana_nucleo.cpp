// The window core without any window: the input checks, the records that the worker puts on
// the queue for real operations, what each record changes on the screen, the texts of
// results and failures, and the close-while-busy decision. Both windows are views over this.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "apoyo.hpp"
#include "app/errores.hpp"
#include "app/plataforma/archivo_io.hpp"
#include "app/models/fuerza.hpp"
#include "app/models/vault_meta.hpp"
#include "app/views/ventana_nucleo.hpp"
#include "contenedor_entero.hpp"

namespace {

using namespace prueba;
namespace ventana = velmora::ventana;

using ventana::MensajeCola;
using ventana::TipoMensaje;

constexpr const char* CLAVE = "caballo correcto bateria grapa";
constexpr const char* TXT_CLAVE_MAL =
    "Contrasena incorrecta o archivo danado. Verifica la contrasena e intentalo de nuevo.";

// Runs one task to its end on its own worker thread and returns every record it put, in order.
std::vector<MensajeCola> correr(ventana::Tarea tarea, const fs::path& ruta, const char* clave, bool borrar = false) {
  auto cola = std::make_shared<ventana::ColaMensajes>();
  ventana::lanzar(tarea, cola, ruta, velmora::Secreto(clave), borrar);
  ventana::esperar_trabajadores();
  std::vector<MensajeCola> r;
  for (MensajeCola& m : cola->tomar_lote()) r.push_back(std::move(m));
  return r;
}

// Every operation ends with exactly one final record, and it is the last one.
void comprobar_un_final(const std::vector<MensajeCola>& r) {
  ASSERT_FALSE(r.empty());
  for (std::size_t i = 0; i + 1 < r.size(); ++i) {
    EXPECT_TRUE(r[i].tipo != TipoMensaje::ok && r[i].tipo != TipoMensaje::error) << i;
  }
  EXPECT_TRUE(r.back().tipo == TipoMensaje::ok || r.back().tipo == TipoMensaje::error);
}

TEST(VentanaNucleo, Titulo) { EXPECT_EQ(ventana::titulo_ventana(), "Velmora Portable v1.0.0 — Mirt4l0"); }

TEST(VentanaNucleo, SinBlancosQuitaLosDeUnicodeSoloEnLosExtremos) {
  const struct {
    std::string entrada, esperado;
  } casos[] = {
      {"", ""},
      {"   ", ""},
      {"  /a b/c.txt\t \r\n", "/a b/c.txt"},
      {"\xC2\xA0/x\xE3\x80\x80", "/x"},          // no-break space, ideographic space
      {"\xE2\x80\xA8x\xE2\x80\x89", "x"},        // line separator, thin space
      {"a\xC2\xA0", "a"},
      {"año ñ", "año ñ"},                        // a letter of two bytes at the end stays
      {" x\xE2\x80", "x\xE2\x80"},               // a cut sequence is not white space
      {"\xA0x", "\xA0x"},                        // nor is a lone continuation byte
      {"\xC0\xA0x\xE0\x80\xA0", "\xC0\xA0x\xE0\x80\xA0"},  // nor a space written too long
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},        // zero-width space is not white space
  };
  for (const auto& c : casos) EXPECT_EQ(ventana::sin_blancos(c.entrada), c.esperado) << c.entrada;
}

TEST(VentanaNucleo, RevisarEntrada) {
  CarpetaTemporal t;
  escribir(t / "informe.txt", "datos");
  fs::create_directory(t / "fotos");
  const std::string archivo = u8texto(t / "informe.txt");
  const std::string carpeta = u8texto(t / "fotos");
  const std::string nada = u8texto(t / "no-existe.txt");
  const std::string RUTA = "Elige un archivo o una carpeta valida.";
  const std::string CLAVE_VACIA = "Escribe la contrasena.";
  const std::string CORTA = "Usa una contrasena de al menos 8 caracteres.\nMientras mas larga, mas dificil de adivinar.";
  const struct {
    std::string ruta, pwd;
    bool cifrando;
    std::string caja;  // empty: the request goes on
  } casos[] = {
      {"", "x", false, RUTA},
      {nada, "", false, RUTA},  // the path is looked at first
      {archivo, "", false, CLAVE_VACIA},
      {archivo, "", true, CLAVE_VACIA},
      {archivo, "x", false, ""},
      {carpeta, "   ", false, ""},
      {archivo, "1234567", true, CORTA},
      {archivo, "abcdeñ1", true, CORTA},  // 8 bytes, 7 characters
      {archivo, "12345678", true, ""},
      {carpeta, "áéíóúàèì", true, ""},  // 16 bytes, 8 characters
  };
  for (const auto& c : casos) {
    const auto caja = ventana::revisar_entrada(c.ruta, c.pwd, c.cifrando);
    EXPECT_EQ(caja.value_or(""), c.caja) << c.ruta << " / " << c.pwd;
  }
}

TEST(VentanaNucleo, ConcluirDejaExactamenteUnFinal) {
  const struct {
    int caso;
    TipoMensaje tipo;
    const char* texto;
  } casos[] = {
      {0, TipoMensaje::ok, "Listo · 2 archivo(s) recuperados."},
      {1, TipoMensaje::error, "No existe el archivo: /no/esta"},
      {2, TipoMensaje::error, "Error inesperado: leer '/a/b': "},  // then the system's own reason
      {3, TipoMensaje::error, "Error inesperado: std::bad_alloc"},
      {4, TipoMensaje::error, "Error inesperado: fallo desconocido"},
      {5, TipoMensaje::error, "Operacion cancelada por el usuario."},
  };
  for (const auto& c : casos) {
    ventana::ColaMensajes cola;
    ventana::concluir(cola, [caso = c.caso]() -> std::string {
      switch (caso) {
        case 1:
          throw velmora::ErrorVelmora("No existe el archivo: /no/esta");
        case 2:
          velmora::io::fallo_sistema("leer", "/a/b", EACCES);
        case 3:
          throw std::bad_alloc();
        case 4:
          throw 42;
        case 5:
          throw velmora::OperacionCancelada{};
        default:
          return "Listo · 2 archivo(s) recuperados.";
      }
    });
    // Exactly one record, the final one.
    const auto lote = cola.tomar_lote();
    ASSERT_EQ(lote.size(), 1U);
    EXPECT_EQ(lote.front().tipo, c.tipo);
    EXPECT_TRUE(lote.front().texto.starts_with(c.texto)) << lote.front().texto;
  }
}

TEST(VentanaNucleo, CajaDeCarpetaFallida) {
  // The sentence about the password depends on the kinds of the failures, never on their text.
  const struct {
    long long errores;
    long long sin_abrir;
    bool nombra_la_clave;
  } casos[] = {
      {2, 2, true},
      {1, 1, true},
      {2, 1, false},
      {1, 0, false},
      {0, 0, false},
  };
  const std::string resumen = "Listo · 0 archivo(s) recuperados.  Atencion: 2 con problemas.";
  for (const auto& c : casos) {
    velmora::folder_ctrl::ResumenCarpeta r;
    r.errores = c.errores;
    r.sin_abrir = c.sin_abrir;
    r.detalle.assign(static_cast<std::size_t>(c.errores), "a.k8v: Contrasena incorrecta o archivo danado.");
    const std::string caja = ventana::texto_caja_carpeta(resumen, r);
    EXPECT_TRUE(caja.starts_with(resumen));
    EXPECT_EQ(caja.find("contrasena sea incorrecta") != std::string::npos, c.nombra_la_clave);
    if (!c.nombra_la_clave) {
      EXPECT_EQ(caja, resumen);
    }
  }
}

// Names from disk reach the status line and the list of failed files escaped, through the
// same rule as the command line's: no line break or control of a name's own.
TEST(VentanaNucleo, NombresEscapadosEnEstadoYDetalles) {
  auto c = ventana::interpretar(MensajeCola{.tipo = TipoMensaje::avance, .total = 2, .nombre = "dos\nlineas\033[31m.txt"});
  EXPECT_EQ(c.estado.value_or(""), "[1/2]  dos\\x0Alineas\\x1B[31m.txt");
  MensajeCola fin{.tipo = TipoMensaje::error, .texto = "Listo · 0 archivo(s) recuperados."};
  fin.detalle = {"a\rb.k8v: Contrasena incorrecta o archivo danado.", "c\xFF.k8v: x"};
  c = ventana::interpretar(fin);
  EXPECT_EQ(c.detalle, (std::vector<std::string>{"a\\x0Db.k8v: Contrasena incorrecta o archivo danado.", "c\\xFF.k8v: x"}));
}

TEST(VentanaNucleo, QueCambiaCadaRegistro) {
  // A folder's position: the bar as a fraction, the counter one ahead.
  auto c = ventana::interpretar(MensajeCola{.tipo = TipoMensaje::avance, .hechos = 4, .total = 10, .nombre = "fotos/enero.jpg"});
  EXPECT_DOUBLE_EQ(c.barra.value_or(-1), 40.0);
  EXPECT_EQ(c.estado.value_or(""), "[5/10]  fotos/enero.jpg");
  EXPECT_FALSE(c.fin);
  c = ventana::interpretar(MensajeCola{.tipo = TipoMensaje::avance, .hechos = 1, .total = 3, .nombre = "b"});
  EXPECT_NEAR(c.barra.value_or(-1), 33.333, 0.001);
  // The status call: its text alone, the bar untouched.
  c = ventana::interpretar(MensajeCola{.tipo = TipoMensaje::avance, .hechos = -1, .nombre = "Derivando clave maestra (PBKDF2-SHA-512)..."});
  EXPECT_FALSE(c.barra);
  EXPECT_EQ(c.estado.value_or(""), "Derivando clave maestra (PBKDF2-SHA-512)...");
  c = ventana::interpretar(MensajeCola{.tipo = TipoMensaje::avance, .hechos = 2, .nombre = "x"});
  EXPECT_FALSE(c.barra);
  // A single file's bytes move the bar and show the percent; once all was read, what is left
  // is the sync, and the status line says so.
  c = ventana::interpretar(MensajeCola{.tipo = TipoMensaje::avance_archivo, .hechos = 512, .total = 2048});
  EXPECT_DOUBLE_EQ(c.barra.value_or(-1), 25.0);
  EXPECT_EQ(c.estado.value_or(""), "Trabajando... 25 %");
  c = ventana::interpretar(MensajeCola{.tipo = TipoMensaje::avance_archivo, .hechos = 2047, .total = 2048});
  EXPECT_EQ(c.estado.value_or(""), "Trabajando... 99 %");
  c = ventana::interpretar(MensajeCola{.tipo = TipoMensaje::avance_archivo, .hechos = 2048, .total = 2048});
  EXPECT_EQ(c.estado.value_or(""), "Escribiendo los datos en el dispositivo...");
  EXPECT_FALSE(ventana::interpretar(MensajeCola{.tipo = TipoMensaje::avance_archivo}).barra);
  // The end, in its colour; only a failure has a box, with its longer text when it has one.
  c = ventana::interpretar(MensajeCola{.tipo = TipoMensaje::ok, .texto = "Listo · Archivo cifrado:\n/d/a.k8v", .escrita = "/d/a.k8v"});
  EXPECT_TRUE(c.fin);
  EXPECT_STREQ(c.color, ventana::COLOR_OK);
  EXPECT_EQ(c.ruta, "/d/a.k8v");
  EXPECT_FALSE(c.caja);
  c = ventana::interpretar(MensajeCola{.tipo = TipoMensaje::error, .texto = "malo"});
  EXPECT_TRUE(c.fin);
  EXPECT_STREQ(c.color, ventana::COLOR_ERROR);
  EXPECT_EQ(c.caja.value_or(""), "malo");
  c = ventana::interpretar(MensajeCola{.tipo = TipoMensaje::error, .texto = "corto", .caja = "largo"});
  EXPECT_EQ(c.texto, "corto");
  EXPECT_EQ(c.caja.value_or(""), "largo");
  // Anything else is ignored.
  c = ventana::interpretar(MensajeCola{.tipo = static_cast<TipoMensaje>(99), .hechos = 1, .total = 2, .nombre = "x", .texto = "y"});
  EXPECT_FALSE(c.fin || c.barra || c.estado);
}

TEST(VentanaNucleo, PartirResultado) {
  const fs::path escrita = fs::path("d") / "sub" / "a.k8v";
  const std::string ruta = u8texto(escrita);
  auto e = ventana::partir_resultado("Listo · Archivo cifrado:\n" + ruta, ruta);
  EXPECT_EQ(e.cabeza, "Listo · Archivo cifrado:");
  EXPECT_EQ(e.ultima, ruta);
  EXPECT_EQ(e.carpeta, fs::path("d") / "sub");
  e = ventana::partir_resultado("sin salto", ruta);
  EXPECT_EQ(e.cabeza, "");
  EXPECT_EQ(e.ultima, "sin salto");
}

TEST(VentanaNucleo, CerrarOcupadaPreguntaPrimero) {
  int preguntas = 0;
  std::string titulo, texto;
  auto responder = [&](bool si) {
    return [&, si](const std::string& t, const std::string& x) {
      ++preguntas;
      titulo = t;
      texto = x;
      return si;
    };
  };
  // Idle, nothing is asked; while something runs, the answer decides and the question names it.
  EXPECT_TRUE(ventana::cerrar_permitido(std::optional<ventana::EnCurso>(), responder(false)));
  EXPECT_EQ(preguntas, 0);
  const struct {
    bool cifrando, carpeta;
    const char* dice;
  } casos[] = {{true, false, "Se esta cifrando un archivo."},
               {false, false, "Se esta descifrando un archivo."},
               {true, true, "Se esta cifrando una carpeta."},
               {false, true, "Se esta descifrando una carpeta."}};
  EXPECT_TRUE(ventana::cerrar_permitido(ventana::EnCurso{true, false}, responder(true)));
  EXPECT_EQ(preguntas, 1);
  EXPECT_EQ(titulo, "Velmora");
  for (const auto& c : casos) {
    EXPECT_FALSE(ventana::cerrar_permitido(ventana::EnCurso{c.cifrando, c.carpeta}, responder(false)));
    EXPECT_TRUE(texto.starts_with(c.dice)) << texto;
    EXPECT_EQ(texto.find("carpeta") != std::string::npos, c.carpeta) << texto;
    EXPECT_TRUE(texto.ends_with("¿Cerrar de todos modos?")) << texto;
  }
}

TEST(VentanaNucleo, RutaInicial) {
  CarpetaTemporal t;
  escribir(t / "a.k8v", "x");
  EXPECT_FALSE(ventana::revisar_ruta_inicial(u8texto(t / "a.k8v")));
  EXPECT_FALSE(ventana::revisar_ruta_inicial(u8texto(t.ruta())));
  EXPECT_EQ(ventana::revisar_ruta_inicial(u8texto(t / "no.k8v")).value_or(""), "No existe: " + u8texto(t / "no.k8v"));
  EXPECT_EQ(ventana::revisar_ruta_inicial("").value_or(""), "No existe: ");
}

TEST(VentanaNucleo, AvanceDeUnArchivoEnviaPocosRegistros) {
  ventana::ColaMensajes cola;
  auto avance = ventana::avance_archivo(cola);
  const std::uint64_t total = 1ULL << 30;
  for (std::uint64_t h = 0; h <= total; h += 65536) avance(h, total);  // 16385 chunks
  int n = 0;
  MensajeCola ultimo;
  for (const MensajeCola& m : cola.tomar_lote()) {
    ++n;
    ultimo = m;
  }
  EXPECT_LE(n, 1001);
  EXPECT_GE(n, 1000);
  EXPECT_EQ(ultimo.tipo, TipoMensaje::avance_archivo);
  EXPECT_EQ(ultimo.hechos, static_cast<long long>(total));
}

TEST(VentanaNucleo, UnArchivoIdaYVuelta) {
  CarpetaTemporal t;
  const fs::path origen = t / u8ruta("año.txt");
  escribir(origen, "contenido del informe");

  auto r = correr(ventana::tarea_cifrar, origen, CLAVE, /*borrar=*/true);
  comprobar_un_final(r);
  const fs::path contenedor = t / u8ruta("año.txt.k8v");
  EXPECT_EQ(r.back().tipo, TipoMensaje::ok) << r.back().texto;
  EXPECT_EQ(r.back().texto, "Listo · Archivo cifrado:\n" + u8texto(contenedor));
  EXPECT_EQ(r.back().escrita, u8texto(contenedor));
  EXPECT_TRUE(fs::exists(contenedor));
  EXPECT_FALSE(fs::exists(origen));  // the delete flag reaches single files
  // After the bytes, the long steps, each on the status line; reading back and overwriting
  // only when the source goes.
  const auto fases_de = [](const std::vector<MensajeCola>& registros) {
    std::vector<std::string> f;
    for (const auto& m : registros) {
      if (m.tipo == TipoMensaje::fase) f.push_back(ventana::interpretar(m).estado.value_or(""));
    }
    return f;
  };
  EXPECT_EQ(fases_de(r), (std::vector<std::string>{"Escribiendo los datos en el dispositivo...",
                                                   "Comprobando lo escrito...", "Sobrescribiendo los originales..."}));

  r = correr(ventana::tarea_descifrar, contenedor, "otra clave");
  comprobar_un_final(r);
  EXPECT_EQ(r.back().tipo, TipoMensaje::error);
  EXPECT_EQ(r.back().texto, TXT_CLAVE_MAL);
  EXPECT_TRUE(ventana::interpretar(r.back()).clave);  // back to the password field
  EXPECT_FALSE(fs::exists(origen));

  r = correr(ventana::tarea_descifrar, contenedor, CLAVE);
  comprobar_un_final(r);
  EXPECT_EQ(r.back().tipo, TipoMensaje::ok) << r.back().texto;
  EXPECT_EQ(r.back().texto, "Listo · Archivo recuperado:\n" + u8texto(origen));
  EXPECT_EQ(leer(origen), "contenido del informe");
  EXPECT_TRUE(fs::exists(contenedor));  // kept: the flag was not given
  EXPECT_EQ(fases_de(r), std::vector<std::string>{"Escribiendo los datos en el dispositivo..."});

  r = correr(ventana::tarea_cifrar, t / "no-esta.txt", CLAVE);
  ASSERT_EQ(r.size(), 1U);
  EXPECT_EQ(r[0].tipo, TipoMensaje::error);
  EXPECT_EQ(r[0].texto, "No existe el archivo: " + u8texto(t / "no-esta.txt"));
  EXPECT_FALSE(ventana::interpretar(r[0]).clave);
}

TEST(VentanaNucleo, UnaCarpetaIdaYVuelta) {
  CarpetaTemporal t;
  const fs::path c = t / "carpeta";
  fs::create_directories(c / "sub");
  escribir(c / "a.txt", "a");
  escribir(c / "b.txt", "bb");
  escribir(c / "sub" / "c.txt", "ccc");

  auto r = correr(ventana::tarea_cifrar, c, CLAVE);
  comprobar_un_final(r);
  // After the files, the group's long steps, each named on the status line with the count the
  // run reaches once they are through.
  ASSERT_EQ(r.size(), 8U);
  const char* fases[] = {"Escribiendo los datos en el dispositivo...", "Comprobando lo escrito...",
                         "Sobrescribiendo los originales..."};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r[4 + i].tipo, TipoMensaje::fase);
    EXPECT_EQ(r[4 + i].nombre, fases[i]);
    const ventana::Cambio c = ventana::interpretar(r[4 + i]);
    EXPECT_EQ(c.estado.value_or(""), std::string("[3/3]  ") + fases[i]);
    EXPECT_FALSE(c.barra);
  }
  EXPECT_EQ(r[0].tipo, TipoMensaje::avance);
  EXPECT_EQ(r[0].hechos, -1);
  EXPECT_EQ(r[0].nombre, "Derivando clave maestra (PBKDF2-SHA-512)...");
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(r[i].hechos, i - 1);
    EXPECT_EQ(r[i].total, 3);
  }
  EXPECT_EQ(r.back().tipo, TipoMensaje::ok);
  EXPECT_EQ(r.back().texto, "Listo · 3 archivo(s) cifrados con AES-256-GCM.");
  EXPECT_TRUE(fs::exists(c / "sub" / "c.txt.k8v"));

  // Every file fails to authenticate: a failure, with a box that names the password.
  r = correr(ventana::tarea_descifrar, c, "clave equivocada");
  comprobar_un_final(r);
  EXPECT_EQ(r.back().tipo, TipoMensaje::error);
  EXPECT_EQ(r.back().texto, "Listo · 0 archivo(s) recuperados.  Atencion: 3 con problemas.");
  // The failed files travel with the result, for the window's list.
  ASSERT_EQ(r.back().detalle.size(), 3U);
  EXPECT_EQ(ventana::interpretar(r.back()).detalle, r.back().detalle);
  EXPECT_TRUE(r.back().detalle[0].ends_with(": Contrasena incorrecta o archivo danado.")) << r.back().detalle[0];
  EXPECT_NE(r.back().caja.find("contrasena sea incorrecta"), std::string::npos);
  EXPECT_TRUE(ventana::interpretar(r.back()).clave);

  r = correr(ventana::tarea_descifrar, c, CLAVE);
  EXPECT_EQ(r.back().tipo, TipoMensaje::ok);
  EXPECT_EQ(r.back().texto, "Listo · 3 archivo(s) recuperados.");
  EXPECT_EQ(leer(c / "sub" / "c.txt"), "ccc");
}

// A folder decrypted in place whose container held a name this system does not take: the
// status line counts the changed names, and the window's details list them under their
// heading, escaped like every name.
TEST(VentanaNucleo, LosNombresCambiadosAlDescifrarVanALosDetalles) {
  CarpetaTemporal t;
  const fs::path c = t / "carpeta";
  fs::create_directory(c);
  escribir(c / "semilla.txt", "s");
  const auto cifrado = correr(ventana::tarea_cifrar, c, CLAVE);
  ASSERT_EQ(cifrado.back().tipo, TipoMensaje::ok) << cifrado.back().texto;
  escribir(c / "x.k8v", texto(velmora::cifrar_archivo(bytes("fuera"), "../fu\x1b" "era.txt", CLAVE)));
  const auto r = correr(ventana::tarea_descifrar, c, CLAVE);
  ASSERT_EQ(r.back().tipo, TipoMensaje::ok) << r.back().texto;
  EXPECT_EQ(r.back().texto, "Listo · 2 archivo(s) recuperados.  1 archivo(s) tienen otro nombre.");
#ifdef _WIN32
  const std::string escrito = "fu_era.txt", visto = escrito;  // no Windows name holds a control character
#else
  const std::string escrito = "fu\x1b" "era.txt", visto = "fu\\x1Bera.txt";
#endif
  EXPECT_EQ(ventana::interpretar(r.back()).detalle,
            (std::vector<std::string>{"1 archivo(s) tienen otro nombre, porque este sistema no admite el que guardaban:",
                                      "../fu\\x1Bera.txt -> " + visto}));
  EXPECT_EQ(leer(c / escrito), "fuera");
}

// "Detener" on a real folder run: asked while the key is derived, the run stops before its
// first file, touches nothing, and says so without an error box.
TEST(VentanaNucleo, DetenerParaEnElSiguientePuntoSeguro) {
  CarpetaTemporal t;
  const fs::path c = t / "carpeta";
  fs::create_directories(c);
  escribir(c / "a.txt", "a");
  escribir(c / "b.txt", "bb");
  auto cola = std::make_shared<ventana::ColaMensajes>();
  ventana::lanzar(ventana::tarea_cifrar, cola, c, velmora::Secreto(CLAVE), false);
  ventana::pedir_parada();
  ventana::esperar_trabajadores();
  std::vector<MensajeCola> r;
  for (MensajeCola& m : cola->tomar_lote()) r.push_back(std::move(m));
  comprobar_un_final(r);
  EXPECT_TRUE(r.back().detenida);
  EXPECT_EQ(r.back().texto,
            "Operacion cancelada por el usuario.\nLo ya cifrado queda cifrado. Para terminar, pulsa CIFRAR otra vez "
            "con la misma contrasena: se cifraran solo los archivos que faltan.");
  const ventana::Cambio cambio = ventana::interpretar(r.back());
  EXPECT_TRUE(cambio.fin);
  EXPECT_FALSE(cambio.caja);
  EXPECT_FALSE(cambio.clave);
  EXPECT_STREQ(cambio.color, ventana::COLOR_TENUE);
  EXPECT_EQ(leer(c / "a.txt"), "a");
  EXPECT_FALSE(fs::exists(c / "a.txt.k8v"));
  // The next operation is not stopped by the old request.
  r = correr(ventana::tarea_cifrar, c / "b.txt", CLAVE);
  EXPECT_EQ(r.back().tipo, TipoMensaje::ok) << r.back().texto;
}

TEST(VentanaNucleo, ControlesSegunLaSituacion) {
  using ventana::Situacion;
  const struct {
    const char* caso;
    Situacion s;
    bool acciones, edicion, detener, borrar;
    const char* nota;
  } casos[] = {
      {"reposo, archivo", {}, true, true, false, true, ""},
      {"reposo, carpeta", {.carpeta = true}, true, true, false, false, ventana::TXT_BORRAR_CARPETA},
      // While a run goes, only "Detener" (and closing) is live.
      {"trabajando", {.trabajando = true}, false, false, true, false, ""},
      {"deteniendo una carpeta", {.trabajando = true, .deteniendo = true, .carpeta = true}, false, false, true, false,
       ventana::TXT_BORRAR_CARPETA},
  };
  for (const auto& c : casos) {
    const ventana::Controles e = ventana::controles(c.s);
    EXPECT_EQ(e.acciones, c.acciones) << c.caso;
    EXPECT_EQ(e.edicion, c.edicion) << c.caso;
    EXPECT_EQ(e.detener, c.detener) << c.caso;
    EXPECT_EQ(e.borrar, c.borrar) << c.caso;
    EXPECT_EQ(e.nota_borrar, c.nota) << c.caso;
  }
  // What the note says holds: with the delete option cleared, a folder's files are replaced.
  CarpetaTemporal t;
  fs::create_directory(t / "c");
  escribir(t / "c" / "a.txt", "a");
  const auto r = correr(ventana::tarea_cifrar, t / "c", CLAVE, /*borrar=*/false);
  EXPECT_EQ(r.back().tipo, TipoMensaje::ok) << r.back().texto;
  EXPECT_FALSE(fs::exists(t / "c" / "a.txt"));
  EXPECT_TRUE(fs::exists(t / "c" / "a.txt.k8v"));
}

TEST(VentanaNucleo, AdondeVaElFoco) {
  using ventana::Control;
  using ventana::Situacion;
  const Situacion reposo{};
  const Situacion corriendo{.trabajando = true};
  const Situacion con_enlace{.enlace = true};
  const Situacion carpeta{.carpeta = true};

  EXPECT_EQ(ventana::foco_inicial(false), Control::ruta);
  EXPECT_EQ(ventana::foco_inicial(true), Control::pwd);  // opened with a path

  const struct {
    Control actual;
    Control esperado;
  } al_empezar[] = {
      {Control::descifrar, Control::detener}, {Control::cifrar, Control::detener},
      {Control::ninguno, Control::detener},   {Control::estado, Control::detener},
      {Control::detalles, Control::detener},  {Control::pwd, Control::detener},
      {Control::ruta, Control::detener},      {Control::ver, Control::detener},
  };
  for (const auto& c : al_empezar) {
    EXPECT_EQ(ventana::foco_al_empezar(c.actual, corriendo), c.esperado) << static_cast<int>(c.actual);
  }

  const struct {
    Control actual, al_empezar;
    bool clave;
    Situacion despues;
    Control esperado;
  } al_terminar[] = {
      {Control::detener, Control::descifrar, false, reposo, Control::descifrar},
      {Control::detener, Control::cifrar, false, con_enlace, Control::cifrar},
      {Control::detener, Control::detalles, false, reposo, Control::ruta},  // gone
      {Control::detener, Control::estado, false, con_enlace, Control::estado},
      {Control::ninguno, Control::cifrar, false, reposo, Control::cifrar},
      {Control::ver, Control::descifrar, false, reposo, Control::ver},  // moved by the user
      {Control::detener, Control::descifrar, true, reposo, Control::pwd},
      {Control::ruta, Control::ruta, true, reposo, Control::pwd},
      {Control::detener, Control::borrar, false, carpeta, Control::ruta},  // disabled meanwhile
  };
  for (const auto& c : al_terminar) {
    EXPECT_EQ(ventana::foco_al_terminar(c.actual, c.al_empezar, c.clave, c.despues), c.esperado)
        << static_cast<int>(c.actual) << " " << static_cast<int>(c.al_empezar);
  }

  const struct {
    Control antes;
    Situacion ahora;
    Control esperado;
  } tras_caja[] = {
      {Control::cifrar, reposo, Control::cifrar},
      {Control::pwd, corriendo, Control::detener},
      {Control::detener, corriendo, Control::detener},
      {Control::detener, reposo, Control::ruta},  // the run ended while the box was open
      {Control::borrar, carpeta, Control::ruta},
      {Control::estado, reposo, Control::ruta},
      {Control::ninguno, reposo, Control::ruta},
  };
  for (const auto& c : tras_caja) {
    EXPECT_EQ(ventana::foco_tras_caja(c.antes, c.ahora), c.esperado) << static_cast<int>(c.antes);
  }
}

TEST(VentanaNucleo, ConfirmarNombraLaCarpeta) {
  // A single file's confirmation names no path: the same words whatever it is.
  const std::string archivo = ventana::texto_confirmar("/media/usb/informe.pdf", false);
  EXPECT_EQ(archivo, ventana::texto_confirmar("C:\\otra\\ruta.txt", false));
  EXPECT_EQ(archivo.find("informe"), std::string::npos);
  const std::string t = ventana::texto_confirmar("/media/usb/fotos", true);
  EXPECT_EQ(t,
            "Verifica que la contrasena sea correcta.\n\nCada archivo de la carpeta \"/media/usb/fotos\" se "
            "reemplazara por su version cifrada. Si la contrasena esta mal escrita, esos archivos quedaran "
            "inservibles y NO hay manera de recuperarlos.\n\n¿Continuar?");
}

TEST(VentanaNucleo, SalirSinTrabajadoresDevuelveElEstado) {
  EXPECT_FALSE(ventana::hay_trabajadores());
  EXPECT_EQ(ventana::salir_de_la_ventana(0), 0);
}

// ---- The window's state and its steps ------------------------------------------------------

// A Vista in one line, so that a table row can say all of it: the controls turned on, then
// each field that changes something. `t` (the fixture's folder) reads as "T", and the paths
// below it with "/" on every system.
std::string describir(const ventana::Vista& v, const std::string& t) {
  using ventana::Control;
  const auto corto = [&t](std::string x) {
    for (std::size_t i; !t.empty() && (i = x.find(t)) != std::string::npos;) {
      std::size_t fin = i + t.size();
      while (fin < x.size() && x[fin] != '\'' && x[fin] != '\n' && x[fin] != ' ') {
        if (x[fin] == '\\') x[fin] = '/';
        ++fin;
      }
      x.replace(i, t.size(), "T");
    }
    return x;
  };
  const auto color = [](const char* c) {
    return std::string(c) == ventana::COLOR_OK      ? "ok"
           : std::string(c) == ventana::COLOR_ERROR ? "error"
           : std::string(c) == ventana::COLOR_AVISO ? "aviso"
                                                    : "tenue";
  };
  static const char* const focos[] = {"ninguno", "ruta", "archivo", "carpeta", "borrar", "pwd",
                                      "ver", "descifrar", "cifrar", "detener", "estado", "detalles"};
  const ventana::Controles& c = v.controles;
  std::string d;
  for (const auto& [encendido, nombre] : {std::pair{c.acciones, "acciones"}, {c.edicion, "edicion"}, {c.detener, "detener"},
                                          {c.borrar, "borrar"}, {!c.nota_borrar.empty(), "nota"},
                                          {c.barra, "barra"}, {c.detalles, "detalles"}}) {
    if (encendido) d += std::string(d.empty() ? "" : " ") + nombre;
  }
  if (v.foco != Control::ninguno) d += " | foco " + std::string(focos[static_cast<int>(v.foco)]);
  if (v.estado) {
    d += " | estado '" + corto(v.estado->texto) + "' " + color(v.estado->color);
    if (!v.estado->ruta.empty()) d += " -> " + corto(v.estado->ruta);
  }
  if (v.barra) d += " | barra " + std::to_string(static_cast<int>(*v.barra));
  if (v.entrada) d += " | entrada " + corto(*v.entrada);
  if (v.desmarcar_borrar) d += " | desmarcar";
  if (v.vaciar_pwd) d += " | vaciar";
  if (v.pregunta) d += " | pregunta '" + corto(*v.pregunta) + "'";
  if (v.fuerza) d += " | fuerza '" + v.fuerza->nombre + "'";
  if (v.anuncio) d += std::string(v.anuncio->urgente ? " | anuncio urgente '" : " | anuncio '") + corto(v.anuncio->texto) + "'";
  if (v.caja) d += std::string(v.caja->pregunta ? " | pregunta " : " | caja ") + v.caja->titulo + ": " + corto(v.caja->texto);
  return d;
}

MensajeCola avance(long long hechos, long long total, std::string nombre) {
  return {.tipo = TipoMensaje::avance, .hechos = hechos, .total = total, .nombre = std::move(nombre)};
}

// What each step of a file run, a folder run, a stopped run and a failed one shows, one step
// after the other on the same state.
TEST(EstadoVentana, CadaPasoDiceQueMostrar) {
  using ventana::Control;
  CarpetaTemporal t;
  escribir(t / "a.txt", "datos");
  fs::create_directory(t / "fotos");
  const std::string T = u8texto(t.ruta());
  const std::string a = u8texto(t / "a.txt"), fotos = u8texto(t / "fotos");
  const std::string escrita = u8texto(t / "a.txt.k8v");
  const std::string CLAVE_MAL = TXT_CLAVE_MAL;
  ventana::EstadoVentana e;
  const struct {
    const char* paso;
    std::function<std::optional<ventana::Vista>()> dar;
    const char* vista;  // empty: nothing changes
  } pasos[] = {
      // A single file, encrypted from the keyboard: "Detener" takes the focus while it runs, and
      // gives it back to CIFRAR at the end, with the result's link.
      {"abrir", [&] { return e.abrir(std::nullopt); }, "acciones edicion borrar | foco ruta"},
      {"ruta de un archivo", [&] { return e.cambiar_ruta(a, Control::ruta); }, ""},
      {"empezar", [&] { return e.empezar(true, t / "a.txt", Control::cifrar); },
       "detener barra | foco detener | estado 'Trabajando...' tenue | barra 0"},
      {"bytes", [&] { return e.atender({.tipo = TipoMensaje::avance_archivo, .hechos = 1, .total = 4}, Control::detener); },
       "detener barra | estado 'Cifrando... 25 %' tenue | barra 25"},
      {"fin", [&] {
         return e.atender({.tipo = TipoMensaje::ok, .texto = "Listo · Archivo cifrado:\n" + escrita, .escrita = escrita},
                          Control::detener);
       },
       "acciones edicion borrar | foco cifrar | estado 'Listo · Archivo cifrado:\nT/a.txt.k8v' ok -> T/a.txt.k8v | desmarcar | vaciar | anuncio 'Listo · Archivo cifrado:\nT/a.txt.k8v'"},
      {"caja cerrada", [&] { return e.tras_caja(Control::estado); }, "acciones edicion borrar | foco estado"},

      // A folder, typed while the delete option had the focus: the option goes out of use.
      {"ruta de una carpeta", [&] { return e.cambiar_ruta("  " + fotos + " ", Control::borrar); },
       "acciones edicion nota | foco ruta"},
      {"la misma carpeta", [&] { return e.cambiar_ruta(fotos, Control::ruta); }, ""},
      {"empezar desde la clave", [&] { return e.empezar(false, t / "fotos", Control::pwd); },
       "detener nota barra | foco detener | estado 'Trabajando...' tenue | barra 0"},
      {"clave maestra", [&] { return e.atender(avance(-1, 0, "Derivando clave maestra (PBKDF2-SHA-512)..."), Control::detener); },
       "detener nota barra | estado 'Derivando clave maestra (PBKDF2-SHA-512)...' tenue"},
      {"primer archivo", [&] { return e.atender(avance(0, 2, "x.k8v"), Control::detener); },
       "detener nota barra | estado '[1/2]  x.k8v' tenue | barra 0"},
      // Stopping: the line says so until the end, the bar still moves, a second press is nothing.
      {"detener", [&] { return e.detener(); },
       "detener nota barra | estado 'Deteniendo en el siguiente punto seguro...' tenue | anuncio 'Deteniendo en el "
       "siguiente punto seguro...'"},
      {"detener otra vez", [&] { return e.detener(); }, ""},
      {"segundo archivo", [&] { return e.atender(avance(1, 2, "y.k8v"), Control::detener); },
       "detener nota barra | barra 50"},
      {"detenida", [&] {
         return e.atender({.tipo = TipoMensaje::error, .texto = "Operacion cancelada por el usuario.", .detenida = true},
                          Control::detener);
       },
       "acciones edicion nota | foco pwd | estado 'Operacion cancelada por el usuario.' tenue | desmarcar | vaciar | "
       "anuncio 'Operacion cancelada por el usuario.'"},

      // A folder in which one file failed: a success, with "Ver detalles".
      {"otra vez", [&] { return e.empezar(false, t / "fotos", Control::descifrar); },
       "detener nota barra | foco detener | estado 'Trabajando...' tenue | barra 0"},
      {"con un fallo", [&] {
         return e.atender({.tipo = TipoMensaje::ok,
                           .texto = "Listo · 1 archivo(s) recuperados.  Atencion: 1 con problemas.",
                           .detalle = {"b.k8v: " + CLAVE_MAL},
                           .aviso = true},
                          Control::detener);
       },
       "acciones edicion nota detalles | foco descifrar | estado 'Listo · 1 archivo(s) recuperados.  Atencion: 1 con "
       "problemas.' aviso | desmarcar | vaciar | anuncio 'Listo · 1 archivo(s) recuperados.  Atencion: 1 con problemas.'"},

      // A wrong password: an error box, and the focus to the password; "Ver detalles" is gone.
      {"un archivo mal", [&] {
         (void)e.cambiar_ruta(a, Control::ruta);
         return e.empezar(false, t / "a.txt", Control::descifrar);
       },
       "detener barra | foco detener | estado 'Trabajando...' tenue | barra 0"},
      {"clave mala", [&] {
         return e.atender({.tipo = TipoMensaje::error, .texto = CLAVE_MAL, .clave = true}, Control::detener);
       },
       "acciones edicion borrar | foco pwd | estado 'Contrasena incorrecta o archivo danado. Verifica la contrasena e "
       "intentalo de nuevo.' error | desmarcar | vaciar | anuncio urgente 'Contrasena incorrecta o archivo danado. "
       "Verifica la contrasena e intentalo de nuevo.' | caja Velmora: Contrasena incorrecta o archivo danado. "
       "Verifica la contrasena e intentalo de nuevo."},
  };
  for (const auto& p : pasos) {
    const std::optional<ventana::Vista> v = p.dar();
    EXPECT_EQ(v ? describir(*v, T) : "", p.vista) << p.paso;
  }
  EXPECT_FALSE(e.trabajando);
}

// Opening with a path, as `velmora --gui RUTA` does: a folder comes with its controls at once.
TEST(EstadoVentana, AbrirConRuta) {
  CarpetaTemporal t;
  escribir(t / "a.txt", "datos");
  fs::create_directory(t / "fotos");
  const std::string T = u8texto(t.ruta());
  const struct {
    std::string ruta;
    const char* vista;
  } casos[] = {
      {u8texto(t / "a.txt"), "acciones edicion borrar | foco pwd | entrada T/a.txt"},
      {u8texto(t / "fotos"), "acciones edicion nota | foco pwd | entrada T/fotos"},
      {u8texto(t / "no"), "acciones edicion borrar | foco ruta | estado 'No existe: T/no' error"},
  };
  for (const auto& c : casos) {
    ventana::EstadoVentana e;
    const ventana::Vista v = e.abrir(c.ruta);
    EXPECT_EQ(describir(v, T), c.vista) << c.ruta;
    // The entry's own change that follows changes nothing more.
    if (v.entrada) {
      EXPECT_FALSE(e.cambiar_ruta(c.ruta, ventana::Control::pwd)) << c.ruta;
    }
  }
}

// A path typed letter by letter: the controls follow it only where it names something, and a
// red line about the path before goes with the first change.
TEST(EstadoVentana, LaRutaEscritaMueveLosControlesSoloAlNombrarAlgo) {
  using ventana::Control;
  CarpetaTemporal t;
  fs::create_directory(t / "fotos");
  const CarpetaConPunto punto(t / "punto.");
  escribir(t / "fotos" / "a.txt", "datos");
  const std::string T = u8texto(t.ruta());
  const std::string fotos = u8texto(t / "fotos");
  ventana::EstadoVentana e;
  (void)e.abrir(u8texto(t / "no"));  // "No existe", in red
  const struct {
    std::string escrita;
    const char* vista;  // empty: nothing changes
  } pasos[] = {
      {fotos.substr(0, fotos.size() - 1), "acciones edicion borrar | estado 'Listo.' tenue"},  // the error goes
      {fotos, "acciones edicion nota"},
      {fotos + "/", ""},
      {fotos + "/a", ""},  // nothing there: the folder's controls stay
      {fotos + "/a.txt", "acciones edicion borrar"},
      {fotos + "/a.tx", ""},
      {"\"" + fotos + "\" ", "acciones edicion nota"},  // as copied from a file manager
      {"", ""},
      {u8texto(t / "fotos" / "a.txt"), "acciones edicion borrar"},
      {u8texto(t / "punto."), "acciones edicion nota"},  // a folder whose name ends in a dot
  };
  for (const auto& p : pasos) {
    const auto v = e.cambiar_ruta(p.escrita, Control::ruta);
    EXPECT_EQ(v ? describir(*v, T) : "", p.vista) << p.escrita;
  }
  // While a run goes the path cannot change, and its red line is not the path's.
  e.trabajando = true;
  EXPECT_FALSE(e.cambiar_ruta(u8texto(t / "punto."), Control::detener));
}

TEST(EstadoVentana, QuitarComillasYBlancos) {
  const struct {
    const char* escrita;
    const char* limpia;
  } casos[] = {
      {"  /a/b ", "/a/b"},
      {"\"C:\\Mi carpeta\\x.txt\"", "C:\\Mi carpeta\\x.txt"},
      {" \" /a/b \"\t", "/a/b"},
      {"\"", "\""},              // one quote alone stays: it is no pair
      {"\"/a/b", "\"/a/b"},
      {"/a/\"b\"", "/a/\"b\""},  // quotes inside a name are the name's
      {"\"\"", ""},
  };
  for (const auto& c : casos) EXPECT_EQ(ventana::ruta_limpia(c.escrita), c.limpia) << c.escrita;
}

TEST(VentanaNucleo, TextoDelRitmo) {
  const struct {
    double por_s, quedan;
    const char* texto;
  } casos[] = {
      {120e6, 120, " · 120 MB/s · quedan 2 min"},
      {4.46e6, 59.2, " · 4,5 MB/s · quedan 1 min"},
      {999e3, 0.2, " · 999 KB/s · quedan 1 s"},
      {15e6, 45, " · 15 MB/s · quedan 45 s"},
      {2e6, 3601, " · 2,0 MB/s · quedan 1 h 1 min"},
      {-1, 61, " · quedan 2 min"},  // a folder's files: no speed
  };
  for (const auto& c : casos) EXPECT_EQ(velmora::resultados::texto_ritmo(c.por_s, c.quedan), c.texto) << c.texto;
}

// A file says what is done to it, and after a few seconds how fast and how long is left; a
// folder how long is left, from its files. The pace is measured from the first progress.
TEST(EstadoVentana, RitmoYTiempoRestante) {
  static std::chrono::steady_clock::time_point ahora{};
  const struct {
    bool cifrando, carpeta;
    std::vector<std::pair<int, MensajeCola>> pasos;  // seconds since the start, record
    const char* ultima;
  } casos[] = {
      {false, false,
       {{1, {.tipo = TipoMensaje::avance_archivo, .hechos = 0, .total = 1000'000'000}},
        {2, {.tipo = TipoMensaje::avance_archivo, .hechos = 100'000'000, .total = 1000'000'000}}},
       "Descifrando... 10 %"},  // too early to say
      {true, false,
       {{1, {.tipo = TipoMensaje::avance_archivo, .hechos = 0, .total = 1000'000'000}},
        {5, {.tipo = TipoMensaje::avance_archivo, .hechos = 400'000'000, .total = 1000'000'000}}},
       "Cifrando... 40 % · 100 MB/s · quedan 6 s"},
      {false, true,
       {{0, avance(-1, 0, "Derivando clave maestra (PBKDF2-SHA-512)...")},
        {2, avance(0, 40, "a.k8v")},
        {12, avance(10, 40, "k.k8v")}},
       "[11/40]  k.k8v · quedan 30 s"},
  };
  for (const auto& c : casos) {
    ventana::EstadoVentana e;
    e.reloj = [] { return ahora; };
    const auto cero = std::chrono::steady_clock::time_point{};
    ahora = cero;
    (void)e.empezar(c.cifrando, "/x", ventana::Control::ninguno);
    e.en_curso.carpeta = c.carpeta;
    std::string ultima;
    for (const auto& [s, m] : c.pasos) {
      ahora = cero + std::chrono::seconds(s);
      const ventana::Vista v = e.atender(m, ventana::Control::detener);
      if (v.estado) ultima = v.estado->texto;
    }
    EXPECT_EQ(ultima, c.ultima);
  }
}

// Inside a large file of a folder run the bar moves within that file's share and the line
// shows the file's own percent; a folder of small files sends no such records at all.
TEST(EstadoVentana, DentroDeUnArchivoGrandeDeUnaCarpeta) {
  {
    ventana::ColaMensajes cola;
    const auto pronto = ventana::avance_dentro(cola);  // two seconds per file first
    for (std::uint64_t h = 0; h <= 100; ++h) pronto(h, 100);
    EXPECT_TRUE(cola.tomar_lote().empty());
    const auto sin_plazo = ventana::avance_dentro(cola, std::chrono::seconds(0));
    for (std::uint64_t h = 0; h <= 4000; h += 2) sin_plazo(h, 4000);  // at most a thousand records
    for (std::uint64_t h = 0; h <= 10; ++h) sin_plazo(h, 10);         // the next file starts anew
    const auto hechos = cola.tomar_lote();
    EXPECT_EQ(hechos.size(), 1001U + 11U);
    EXPECT_EQ(hechos.front().tipo, TipoMensaje::avance_dentro);
    EXPECT_EQ(hechos[1001].hechos, 0);
    EXPECT_EQ(hechos[1001].total, 10);
  }
  ventana::EstadoVentana e;
  (void)e.empezar(true, "/x", ventana::Control::ninguno);
  (void)e.atender(avance(2, 4, "video.mkv"), ventana::Control::detener);
  const ventana::Vista v = e.atender({.tipo = TipoMensaje::avance_dentro, .hechos = 1, .total = 2}, ventana::Control::detener);
  ASSERT_TRUE(v.estado && v.barra);
  EXPECT_EQ(v.estado->texto, "[3/4]  video.mkv · 50 %");
  EXPECT_DOUBLE_EQ(*v.barra, 62.5);
  (void)e.detener();
  EXPECT_FALSE(e.atender({.tipo = TipoMensaje::avance_dentro, .hechos = 2, .total = 2}, ventana::Control::detener).estado);
}

// A path alone opens the window only when the console is the program's own; every other
// case is the command line's.
TEST(VentanaNucleo, QueAbreLaVentana) {
  CarpetaTemporal t;
  escribir(t / "a.txt", "x");
  const CarpetaConPunto punto(t / "punto.");
  const std::string a = u8texto(t / "a.txt");
  const struct {
    std::vector<std::string> args;
    bool propia, ventana;
  } casos[] = {
      {{a}, true, true},
      {{u8texto(t / "punto.")}, true, true},
      {{a}, false, false},                       // from a terminal: a usage error as ever
      {{u8texto(t / "no.txt")}, true, false},    // nothing there
      {{a, a}, true, false},
      {{"-d"}, true, false},
      {{"--help"}, true, false},
      {{""}, true, false},
      {{}, true, false},                         // no arguments: the window anyway, by another rule
  };
  for (const auto& c : casos) {
    EXPECT_EQ(ventana::ruta_sola_abre_ventana(c.args, c.propia), c.ventana) << c.args.size() << " " << c.propia;
  }
}

// The choosers open in the typed path's folder.
TEST(VentanaNucleo, DondeAbrenLosSelectores) {
  CarpetaTemporal t;
  fs::create_directory(t / "fotos");
  escribir(t / "fotos" / "a.jpg", "x");
  const std::string fotos = u8texto(t / "fotos");
  const struct {
    std::string escrita, carpeta;
  } casos[] = {
      {fotos, fotos},
      {u8texto(t / "fotos" / "a.jpg"), fotos},
      {"\"" + u8texto(t / "fotos" / "nueva.txt") + "\" ", fotos},  // not there yet: its folder is
      {u8texto(t / "falta" / "a.jpg"), ""},
      {"", ""},
  };
  for (const auto& c : casos) EXPECT_EQ(ventana::carpeta_para_elegir(c.escrita), c.carpeta) << c.escrita;
}

// What Enter presses: the focused button, and in the password field the action that fits the
// path; nothing while that control waits for a run to end.
TEST(EstadoVentana, EnterPulsaLoQueCorresponde) {
  using ventana::Control;
  CarpetaTemporal t;
  escribir(t / "a.txt", "datos");
  escribir(t / "b.TXT.K8V", "x");
  fs::create_directory(t / "fotos");
  fs::create_directory(t / "vault");
  escribir(t / "vault" / ".velmora_meta.bin", "K8VM");
  const struct {
    bool trabajando;
    Control foco;
    std::string ruta;
    Control pulsa;
  } casos[] = {
      {false, Control::pwd, u8texto(t / "a.txt"), Control::cifrar},
      {false, Control::pwd, u8texto(t / "fotos"), Control::cifrar},
      {false, Control::pwd, u8texto(t / "b.TXT.K8V"), Control::descifrar},
      {false, Control::pwd, "\"" + u8texto(t / "vault") + "\"", Control::descifrar},
      {false, Control::pwd, u8texto(t / "falta.k8v"), Control::descifrar},  // its own check then says so
      {false, Control::pwd, "", Control::cifrar},
      {false, Control::descifrar, u8texto(t / "a.txt"), Control::descifrar},
      {false, Control::cifrar, u8texto(t / "b.TXT.K8V"), Control::cifrar},
      {false, Control::archivo, "", Control::archivo},
      {false, Control::detalles, "", Control::detalles},
      {false, Control::ruta, u8texto(t / "a.txt"), Control::ninguno},
      {false, Control::borrar, "", Control::ninguno},  // a check button is switched with Space
      {true, Control::pwd, u8texto(t / "a.txt"), Control::ninguno},
      {true, Control::cifrar, u8texto(t / "a.txt"), Control::ninguno},
      {true, Control::detener, u8texto(t / "a.txt"), Control::detener},
  };
  for (const auto& c : casos) {
    ventana::EstadoVentana e;
    e.trabajando = c.trabajando;
    e.detalle = {"x"};
    EXPECT_EQ(e.al_pulsar_enter(c.foco, c.ruta), c.pulsa) << static_cast<int>(c.foco) << " " << c.ruta;
  }
}

// A folder that is a vault already, as an encryption leaves it: a valid metadata file.
void hacer_vault(const fs::path& carpeta) {
  fs::create_directories(carpeta);
  const velmora::Sal sal{};
  velmora::escribir_meta(carpeta, sal);
}

// What an action button asks for, by what the path is on disk when it is pressed and whether
// the password is shown: the box, and the task that a yes starts.
TEST(EstadoVentana, Pedir) {
  CarpetaTemporal t;
  escribir(t / "a.txt", "datos");
  fs::create_directory(t / "fotos");
  hacer_vault(t / "vault");
  // A file of that name that is not a metadata file does not make a vault.
  fs::create_directory(t / "falso");
  escribir(velmora::ruta_meta(t / "falso"), "no");
  const std::string a = u8texto(t / "a.txt"), fotos = u8texto(t / "fotos"), vault = u8texto(t / "vault"),
                    falso = u8texto(t / "falso");
  const std::string confirmar_carpeta =
      "Confirmar contrasena: Verifica que la contrasena sea correcta.\n\nCada archivo de la carpeta \"" + fotos +
      "\" se reemplazara por su version cifrada. Si la contrasena esta mal escrita, esos archivos quedaran "
      "inservibles y NO hay manera de recuperarlos.\n\n¿Continuar?";
  enum Forma { nada, error, pregunta, repetir };
  const struct {
    bool ocupada, cifrando, visible;
    std::string ruta, pwd;
    std::optional<std::string> caja;  // the box's title, then its text
    Forma forma;
    ventana::Tarea tarea;  // none: nothing may start
  } casos[] = {
      {true, true, false, a, CLAVE, std::nullopt, nada, nullptr},  // busy: nothing at all
      {false, false, false, " " + a + " ", "x", std::nullopt, nada, ventana::tarea_descifrar},
      {false, false, false, "", "x", "Velmora: Elige un archivo o una carpeta valida.", error, nullptr},
      {false, true, false, a, "corta", "Velmora: Usa una contrasena de al menos 8 caracteres.\nMientras mas larga, mas dificil de adivinar.", error, nullptr},
      // Masked, the password is typed again in the confirmation; shown, it is only confirmed.
      {false, true, false, a, CLAVE, std::string("Confirmar contrasena: ") + ventana::TXT_CONFIRMAR, repetir, ventana::tarea_cifrar},
      {false, true, true, a, CLAVE, std::string("Confirmar contrasena: ") + ventana::TXT_CONFIRMAR, pregunta, ventana::tarea_cifrar},
      {false, true, false, fotos + "\t", CLAVE, confirmar_carpeta, repetir, ventana::tarea_cifrar},
      // A vault: whether to add what is missing, with the password typed, never typed again.
      {false, true, false, vault, CLAVE, "Cifrar lo que falta: " + ventana::texto_anadir(vault), pregunta, ventana::tarea_anadir},
      {false, true, true, vault, CLAVE, "Cifrar lo que falta: " + ventana::texto_anadir(vault), pregunta, ventana::tarea_anadir},
      {false, false, false, vault, "x", std::nullopt, nada, ventana::tarea_descifrar},
      {false, true, false, falso, CLAVE, std::nullopt, repetir, ventana::tarea_cifrar},
  };
  for (const auto& c : casos) {
    ventana::EstadoVentana e;
    e.trabajando = c.ocupada;
    const ventana::Pedido p = e.pedir(c.cifrando, c.ruta, c.pwd, c.visible);
    if (c.caja) {
      EXPECT_EQ(p.caja ? std::optional(p.caja->titulo + ": " + p.caja->texto) : std::nullopt, c.caja) << c.ruta;
    }
    const Forma forma = !p.caja ? nada : p.caja->repetir ? repetir : p.caja->pregunta ? pregunta : error;
    EXPECT_EQ(forma, c.forma) << c.ruta << " " << c.visible;
    EXPECT_EQ(p.empezar, c.tarea != nullptr) << c.ruta;
    EXPECT_EQ(p.tarea, c.tarea) << c.ruta;
    if (p.empezar) {
      EXPECT_EQ(p.ruta, ventana::sin_blancos(c.ruta));
    }
  }
  EXPECT_EQ(ventana::texto_anadir("/media/usb"),
            "La carpeta \"/media/usb\" ya es un vault Velmora.\n\n¿Cifrar solo los archivos que aun no estan "
            "cifrados, con la contrasena escrita?\n\nLo ya cifrado queda como esta. Si la contrasena no es la del "
            "vault, no se cambia nada.");
}

// The confirmation's answer: the request goes on only after Si and, where the password was
// typed again, only when the two are equal, whatever enabled the button. No, Escape and
// closing the box all answer no.
TEST(EstadoVentana, ConfirmarRepitiendo) {
  const ventana::Caja repetir{.titulo = ventana::TITULO_CONFIRMAR, .texto = ventana::TXT_CONFIRMAR, .pregunta = true,
                              .repetir = true};
  const ventana::Caja mostrada{.titulo = ventana::TITULO_CONFIRMAR, .texto = ventana::TXT_CONFIRMAR, .pregunta = true};
  const std::string largo(200, 'x');
  const struct {
    const char* caso;
    const ventana::Caja& caja;
    bool si;
    std::string pwd, repetida;
    bool coinciden, sigue;
  } casos[] = {
      {"iguales", repetir, true, CLAVE, CLAVE, true, true},
      {"iguales, con acentos", repetir, true, "contraseña añeja", "contraseña añeja", true, true},
      {"una letra distinta", repetir, true, CLAVE, "caballo correcto bateria grapA", false, false},
      {"mas corta", repetir, true, CLAVE, "caballo correcto", false, false},
      {"mas larga", repetir, true, CLAVE, std::string(CLAVE) + " ", false, false},
      {"vacia", repetir, true, CLAVE, "", false, false},
      {"la misma letra compuesta de otro modo", repetir, true, "n\xcc\x83", "\xc3\xb1", false, false},
      {"larga e igual", repetir, true, largo, largo, true, true},
      {"Escape con las dos iguales", repetir, false, CLAVE, CLAVE, true, false},
      // With "Mostrar contrasena" on there is nothing to type again: Si is enough.
      {"mostrada, si", mostrada, true, CLAVE, "", false, true},
      {"mostrada, Escape", mostrada, false, CLAVE, "", false, false},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(ventana::coinciden(c.pwd, c.repetida), c.coinciden) << c.caso;
    EXPECT_EQ(ventana::confirmada(c.caja, c.si, c.pwd, c.repetida), c.sigue) << c.caso;
  }
}

// The strength line: shown while the path takes a new password and something is typed,
// following every key; its name for screen readers is the strength word alone.
TEST(EstadoVentana, LineaDeFuerza) {
  if (!velmora::fuerza::estimar("x")) GTEST_SKIP() << "sin estimador";
  CarpetaTemporal t;
  escribir(t / "a.txt", "datos");
  escribir(t / "a.txt.k8v", "K8VL");
  escribir(t / "B.K8V", "K8VL");
  fs::create_directory(t / "fotos");
  hacer_vault(t / "vault");
  const std::string a = u8texto(t / "a.txt");
  const std::string DEBIL = "12345678", FUERTE = "caballo correcto bateria grapa";
  const std::string nombre_debil = "Fuerza: " + std::string(velmora::fuerza::palabra(velmora::fuerza::estimar(DEBIL)->puntos));
  const std::string nombre_fuerte = "Fuerza: " + std::string(velmora::fuerza::palabra(velmora::fuerza::estimar(FUERTE)->puntos));
  ASSERT_NE(nombre_debil, nombre_fuerte);

  // By the kind of path, with a password typed first.
  const struct {
    std::string ruta;
    bool mostrada;
  } rutas[] = {
      {a, true},
      {"  " + a + " ", true},
      {u8texto(t / "fotos"), true},
      {u8texto(t / "a.txt.k8v"), false},
      {u8texto(t / "B.K8V"), false},
      {u8texto(t / "vault"), false},
      {u8texto(t / "no_esta.txt"), false},
      {"", false},
  };
  for (const auto& r : rutas) {
    ventana::EstadoVentana e;
    EXPECT_FALSE(e.cambiar_pwd(DEBIL)) << "sin ruta no hay linea";
    const std::optional<ventana::Vista> v = e.cambiar_ruta(r.ruta, ventana::Control::ruta);
    const bool mostrada = v && v->fuerza && !v->fuerza->texto.empty();
    EXPECT_EQ(mostrada, r.mostrada) << r.ruta;
  }

  // One state, step after step: only a change of what is shown comes back.
  ventana::EstadoVentana e;
  (void)e.abrir(a);
  const struct {
    const char* paso;
    std::function<std::optional<ventana::Vista>()> dar;
    const char* fuerza;  // the name shown, "" hidden; none: no change
  } pasos[] = {
      {"una letra", [&] { return e.cambiar_pwd("1"); }, nombre_debil.c_str()},
      // The same line for another password: nothing to draw or announce again.
      {"debil", [&] { return e.cambiar_pwd(DEBIL); }, nullptr},
      {"fuerte", [&] { return e.cambiar_pwd(FUERTE); }, nombre_fuerte.c_str()},
      {"un .k8v", [&] { return e.cambiar_ruta(u8texto(t / "a.txt.k8v"), ventana::Control::pwd); }, ""},
      {"tecleando sobre un .k8v", [&] { return e.cambiar_pwd(DEBIL); }, nullptr},
      {"de vuelta a un archivo", [&] { return e.cambiar_ruta(a, ventana::Control::pwd); }, nombre_debil.c_str()},
      {"borrada", [&] { return e.cambiar_pwd(""); }, ""},
      {"otra vez", [&] { return e.cambiar_pwd(FUERTE); }, nombre_fuerte.c_str()},
      {"una operacion", [&] { return e.empezar(true, t / "a.txt", ventana::Control::cifrar); }, nullptr},
      // The password is emptied at the end, and the line goes with it.
      {"su fin", [&] { return e.atender({.tipo = TipoMensaje::ok, .texto = "Listo."}, ventana::Control::detener); }, ""},
  };
  for (const auto& p : pasos) {
    const std::optional<ventana::Vista> v = p.dar();
    const std::optional<ventana::LineaFuerza> f = v ? v->fuerza : std::nullopt;
    if (p.fuerza == nullptr) {
      EXPECT_FALSE(f) << p.paso << ": " << (f ? f->texto : "");
      continue;
    }
    ASSERT_TRUE(f) << p.paso;
    EXPECT_EQ(f->nombre, p.fuerza) << p.paso;
    if (f->nombre.empty()) {
      EXPECT_EQ(f->texto, "") << p.paso;
      continue;
    }
    // The line says the word, then how long guessing takes; the name is the word alone.
    EXPECT_TRUE(f->texto.starts_with(f->nombre + " · se adivinaria en ")) << f->texto;
    EXPECT_EQ(f->texto.find(FUERTE), std::string::npos);
    EXPECT_STREQ(f->color, f->nombre == nombre_debil ? ventana::COLOR_ERROR : ventana::COLOR_OK) << p.paso;
  }
}

// Adding through the window's task: what is not encrypted yet goes in under the vault's key
// once the password opens it; another password changes nothing and sends the user back to
// the password field.
TEST(VentanaNucleo, AnadirAUnVault) {
  CarpetaTemporal t;
  const fs::path c = t / "carpeta";
  fs::create_directories(c);
  escribir(c / "a.txt", "a");
  ASSERT_EQ(correr(ventana::tarea_cifrar, c, CLAVE).back().tipo, TipoMensaje::ok);
  const std::string viejo = leer(c / "a.txt.k8v");
  escribir(c / "nuevo.txt", "nuevo");

  auto r = correr(ventana::tarea_anadir, c, "otra clave cualquiera");
  comprobar_un_final(r);
  EXPECT_EQ(r.back().tipo, TipoMensaje::error);
  EXPECT_TRUE(ventana::interpretar(r.back()).clave);
  EXPECT_EQ(leer(c / "nuevo.txt"), "nuevo");
  EXPECT_FALSE(fs::exists(c / "nuevo.txt.k8v"));

  r = correr(ventana::tarea_anadir, c, CLAVE);
  comprobar_un_final(r);
  EXPECT_EQ(r.back().tipo, TipoMensaje::ok) << r.back().texto;
  EXPECT_EQ(r.back().texto, "Listo · 1 archivo(s) cifrados con AES-256-GCM.");
  EXPECT_FALSE(fs::exists(c / "nuevo.txt"));
  EXPECT_EQ(leer(c / "a.txt.k8v"), viejo);

  r = correr(ventana::tarea_descifrar, c, CLAVE);
  EXPECT_EQ(r.back().texto, "Listo · 2 archivo(s) recuperados.");
  EXPECT_EQ(leer(c / "nuevo.txt"), "nuevo");
}

// Closing: idle, at once; while a run goes, the answer decides; a run that ends while the
// question is open gives it its new text, and only then.
TEST(EstadoVentana, Cerrar) {
  ventana::EstadoVentana e;
  int preguntas = 0;
  EXPECT_TRUE(e.cerrar([&](const std::string&, const std::string&) { return ++preguntas, false; }));
  EXPECT_EQ(preguntas, 0);

  (void)e.empezar(true, "/no/esta.txt", ventana::Control::cifrar);
  std::optional<std::string> nueva;
  std::string texto;
  const bool cerrar = e.cerrar([&](const std::string&, const std::string& x) {
    texto = x;
    nueva = e.atender({.tipo = TipoMensaje::ok, .texto = "Listo."}, ventana::Control::ninguno).pregunta;
    return false;
  });
  EXPECT_FALSE(cerrar);
  EXPECT_TRUE(texto.starts_with("Se esta cifrando un archivo.")) << texto;
  EXPECT_EQ(nueva.value_or(""), ventana::TXT_CERRAR_LIBRE);
  (void)e.empezar(true, "/no/esta.txt", ventana::Control::cifrar);
  EXPECT_FALSE(e.atender({.tipo = TipoMensaje::ok, .texto = "Listo."}, ventana::Control::ninguno).pregunta);
  EXPECT_TRUE(e.cerrar([](const std::string&, const std::string&) { return false; }));
}

// A window takes what is queued at one moment and goes back to painting, however fast a run
// keeps writing: a writer that never stops cannot hold the window in one tick.
TEST(ColaMensajes, UnLoteNoEsperaALoQueSigue) {
  ventana::ColaMensajes cola;
  const auto aviso = [](std::string texto) {
    ventana::MensajeCola m;
    m.tipo = TipoMensaje::avance;
    m.texto = std::move(texto);
    return m;
  };
  for (int i = 0; i < 3; ++i) cola.poner(aviso(std::to_string(i)));
  std::atomic<bool> seguir{true};
  std::thread escritor([&] {
    while (seguir.load()) cola.poner(aviso("mas"));
  });
  const std::deque<ventana::MensajeCola> lote = cola.tomar_lote();
  // What comes after the batch waits for the next one.
  while (cola.tomar_lote().empty()) std::this_thread::yield();
  seguir.store(false);
  escritor.join();
  ASSERT_GE(lote.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(lote[static_cast<std::size_t>(i)].texto, std::to_string(i));
}

}  // namespace

namespace velmora_cambio {

// Runs a change of password to its end and returns every record it put, in order.
std::vector<MensajeCola> correr_cambio(const fs::path& ruta, const char* actual, const char* nueva) {
  auto cola = std::make_shared<ventana::ColaMensajes>();
  ventana::lanzar_cambio(cola, ruta, velmora::Secreto(actual), velmora::Secreto(nueva));
  ventana::esperar_trabajadores();
  std::vector<MensajeCola> r;
  for (MensajeCola& m : cola->tomar_lote()) r.push_back(std::move(m));
  return r;
}

}  // namespace velmora_cambio

// "Cambiar contrasena…" is there for a container or a vault, and for nothing else; never while
// a run goes. The path's own change turns it on and off even when the kind of path stays.
TEST(EstadoVentana, CambiarContrasenaSegunLaRuta) {
  using ventana::Control;
  CarpetaTemporal t;
  escribir(t / "suelto.txt", "x");
  escribir(t / "va.txt", "x");
  ASSERT_EQ(correr(ventana::tarea_cifrar, t / "va.txt", CLAVE).back().tipo, TipoMensaje::ok);
  fs::create_directories(t / "vault");
  escribir(t / "vault" / "a.txt", "a");
  ASSERT_EQ(correr(ventana::tarea_cifrar, t / "vault", CLAVE).back().tipo, TipoMensaje::ok);
  fs::create_directories(t / "llana");
  escribir(t / "llana" / "a.txt", "a");
  escribir(t / "nombre.K8V", "no es un contenedor, pero se llama como uno");
  const struct {
    const char* caso;
    fs::path ruta;
    bool cambiable;
  } casos[] = {
      {"contenedor", t / "va.txt.k8v", true},
      {"vault", t / "vault", true},
      {"archivo sin cifrar", t / "suelto.txt", false},
      {"carpeta sin cifrar", t / "llana", false},
      {"no existe", t / "no-esta.k8v", false},
      {"vacia", "", false},
  };
  for (const auto& c : casos) {
    const std::string escrita = c.ruta.empty() ? "" : "  " + u8texto(c.ruta) + " ";
    EXPECT_EQ(ventana::cambiable(ventana::sin_blancos(escrita)), c.cambiable) << c.caso;
    ventana::EstadoVentana e;
    // From a path that takes it (or not) to this one: the step says so when it changes.
    (void)e.cambiar_ruta(c.cambiable ? u8texto(t / "suelto.txt") : u8texto(t / "va.txt.k8v"), ventana::Control::ruta);
    const auto v = e.cambiar_ruta(escrita, ventana::Control::ruta);
    ASSERT_TRUE(v) << c.caso;
    EXPECT_EQ(v->controles.cambiar, c.cambiable) << c.caso;
    const ventana::Pedido p = e.pedir_cambio(escrita);
    EXPECT_EQ(p.empezar, c.cambiable) << c.caso;
    EXPECT_FALSE(p.caja) << c.caso;
    if (c.cambiable) {
      EXPECT_EQ(p.ruta, u8texto(c.ruta)) << c.caso;
    }
    (void)e.empezar_cambio(c.ruta, ventana::Control::ruta);
    EXPECT_FALSE(e.vista().controles.cambiar) << c.caso;
    EXPECT_FALSE(e.pedir_cambio(escrita).empezar) << c.caso;
    (void)e.terminar({}, {}, false, Control::ruta);
    // Enter on the control presses it, while it is live.
    EXPECT_EQ(e.al_pulsar_enter(Control::cambiar, escrita), c.cambiable ? Control::cambiar : Control::ninguno) << c.caso;
  }
  // A container typed with a different case of its extension is still one.
  EXPECT_TRUE(ventana::cambiable(u8texto(t / "nombre.K8V")));
  // The focus on the control goes to "Detener" while the change runs, and comes back to it.
  EXPECT_TRUE(ventana::enfocable(Control::cambiar, {.cambiable = true}));
  EXPECT_FALSE(ventana::enfocable(Control::cambiar, {}));
  EXPECT_EQ(ventana::foco_al_empezar(Control::cambiar, {.trabajando = true, .cambiable = true}), Control::detener);
  EXPECT_EQ(ventana::foco_al_terminar(Control::detener, Control::cambiar, false, {.cambiable = true}), Control::cambiar);
  EXPECT_EQ(ventana::foco_tras_caja(Control::cambiar, {.cambiable = true}), Control::cambiar);

  // A run that makes its folder a vault turns it on, and one that decrypts that vault whole
  // turns it off, with the path as it was typed.
  ventana::EstadoVentana e;
  (void)e.cambiar_ruta(u8texto(t / "llana"), Control::ruta);
  (void)e.empezar(true, t / "llana", Control::cifrar);
  ASSERT_EQ(correr(ventana::tarea_cifrar, t / "llana", CLAVE).back().tipo, TipoMensaje::ok);
  EXPECT_TRUE(e.terminar({}, {}, false, Control::cifrar).controles.cambiar);
  (void)e.empezar(false, t / "llana", Control::descifrar);
  ASSERT_EQ(correr(ventana::tarea_descifrar, t / "llana", CLAVE).back().tipo, TipoMensaje::ok);
  EXPECT_FALSE(e.terminar({}, {}, false, Control::descifrar).controles.cambiar);
}

// The dialog's Aceptar: a current password, a new one of at least the minimum length in
// characters (not bytes), typed the same twice.
TEST(VentanaNucleo, AceptarCambio) {
  const struct {
    const char* actual;
    const char* nueva;
    const char* repetida;
    bool acepta;
  } casos[] = {
      {"vieja", "abcdefgh", "abcdefgh", true},
      {"", "abcdefgh", "abcdefgh", false},
      {"vieja", "abcdefg", "abcdefg", false},
      {"vieja", "abcdefgh", "abcdefgi", false},
      {"vieja", "abcdefgh", "abcdefgh ", false},
      {"vieja", "abcdefgh", "", false},
      {"vieja", "ñññññññ", "ñññññññ", false},  // 14 bytes, 7 characters
      {"vieja", "ññññññññ", "ññññññññ", true},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(ventana::aceptar_cambio(c.actual, c.nueva, c.repetida), c.acepta)
        << c.actual << " / " << c.nueva << " / " << c.repetida;
  }
}

// A change on the worker: a wrong current password changes nothing and puts the user back at
// the password; the right one gives the new password to the file or to every container of the
// vault, with its result text, after records of its progress.
TEST(VentanaNucleo, CambiarContrasenaEnElTrabajador) {
  using velmora_cambio::correr_cambio;
  constexpr const char* NUEVA = "otra frase bastante larga";
  CarpetaTemporal t;
  escribir(t / "a.txt", "contenido");
  ASSERT_EQ(correr(ventana::tarea_cifrar, t / "a.txt", CLAVE).back().tipo, TipoMensaje::ok);
  const fs::path contenedor = t / "a.txt.k8v";
  const std::string antes = leer(contenedor);

  auto r = correr_cambio(contenedor, "no es esta", NUEVA);
  comprobar_un_final(r);
  EXPECT_EQ(r.back().tipo, TipoMensaje::error);
  EXPECT_TRUE(ventana::interpretar(r.back()).clave);
  EXPECT_EQ(leer(contenedor), antes);

  r = correr_cambio(contenedor, CLAVE, NUEVA);
  comprobar_un_final(r);
  ASSERT_EQ(r.back().tipo, TipoMensaje::ok) << r.back().texto;
  EXPECT_EQ(r.back().texto, "Listo · Contrasena cambiada:\n" + u8texto(contenedor));
  EXPECT_EQ(r.back().escrita, u8texto(contenedor));
  EXPECT_TRUE(std::any_of(r.begin(), r.end(), [](const MensajeCola& m) { return m.tipo == TipoMensaje::avance_archivo; }));
  EXPECT_EQ(correr(ventana::tarea_descifrar, contenedor, CLAVE).back().texto, TXT_CLAVE_MAL);
  ASSERT_EQ(correr(ventana::tarea_descifrar, contenedor, NUEVA).back().tipo, TipoMensaje::ok);
  EXPECT_EQ(leer(t / "a.txt"), "contenido");

  const fs::path c = t / "vault";
  fs::create_directories(c / "sub");
  escribir(c / "x.txt", "x");
  escribir(c / "sub" / "y.txt", "y");
  ASSERT_EQ(correr(ventana::tarea_cifrar, c, CLAVE).back().tipo, TipoMensaje::ok);
  r = correr_cambio(c, "no es esta", NUEVA);
  comprobar_un_final(r);
  EXPECT_EQ(r.back().tipo, TipoMensaje::error);
  EXPECT_TRUE(ventana::interpretar(r.back()).caja.has_value());
  r = correr_cambio(c, CLAVE, NUEVA);
  comprobar_un_final(r);
  ASSERT_EQ(r.back().tipo, TipoMensaje::ok) << r.back().texto;
  EXPECT_EQ(r.back().texto, "Listo · 2 archivo(s) con la nueva contrasena.");
  EXPECT_TRUE(std::any_of(r.begin(), r.end(), [](const MensajeCola& m) { return m.tipo == TipoMensaje::avance; }));
  EXPECT_EQ(correr(ventana::tarea_descifrar, c, CLAVE).back().tipo, TipoMensaje::error);
  ASSERT_EQ(correr(ventana::tarea_descifrar, c, NUEVA).back().tipo, TipoMensaje::ok);
  EXPECT_EQ(leer(c / "sub" / "y.txt"), "y");

  // Closing during a change says what closing leaves of it.
  ventana::EstadoVentana e;
  (void)e.empezar_cambio(c, ventana::Control::ruta);
  std::string texto;
  (void)e.cerrar([&](const std::string&, const std::string& x) { return texto = x, false; });
  EXPECT_TRUE(texto.starts_with("Se esta cambiando la contrasena de una carpeta.")) << texto;
  // Its wrong current password is no cue for the window's password entry.
  MensajeCola mal{.tipo = TipoMensaje::error, .texto = TXT_CLAVE_MAL};
  mal.clave = true;
  EXPECT_NE(e.atender(mal, ventana::Control::detener).foco, ventana::Control::pwd);
  (void)e.empezar(false, c, ventana::Control::descifrar);
  EXPECT_EQ(e.atender(mal, ventana::Control::detener).foco, ventana::Control::pwd);
}

// ---- One file of a vault ------------------------------------------------------------------

namespace velmora_extraer {

using namespace prueba;
namespace ventana = velmora::ventana;
using ventana::MensajeCola;
using ventana::TipoMensaje;

constexpr const char* CLAVE = "caballo correcto bateria grapa";

// Takes `ruta` out of `vault` into `destino` on a worker of its own; every record, in order.
std::vector<MensajeCola> extraer(const fs::path& ruta, const fs::path& vault, const fs::path& destino,
                                 const char* clave) {
  auto cola = std::make_shared<ventana::ColaMensajes>();
  ventana::lanzar_extraccion(cola, ruta, vault, destino, velmora::Secreto(clave));
  ventana::esperar_trabajadores();
  std::vector<MensajeCola> r;
  for (MensajeCola& m : cola->tomar_lote()) r.push_back(std::move(m));
  return r;
}

// A vault "usb" (one file at its root, one two folders down), a single-file container, and a
// copy of a vault's container where no folder above has a metadata file.
struct Escena {
  CarpetaTemporal t;
  fs::path usb = t / "usb", arriba = usb / "notas.txt.k8v", hondo = usb / "fotos" / u8ruta("año") / "playa.jpg.k8v",
           suelto = t / "suelto.txt.k8v", huerfano = t / "fuera" / "playa.jpg.k8v", destino = t / "destino";
  Escena() {
    fs::create_directories(usb / "fotos" / u8ruta("año"));
    escribir(usb / "notas.txt", "notas");
    escribir(usb / "fotos" / u8ruta("año") / "playa.jpg", "la playa");
    escribir(t / "suelto.txt", "suelto");
    EXPECT_EQ(correr(ventana::tarea_cifrar, usb, CLAVE).back().tipo, TipoMensaje::ok);
    EXPECT_EQ(correr(ventana::tarea_cifrar, t / "suelto.txt", CLAVE).back().tipo, TipoMensaje::ok);
    fs::create_directories(t / "fuera");
    fs::create_directories(destino);
    fs::copy_file(hondo, huerfano);
  }
};

// DESCIFRAR by what the path is: a container of a vault is offered to be taken out, with the
// vault it belongs to; anything else is decrypted as before, a vault's container with no vault
// above it refused as before. CIFRAR is never offered it.
TEST(EstadoVentana, UnArchivoDeUnVaultSeOfreceSacarlo) {
  Escena e;
  ASSERT_EQ(leer(e.hondo).substr(0, 5), std::string("K8VL\x04", 5));
  ASSERT_EQ(leer(e.suelto).substr(0, 5), std::string("K8VL\x03", 5));
  const struct {
    const char* caso;
    bool cifrando;
    fs::path ruta;
    std::optional<fs::path> vault;
    ventana::Tarea tarea;
  } casos[] = {
      {"en la raiz del vault", false, e.arriba, e.usb, nullptr},
      {"dos carpetas abajo", false, e.hondo, e.usb, nullptr},
      {"un archivo cifrado suelto", false, e.suelto, std::nullopt, ventana::tarea_descifrar},
      {"sin vault encima", false, e.huerfano, std::nullopt, ventana::tarea_descifrar},
      {"el vault entero", false, e.usb, std::nullopt, ventana::tarea_descifrar},
      {"al cifrar", true, e.hondo, std::nullopt, ventana::tarea_cifrar},
  };
  for (const auto& c : casos) {
    ventana::EstadoVentana estado;
    const ventana::Pedido p = estado.pedir(c.cifrando, "  " + u8texto(c.ruta) + " ", CLAVE, true);
    EXPECT_EQ(p.vault, c.vault) << c.caso;
    EXPECT_EQ(p.tarea, c.tarea) << c.caso;
    EXPECT_EQ(p.empezar, c.tarea != nullptr) << c.caso;
    if (c.vault) {
      ASSERT_TRUE(p.caja) << c.caso;
      EXPECT_EQ(p.caja->titulo, ventana::TITULO_EXTRAER);
      EXPECT_EQ(p.caja->texto, ventana::texto_extraer(u8texto(c.ruta), u8texto(*c.vault)));
      EXPECT_TRUE(p.caja->pregunta);
      EXPECT_FALSE(p.caja->repetir);  // the password is proven on the container before anything is written
    } else if (!c.cifrando) {
      EXPECT_FALSE(p.caja) << c.caso;
    }
  }
  // The refusal of a vault's container with no vault above stays what it was.
  const auto r = correr(ventana::tarea_descifrar, e.huerfano, CLAVE);
  EXPECT_EQ(r.back().tipo, TipoMensaje::error);
  EXPECT_EQ(r.back().texto, "Version de formato 4 no soportada.");

  EXPECT_EQ(ventana::texto_extraer("E:\\fotos\\playa.jpg.k8v", "E:\\"),
            "El archivo \"E:\\fotos\\playa.jpg.k8v\" es de la carpeta cifrada \"E:\\\".\n\n"
            "¿Sacar solo este archivo, descifrado, con la contrasena escrita? Despues eliges en que carpeta dejarlo, "
            "fuera de la carpeta cifrada.\n\nLa carpeta cifrada queda como esta.");
}

// The folder chosen: cancelled, nothing; inside the vault (its root or below), refused with a
// box that says so; a folder that is not there, refused; outside, the request starts there.
TEST(EstadoVentana, DondeDejarElArchivoSacado) {
  Escena e;
  ventana::EstadoVentana estado;
  const ventana::Pedido oferta = estado.pedir(false, u8texto(e.hondo), CLAVE, false);
  ASSERT_TRUE(oferta.vault);
  const std::string dentro = "Velmora: La carpeta de destino esta dentro de la carpeta cifrada; elige una carpeta fuera de ella.";
  const struct {
    const char* caso;
    std::string elegida;
    std::optional<std::string> caja;
    bool empezar;
  } casos[] = {
      {"cancelado", "", std::nullopt, false},
      {"la raiz del vault", u8texto(e.usb), dentro, false},
      {"una carpeta del vault", u8texto(e.usb / "fotos"), dentro, false},
      {"no existe", u8texto(e.t / "no-esta"), "Velmora: No existe la carpeta de destino: " + u8texto(e.t / "no-esta"), false},
      {"fuera", " \"" + u8texto(e.destino) + "\" ", std::nullopt, true},
  };
  for (const auto& c : casos) {
    const ventana::Pedido p = estado.elegir_destino(oferta, c.elegida);
    EXPECT_EQ(p.caja ? std::optional(p.caja->titulo + ": " + p.caja->texto) : std::nullopt, c.caja) << c.caso;
    if (p.caja) {
      EXPECT_FALSE(p.caja->pregunta) << c.caso;
    }
    EXPECT_EQ(p.empezar, c.empezar) << c.caso;
    if (p.empezar) {
      EXPECT_EQ(p.destino, e.destino);
      EXPECT_EQ(p.vault, e.usb);
      EXPECT_EQ(p.ruta, u8texto(e.hondo));
    }
  }
  // A request that is no extraction, or a window that is busy, takes no destination.
  EXPECT_FALSE(estado.elegir_destino(estado.pedir(false, u8texto(e.suelto), CLAVE, false), u8texto(e.destino)).empezar);
  estado.trabajando = true;
  EXPECT_FALSE(estado.elegir_destino(oferta, u8texto(e.destino)).empezar);
}

// The run: a wrong password writes nothing and puts the user back in the password field; the
// right one writes the file under its stored name in the folders that lead to it in the vault,
// leaves the vault exactly as it was, and ends with the file as the result's link, the window
// idle and the password emptied.
TEST(EstadoVentana, SacarUnArchivoDeUnVault) {
  Escena e;
  const std::string vault_antes = leer(e.hondo);
  const fs::path salida = e.destino / "fotos" / u8ruta("año") / "playa.jpg";

  auto r = extraer(e.hondo, e.usb, e.destino, "otra clave");
  comprobar_un_final(r);
  EXPECT_EQ(r.back().tipo, TipoMensaje::error);
  EXPECT_EQ(r.back().texto, u8texto(fs::path("fotos") / u8ruta("año") / "playa.jpg.k8v") +
                                ": Contrasena incorrecta o archivo danado.");
  EXPECT_TRUE(ventana::interpretar(r.back()).clave);
  EXPECT_FALSE(fs::exists(salida));

  r = extraer(e.hondo, e.usb, e.destino, CLAVE);
  comprobar_un_final(r);
  ASSERT_EQ(r.back().tipo, TipoMensaje::ok) << r.back().texto;
  EXPECT_EQ(r.back().texto, "Listo · Archivo extraido:\n" + u8texto(salida));
  EXPECT_EQ(r.back().escrita, u8texto(salida));
  EXPECT_EQ(leer(salida), "la playa");
  EXPECT_EQ(leer(e.hondo), vault_antes);
  EXPECT_FALSE(fs::exists(e.usb / "fotos" / u8ruta("año") / "playa.jpg"));
  // The key's derivation is said first; then the file's own bytes.
  EXPECT_EQ(r.front().tipo, TipoMensaje::avance);
  EXPECT_EQ(r.front().hechos, -1);
  EXPECT_TRUE(std::any_of(r.begin(), r.end(), [](const MensajeCola& m) { return m.tipo == TipoMensaje::avance_archivo; }));

  // Shown by the window's state: the run as a single file's decryption, then the link.
  ventana::EstadoVentana estado;
  ventana::Pedido p = estado.elegir_destino(estado.pedir(false, u8texto(e.hondo), CLAVE, false), u8texto(e.destino));
  ASSERT_TRUE(p.empezar);
  ventana::Vista v = estado.empezar_extraccion(p, ventana::Control::descifrar);
  EXPECT_TRUE(estado.trabajando);
  EXPECT_TRUE(v.controles.detener);
  EXPECT_FALSE(v.controles.edicion);
  EXPECT_FALSE(estado.en_curso.cifrando || estado.en_curso.carpeta);
  for (const MensajeCola& m : r) v = estado.atender(m, ventana::Control::detener);
  EXPECT_FALSE(estado.trabajando);
  ASSERT_TRUE(v.estado);
  EXPECT_EQ(v.estado->texto, r.back().texto);
  EXPECT_STREQ(v.estado->color, ventana::COLOR_OK);
  EXPECT_EQ(v.estado->ruta, u8texto(salida));
  EXPECT_EQ(estado.ruta_resultado, u8texto(salida));
  EXPECT_TRUE(v.vaciar_pwd);
  EXPECT_FALSE(v.caja);
  EXPECT_EQ(ventana::partir_resultado(v.estado->texto, v.estado->ruta).carpeta, salida.parent_path());

  // A second time, the name is free no longer: the file comes out beside it, never over it.
  r = extraer(e.hondo, e.usb, e.destino, CLAVE);
  ASSERT_EQ(r.back().tipo, TipoMensaje::ok) << r.back().texto;
  EXPECT_NE(r.back().escrita, u8texto(salida));
  EXPECT_EQ(leer(velmora::io::ruta_de_utf8(r.back().escrita)), "la playa");
}

}  // namespace velmora_extraer
