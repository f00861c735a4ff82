// A folder run killed with SIGKILL at chosen moments (a fixed seed picks them: during the key
// derivation, after the progress line shows the k-th file, or while the group is being made
// durable, verified and destroyed), then the recovery a user would do: decrypt the folder
// (once more if that reported failures), or, when the kill came before the vault existed,
// any run on it (a decryption, which finds no vault). The tree must come back exactly: no
// "x (1)" duplicates, no hidden leftovers, no metadata file. VELMORA_MATAR_VECES sets the kills per direction and
// VELMORA_MATAR_SEMILLA the seed (scripts/matar.sh runs long campaigns).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "apoyo.hpp"
#include "arbol.hpp"
#include "proceso.hpp"

namespace {

namespace fs = std::filesystem;
using prueba::mostrar;
using prueba::CarpetaTemporal;
using prueba::Foto;
using prueba::Resultado;
using prueba::aviso_fallo;

const std::string CLAVE = "clave de prueba larga";
constexpr int ARCHIVOS = 30;

// 30 files of mixed sizes in three levels: some of about 1 MB (several chunks each), some
// of a few hundred KB, small ones and an empty one.
Foto arbol_mixto() {
  Foto f;
  for (const char* c : {"docs", "docs/viejos", "fotos"}) f[c] = prueba::CARPETA;
  const char* carpetas[] = {"", "docs/", "docs/viejos/", "fotos/"};
  for (int i = 0; i < ARCHIVOS; ++i) {
    std::size_t largo = 100 + static_cast<std::size_t>(i) * 37;
    if (i % 7 == 3) largo = 1000000 + static_cast<std::size_t>(i);
    if (i % 5 == 1) largo = 300000 + static_cast<std::size_t>(i);
    if (i == 12) largo = 0;
    f[std::string(carpetas[i % 4]) + "archivo" + std::to_string(i) + ".dat"] =
        prueba::datos_variados(largo, static_cast<unsigned>(i + 100));
  }
  return f;
}

// Fewer by default under AddressSanitizer, whose child runs are several times slower; the
// ordinary build and scripts/matar.sh carry the campaign.
int veces() {
  const char* v = std::getenv("VELMORA_MATAR_VECES");
#ifdef __SANITIZE_ADDRESS__
  constexpr int POR_OMISION = 3;
#else
  constexpr int POR_OMISION = 10;
#endif
  return v != nullptr ? std::atoi(v) : POR_OMISION;
}

unsigned semilla() {
  const char* s = std::getenv("VELMORA_MATAR_SEMILLA");
  return s != nullptr ? static_cast<unsigned>(std::strtoul(s, nullptr, 10)) : 20240611u;
}



// Starts `args` and kills it at the moment `momento` describes: 0, a few milliseconds after
// the start; k in 1..30, after the progress line named the k-th file, plus `pausa_ms`.
// Returns how the run ended (a run may finish before its kill).
Resultado correr_y_matar(const std::vector<std::string>& args, int momento, int pausa_ms) {
  prueba::Arranque a;
  a.entrada = CLAVE + "\n";
  prueba::Proceso p(args, a);
  try {
    if (momento > 0) p.esperar_salida("[" + std::to_string(momento) + "/" + std::to_string(ARCHIVOS) + "]");
  } catch (const std::runtime_error&) {
    // It ended before showing that file.
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(pausa_ms));
  p.senal(SIGKILL);
  return p.terminar();
}

void recuperar(const fs::path& usb) {
  const auto limpio = [&](const std::vector<std::string>& args) {
    const Resultado r = prueba::correr_con(args, CLAVE);
    EXPECT_FALSE(prueba::informe_sanitizador(r)) << mostrar(r);
    return r;
  };
  if (fs::exists(usb / ".velmora_meta.bin")) {
    const Resultado r = limpio({"-d", usb.string()});
    if (r.estado != 0 || prueba::aviso_fallo(r)) limpio({"-d", usb.string()});
  } else if (prueba::fotografiar(usb) != arbol_mixto()) {
    // Killed before the vault existed, or after it was gone: only hidden leftovers can
    // differ, and the killed run's record makes the next run on the folder remove them,
    // even a decryption that then finds no vault.
    const Resultado r = limpio({"-d", usb.string()});
    EXPECT_EQ(r.estado, 1) << mostrar(r);
    EXPECT_NE(r.salida.find("No se encontraron metadatos Velmora"), std::string::npos) << mostrar(r);
  }
}

void campana(bool cifrando) {
  const Foto plano = arbol_mixto();
  Foto cifrado;
  if (!cifrando) {
    CarpetaTemporal tmp;
    prueba::plantar(tmp / "usb", plano);
    const Resultado r = prueba::correr_con({"-c", (tmp / "usb").string()}, CLAVE);
    ASSERT_EQ(r.estado, 0) << mostrar(r);
    cifrado = prueba::fotografiar(tmp / "usb");
  }
  const Foto& inicio = cifrando ? plano : cifrado;
  std::mt19937 azar(semilla() + (cifrando ? 0u : 1u));
  // Most kills must land while the program still runs, or the moments test nothing. A kill
  // late in the run can come after the run has finished (more often the faster the build),
  // so runs go on past veces() until most have landed, up to twice as many.
  const int minimo = (veces() + 1) / 2;
  int muertos = 0;
  for (int vez = 0; (vez < veces() || muertos < minimo) && vez < 2 * veces() && !testing::Test::HasFailure();
       ++vez) {
    // A third of the kills while the group is finished (after the last file was written),
    // the rest spread over the files and the key derivation.
    const int momento = azar() % 3 == 0 ? ARCHIVOS : static_cast<int>(azar() % (ARCHIVOS + 1));
    const int pausa_ms = momento == 0 ? static_cast<int>(azar() % 700)
                         : momento == ARCHIVOS ? static_cast<int>(azar() % 400)
                                               : static_cast<int>(azar() % 20);
    CarpetaTemporal tmp;
    const fs::path usb = tmp / "usb";
    prueba::plantar(usb, inicio);
    const Resultado r = correr_y_matar({cifrando ? "-c" : "-d", usb.string()}, momento, pausa_ms);
    const Foto despues = prueba::fotografiar(usb);
    SCOPED_TRACE("vez " + std::to_string(vez) + ", archivo " + std::to_string(momento) + " + " +
                 std::to_string(pausa_ms) + " ms\n" + mostrar(r) + "\narbol tras la muerte:\n" + mostrar(despues));
    if (r.estado == -SIGKILL) ++muertos;
    EXPECT_FALSE(prueba::informe_sanitizador(r));
    prueba::revisar_estado(despues, plano, inicio, cifrando);
    recuperar(usb);
    const Foto final = prueba::fotografiar(usb);
    EXPECT_EQ(mostrar(final), mostrar(plano));
    EXPECT_TRUE(final == plano) << "the recovery did not restore the contents";
  }
  EXPECT_GE(muertos, minimo) << "the runs kept ending before their kill";
}

TEST(MuerteAbrupta, CifradoDeCarpetaMatadoYRecuperado) { campana(true); }

TEST(MuerteAbrupta, DescifradoDeCarpetaMatadoYRecuperado) { campana(false); }

// A stop signal that arrives just after a source was moved to its hidden name, before its
// zeros: the destroy step of that file (and of the rest of its group) is finished, so no
// plaintext is left under a hidden name. Here that was the whole run: it prints its result
// and ends with status 0, the work being done. The injector sends the signal from inside the
// rename itself, so the moment is exact.
TEST(SenalDeParada, EntreOcultarYBorrarNoDejaTextoClaroOculto) {
  struct Caso {
    const char* que;
    bool carpeta;
  };
  const Foto plano = {{"a.txt", "uno"}, {"b.txt", std::string(300000, 'b')}, {"sub", prueba::CARPETA},
                      {"sub/c.txt", "tres"}};
  for (const Caso& c : {Caso{"archivo suelto con --borrar", false}, Caso{"carpeta", true}}) {
    for (const int senal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      SCOPED_TRACE(std::string(c.que) + ", " + strsignal(senal));
      CarpetaTemporal tmp;
      const fs::path usb = tmp / "usb";
      prueba::plantar(usb, plano);
      const fs::path informe = tmp / "informe.txt";
      const std::vector<std::string> args =
          c.carpeta ? std::vector<std::string>{"-c", usb.string()}
                    : std::vector<std::string>{"-c", (usb / "b.txt").string(), "--borrar"};
      const Resultado r = prueba::correr_con(
          args, CLAVE,
          prueba::entorno_inyector({{"VELMORA_SENAL_TRAS", (usb / "b.txt").string()},
                                    {"VELMORA_SENAL", std::to_string(senal)},
                                    {"VELMORA_FALLO_INFORME", informe.string()}}));
      // The signal was sent, at the hide rename of the chosen source.
      ASSERT_EQ(prueba::leer(informe), "senal 0 " + (usb / "b.txt").string() + "\n") << mostrar(r);
      EXPECT_EQ(r.estado, 0) << mostrar(r);
      EXPECT_FALSE(aviso_fallo(r)) << mostrar(r);
      EXPECT_NE(r.salida.find(c.carpeta ? "  OK \u00b7 3 archivo(s) cifrados" : "  OK \u00b7 Archivo cifrado: "),
                std::string::npos)
          << mostrar(r);
      EXPECT_EQ(r.salida.find("cancelada"), std::string::npos) << mostrar(r);

      const Foto despues = prueba::fotografiar(usb);
      EXPECT_FALSE(prueba::hay_temporales(despues)) << mostrar(despues);
      EXPECT_EQ(despues.count("b.txt"), 0u) << mostrar(despues);
      EXPECT_EQ(despues.count("b.txt.k8v"), 1u) << mostrar(despues);

      const Resultado d = prueba::correr_con(c.carpeta ? std::vector<std::string>{"-d", usb.string()}
                                                       : std::vector<std::string>{"-d", (usb / "b.txt.k8v").string(), "--borrar"},
                                             CLAVE);
      EXPECT_EQ(d.estado, 0) << mostrar(d);
      EXPECT_TRUE(prueba::fotografiar(usb) == plano) << mostrar(prueba::fotografiar(usb));
    }
  }
}

}  // namespace
