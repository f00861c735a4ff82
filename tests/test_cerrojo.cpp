// One run per tree, in process: which locks exclude which, a run's own folders together, and
// "inside" judged by identity through links and bind mounts; an open folder followed when it
// is moved.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "apoyo.hpp"
#include "arbol.hpp"
#include "app/plataforma/cerrojo.hpp"
#include "app/plataforma/parentesco.hpp"

namespace {

namespace fs = std::filesystem;
namespace io = velmora::io;
using prueba::CarpetaTemporal;
using prueba::Montaje;

// raiz/P/sub/hondo, raiz/P/otra, raiz/Q.
struct Arbol {
  CarpetaTemporal tmp;
  fs::path raiz = tmp.ruta();
  fs::path p = raiz / "P";
  fs::path sub = p / "sub";
  fs::path hondo = sub / "hondo";
  fs::path otra = p / "otra";
  fs::path q = raiz / "Q";
  Arbol() {
    for (const fs::path& d : {hondo, otra, q}) fs::create_directories(d);
  }
};

// A run on a folder keeps every other run off that folder, the folders below it and those above
// it, whichever of the two came first, and leaves folders beside it free.
TEST(UnaEjecucionPorArbol, SeRechazaEncimaYDebajoNuncaAlLado) {
  Arbol a;
  struct Caso {
    fs::path tomada;
    fs::path pedida;
    bool libre;
  };
  const std::vector<Caso> casos{
      {a.p, a.p, false},     {a.p, a.sub, false},  {a.p, a.hondo, false}, {a.p, a.raiz, false},
      {a.p, a.q, true},      {a.sub, a.p, false},  {a.sub, a.raiz, false}, {a.sub, a.hondo, false},
      {a.sub, a.otra, true}, {a.hondo, a.p, false}, {a.otra, a.sub, true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(fs::relative(c.tomada, a.raiz).string() + " tomada, se pide " + fs::relative(c.pedida, a.raiz).string());
    {
      const std::optional<io::Cerrojo> primera = io::bloquear(c.tomada);
      ASSERT_TRUE(primera);
      EXPECT_EQ(io::bloquear(c.pedida).has_value(), c.libre);
    }
    EXPECT_TRUE(io::bloquear(c.pedida)) << "the first run's locks outlived it";
  }
}

// One run holds several folders (a single file's source and destination, a copy's source and
// destination) without refusing itself, in either order; what it holds keeps others off; a
// refusal leaves the run holding nothing, so that it cannot hold on to half of its folders.
TEST(UnaEjecucionPorArbol, UnaEjecucionSumaSusCarpetasYLaRechazadaNoRetieneNada) {
  Arbol a;
  {
    io::Cerrojo run;
    ASSERT_TRUE(run.anadir(a.sub));
    ASSERT_TRUE(run.anadir(a.p)) << "a folder above one of the run's own";
    ASSERT_TRUE(run.anadir(a.hondo)) << "a folder inside one of the run's own";
    EXPECT_FALSE(io::bloquear(a.otra)) << "the run holds P whole now";
    EXPECT_TRUE(io::bloquear(a.q));
  }
  {
    io::Cerrojo nueva;
    ASSERT_TRUE(nueva.anadir_encima(a.q));
    EXPECT_FALSE(io::bloquear(a.q)) << "a folder about to get a new folder in it";
    EXPECT_FALSE(io::bloquear(a.raiz));
    EXPECT_TRUE(io::bloquear(a.p));
  }
  const std::optional<io::Cerrojo> otra_ejecucion = io::bloquear(a.sub);
  ASSERT_TRUE(otra_ejecucion);
  io::Cerrojo rechazada;
  ASSERT_TRUE(rechazada.anadir(a.q));
  EXPECT_FALSE(rechazada.anadir(a.p));
  EXPECT_TRUE(io::bloquear(a.q)) << "the refused run still holds Q";
}

// The walk of a run meets a record in a subfolder of the tree it holds: that folder's lock
// alone is free to take, unless a run holds that very folder.
TEST(UnaEjecucionPorArbol, LaCarpetaSolaDentroDelArbolPropio) {
  Arbol a;
  const std::optional<io::Cerrojo> run = io::bloquear(a.p);
  ASSERT_TRUE(run);
  const std::optional<io::Cerrojo> sola = io::bloquear_sola(a.sub);
  ASSERT_TRUE(sola);
  EXPECT_FALSE(io::bloquear_sola(a.sub));
}

// A link and a bind mount lead to the same folders, and so to the same locks: a run through
// one path keeps off a run through the other, above and below. The bind mount shows P/sub at
// raiz/montes/m: a run on raiz/montes would walk into it.
TEST(UnaEjecucionPorArbol, EnlacesYMontajesSonLaMismaCarpeta) {
  Arbol a;
  fs::create_directory_symlink(a.sub, a.raiz / "enlace");
  const Montaje m(a.sub, a.raiz / "montes" / "m");
  struct Caso {
    fs::path tomada;
    fs::path pedida;
    bool con_montaje;
  };
  const fs::path montado = a.raiz / "montes" / "m";
  const std::vector<Caso> casos{
      {a.p, a.raiz / "enlace", false},       {a.raiz / "enlace" / "hondo", a.p, false},
      {a.p, montado, true},                  {a.p, montado / "hondo", true},
      {montado, a.p, true},                  {montado / "hondo", a.p, true},
      {a.raiz / "montes", a.hondo, true},    {a.hondo, a.raiz / "montes", true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(fs::relative(c.tomada, a.raiz).string() + " tomada, se pide " + fs::relative(c.pedida, a.raiz).string());
    if (c.con_montaje && !m.error().empty()) continue;
    const std::optional<io::Cerrojo> primera = io::bloquear(c.tomada);
    ASSERT_TRUE(primera);
    EXPECT_FALSE(io::bloquear(c.pedida));
  }
  if (!m.error().empty()) GTEST_SKIP() << "bind mounts not permitted here (" << m.error() << "); links checked only";
}

// "Inside" by identity: the text of a path decides nothing ('..', a longer name that begins
// with the same letters, a link, a bind mount), and a name not made yet counts where it
// would be made.
TEST(DentroDe, PorIdentidadNoPorElTexto) {
  Arbol a;
  fs::create_directory(a.raiz / "P2");
  prueba::escribir(a.sub / "nota.txt", "x");
  fs::create_directory_symlink(a.sub, a.raiz / "enlace");
  const Montaje m(a.sub, a.raiz / "montes" / "m");
  const Montaje arriba(a.raiz, a.q / "todo");
  struct Caso {
    fs::path ruta;
    fs::path carpeta;
    bool dentro;
    bool con_montaje = false;
  };
  const std::vector<Caso> casos{
      {a.p, a.p, true},
      {a.hondo, a.p, true},
      {a.sub / "nota.txt", a.p, true},
      {a.sub / "nueva" / "mas", a.p, true},
      {a.p, a.sub, false},
      {a.raiz / "P2", a.p, false},
      {a.sub / ".." / ".." / "Q", a.p, false},
      {a.q / "nueva", a.p, false},
      {a.raiz / "enlace", a.p, true},
      {a.p, a.raiz / "enlace", false},
      {a.raiz / "montes" / "m", a.p, true, true},
      {a.raiz / "montes" / "m" / "hondo", a.sub, true, true},
      {a.p, a.raiz / "montes" / "m", false, true},
      {a.p, a.q / "todo", true, true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.ruta.string() + " en " + c.carpeta.string());
    if (c.con_montaje && (!m.error().empty() || !arriba.error().empty())) continue;
    EXPECT_EQ(io::dentro_de(c.ruta, c.carpeta), c.dentro);
  }
  EXPECT_THROW((void)io::dentro_de(a.p, a.raiz / "no_existe"), std::system_error);
  if (!m.error().empty()) GTEST_SKIP() << "bind mounts not permitted here (" << m.error() << "); the rest checked";
}

// An open folder is followed where it is moved; once removed, it is nowhere, and a new folder
// under its old name is another one.
TEST(CarpetaAbierta, SigueALaCarpetaMovidaYNoALaQueOcupaSuNombre) {
  CarpetaTemporal tmp;
  fs::create_directory(tmp / "D");
  const io::CarpetaAbierta d(tmp / "D");
  EXPECT_TRUE(d.sigue_en(tmp / "D"));
  fs::rename(tmp / "D", tmp / "D2");
  EXPECT_FALSE(d.sigue_en(tmp / "D"));
  ASSERT_TRUE(d.ruta_actual());
  EXPECT_EQ(*d.ruta_actual(), fs::canonical(tmp / "D2"));
  fs::create_directory(tmp / "D");
  EXPECT_FALSE(d.sigue_en(tmp / "D"));
  fs::remove(tmp / "D2");
  EXPECT_FALSE(d.ruta_actual());
}

}  // namespace
