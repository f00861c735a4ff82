// Single-file encryption and decryption: free output names, the name stored inside, the
// source destroyed only on request and only after its output is complete, and stopping.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <system_error>

#include "apoyo.hpp"
#include "app/controllers/file_ctrl.hpp"
#include "app/errores.hpp"
#include "app/models/crypto_engine.hpp"
#include "contenedor_entero.hpp"
#include "app/models/nombres.hpp"

namespace {

using namespace prueba;
using namespace velmora;
using file_ctrl::cifrar;
using file_ctrl::descifrar;

constexpr std::string_view CLAVE = "correcta horse 8";

void escribir_contenedor(const fs::path& ruta, std::string_view nombre, std::string_view contenido) {
  const Bytes c = cifrar_archivo(bytes(contenido), nombre, CLAVE);
  escribir(ruta, std::string(c.begin(), c.end()));
}

// The free-name search that publishing and putting back share, offered names until one is
// taken: here, the first at which nothing stands.
TEST(NombreLibre, NumeraLosNombresOcupados) {
  const struct {
    std::vector<std::string> ocupados;
    std::string nombre;
    std::string esperado;
  } casos[] = {
      {{}, "informe.pdf.k8v", "informe.pdf.k8v"},
      {{"informe.pdf.k8v"}, "informe.pdf.k8v", "informe.pdf (1).k8v"},
      {{"informe.pdf.k8v", "informe.pdf (1).k8v"}, "informe.pdf.k8v", "informe.pdf (2).k8v"},
      {{"informe.pdf"}, "informe.pdf", "informe (1).pdf"},
      {{".profile"}, ".profile", ".profile (1)"},
      {{}, "..", ".. (1)"},
      {{}, ".", ". (1)"},
      {{"sin_punto", "sin_punto (1)"}, "sin_punto", "sin_punto (2)"},
  };
  for (const auto& c : casos) {
    CarpetaTemporal dir;
    for (const std::string& n : c.ocupados) escribir(dir / n, "ocupado");
    const auto libre = nombres::nombre_libre(dir.ruta(), c.nombre, [](const fs::path& p) {
      std::error_code ec;
      return !fs::exists(fs::symlink_status(p, ec));
    });
    EXPECT_EQ(libre, dir / c.esperado) << c.nombre;
  }
}

// A name refused where nothing stands (a device name on Windows) would be refused in every
// numbered form: the search gives up after a few, while names that are merely taken are
// passed over however many there are.
TEST(NombreLibre, SeRindeSiRechazaNombresQueNoExisten) {
  CarpetaTemporal dir;
  int ofrecidos = 0;
  EXPECT_FALSE(nombres::nombre_libre(dir.ruta(), "x.txt", [&](const fs::path&) { return ++ofrecidos, false; }));
  EXPECT_EQ(ofrecidos, 16);

  for (int n = 0; n < 40; ++n) escribir(dir / nombres::nombre_numerado("a.txt", static_cast<unsigned>(n)), "");
  ofrecidos = 0;
  const auto libre = nombres::nombre_libre(dir.ruta(), "a.txt", [&](const fs::path& p) {
    ++ofrecidos;
    return !fs::exists(p);
  });
  EXPECT_EQ(libre, dir / "a (40).txt");
  EXPECT_EQ(ofrecidos, 41);
}

#ifndef _WIN32
// Symbolic links need privileges on Windows; test_windows.cpp checks the no-replace rule there.
// Outputs are published with a rename that never replaces: a link whose target is missing
// passes the existence test, but it is still an entry, so its name counts as taken and nothing
// is created where it points.
TEST(Publicar, NuncaReemplazaNadaNiEscribeATravesDeUnEnlace) {
  CarpetaTemporal dir;
  escribir(dir / "a.txt", "nuevo");
  escribir(dir / "a.txt.k8v", "existente");
  fs::create_directory(dir / "fuera");
  fs::create_symlink(dir / "fuera" / "destino.k8v", dir / "a.txt (1).k8v");

  const fs::path cifrado = cifrar(dir / "a.txt", CLAVE).ruta;
  EXPECT_EQ(cifrado, dir / "a.txt (2).k8v");
  EXPECT_EQ(leer(dir / "a.txt.k8v"), "existente");
  EXPECT_TRUE(fs::is_symlink(dir / "a.txt (1).k8v"));
  EXPECT_FALSE(fs::exists(dir / "fuera" / "destino.k8v"));
}


#endif
TEST(CifrarArchivo, IdaYVueltaJuntoAlOrigen) {
  CarpetaTemporal dir;
  escribir(dir / "informe.pdf", "contenido del informe");
  escribir(dir / "informe.pdf.k8v", "otro archivo");

  const fs::path cifrado = cifrar(dir / "informe.pdf", CLAVE).ruta;
  EXPECT_EQ(cifrado, dir / "informe.pdf (1).k8v");
  EXPECT_TRUE(cifrado.is_absolute());
  EXPECT_EQ(leer(dir / "informe.pdf"), "contenido del informe");  // kept: no deletion asked
  EXPECT_EQ(leer(dir / "informe.pdf.k8v"), "otro archivo");

  // The container's own name plays no part; the stored name is taken, so it is numbered.
  fs::rename(cifrado, dir / "renombrado.k8v");
  const fs::path plano = descifrar(dir / "renombrado.k8v", CLAVE).ruta;
  EXPECT_EQ(plano, dir / "informe (1).pdf");
  EXPECT_EQ(leer(plano), "contenido del informe");
  EXPECT_TRUE(fs::exists(dir / "renombrado.k8v"));
}

TEST(CifrarArchivo, BorraElOrigenDeSoloLecturaTrasEscribir) {
  CarpetaTemporal dir;
  escribir(dir / "a.k8v", "ya cifrado una vez");
  fs::permissions(dir / "a.k8v", fs::perms::owner_read);

  const fs::path cifrado = cifrar(dir / "a.k8v", CLAVE, std::nullopt, true).ruta;
  EXPECT_EQ(cifrado, dir / "a.k8v.k8v");
  EXPECT_FALSE(fs::exists(dir / "a.k8v"));

  const fs::path plano = descifrar(cifrado, CLAVE, std::nullopt, true).ruta;
  EXPECT_EQ(plano, dir / "a.k8v");
  EXPECT_EQ(leer(plano), "ya cifrado una vez");
  EXPECT_FALSE(fs::exists(cifrado));
}

TEST(CifrarArchivo, CarpetaDeSalidaTalComoSeDio) {
  CarpetaTemporal dir;
  escribir(dir / "a.txt", "a");
  fs::create_directory(dir / "salida");
  // Relative to a working folder beside it: on Windows the temporary folder may be on
  // another drive than the one the tests start in, and no relative path crosses drives.
  fs::create_directory(dir / "trabajo");
  const fs::path antes = fs::current_path();
  fs::current_path(dir / "trabajo");
  const fs::path relativa = fs::relative(dir / "salida");
  ASSERT_TRUE(relativa.is_relative());
  EXPECT_EQ(relativa, fs::path("..") / "salida");

  EXPECT_EQ(cifrar(dir / "a.txt", CLAVE, relativa).ruta, relativa / "a.txt.k8v");
  fs::current_path(antes);
  EXPECT_EQ(cifrar(dir / "a.txt", CLAVE, fs::path()).ruta, dir / "a.txt.k8v");  // empty: beside
  // A destination that does not exist is not created; the source stays.
  EXPECT_THROW(cifrar(dir / "a.txt", CLAVE, dir / "no_existe", true), std::system_error);
  EXPECT_EQ(leer(dir / "a.txt"), "a");
}

TEST(DescifrarArchivo, NombreGuardadoSinPartesDeCarpeta) {
  CarpetaTemporal dir;
  fs::create_directory(dir / "destino");
  const struct {
    std::string guardado;
    std::string escrito;
  } casos[] = {{"../../x.txt", "x.txt"}, {"a\\b.txt", "b.txt"}, {"", "recuperado.bin"},
#ifdef _WIN32
               // Windows drops trailing dots from a name: ".." is no name at all there.
               {"..", "recuperado (1).bin"}};
#else
               {"..", ".. (1)"}};
#endif
  for (const auto& c : casos) {
    escribir_contenedor(dir / "c.k8v", c.guardado, "datos");
    const fs::path plano = descifrar(dir / "c.k8v", CLAVE, dir / "destino").ruta;
    EXPECT_EQ(plano, dir / "destino" / c.escrito) << c.guardado;
    EXPECT_EQ(leer(plano), "datos");
  }
}

