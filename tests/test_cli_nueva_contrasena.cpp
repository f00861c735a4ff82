// A new password from the command line: its transcripts from a pipe and at a terminal, no
// plaintext byte among what it writes, and, for a single file and for a vault, a failure
// injected at every system call of a run and a kill at every one, each followed by the same
// command: the tree then opens with the new password alone, exactly as it was.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "app/plataforma/fuerza.hpp"
#include "apoyo.hpp"
#include "arbol.hpp"
#include "proceso.hpp"

namespace {

namespace fs = std::filesystem;
using prueba::Arranque;
using prueba::CarpetaTemporal;
using prueba::correr;
using prueba::Foto;
using prueba::mostrar;
using prueba::Proceso;
using prueba::Resultado;
using prueba::BANNER;

const std::string VIEJA = "clave de prueba larga";
const std::string NUEVA = "la nueva, mas larga aun";
const std::string DOS = VIEJA + "\n" + NUEVA + "\n";
const std::string UNICO = "informe anual.txt";
const std::string META = ".velmora_meta.bin";
const std::string CAMBIO = ".velmora_cambio.bin";

const std::string SIN_ENTRADA = "  ! No se recibio ninguna contrasena por la entrada estandar.\n";
const std::string SIN_NUEVA =
    "  ! No se recibio la nueva contrasena por la entrada estandar: va en la segunda linea, despues de la actual.\n";
const std::string VACIA = "  ! La contrasena no puede estar vacia.\n";
const std::string NO_COINCIDEN = "  ! Las contrasenas no coinciden.\n";
const std::string CORTA = "  ! Usa al menos 8 caracteres. Mientras mas larga, mejor.\n";
const std::string MAL_PASSWORD =
    "\n  ! Contrasena incorrecta o archivo danado. Verifica la contrasena e intentalo de nuevo.\n\n";
const std::string ACTUAL_MAL =
    "\n  ! La contrasena actual no abre ningun archivo de esta ubicacion. No se cambio nada.\n\n";

Foto plano_archivo() { return {{UNICO, prueba::datos_variados(300000, 1)}, {"ajeno.txt", "no me toques"}}; }

Foto plano_carpeta() {
  return {{"a.txt", "alfa\n"},
          {"vacio", ""},
          {"s1", prueba::CARPETA},
          {"s1/b.bin", prueba::datos_variados(300000, 2)},
          {"s1/c.txt", "charlie"}};
}

// The encrypted trees, made once by clean runs.
const Foto& cifrado(bool carpeta) {
  static Foto f[2];
  Foto& c = f[carpeta ? 1 : 0];
  if (c.empty()) {
    CarpetaTemporal tmp;
    const fs::path usb = tmp / "usb";
    prueba::plantar(usb, carpeta ? plano_carpeta() : plano_archivo());
    const Resultado r = carpeta ? prueba::correr_con({"-c", usb.string()}, VIEJA)
                                : prueba::correr_con({"-c", (usb / UNICO).string(), "--borrar"}, VIEJA);
    if (r.estado != 0) throw std::runtime_error("no se pudo preparar el arbol cifrado: " + mostrar(r));
    c = prueba::fotografiar(usb);
  }
  return c;
}

std::vector<std::string> orden(bool carpeta, const fs::path& usb) {
  if (carpeta) return {"--nueva-contrasena", usb.string(), "--carpeta"};
  return {"--nueva-contrasena", (usb / (UNICO + ".k8v")).string()};
}

Resultado correr_cambio(const std::vector<std::string>& args, const std::string& entrada,
                        std::vector<std::pair<std::string, std::string>> entorno = {}, const fs::path& carpeta = {}) {
  Arranque a;
  a.entrada = entrada;
  a.entorno = std::move(entorno);
  a.carpeta = carpeta;
  Proceso p(args, a);
  return p.terminar();
}

// Decrypts the tree with `clave` in place (a vault, or the single container with --borrar).
Resultado descifrar(bool carpeta, const fs::path& usb, const std::string& clave) {
  return carpeta ? prueba::correr_con({"-d", usb.string()}, clave)
                 : prueba::correr_con({"-d", (usb / (UNICO + ".k8v")).string(), "--borrar"}, clave);
}

// ---- Transcripts ----------------------------------------------------------------------------

// From a pipe: the current password on the first line, the new one on the second. Whatever
// is refused leaves the container byte for byte as it was.
TEST(NuevaContrasena, DosLineasPorLaEntradaYSusRechazos) {
  const struct {
    const char* que;
    std::string entrada;
    std::string salida;  // after the banner; "%" stands for the container's path
    int estado;
  } casos[] = {
      {"hecho", DOS, "  OK \u00b7 Contrasena cambiada: %\n\n", 0},
      {"sin entrada", "", SIN_ENTRADA, 1},
      {"sin la nueva", VIEJA + "\n", SIN_NUEVA, 1},
      {"actual vacia", "\n" + NUEVA + "\n", VACIA, 1},
      {"nueva vacia", VIEJA + "\n\n", VACIA, 1},
      {"nueva corta", VIEJA + "\nsiete77\n", CORTA, 1},
      {"actual equivocada", "no es la actual\n" + NUEVA + "\n", MAL_PASSWORD, 1},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    CarpetaTemporal tmp;
    const fs::path usb = fs::canonical(tmp.ruta()) / "usb";
    prueba::plantar(usb, cifrado(false));
    const Resultado r = correr_cambio(orden(false, usb), c.entrada);
    std::string esperada = c.salida;
    if (const auto p = esperada.find('%'); p != std::string::npos) esperada.replace(p, 1, (usb / (UNICO + ".k8v")).string());
    EXPECT_EQ(r.estado, c.estado);
    EXPECT_EQ(r.salida, BANNER + esperada);
    EXPECT_EQ(r.error, "");
    if (c.estado != 0) {
      EXPECT_TRUE(prueba::fotografiar(usb) == cifrado(false)) << "a refused run changed the tree";
    } else {
      EXPECT_EQ(descifrar(false, usb, VIEJA).salida, BANNER + MAL_PASSWORD);
      EXPECT_EQ(descifrar(false, usb, NUEVA).estado, 0);
      EXPECT_TRUE(prueba::fotografiar(usb) == plano_archivo());
    }
  }
}

// A vault's transcript: the key derivation and each container on the progress line, then the
// summary; a wrong current password changes nothing and says so.
TEST(NuevaContrasena, TranscripcionDeUnVault) {
  CarpetaTemporal tmp;
  const fs::path usb = fs::canonical(tmp.ruta()) / "usb";
  prueba::plantar(usb, cifrado(true));
  const Resultado mal = correr_cambio(orden(true, usb), "no es la actual\n" + NUEVA + "\n");
  EXPECT_EQ(mal.estado, 1);
  EXPECT_TRUE(mal.salida.ends_with(ACTUAL_MAL)) << mostrar(mal);
  EXPECT_TRUE(prueba::fotografiar(usb) == cifrado(true));

  const Resultado r = correr_cambio(orden(true, usb), DOS);
  EXPECT_EQ(r.estado, 0) << mostrar(r);
  EXPECT_TRUE(r.salida.starts_with(BANNER + "\r  Derivando clave maestra (PBKDF2-SHA-512)...")) << mostrar(r);
  EXPECT_NE(r.salida.find("\r  [4/4] "), std::string::npos) << mostrar(r);
  EXPECT_TRUE(r.salida.ends_with("\n\n  OK \u00b7 4 archivo(s) con la nueva contrasena.\n\n")) << mostrar(r);
  EXPECT_EQ(r.error, "");
  const Resultado d = descifrar(true, usb, NUEVA);
  EXPECT_TRUE(d.salida.ends_with("  OK \u00b7 4 archivo(s) recuperados.\n\n")) << mostrar(d);
  EXPECT_TRUE(prueba::fotografiar(usb) == plano_carpeta());
}

// At a terminal: the current password once, the new one twice, with the rules of encryption
// in their order (a mismatch before the length), and the strength line for an easy one.
TEST(NuevaContrasena, EnTerminalLaNuevaSePideDosVeces) {
  const std::string PANTALLA = "  Contrasena actual: \r\n  Nueva contrasena: \r\n  Repite la nueva contrasena: \r\n";
  const bool estima = velmora::io::entropia_estimada("x").has_value();
  const std::string AVISO =
      "  ! Esta contrasena es facil de adivinar (muy debil: se adivinaria en menos de un minuto). Una frase de "
      "varias palabras es mas segura.\n";
  const struct {
    const char* nueva;
    const char* repetida;
    std::string salida;  // after the banner; "%" stands for the container's path
    int estado;
  } casos[] = {
      {"corta", "corte", NO_COINCIDEN, 1},
      {"corta", "corta", CORTA, 1},
      {"12345678", "12345678", (estima ? AVISO : "") + "  OK \u00b7 Contrasena cambiada: %\n\n", 0},
      {"caballo grapa bateria correcta", "caballo grapa bateria correcta", "  OK \u00b7 Contrasena cambiada: %\n\n", 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.nueva) + " / " + c.repetida);
    CarpetaTemporal tmp;
    const fs::path usb = fs::canonical(tmp.ruta()) / "usb";
    prueba::plantar(usb, cifrado(false));
    Arranque a;
    a.terminal = true;
    a.carpeta = usb;
    Proceso p({"--nueva-contrasena", UNICO + ".k8v"}, a);
    p.esperar_terminal("  Contrasena actual: ");
    p.teclear(VIEJA + "\n");
    p.esperar_terminal("  Nueva contrasena: ");
    p.teclear(std::string(c.nueva) + "\n");
    p.esperar_terminal("  Repite la nueva contrasena: ");
    p.teclear(std::string(c.repetida) + "\n");
    const Resultado r = p.terminar();
    std::string esperada = c.salida;
    if (const auto pos = esperada.find('%'); pos != std::string::npos) esperada.replace(pos, 1, (usb / (UNICO + ".k8v")).string());
    EXPECT_EQ(r.estado, c.estado);
    EXPECT_EQ(r.salida, BANNER + esperada);
    EXPECT_EQ(p.pantalla(), PANTALLA);
    if (c.estado == 0) {
      EXPECT_EQ(descifrar(false, usb, c.nueva).estado, 0);
    } else {
      EXPECT_TRUE(prueba::fotografiar(usb) == cifrado(false));
    }
  }
}

