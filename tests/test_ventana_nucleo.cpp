// The window core without any window: the input checks, the records that the worker puts on
// the queue for real operations, what each record changes on the screen, the texts of
// results and failures, and the close-while-busy decision. Both windows are views over this.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "apoyo.hpp"
#include "app/errores.hpp"
#include "app/plataforma/archivo_io.hpp"
#include "app/views/ventana_nucleo.hpp"

namespace {

using namespace prueba;
namespace ventana = velmora::ventana;
using ventana::MensajeCola;

constexpr const char* CLAVE = "caballo correcto bateria grapa";
constexpr const char* TXT_CLAVE_MAL =
    "Contrasena incorrecta o archivo danado. Verifica la contrasena e intentalo de nuevo.";

// Runs one task to its end on its own worker thread and returns every record it put, in order.
std::vector<MensajeCola> correr(ventana::Tarea tarea, const fs::path& ruta, const char* clave, bool borrar = false) {
  auto cola = std::make_shared<ventana::ColaMensajes>();
  ventana::lanzar(tarea, cola, ruta, velmora::Secreto(clave), borrar);
  ventana::esperar_trabajadores();
  std::vector<MensajeCola> r;
  while (auto m = cola->tomar()) r.push_back(*m);
  return r;
}

// Every operation ends with exactly one final record, and it is the last one.
void comprobar_un_final(const std::vector<MensajeCola>& r) {
  ASSERT_FALSE(r.empty());
  for (std::size_t i = 0; i + 1 < r.size(); ++i) {
    EXPECT_TRUE(r[i].tipo.starts_with("avance") || r[i].tipo == "fase") << r[i].tipo;
  }
  EXPECT_TRUE(r.back().tipo == "ok" || r.back().tipo == "error");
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
    const char* tipo;
    const char* texto;
  } casos[] = {
      {0, "ok", "Listo · 2 archivo(s) recuperados."},
      {1, "error", "No existe el archivo: /no/esta"},
      {2, "error", "Error inesperado: leer '/a/b': "},  // then the system's own reason
      {3, "error", "Error inesperado: std::bad_alloc"},
      {4, "error", "Error inesperado: fallo desconocido"},
      {5, "error", "Operacion cancelada por el usuario."},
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
    const auto m = cola.tomar();
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->tipo, c.tipo);
    EXPECT_TRUE(m->texto.starts_with(c.texto)) << m->texto;
    EXPECT_FALSE(cola.tomar());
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
  auto c = ventana::interpretar({"avance", 0, 2, "dos\nlineas\033[31m.txt", {}});
  EXPECT_EQ(c.estado.value_or(""), "[1/2]  dos\\x0Alineas\\x1B[31m.txt");
  ventana::MensajeCola fin{"error", 0, 0, {}, "Listo · 0 archivo(s) recuperados.", {}};
  fin.detalle = {"a\rb.k8v: Contrasena incorrecta o archivo danado.", "c\xFF.k8v: x"};
  c = ventana::interpretar(fin);
  EXPECT_EQ(c.detalle, (std::vector<std::string>{"a\\x0Db.k8v: Contrasena incorrecta o archivo danado.", "c\\xFF.k8v: x"}));
}

TEST(VentanaNucleo, QueCambiaCadaRegistro) {
  // A folder's position: the bar as a fraction, the counter one ahead.
  auto c = ventana::interpretar({"avance", 4, 10, "fotos/enero.jpg", {}});
  EXPECT_DOUBLE_EQ(c.barra.value_or(-1), 40.0);
  EXPECT_EQ(c.estado.value_or(""), "[5/10]  fotos/enero.jpg");
  EXPECT_FALSE(c.fin);
  c = ventana::interpretar({"avance", 1, 3, "b", {}});
  EXPECT_NEAR(c.barra.value_or(-1), 33.333, 0.001);
  // The status call: its text alone, the bar untouched.
  c = ventana::interpretar({"avance", -1, 0, "Derivando clave maestra (PBKDF2-SHA-512)...", {}});
  EXPECT_FALSE(c.barra);
  EXPECT_EQ(c.estado.value_or(""), "Derivando clave maestra (PBKDF2-SHA-512)...");
  c = ventana::interpretar({"avance", 2, 0, "x", {}});
  EXPECT_FALSE(c.barra);
  // A single file's bytes move the bar and show the percent; once all was read, what is left
  // is the sync, and the status line says so.
  c = ventana::interpretar({"avance_archivo", 512, 2048, {}, {}});
  EXPECT_DOUBLE_EQ(c.barra.value_or(-1), 25.0);
  EXPECT_EQ(c.estado.value_or(""), "Trabajando... 25 %");
  c = ventana::interpretar({"avance_archivo", 2047, 2048, {}, {}});
  EXPECT_EQ(c.estado.value_or(""), "Trabajando... 99 %");
  c = ventana::interpretar({"avance_archivo", 2048, 2048, {}, {}});
  EXPECT_EQ(c.estado.value_or(""), "Escribiendo los datos en el dispositivo...");
  EXPECT_FALSE(ventana::interpretar({"avance_archivo", 0, 0, {}, {}}).barra);
  // The end, in its colour; only a failure has a box, with its longer text when it has one.
  c = ventana::interpretar({"ok", 0, 0, "/d/a.k8v", "Listo · Archivo cifrado:\n/d/a.k8v"});
  EXPECT_TRUE(c.fin);
  EXPECT_STREQ(c.color, ventana::COLOR_OK);
  EXPECT_EQ(c.ruta, "/d/a.k8v");
  EXPECT_FALSE(c.caja);
  c = ventana::interpretar({"error", 0, 0, {}, "malo"});
  EXPECT_TRUE(c.fin);
  EXPECT_STREQ(c.color, ventana::COLOR_ERROR);
  EXPECT_EQ(c.caja.value_or(""), "malo");
  c = ventana::interpretar({"error", 0, 0, {}, "corto", "largo"});
  EXPECT_EQ(c.texto, "corto");
  EXPECT_EQ(c.caja.value_or(""), "largo");
  // Anything else is ignored.
  c = ventana::interpretar({"otro", 1, 2, "x", "y"});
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
  while (auto m = cola.tomar()) {
    ++n;
    ultimo = *m;
  }
  EXPECT_LE(n, 1001);
  EXPECT_GE(n, 1000);
  EXPECT_EQ(ultimo.tipo, "avance_archivo");
  EXPECT_EQ(ultimo.hechos, static_cast<long long>(total));
}