TEST(Archivo, FallosEsperadosNoEscribenNada) {
  CarpetaTemporal dir;
  escribir_contenedor(dir / "c.k8v", "c.txt", "x");
  Clave clave;
  const Bytes v4 = cifrar_con_clave_maestra(bytes("x"), "v.txt", clave);
  escribir(dir / "v.k8v", std::string(v4.begin(), v4.end()));
  fs::create_directory(dir / "carpeta");
  const std::string falta = (dir / "falta.txt").string();

  EXPECT_EQ(mensaje_de([&] { cifrar(falta, CLAVE); }), "No existe el archivo: " + falta);
  EXPECT_EQ(mensaje_de([&] { descifrar(falta, CLAVE); }), "No existe el archivo: " + falta);
  EXPECT_EQ(mensaje_de([&] { cifrar(dir / "carpeta", CLAVE); }),
            "No existe el archivo: " + (dir / "carpeta").string());
  EXPECT_EQ(mensaje_de([&] { descifrar(dir / "v.k8v", CLAVE, std::nullopt, true); }),
            "Version de formato 4 no soportada.");
  EXPECT_EQ(mensaje_de([&] { descifrar(dir / "c.k8v", "otra clave", std::nullopt, true); }),
            "Contrasena incorrecta o archivo danado. Verifica la contrasena e intentalo de nuevo.");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.ruta()), fs::directory_iterator()), 3);
}

