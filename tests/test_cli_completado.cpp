// The bash completion as a user meets it: an interactive bash in a pseudo-terminal of the
// test's own, the completion file sourced, a partial word and a Tab typed, then Enter. A
// shell function named velmora prints each argument it gets between angle brackets, so the
// test sees the words the shell parsed from what the completion inserted, quoting included.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "apoyo.hpp"
#include "proceso.hpp"

namespace {

namespace fs = std::filesystem;

struct Caso {
  const char* nombre;
  const char* tecleado;  // what is typed before the Tab
  const char* argumentos;  // the words velmora receives, each as <...>
};

void PrintTo(const Caso& c, std::ostream* os) { *os << c.tecleado; }

class Completado : public ::testing::TestWithParam<Caso> {};

TEST_P(Completado, InsertaNombresQueLaShellLeeComoUnaSolaPalabra) {
  const Caso& c = GetParam();
  prueba::CarpetaTemporal t;
  for (const char* nombre : {"informe anual.pdf", "a'b$c (1).txt", "[borrador] *.txt", "otro.k8v"}) {
    prueba::escribir(t / nombre, "x");
  }
  fs::create_directory(t / "mis docs");

  prueba::Arranque a;
  a.terminal = true;
  a.salida_en_terminal = true;
  a.programa = "/bin/bash";
  a.carpeta = t.ruta();
  // No start-up files, no key bindings or history of the machine's user.
  a.entorno = {{"TERM", "dumb"}, {"PS1", "$ "}, {"INPUTRC", "/dev/null"}, {"HISTFILE", "/dev/null"},
               {"HOME", t.ruta().string()}};
  prueba::Proceso bash({"--norc", "--noprofile", "-i"}, a);
  bash.teclear("source '" VELMORA_FUENTES "/instalacion/velmora.bash'; velmora() { printf '<%s>' \"$@\"; echo '|'; }\n");
  bash.teclear(std::string(c.tecleado) + "\t\n");
  bash.esperar_terminal(std::string(c.argumentos) + "|");
  bash.teclear("exit\n");
  bash.terminar();
}

INSTANTIATE_TEST_SUITE_P(
    Bash, Completado,
    ::testing::Values(Caso{"con_blanco", "velmora -c inf", "<-c><informe anual.pdf>"},
                      Caso{"tras_comillas", "velmora -c \"inf", "<-c><informe anual.pdf>"},
                      Caso{"tras_barra", "velmora -c informe\\ a", "<-c><informe anual.pdf>"},
                      Caso{"comilla_dolar_parentesis", "velmora --comprobar a", "<--comprobar><a'b$c (1).txt>"},
                      Caso{"corchetes_asterisco", "velmora -d x --carpeta --extraer [", "<-d><x><--carpeta><--extraer><[borrador] *.txt>"},
                      Caso{"carpeta_de_salida", "velmora -c informe.pdf -o mis", "<-c><informe.pdf><-o><mis docs/>"},
                      Caso{"salida_con_igual", "velmora --salida=mis", "<--salida=mis docs/>"},
                      Caso{"carpeta_de_copia", "velmora -c x --copia mis", "<-c><x><--copia><mis docs/>"},
                      Caso{"opcion_copia", "velmora -c x --cop", "<-c><x><--copia>"},
                      Caso{"opcion_comprobar", "velmora --compro", "<--comprobar>"},
                      Caso{"opcion_nueva_contrasena", "velmora --nu", "<--nueva-contrasena>"},
                      Caso{"tras_nueva_contrasena", "velmora --nueva-contrasena inf", "<--nueva-contrasena><informe anual.pdf>"},
                      Caso{"opcion_extraer", "velmora -d x --carpeta --ext", "<-d><x><--carpeta><--extraer>"}),
    [](const ::testing::TestParamInfo<Caso>& i) { return std::string(i.param.nombre); });

}  // namespace