// ---- No plaintext on the disk ---------------------------------------------------------------

// Every byte the program stores under the tree, as the injector sees it: not one stretch of
// the plaintext is among them, and there are no more of them than the new containers, the
// zeros over the old ones and the records take (a plaintext written anywhere would add its
// whole size).
TEST(NuevaContrasena, NingunByteDelTextoClaroLlegaAlDisco) {
  for (const bool carpeta : {false, true}) {
    SCOPED_TRACE(carpeta ? "vault" : "archivo suelto");
    CarpetaTemporal tmp;
    const fs::path raiz = fs::canonical(tmp.ruta());
    const fs::path usb = raiz / "usb";
    const fs::path volcado = raiz / "escrito.bin";
    prueba::plantar(usb, cifrado(carpeta));
    std::uint64_t contenedores = 0;
    for (const auto& [rel, datos] : cifrado(carpeta)) {
      if (rel.ends_with(".k8v")) contenedores += datos.size();
    }
    const Resultado r = correr_cambio(
        orden(carpeta, usb), DOS,
        prueba::entorno_inyector({{"VELMORA_FALLO_RAIZ", usb.string()}, {"VELMORA_VOLCAR", volcado.string()}}));
    ASSERT_EQ(r.estado, 0) << mostrar(r);
    const std::string escrito = prueba::leer(volcado);
    EXPECT_GE(escrito.size(), 2 * contenedores);
    EXPECT_LT(escrito.size(), 2 * contenedores + 64 * 1024);
    std::size_t trozos = 0;
    for (const auto& [rel, datos] : carpeta ? plano_carpeta() : plano_archivo()) {
      if (datos == prueba::CARPETA || rel == "ajeno.txt") continue;
      // Every 40 bytes of each file, and the whole of a small one.
      for (std::size_t i = 0; i + 4 <= datos.size(); i += 40) {
        const std::string trozo = datos.substr(i, std::min<std::size_t>(32, datos.size() - i));
        ++trozos;
        if (escrito.find(trozo) != std::string::npos) {
          ADD_FAILURE() << "plaintext of " << rel << " at " << i << " was written";
          break;
        }
      }
    }
    EXPECT_GT(trozos, 7000u);
    EXPECT_EQ(descifrar(carpeta, usb, NUEVA).estado, 0);
    EXPECT_TRUE(prueba::fotografiar(usb) == (carpeta ? plano_carpeta() : plano_archivo()));
  }
}