// Files around the size of the unit of reading and writing go through whole, with the exact
// container length, both ways.
TEST(Archivo, IdaYVueltaAlrededorDelTrozo) {
  constexpr std::size_t T = trayecto::TROZO;
  for (std::size_t largo : {T - 1, T, T + 1, 2 * T - 1, 2 * T, 2 * T + 1}) {
    SCOPED_TRACE(largo);
    CarpetaTemporal dir;
    std::string datos(largo, '\0');
    for (std::size_t i = 0; i < largo; ++i) datos[i] = static_cast<char>(i * 13 + 1);
    escribir(dir / "d.bin", datos);
    const fs::path c = cifrar(dir / "d.bin", CLAVE, std::nullopt, true).ruta;
    EXPECT_EQ(fs::file_size(c), 49 + 4 + 5 + largo + 16);
    EXPECT_EQ(leer(descifrar(c, CLAVE, std::nullopt, true).ruta), datos);
  }
}

// A container of several chunks damaged anywhere (first chunk, middle, tag) gives the wrong-
// password text and leaves nothing new in the destination folder, not even a hidden file.
TEST(Archivo, ContenedorDanadoNoDejaNadaEnElDestino) {
  CarpetaTemporal dir;
  fs::create_directory(dir / "destino");
  escribir(dir / "a.bin", std::string(3 * trayecto::TROZO + 100, 'a'));
  const std::string c = leer(cifrar(dir / "a.bin", CLAVE).ruta);
  for (std::size_t pos : {std::size_t{60}, c.size() / 2, c.size() - 3}) {
    std::string roto = c;
    roto[pos] = static_cast<char>(roto[pos] ^ 0x10);
    escribir(dir / "roto.k8v", roto);
    EXPECT_EQ(mensaje_de([&] { descifrar(dir / "roto.k8v", CLAVE, dir / "destino", true); }),
              "Contrasena incorrecta o archivo danado. Verifica la contrasena e intentalo de nuevo.")
        << pos;
    EXPECT_TRUE(fs::is_empty(dir / "destino")) << pos;
    EXPECT_EQ(leer(dir / "roto.k8v"), roto);
  }
}

#ifndef _WIN32
// Permission bits: POSIX only (Windows keeps access in the folder's rules).
// An output takes the permission bits of its source, both ways: a private file stays private.
TEST(Archivo, LosPermisosViajanConElArchivo) {
  CarpetaTemporal dir;
  escribir(dir / "p.txt", "privado");
  fs::permissions(dir / "p.txt", fs::perms::owner_read | fs::perms::owner_write);
  const fs::path c = cifrar(dir / "p.txt", CLAVE, std::nullopt, true).ruta;
  EXPECT_EQ(fs::status(c).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(c, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const fs::path p = descifrar(c, CLAVE, std::nullopt, true).ruta;
  EXPECT_EQ(fs::status(p).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}


#endif
// Stopping at every question in turn: the source is always intact, the output is either
// absent or complete under its final name, and no hidden temporary file is left behind.
TEST(Archivo, ParadaEnCadaPuntoSeguro) {
  const std::string original(3 * trayecto::TROZO + 7, 'x');
  for (const bool cifrando : {true, false}) {
    bool completo = false;
    for (int limite = 1; !completo; ++limite) {
      SCOPED_TRACE(testing::Message() << (cifrando ? "cifrar " : "descifrar ") << limite);
      ASSERT_LT(limite, 50);
      CarpetaTemporal dir;
      escribir(dir / "a.txt", original);
      if (!cifrando) {
        cifrar(dir / "a.txt", CLAVE, std::nullopt, true);
        ASSERT_FALSE(fs::exists(dir / "a.txt"));
      }
      const fs::path origen = dir / (cifrando ? "a.txt" : "a.txt.k8v");
      const std::string antes = leer(origen);
      ParadaTras parada{limite};
      try {
        if (cifrando) cifrar(origen, CLAVE, std::nullopt, true, std::ref(parada));
        else descifrar(origen, CLAVE, std::nullopt, true, std::ref(parada));
        completo = true;
      } catch (const OperacionCancelada&) {
      }
      std::vector<std::string> nombres;
      for (const auto& e : fs::directory_iterator(dir.ruta())) nombres.push_back(e.path().filename().string());
      std::sort(nombres.begin(), nombres.end());
      if (completo) {
        EXPECT_EQ(nombres, std::vector<std::string>{cifrando ? "a.txt.k8v" : "a.txt"});
      } else {
        EXPECT_EQ(leer(origen), antes);
        EXPECT_TRUE(nombres.size() == 1 || nombres == std::vector<std::string>({"a.txt", "a.txt.k8v"}))
            << testing::PrintToString(nombres);
      }
      const fs::path resultado = dir / (cifrando ? "a.txt.k8v" : "a.txt");
      if (fs::exists(resultado)) {
        EXPECT_EQ(cifrando ? texto(descifrar_archivo(bytes(leer(resultado)), CLAVE).contenido) : leer(resultado),
                  original);
      }
    }
  }
}

}  // namespace
