// Program entry: the window when started without arguments or with --gui anywhere, the
// command line otherwise; and the last line of defence for failures nobody else handled.
// On Windows the window is the native one, built into the program; elsewhere it is a module
// loaded on demand.
#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/views/cli.hpp"
#include "app/plataforma/archivo_io.hpp"
#include "app/plataforma/consola.hpp"
#include "app/plataforma/memoria_segura.hpp"
#ifdef _WIN32
#include "app/views/ventana_nucleo.hpp"
#include "app/views/windows/ventana_windows.hpp"
#else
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
// Started from Explorer the console is the program's own and goes away; closed while an
// operation ran, the worker is asked to stop, or left behind (see salir_de_la_ventana).
int ventana_de_windows(const std::optional<std::string>& ruta) {
  velmora::ventana_windows::soltar_consola_propia();
  return velmora::ventana::salir_de_la_ventana(velmora::ventana_windows::ejecutar(ruta));
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // Before anything holds a secret: no dump of this process, on any path.
  velmora::proteger_proceso();
  try {
    velmora::consola::preparar();
    const std::vector<std::string> args = velmora::consola::argumentos(argc, argv);
#ifdef _WIN32
    if (quiere_ventana(args)) return ventana_de_windows(velmora::cli::ruta_para_ventana(args));
    // A file dropped on the program, or opened with it from Explorer: the path comes alone.
    if (velmora::ventana::ruta_sola_abre_ventana(args, velmora::ventana_windows::consola_propia())) {
      return ventana_de_windows(args[0]);
    }
#else
    if (quiere_ventana(args)) {
      return velmora::gui_carga::ejecutar_ventana(argc > 0 ? argv[0] : "velmora",
                                                  velmora::cli::ruta_para_ventana(args));
    }
#endif
    return velmora::cli::ejecutar(args);
  } catch (const std::system_error& e) {
    return diagnostico(velmora::io::explicar(e).c_str());
  } catch (const std::exception& e) {
    return diagnostico(e.what());
  } catch (...) {
    return diagnostico("fallo inesperado");
  }
}