TEST(VentanaNucleo, UnArchivoIdaYVuelta) {
  CarpetaTemporal t;
  const fs::path origen = t / u8ruta("año.txt");
  escribir(origen, "contenido del informe");

  auto r = correr(ventana::tarea_cifrar, origen, CLAVE, /*borrar=*/true);
  comprobar_un_final(r);
  const fs::path contenedor = t / u8ruta("año.txt.k8v");
  EXPECT_EQ(r.back().tipo, "ok") << r.back().texto;
  EXPECT_EQ(r.back().texto, "Listo · Archivo cifrado:\n" + u8texto(contenedor));
  EXPECT_EQ(r.back().nombre, u8texto(contenedor));
  EXPECT_TRUE(fs::exists(contenedor));
  EXPECT_FALSE(fs::exists(origen));  // the delete flag reaches single files
  // After the bytes, the long steps, each on the status line; reading back and overwriting
  // only when the source goes.
  const auto fases_de = [](const std::vector<MensajeCola>& registros) {
    std::vector<std::string> f;
    for (const auto& m : registros) {
      if (m.tipo == "fase") f.push_back(ventana::interpretar(m).estado.value_or(""));
    }
    return f;
  };
  EXPECT_EQ(fases_de(r), (std::vector<std::string>{"Escribiendo los datos en el dispositivo...",
                                                   "Comprobando lo escrito...", "Sobrescribiendo los originales..."}));

  r = correr(ventana::tarea_descifrar, contenedor, "otra clave");
  comprobar_un_final(r);
  EXPECT_EQ(r.back().tipo, "error");
  EXPECT_EQ(r.back().texto, TXT_CLAVE_MAL);
  EXPECT_TRUE(ventana::interpretar(r.back()).clave);  // back to the password field
  EXPECT_FALSE(fs::exists(origen));

  r = correr(ventana::tarea_descifrar, contenedor, CLAVE);
  comprobar_un_final(r);
  EXPECT_EQ(r.back().tipo, "ok") << r.back().texto;
  EXPECT_EQ(r.back().texto, "Listo · Archivo recuperado:\n" + u8texto(origen));
  EXPECT_EQ(leer(origen), "contenido del informe");
  EXPECT_TRUE(fs::exists(contenedor));  // kept: the flag was not given
  EXPECT_EQ(fases_de(r), std::vector<std::string>{"Escribiendo los datos en el dispositivo..."});

  r = correr(ventana::tarea_cifrar, t / "no-esta.txt", CLAVE);
  ASSERT_EQ(r.size(), 1U);
  EXPECT_EQ(r[0].tipo, "error");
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
    EXPECT_EQ(r[4 + i].tipo, "fase");
    EXPECT_EQ(r[4 + i].nombre, fases[i]);
    const ventana::Cambio c = ventana::interpretar(r[4 + i]);
    EXPECT_EQ(c.estado.value_or(""), std::string("[3/3]  ") + fases[i]);
    EXPECT_FALSE(c.barra);
  }
  EXPECT_EQ(r[0].tipo, "avance");
  EXPECT_EQ(r[0].hechos, -1);
  EXPECT_EQ(r[0].nombre, "Derivando clave maestra (PBKDF2-SHA-512)...");
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(r[i].hechos, i - 1);
    EXPECT_EQ(r[i].total, 3);
  }
  EXPECT_EQ(r.back().tipo, "ok");
  EXPECT_EQ(r.back().texto, "Listo · 3 archivo(s) cifrados con AES-256-GCM.");
  EXPECT_TRUE(fs::exists(c / "sub" / "c.txt.k8v"));

  // Every file fails to authenticate: a failure, with a box that names the password.
  r = correr(ventana::tarea_descifrar, c, "clave equivocada");
  comprobar_un_final(r);
  EXPECT_EQ(r.back().tipo, "error");
  EXPECT_EQ(r.back().texto, "Listo · 0 archivo(s) recuperados.  Atencion: 3 con problemas.");
  // The failed files travel with the result, for the window's list.
  ASSERT_EQ(r.back().detalle.size(), 3U);
  EXPECT_EQ(ventana::interpretar(r.back()).detalle, r.back().detalle);
  EXPECT_TRUE(r.back().detalle[0].ends_with(": Contrasena incorrecta o archivo danado.")) << r.back().detalle[0];
  EXPECT_NE(r.back().caja.find("contrasena sea incorrecta"), std::string::npos);
  EXPECT_TRUE(ventana::interpretar(r.back()).clave);

  r = correr(ventana::tarea_descifrar, c, CLAVE);
  EXPECT_EQ(r.back().tipo, "ok");
  EXPECT_EQ(r.back().texto, "Listo · 3 archivo(s) recuperados.");
  EXPECT_EQ(leer(c / "sub" / "c.txt"), "ccc");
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
  while (auto m = cola->tomar()) r.push_back(*m);
  comprobar_un_final(r);
  EXPECT_TRUE(r.back().detenida);
  EXPECT_EQ(r.back().texto,
            "Operacion cancelada por el usuario.\nLo ya cifrado queda cifrado: para recuperar la carpeta entera, "
            "descifrala despues con la misma contrasena.");
  const ventana::Cambio cambio = ventana::interpretar(r.back());
  EXPECT_TRUE(cambio.fin);
  EXPECT_FALSE(cambio.caja);
  EXPECT_FALSE(cambio.clave);
  EXPECT_STREQ(cambio.color, ventana::COLOR_TENUE);
  EXPECT_EQ(leer(c / "a.txt"), "a");
  EXPECT_FALSE(fs::exists(c / "a.txt.k8v"));
  // The next operation is not stopped by the old request.
  r = correr(ventana::tarea_cifrar, c / "b.txt", CLAVE);
  EXPECT_EQ(r.back().tipo, "ok") << r.back().texto;
}

