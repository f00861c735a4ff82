// Program entry: the window when started without arguments or with --gui anywhere, the
// command line otherwise; and the last line of defence for failures nobody else handled.
// The Windows build has no window: there it says so and shows the command line's help.
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "app/views/cli.hpp"
#include "app/views/consola.hpp"
#ifndef _WIN32
#include "app/views/gui_carga.hpp"
#endif

namespace {

bool quiere_ventana(const std::vector<std::string>& args) {
  if (args.empty()) return true;
  for (const std::string& a : args) {
    if (a == "--gui") return true;
  }
  return false;
}

// One line on standard error, whatever the failure's text holds (a file name may contain a
// line break); standard output gets nothing more.
int diagnostico(const char* texto) {
  std::string linea = "velmora: error: ";
  for (const char* c = texto; *c != '\0'; ++c) linea += (*c == '\n' || *c == '\r') ? ' ' : *c;
  linea += '\n';
  std::cout.flush();
  try {
    velmora::consola::escribir(velmora::consola::Flujo::error, linea);
  } catch (...) {
    // Nowhere left to say it; the status still tells.
  }
  return 1;
}

#ifdef _WIN32
constexpr const char* AVISO_SOLO_CONSOLA =
    "\n"
    "  Esta version de Velmora para Windows es solo de linea de ordenes: no trae la ventana.\n"
    "  Usala desde cmd o PowerShell, por ejemplo:  velmora.exe -c informe.pdf\n"
    "\n";

int sin_ventana() {
  velmora::consola::escribir(velmora::consola::Flujo::salida, AVISO_SOLO_CONSOLA);
  velmora::cli::ejecutar({"--help"});
  return 1;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  try {
    velmora::consola::preparar();
    const std::vector<std::string> args = velmora::consola::argumentos(argc, argv);
#ifdef _WIN32
    if (quiere_ventana(args)) return sin_ventana();
#else
    if (quiere_ventana(args)) {
      return velmora::gui_carga::ejecutar_ventana(argc > 0 ? argv[0] : "velmora",
                                                  velmora::gui_carga::ruta_para_ventana(args));
    }
#endif
    return velmora::cli::ejecutar(args);
  } catch (const std::exception& e) {
    return diagnostico(e.what());
  } catch (...) {
    return diagnostico("fallo inesperado");
  }
}