// ---- Every call failing, every call the last -------------------------------------------------

constexpr int TOPE_N = 200;

struct Caso {
  bool carpeta;
  const char* tipo;  // the injector's kind
  bool matar;        // the call is not made: the process is killed there
};

void PrintTo(const Caso& c, std::ostream* os) { *os << (c.carpeta ? "vault " : "archivo ") << c.tipo; }

std::string nombre_caso(const testing::TestParamInfo<Caso>& i) {
  return std::string(i.param.carpeta ? "Vault_" : "Archivo_") + (i.param.matar ? "matar_" : "fallar_") + i.param.tipo;
}

class CambioInterrumpido : public testing::TestWithParam<Caso> {};

// After the faulty or killed run, the tree holds its containers under their own names and
// nothing partial (hidden leftovers aside); while a vault's change is open, another run on it
// is refused and changes nothing. Then the same command, run cleanly, finishes the change, or
// says the current password opens nothing when the faulty run had finished it already; and
// the tree decrypts with the new password to exactly the plaintext, with nothing left over,
// while the old one opens nothing.
TEST_P(CambioInterrumpido, LaMismaOrdenTerminaElCambio) {
  const Caso c = GetParam();
  const Foto& inicio = cifrado(c.carpeta);
  const Foto plano = c.carpeta ? plano_carpeta() : plano_archivo();
  const char* error = c.matar ? "SIGKILL" : "ENOSPC";
  const prueba::Barrido b = prueba::barrer_fallos(c.tipo, error, TOPE_N, [&](const prueba::Disparo& d) {
    const fs::path& usb = d.usb;
    prueba::plantar(usb, inicio);
    const Resultado r = correr_cambio(orden(c.carpeta, usb), DOS, prueba::entorno_inyector(d.entorno));
    const bool disparado = d.disparado();
    const Foto despues = prueba::fotografiar(usb);
    SCOPED_TRACE(d.traza() + mostrar(r) + "arbol despues:\n" + mostrar(despues));
    EXPECT_FALSE(prueba::informe_sanitizador(r));
    EXPECT_EQ((r.salida + r.error).find(".velmora_tmp_"), std::string::npos) << "an internal name reached the user";
    if (c.matar && disparado) {
      EXPECT_EQ(r.estado, -SIGKILL);
    } else {
      EXPECT_TRUE(r.estado == 0 || r.estado == 1);
    }
    // The same names, each a whole container (its size never changes with the key); a name
    // is missing only while its container waits under a hidden name for the next run to put
    // it back (a kill between moving the old one aside and giving the new one its name).
    for (const auto& [rel, datos] : inicio) {
      if (despues.count(rel) == 0) {
        EXPECT_TRUE(c.matar && prueba::hay_temporales(despues)) << "gone: " << rel;
        continue;
      }
      EXPECT_EQ(despues.at(rel).size(), datos.size()) << rel;
    }
    for (const auto& [rel, datos] : despues) {
      EXPECT_TRUE(inicio.count(rel) || prueba::es_temporal(rel) || rel == CAMBIO) << "new name: " << rel;
    }
    if (despues.count(CAMBIO)) {
      const Resultado otra = prueba::correr_con({"-d", usb.string()}, NUEVA);
      EXPECT_EQ(otra.estado, 1);
      EXPECT_NE(otra.salida.find("  ! Esta ubicacion tiene un cambio de contrasena sin terminar. Terminalo con: "
                                 "velmora --nueva-contrasena '" + usb.string() + "' --carpeta\n"),
                std::string::npos)
          << mostrar(otra);
      // It settled the killed run's leftovers, as every run does first, and changed nothing else.
      const Foto tras = prueba::fotografiar(usb);
      for (const auto& [rel, datos] : despues) {
        if (!prueba::es_temporal(rel)) {
          EXPECT_TRUE(tras.count(rel) && tras.at(rel) == datos) << "changed: " << rel;
        }
      }
      for (const auto& [rel, datos] : tras) EXPECT_TRUE(despues.count(rel) || inicio.count(rel)) << "new: " << rel;
    }
    const bool dice_exito = r.estado == 0 && !prueba::aviso_fallo(r);

    const Resultado otra_vez = correr_cambio(orden(c.carpeta, usb), DOS);
    SCOPED_TRACE("otra vez:\n" + mostrar(otra_vez));
    if (dice_exito) {
      EXPECT_EQ(otra_vez.estado, 1);
      EXPECT_TRUE(otra_vez.salida.ends_with(c.carpeta ? ACTUAL_MAL : MAL_PASSWORD));
    } else if (otra_vez.estado != 0) {
      // Only when the faulty run had changed everything before it failed.
      EXPECT_TRUE(otra_vez.salida.ends_with(c.carpeta ? ACTUAL_MAL : MAL_PASSWORD));
    }
    const Resultado vieja = descifrar(c.carpeta, usb, VIEJA);
    EXPECT_TRUE(c.carpeta ? vieja.salida.find("  OK \u00b7 0 archivo(s) recuperados.") != std::string::npos
                          : vieja.estado == 1)
        << mostrar(vieja);
    const Resultado d = descifrar(c.carpeta, usb, NUEVA);
    EXPECT_EQ(d.estado, 0) << mostrar(d);
    const Foto final = prueba::fotografiar(usb);
    EXPECT_EQ(mostrar(final), mostrar(plano));
    EXPECT_TRUE(final == plano) << "the tree did not come back exactly";

    if (!disparado) {
      EXPECT_TRUE(dice_exito);
    }
  });
  if (!HasFailure()) {
    EXPECT_TRUE(b.final_alcanzado) << "more than " << TOPE_N << " calls of one kind";
  }
  EXPECT_GT(b.disparos, 0);
}

std::vector<Caso> casos() {
  std::vector<Caso> r;
  for (const bool carpeta : {false, true}) {
    for (const char* tipo : {"crear", "escribir", "forzar", "renombrar", "borrar"}) {
      r.push_back({carpeta, tipo, false});
      r.push_back({carpeta, tipo, true});
    }
    r.push_back({carpeta, "alterar", false});
  }
  return r;
}

INSTANTIATE_TEST_SUITE_P(Todos, CambioInterrumpido, testing::ValuesIn(casos()), nombre_caso);

}  // namespace
