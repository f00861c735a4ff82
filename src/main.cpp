// Program entry: the window when started without arguments or with --gui anywhere, the
// command line otherwise; and the last line of defence for failures nobody else handled.
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "app/views/cli.hpp"
#include "app/views/gui_carga.hpp"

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
  std::fputs(linea.c_str(), stderr);
  std::fflush(stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (quiere_ventana(args)) return velmora::gui_carga::ejecutar_ventana(argc > 0 ? argv[0] : "velmora");
    return velmora::cli::ejecutar(args);
  } catch (const std::exception& e) {
    return diagnostico(e.what());
  } catch (...) {
    return diagnostico("fallo inesperado");
  }
}