TEST(VentanaNucleo, ControlesSegunLaSituacion) {
  using ventana::Situacion;
  const struct {
    const char* caso;
    Situacion s;
    bool acciones, detener, borrar;
    const char* nota;
  } casos[] = {
      {"reposo, archivo", {}, true, false, true, ""},
      {"reposo, carpeta", {.carpeta = true}, true, false, false, ventana::TXT_BORRAR_CARPETA},
      {"trabajando", {.trabajando = true}, false, true, true, ""},
      {"deteniendo una carpeta", {.trabajando = true, .deteniendo = true, .carpeta = true}, false, true, false,
       ventana::TXT_BORRAR_CARPETA},
  };
  for (const auto& c : casos) {
    const ventana::Controles e = ventana::controles(c.s);
    EXPECT_EQ(e.acciones, c.acciones) << c.caso;
    EXPECT_EQ(e.detener, c.detener) << c.caso;
    EXPECT_EQ(e.borrar, c.borrar) << c.caso;
    EXPECT_EQ(e.nota_borrar, c.nota) << c.caso;
  }
  EXPECT_EQ(std::string(ventana::TXT_BORRAR_CARPETA),
            "En una carpeta, cada archivo se reemplaza siempre por su version cifrada, y al descifrar por la "
            "original.");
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
      {Control::detalles, Control::detener},  {Control::pwd, Control::pwd},
      {Control::ruta, Control::ruta},         {Control::ver, Control::ver},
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
      {Control::pwd, corriendo, Control::pwd},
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
  EXPECT_EQ(ventana::texto_confirmar("/media/usb/informe.pdf", false), ventana::TXT_CONFIRMAR);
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

// A window takes what is queued at one moment and goes back to painting, however fast a run
// keeps writing: a writer that never stops cannot hold the window in one tick.
TEST(ColaMensajes, UnLoteNoEsperaALoQueSigue) {
  ventana::ColaMensajes cola;
  const auto aviso = [](std::string texto) {
    ventana::MensajeCola m;
    m.tipo = "progreso";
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
  while (!cola.tomar().has_value()) std::this_thread::yield();
  seguir.store(false);
  escritor.join();
  ASSERT_GE(lote.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(lote[static_cast<std::size_t>(i)].texto, std::to_string(i));
}

}  // namespace
