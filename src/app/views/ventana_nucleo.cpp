#include "app/views/ventana_nucleo.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <system_error>
#include <thread>
#include <utility>

#include "app/config.hpp"
#include "app/cancelacion.hpp"
#include "app/controllers/cambio_ctrl.hpp"
#include "app/controllers/consulta_ctrl.hpp"
#include "app/controllers/fases.hpp"
#include "app/controllers/folder_ctrl.hpp"
#include "app/errores.hpp"
#include "app/plataforma/archivo_io.hpp"
#include "app/models/fuerza.hpp"
#include "app/models/vault_meta.hpp"
#include "app/utf8.hpp"
#include "app/views/resultados.hpp"

namespace velmora::ventana {

namespace fs = std::filesystem;

namespace {

// ---- White space ---------------------------------------------------------------------------

bool es_blanco(char32_t c) {
  return c == U' ' || (c >= U'\t' && c <= U'\r') || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// ---- Workers -------------------------------------------------------------------------------

// Each worker's thread handle and whether it is past its operation. Only the UI thread uses
// the list. It is never destroyed, so no joinable thread meets a destructor at exit.
struct Trabajador {
  std::thread hilo;
  std::atomic<bool> terminado{false};
};

// Asks the running operation to stop at its next safe point (between files and between the
// chunks of a file), so that closing the window leaves no hidden temporary file behind.
std::atomic<bool> parar_trabajo{false};

// Relaxed order is enough because the flag stands alone: no other data is published through it.
bool parada_pedida() { return parar_trabajo.load(std::memory_order_relaxed); }

std::vector<std::unique_ptr<Trabajador>>& trabajadores() {
  static auto* lista = new std::vector<std::unique_ptr<Trabajador>>();
  return *lista;
}

// Joins the workers that are done; their threads are at most returning.
void recoger_terminados() {
  auto& lista = trabajadores();
  for (auto it = lista.begin(); it != lista.end();) {
    // The acquire pairs with the worker's release store, and `terminado` is set after the task has
    // returned, so this join waits only for the thread to unwind and does not hold up the UI.
    if ((*it)->terminado.load(std::memory_order_acquire)) {
      if ((*it)->hilo.joinable()) (*it)->hilo.join();
      it = lista.erase(it);
    } else {
      ++it;
    }
  }
}

// `cuerpo` must not let an exception out, since one leaving a thread's function ends the process
// with `std::terminate`. The tasks meet this by running their operation inside `concluir`.
template <class F>
void arrancar_trabajador(F&& cuerpo) {
  recoger_terminados();
  // The entry is in the list before its thread exists, so a running thread always has one.
  auto& lista = trabajadores();
  lista.push_back(std::make_unique<Trabajador>());
  // Each entry is allocated on its own, so this reference and the `fin` pointer held by the thread
  // stay valid when the vector grows or other entries are erased.
  Trabajador& t = *lista.back();
  try {
    t.hilo = std::thread([cuerpo = std::forward<F>(cuerpo), fin = &t.terminado]() mutable {
      cuerpo();
      fin->store(true, std::memory_order_release);
    });
  } catch (...) {
    // The thread never started, so its handle is not joinable and the entry can be destroyed. Left
    // in the list, its `terminado` would stay false and `hay_trabajadores` would report a worker
    // forever.
    lista.pop_back();
    throw;
  }
}

// ---- Results -------------------------------------------------------------------------------

std::string sufijo_problemas(long long errores) {
  if (errores == 0) return {};
  return "  Atencion: " + std::to_string(errores) + " con problemas.";
}

// What a task hands back: its final record, an "ok" unless the task makes it an "error".
MensajeCola resultado(std::string texto, std::string escrita = {}) {
  return {.tipo = TipoMensaje::ok, .texto = std::move(texto), .escrita = std::move(escrita)};
}

MensajeCola fallo(std::string texto) { return {.tipo = TipoMensaje::error, .texto = std::move(texto)}; }

// A folder run that failed as a whole is shown as a failure; a run with at least one success
// stays a success with its warning suffix.
MensajeCola resultado_carpeta(const folder_ctrl::ResumenCarpeta& r, bool cifrando) {
  MensajeCola m = resultado("Listo · " + resultados::resumen_carpeta(r, cifrando) + sufijo_problemas(r.errores));
  m.detalle = r.detalle;
  // The names this system made other than their containers hold follow the failures, under
  // their own heading.
  if (const std::string renombrados = resultados::linea_renombrados(r); !renombrados.empty()) {
    m.texto += "  " + renombrados.substr(0, renombrados.find(',')) + ".";
    m.detalle.push_back(renombrados);
    m.detalle.insert(m.detalle.end(), r.renombrados.begin(), r.renombrados.end());
  }
  m.aviso = r.errores > 0;
  if (resultados::fallo_todo(r, cifrando)) {
    m.tipo = TipoMensaje::error;
    m.caja = texto_caja_carpeta(m.texto, r);
    m.clave = resultados::ninguno_abrio(r);
  }
  return m;
}

// The callback keeps a reference to the caller's `shared_ptr`, not a copy, so it may be used only
// while that variable lives. The tasks pass their own parameter, which outlasts the controller
// call.
folder_ctrl::Progreso avance_de(const std::shared_ptr<ColaMensajes>& cola) {
  return [&cola](long long h, long long t, const std::string& n) { avance(*cola, h, t, n); };
}

// `total` must not be zero; `interpretar` checks that before each call.
double porcentaje(long long hechos, long long total) {
  return static_cast<double>(hechos) / static_cast<double>(total) * 100.0;
}

}  // namespace

std::string titulo_ventana() {
  return std::string(config::APP_NOMBRE) + " v" + std::string(config::APP_VERSION) + " — " +
         std::string(config::APP_AUTOR);
}

// ---- Starting -----------------------------------------------------------------------------

bool ruta_sola_abre_ventana(const std::vector<std::string>& args, bool consola_propia) {
  return consola_propia && args.size() == 1 && !args[0].empty() && !args[0].starts_with("-") &&
         io::existe(io::ruta_de_utf8(args[0]));
}

// ---- Input checks --------------------------------------------------------------------------

std::string_view sin_blancos(std::string_view texto) {
  std::size_t inicio = 0;
  while (inicio < texto.size()) {
    // An ill-formed subpart reads as U+FFFD, which is not white space.
    const utf8::Caracter c = utf8::leer(texto, inicio);
    if (!es_blanco(c.punto)) break;
    inicio += c.largo;
  }
  std::size_t fin = texto.size();
  while (fin > inicio) {
    // Back to the first byte of the last code point.
    std::size_t i = fin - 1;
    while (i > inicio && (static_cast<unsigned char>(texto[i]) & 0xC0) == 0x80 && fin - i < 4) --i;
    const utf8::Caracter c = utf8::leer(texto, i);
    if (i + c.largo != fin || !es_blanco(c.punto)) break;
    fin = i;
  }
  return texto.substr(inicio, fin - inicio);
}

std::string_view ruta_limpia(std::string_view texto) {
  const std::string_view ruta = sin_blancos(texto);
  if (ruta.size() >= 2 && ruta.front() == '"' && ruta.back() == '"') return sin_blancos(ruta.substr(1, ruta.size() - 2));
  return ruta;
}

std::string texto_cerrar_ocupada(bool cifrando, bool carpeta) {
  std::string t = "Se esta ";
  t += cifrando ? "cifrando " : "descifrando ";
  t += carpeta ? "una carpeta" : "un archivo";
  t += ". Si cierras ahora, la operacion quedara a medias.\n\n";
  if (carpeta) {
    t += cifrando ? "Lo ya cifrado queda cifrado: para recuperar la carpeta entera, descifrala despues con la "
                    "misma contrasena.\n\n"
                  : "Vuelve a descifrar la carpeta despues con la misma contrasena para recuperarla entera.\n\n";
  } else {
    t += "El original queda como estaba.\n\n";
  }
  return t + "¿Cerrar de todos modos?";
}

namespace {

// The close question while a password is being changed.
std::string texto_cerrar_cambio(bool carpeta) {
  if (!carpeta) {
    return "Se esta cambiando la contrasena de un archivo. Si cierras ahora, el archivo conserva la contrasena "
           "actual.\n\n¿Cerrar de todos modos?";
  }
  return "Se esta cambiando la contrasena de una carpeta. Si cierras ahora, el cambio quedara a medias.\n\n"
         "Para terminarlo, cambia la contrasena otra vez con las mismas dos contrasenas.\n\n"
         "¿Cerrar de todos modos?";
}

}  // namespace

std::string texto_confirmar(std::string_view ruta, bool carpeta) {
  if (!carpeta) return TXT_CONFIRMAR;
  return "Verifica que la contrasena sea correcta.\n\n"
         "Cada archivo de la carpeta \"" + utf8::a_la_vista(ruta) +
         "\" se reemplazara por su version cifrada. Si la contrasena esta mal escrita, esos archivos quedaran "
         "inservibles y NO hay manera de recuperarlos.\n\n"
         "¿Continuar?";
}

std::string carpeta_para_elegir(std::string_view ruta_escrita) {
  const std::string_view ruta = ruta_limpia(ruta_escrita);
  if (ruta.empty()) return {};
  const fs::path r = io::ruta_de_utf8(ruta);
  if (io::es_carpeta(r)) return std::string(ruta);
  const fs::path padre = r.parent_path();
  if (!padre.empty() && padre != r && io::es_carpeta(padre)) return io::utf8_de_ruta(padre);
  return {};
}

std::string texto_anadir(std::string_view ruta) {
  return "La carpeta \"" + utf8::a_la_vista(ruta) +
         "\" ya es un vault Velmora.\n\n"
         "¿Cifrar solo los archivos que aun no estan cifrados, con la contrasena escrita?\n\n"
         "Lo ya cifrado queda como esta. Si la contrasena no es la del vault, no se cambia nada.";
}

std::string texto_extraer(std::string_view archivo, std::string_view vault) {
  return "El archivo \"" + utf8::a_la_vista(archivo) + "\" es de la carpeta cifrada \"" + utf8::a_la_vista(vault) +
         "\".\n\n"
         "¿Sacar solo este archivo, descifrado, con la contrasena escrita? Despues eliges en que carpeta dejarlo, "
         "fuera de la carpeta cifrada.\n\n"
         "La carpeta cifrada queda como esta.";
}

bool coinciden(std::string_view pwd, std::string_view repetida) {
  if (pwd.size() != repetida.size()) return false;
  unsigned char diferencia = 0;
  for (std::size_t i = 0; i < pwd.size(); ++i) {
    diferencia |= static_cast<unsigned char>(pwd[i] ^ repetida[i]);
  }
  return diferencia == 0;
}

bool confirmada(const Caja& caja, bool si, std::string_view pwd, std::string_view repetida) {
  if (!si) return false;
  return !caja.repetir || coinciden(pwd, repetida);
}

namespace {

// A folder holds a metadata file that reads as one: it is a vault already.
bool es_vault(const fs::path& carpeta) {
  try {
    (void)leer_meta(carpeta);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool es_contenedor(const fs::path& ruta) {
  const std::string nombre = io::utf8_de_ruta(ruta.filename());
  const std::string_view ext = config::EXT;
  if (nombre.size() <= ext.size()) return false;
  const std::string_view cola_nombre = std::string_view(nombre).substr(nombre.size() - ext.size());
  return std::equal(cola_nombre.begin(), cola_nombre.end(), ext.begin(), ext.end(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
}

}  // namespace

Admite admite(std::string_view ruta) {
  if (ruta.empty()) return {};
  const fs::path r = io::ruta_de_utf8(ruta);
  if (io::es_carpeta(r)) {
    const bool vault = es_vault(r);
    return {.cifrable = !vault, .cambiable = vault};
  }
  if (!io::existe(r)) return {};
  const bool contenedor = es_contenedor(r);
  return {.cifrable = !contenedor, .cambiable = contenedor};
}

bool cifrable(std::string_view ruta) { return admite(ruta).cifrable; }

bool cambiable(std::string_view ruta) { return admite(ruta).cambiable; }

bool aceptar_cambio(std::string_view actual, std::string_view nueva, std::string_view repetida) {
  return !actual.empty() && utf8::contar_caracteres(nueva) >= config::MIN_CARACTERES && coinciden(nueva, repetida);
}

std::optional<LineaFuerza> linea_fuerza(std::string_view pwd) {
  if (pwd.empty()) return std::nullopt;
  const std::optional<fuerza::Estimacion> e = fuerza::estimar(pwd);
  if (!e) return std::nullopt;
  const char* color = e->puntos < fuerza::PUNTOS_SUFICIENTES ? COLOR_ERROR : e->puntos >= 3 ? COLOR_OK : COLOR_TENUE;
  return LineaFuerza{fuerza::linea_ventana(*e), "Fuerza: " + std::string(fuerza::palabra(e->puntos)), color};
}

std::optional<std::string> revisar_ruta_inicial(std::string_view ruta) {
  if (!ruta.empty() && io::existe(io::ruta_de_utf8(ruta))) return std::nullopt;
  return "No existe: " + std::string(ruta);
}

std::optional<std::string> revisar_entrada(std::string_view ruta, std::string_view pwd, bool cifrando) {
  if (ruta.empty() || !io::existe(io::ruta_de_utf8(ruta))) return "Elige un archivo o una carpeta valida.";
  if (pwd.empty()) return "Escribe la contrasena.";
  if (cifrando && utf8::contar_caracteres(pwd) < config::MIN_CARACTERES) {
    return "Usa una contrasena de al menos " + std::to_string(config::MIN_CARACTERES) +
           " caracteres.\nMientras mas larga, mas dificil de adivinar.";
  }
  return std::nullopt;
}

// ---- The queue -----------------------------------------------------------------------------

void ColaMensajes::poner(MensajeCola m) {
  std::lock_guard<std::mutex> cerrojo(mutex_);
  mensajes_.push_back(std::move(m));
}

std::deque<MensajeCola> ColaMensajes::tomar_lote() {
  std::deque<MensajeCola> lote;
  std::lock_guard<std::mutex> cerrojo(mutex_);
  lote.swap(mensajes_);
  return lote;
}

// ---- The worker ----------------------------------------------------------------------------

void lanzar(Tarea tarea, std::shared_ptr<ColaMensajes> cola, fs::path ruta, Secreto pwd, bool borrar) {
  parar_trabajo.store(false);
  try {
    arrancar_trabajador([tarea, c = cola, r = std::move(ruta), k = std::move(pwd), borrar]() mutable {
      tarea(std::move(c), std::move(r), std::move(k), borrar);
    });
  } catch (const std::exception& e) {
    cola->poner(fallo(std::string("Error inesperado: ") + e.what()));
  }
}

void avance(ColaMensajes& cola, long long hechos, long long total, const std::string& nombre) {
  cola.poner({.tipo = TipoMensaje::avance, .hechos = hechos, .total = total, .nombre = nombre});
}

file_ctrl::ProgresoBytes avance_archivo(ColaMensajes& cola) {
  // One record each time the bar would move by a tenth of a percent: a large file sends at
  // most a thousand, however many chunks it has.
  return [&cola, ultimo = -1LL](std::uint64_t hechos, std::uint64_t total) mutable {
    const long long milesimas = total == 0 ? 1000 : static_cast<long long>(hechos * 1000 / total);
    if (milesimas == ultimo) return;
    ultimo = milesimas;
    cola.poner({.tipo = TipoMensaje::avance_archivo,
                .hechos = static_cast<long long>(hechos),
                .total = static_cast<long long>(total),
                .nombre = {}});
  };
}

folder_ctrl::ProgresoBytes avance_dentro(ColaMensajes& cola, std::chrono::steady_clock::duration plazo) {
  struct Archivo {
    std::chrono::steady_clock::time_point inicio{};
    std::uint64_t hechos = 0, total = 0;
    long long milesimas = -1;
  };
  return [&cola, plazo, a = Archivo{}](std::uint64_t hechos, std::uint64_t total) mutable {
    const auto ahora = std::chrono::steady_clock::now();
    // Each file starts from nothing: a count that goes back, or another size, is the next one.
    if (total != a.total || hechos < a.hechos) a = {.inicio = ahora, .hechos = hechos, .total = total};
    a.hechos = hechos;
    if (total == 0 || ahora - a.inicio < plazo) return;
    const auto milesimas = static_cast<long long>(hechos * 1000 / total);
    if (milesimas == a.milesimas) return;
    a.milesimas = milesimas;
    cola.poner({.tipo = TipoMensaje::avance_dentro,
                .hechos = static_cast<long long>(hechos),
                .total = static_cast<long long>(total),
                .nombre = {}});
  };
}

void concluir(ColaMensajes& cola, const std::function<MensajeCola()>& operacion, const std::string& al_detener) {
  MensajeCola fin;
  try {
    fin = operacion();
  } catch (const ErrorVelmora& e) {
    fin = fallo(e.what());
    fin.clave = e.tipo() == TipoError::clave_o_danado;
  } catch (const OperacionCancelada&) {
    fin = fallo(std::string(TXT_CANCELADA) + (al_detener.empty() ? "" : "\n" + al_detener));
    fin.detenida = true;
  } catch (const std::exception& e) {
    fin = fallo(std::string("Error inesperado: ") + e.what());
  } catch (...) {
    fin = fallo("Error inesperado: fallo desconocido");
  }
  cola.poner(std::move(fin));
}

void concluir(ColaMensajes& cola, const std::function<std::string()>& operacion) {
  concluir(cola, std::function<MensajeCola()>([&operacion] { return resultado(operacion()); }));
}

namespace {

// Both operations: a path that is a folder (looked at now, on the worker thread) is done as a
// folder, anything else as a single file.
// What a stop leaves, in the words of the close question.
std::string al_detener(bool cifrando, bool carpeta) {
  if (!carpeta) return "El original queda como estaba.";
  // An encryption is finished by adding what is left, which CIFRAR offers on a vault.
  return cifrando ? "Lo ya cifrado queda cifrado. Para terminar, pulsa CIFRAR otra vez con la misma contrasena: "
                    "se cifraran solo los archivos que faltan."
                  : "Vuelve a descifrar la carpeta despues con la misma contrasena para recuperarla entera.";
}

// What an adding run says besides its count: the files a stopped run had encrypted already.
MensajeCola resultado_anadido(const folder_ctrl::ResumenCarpeta& r) {
  MensajeCola m = resultado_carpeta(r, true);
  if (const std::string ya = resultados::linea_ya_cifrados(r); !ya.empty() && m.tipo == TipoMensaje::ok) {
    m.texto += "\n" + ya;
  }
  return m;
}

void tarea(bool cifrando, const std::shared_ptr<ColaMensajes>& cola, const fs::path& ruta, Secreto& pwd,
           bool borrar, bool anadir = false) {
  const bool carpeta = io::es_carpeta(ruta);
  concluir(*cola, [&]() -> MensajeCola {
    if (carpeta) {
      const folder_ctrl::ProgresoFase fase = [&cola](std::string_view texto, long long h, long long t) {
        cola->poner({.tipo = TipoMensaje::fase, .hechos = h, .total = t, .nombre = std::string(texto)});
      };
      const folder_ctrl::ProgresoBytes bytes = avance_dentro(*cola);
      if (anadir) {
        return resultado_anadido(folder_ctrl::anadir_carpeta(ruta, pwd.ver(), avance_de(cola), parada_pedida,
                                                             std::nullopt, fase, bytes));
      }
      const auto r = cifrando ? folder_ctrl::cifrar_carpeta(ruta, pwd.ver(), avance_de(cola), parada_pedida,
                                                            std::nullopt, fase, bytes)
                              : folder_ctrl::descifrar_carpeta(ruta, pwd.ver(), avance_de(cola), parada_pedida,
                                                               std::nullopt, fase, bytes);
      return resultado_carpeta(r, cifrando);
    }
    const fases::AvanceFase fase = [&cola](fases::Fase f, std::size_t) {
      cola->poner({.tipo = TipoMensaje::fase, .nombre = std::string(fases::texto_fase(f))});
    };
    const auto r = cifrando ? file_ctrl::cifrar(ruta, pwd.ver(), std::nullopt, borrar, parada_pedida,
                                                avance_archivo(*cola), fase)
                            : file_ctrl::descifrar(ruta, pwd.ver(), std::nullopt, borrar, parada_pedida,
                                                   avance_archivo(*cola), fase);
    const std::string escrita = io::utf8_de_ruta(r.ruta);
    // The output is good, but the source changed or could not be destroyed: that is a failure.
    if (r.aviso) throw ErrorVelmora(resultados::archivo_con_aviso(cifrando, escrita, *r.aviso));
    // The path is shown escaped; the record keeps it as it is, for the link to its folder.
    return resultado("Listo · " + std::string(resultados::archivo_hecho(cifrando)) + "\n" + utf8::a_la_vista(escrita),
                     escrita);
  }, al_detener(cifrando, carpeta));
  pwd.limpiar();
}

}  // namespace

void tarea_descifrar(std::shared_ptr<ColaMensajes> cola, fs::path ruta, Secreto pwd, bool borrar) {
  tarea(false, cola, ruta, pwd, borrar);
}

void tarea_cifrar(std::shared_ptr<ColaMensajes> cola, fs::path ruta, Secreto pwd, bool borrar) {
  tarea(true, cola, ruta, pwd, borrar);
}

void tarea_anadir(std::shared_ptr<ColaMensajes> cola, fs::path ruta, Secreto pwd, bool borrar) {
  tarea(true, cola, ruta, pwd, borrar, true);
}

namespace {

// One file taken out of a vault: a success names the file written, which the status line
// offers as a link; a failure says why, with the file's path in the vault.
MensajeCola resultado_extraccion(const consulta_ctrl::ResumenExtraccion& r) {
  if (r.extraidos.empty()) {
    MensajeCola m = fallo(r.detalle.empty() ? std::string("No se extrajo ningun archivo.")
                                            : utf8::a_la_vista(r.detalle.front()));
    m.clave = r.sin_clave > 0 && r.sin_clave == r.errores;
    return m;
  }
  const std::string escrita = io::utf8_de_ruta(r.extraidos.front().salida);
  MensajeCola m = resultado(std::string(TXT_EXTRAIDO) + "\n" + utf8::a_la_vista(escrita), escrita);
  // What came out stands; a problem after it (the run's record in the destination) is told.
  if (r.errores > 0) {
    m.texto += sufijo_problemas(r.errores);
    m.detalle = r.detalle;
    m.aviso = true;
  }
  return m;
}

}  // namespace

void tarea_extraer(std::shared_ptr<ColaMensajes> cola, fs::path ruta, fs::path vault, fs::path destino, Secreto pwd) {
  concluir(*cola, [&]() -> MensajeCola {
    // Of the run's counter only the key's derivation is shown: the file's bytes say the rest.
    const folder_ctrl::Progreso progreso = [&cola](long long h, long long t, const std::string& n) {
      if (h < 0) avance(*cola, h, t, n);
    };
    return resultado_extraccion(consulta_ctrl::extraer(vault, {io::utf8_de_ruta(io::absoluta(ruta))}, pwd.ver(),
                                                       destino, progreso, parada_pedida, avance_archivo(*cola)));
  }, TXT_EXTRAER_DETENIDA);
  pwd.limpiar();
}

void lanzar_extraccion(std::shared_ptr<ColaMensajes> cola, fs::path ruta, fs::path vault, fs::path destino,
                       Secreto pwd) {
  parar_trabajo.store(false);
  try {
    arrancar_trabajador([c = cola, r = std::move(ruta), v = std::move(vault), d = std::move(destino),
                         k = std::move(pwd)]() mutable {
      tarea_extraer(std::move(c), std::move(r), std::move(v), std::move(d), std::move(k));
    });
  } catch (const std::exception& e) {
    cola->poner(fallo(std::string("Error inesperado: ") + e.what()));
  }
}

namespace {

// A change's result: complete, it is a success; otherwise a failure whose box says what is
// left, and what to do about it.
MensajeCola resultado_cambio(const cambio_ctrl::ResumenCambio& r, bool carpeta, const std::string& escrita) {
  MensajeCola m;
  if (carpeta) {
    m = resultado("Listo · " + resultados::resumen_cambio(r) + sufijo_problemas(r.errores));
    if (const std::string ya = resultados::linea_ya_cambiados(r); !ya.empty()) m.texto += "\n" + ya;
  } else {
    m = resultado("Listo · Contrasena cambiada:\n" + utf8::a_la_vista(escrita), escrita);
  }
  if (const std::string vaults = resultados::linea_vaults_internos(r); !vaults.empty()) m.texto += "\n" + vaults;
  m.detalle = r.detalle;
  if (resultados::cambio_completo(r)) return m;
  std::string caja = m.texto;
  for (const std::string& a : r.avisos) caja += "\n\n" + utf8::a_la_vista(a);
  if (r.sin_abrir != 0) {
    caja += "\n\n" + std::to_string(r.sin_abrir) + " archivo(s) no se abren con la contrasena actual; quedaron como estaban.";
  }
  if (!r.terminado) {
    caja += "\n\nEl cambio de contrasena no termino. Resuelve los problemas y vuelve a cambiar la contrasena con las "
            "mismas dos contrasenas.";
  }
  m.tipo = TipoMensaje::error;
  m.escrita.clear();
  m.caja = std::move(caja);
  return m;
}

}  // namespace

void tarea_cambiar(std::shared_ptr<ColaMensajes> cola, fs::path ruta, Secreto actual, Secreto nueva) {
  const bool carpeta = io::es_carpeta(ruta);
  concluir(*cola, [&]() -> MensajeCola {
    const auto r = cambio_ctrl::cambiar_contrasena(ruta, carpeta, actual.ver(), nueva.ver(), avance_de(cola),
                                                   parada_pedida, carpeta ? cambio_ctrl::ProgresoBytes{} : avance_archivo(*cola));
    return resultado_cambio(r, carpeta, io::utf8_de_ruta(ruta));
  }, carpeta ? "Para terminar, cambia la contrasena otra vez con las mismas dos contrasenas."
             : "El archivo conserva la contrasena actual.");
  actual.limpiar();
  nueva.limpiar();
}

void lanzar_cambio(std::shared_ptr<ColaMensajes> cola, fs::path ruta, Secreto actual, Secreto nueva) {
  parar_trabajo.store(false);
  try {
    arrancar_trabajador([c = cola, r = std::move(ruta), a = std::move(actual), n = std::move(nueva)]() mutable {
      tarea_cambiar(std::move(c), std::move(r), std::move(a), std::move(n));
    });
  } catch (const std::exception& e) {
    cola->poner(fallo(std::string("Error inesperado: ") + e.what()));
  }
}

std::string texto_caja_carpeta(const std::string& resumen, const folder_ctrl::ResumenCarpeta& r) {
  if (!resultados::ninguno_abrio(r)) return resumen;
  return resumen + "\n\n" + std::string(resultados::TXT_CLAVE_PROBABLE);
}

bool hay_trabajadores() {
  const auto& lista = trabajadores();
  return std::any_of(lista.begin(), lista.end(),
                     [](const auto& t) { return !t->terminado.load(std::memory_order_acquire); });
}

void pedir_parada() { parar_trabajo.store(true); }

// Returns true once no operation is running, false if one outlasts `plazo`. It does not join:
// finished threads stay in the list for `esperar_trabajadores`. The state is read again after the
// loop, so a worker that ends right at the limit still counts as done.
bool parar_trabajadores(std::chrono::milliseconds plazo) {
  parar_trabajo.store(true);
  const auto limite = std::chrono::steady_clock::now() + plazo;
  while (hay_trabajadores() && std::chrono::steady_clock::now() < limite) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return !hay_trabajadores();
}

void esperar_trabajadores() {
  for (auto& t : trabajadores()) {
    if (t->hilo.joinable()) t->hilo.join();
  }
  trabajadores().clear();
}

// ---- What a record changes on the screen ---------------------------------------------------

namespace {

// The failed files' lines as they are shown: a name from disk never reaches a widget raw.
std::vector<std::string> a_la_vista(const std::vector<std::string>& lineas) {
  std::vector<std::string> vistas;
  vistas.reserve(lineas.size());
  for (const std::string& l : lineas) vistas.push_back(utf8::a_la_vista(l));
  return vistas;
}

}  // namespace

Cambio interpretar(const MensajeCola& m, const char* trabajando) {
  Cambio c;
  switch (m.tipo) {
    case TipoMensaje::avance:
      if (m.hechos >= 0 && m.total > 0) {
        c.barra = porcentaje(m.hechos, m.total);
        c.estado =
            "[" + std::to_string(m.hechos + 1) + "/" + std::to_string(m.total) + "]  " + utf8::a_la_vista(m.nombre);
      } else {
        c.estado = m.nombre;
      }
      break;
    case TipoMensaje::fase:
      // The bar stays where the files (or the bytes of one file) left it; the line says which
      // long step runs now, for a folder with the count the run reaches once it is through.
      c.estado = m.total > 0 ? "[" + std::to_string(m.hechos) + "/" + std::to_string(m.total) + "]  " + m.nombre
                             : m.nombre;
      break;
    case TipoMensaje::avance_archivo:
      // A single file once all of it was read: what is left is forcing the data to the device,
      // which on a slow stick takes seconds with the bar at its end.
      if (m.total > 0) {
        c.barra = porcentaje(m.hechos, m.total);
        c.estado = m.hechos >= m.total
                       ? std::string(fases::TXT_FASE_ESCRIBIENDO)
                       : std::string(trabajando) + " " + std::to_string(m.hechos * 100 / m.total) + " %";
      }
      break;
    case TipoMensaje::avance_dentro:
      // Its place is the folder's line, which only the window's state knows.
      break;
    case TipoMensaje::ok:
      c.fin = true;
      c.texto = m.texto;
      c.color = m.aviso ? COLOR_AVISO : COLOR_OK;
      c.ruta = m.escrita;
      c.detalle = a_la_vista(m.detalle);
      break;
    case TipoMensaje::error:
      c.fin = true;
      c.texto = m.texto;
      c.detalle = a_la_vista(m.detalle);
      c.clave = m.clave;
      // A stop the user asked for is no failure: the status line says it, no box.
      if (m.detenida) break;
      c.color = COLOR_ERROR;
      c.caja = m.caja.empty() ? m.texto : m.caja;
      break;
  }
  return c;
}

// ---- The controls in each state ------------------------------------------------------------

Controles controles(const Situacion& s) {
  Controles c;
  c.acciones = !s.trabajando;
  // What the run was asked with waits for its end.
  c.edicion = !s.trabajando;
  c.detener = s.trabajando;
  c.borrar = !s.carpeta && !s.trabajando;
  if (s.carpeta) c.nota_borrar = TXT_BORRAR_CARPETA;
  c.barra = s.trabajando;
  c.detalles = s.detalles && !s.trabajando;
  c.cambiar = s.cambiable && !s.trabajando;
  return c;
}

bool enfocable(Control c, const Situacion& s) {
  const Controles e = controles(s);
  switch (c) {
    case Control::ninguno:
      return false;
    case Control::descifrar:
    case Control::cifrar:
      return e.acciones;
    case Control::detener:
      return e.detener;
    case Control::borrar:
      return e.borrar;
    case Control::ruta:
    case Control::archivo:
    case Control::carpeta:
    case Control::pwd:
    case Control::ver:
      return e.edicion;
    case Control::estado:
      return s.enlace && !s.trabajando;
    case Control::detalles:
      return s.detalles && !s.trabajando;
    case Control::cambiar:
      return e.cambiar;
    default:
      return true;
  }
}

Control foco_inicial(bool con_ruta) { return con_ruta ? Control::pwd : Control::ruta; }

Control foco_al_empezar(Control actual, const Situacion& s) {
  return enfocable(actual, s) ? actual : Control::detener;
}

Control foco_al_terminar(Control actual, Control al_empezar, bool clave, const Situacion& s) {
  if (clave) return Control::pwd;
  if (actual != Control::detener && enfocable(actual, s)) return actual;
  return enfocable(al_empezar, s) ? al_empezar : Control::ruta;
}

Control foco_tras_caja(Control antes, const Situacion& s) {
  if (enfocable(antes, s)) return antes;
  return s.trabajando ? Control::detener : Control::ruta;
}

// Splits at the last line break, so "Listo · Archivo cifrado:\n/a/b" gives the heading, "/a/b" as
// the last line and "/a" as the folder. Without a break the whole text is the last line.
Enlace partir_resultado(const std::string& texto, const std::string& ruta) {
  Enlace e;
  const std::size_t corte = texto.rfind('\n');
  if (corte == std::string::npos) {
    e.ultima = texto;
  } else {
    e.cabeza = texto.substr(0, corte);
    e.ultima = texto.substr(corte + 1);
  }
  e.carpeta = io::ruta_de_utf8(ruta).parent_path();
  return e;
}

// ---- Closing -------------------------------------------------------------------------------

bool cerrar_permitido(const std::optional<EnCurso>& en_curso, const Pregunta& preguntar) {
  if (!en_curso) return true;
  return preguntar(TITULO_CAJA, en_curso->cambio ? texto_cerrar_cambio(en_curso->carpeta)
                                                 : texto_cerrar_ocupada(en_curso->cifrando, en_curso->carpeta));
}

// ---- The window's state and its steps ------------------------------------------------------

namespace {

// Whether UTF-8 text names a folder on disk now.
bool nombra_carpeta(std::string_view ruta) { return !ruta.empty() && io::es_carpeta(io::ruta_de_utf8(ruta)); }

// Whether UTF-8 text names a folder (true) or something else (false) on disk now; none when
// nothing is there.
std::optional<bool> que_nombra(std::string_view ruta) {
  if (ruta.empty()) return std::nullopt;
  const fs::path r = io::ruta_de_utf8(ruta);
  if (io::es_carpeta(r)) return true;
  if (io::existe(r)) return false;
  return std::nullopt;
}

// Whether a path is something to decrypt: a container, or a folder that is a vault.
bool para_descifrar(std::string_view ruta) {
  const std::string_view ext = config::EXT;
  if (ruta.size() > ext.size()) {
    const std::string_view fin = ruta.substr(ruta.size() - ext.size());
    if (std::equal(fin.begin(), fin.end(), ext.begin(), ext.end(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return true;
    }
  }
  return nombra_carpeta(ruta) && existe_meta(io::ruta_de_utf8(ruta));
}

}  // namespace

Situacion EstadoVentana::situacion() const {
  return {.trabajando = trabajando,
          .deteniendo = deteniendo,
          .carpeta = carpeta,
          .enlace = !ruta_resultado.empty(),
          .detalles = !detalle.empty(),
          .cambiable = cambiable};
}

Vista EstadoVentana::vista() const { return {.controles = controles(situacion())}; }

Vista EstadoVentana::abrir(const std::optional<std::string>& ruta_inicial) {
  if (!ruta_inicial) {
    Vista v = vista();
    v.foco = foco_inicial(false);
    return v;
  }
  if (auto aviso = revisar_ruta_inicial(*ruta_inicial)) {
    Vista v = vista();
    v.foco = foco_inicial(false);
    v.estado = Estado{std::move(*aviso), COLOR_ERROR};
    color_estado_ = COLOR_ERROR;
    return v;
  }
  // Looked at here, so that the controls that come with the path's own change agree.
  carpeta = nombra_carpeta(ruta_limpia(*ruta_inicial));
  _mirar(ruta_limpia(*ruta_inicial));
  Vista v = vista();
  v.entrada = *ruta_inicial;
  v.foco = foco_inicial(true);
  return v;
}

void EstadoVentana::_mirar(std::string_view ruta) {
  const Admite a = admite(ruta);
  cifrable = a.cifrable;
  cambiable = a.cambiable;
}

std::optional<Vista> EstadoVentana::cambiar_ruta(std::string_view escrita, Control foco) {
  const std::string_view ruta = ruta_limpia(escrita);
  const bool ahora = que_nombra(ruta).value_or(carpeta);
  const bool cambiable_antes = cambiable;
  _mirar(ruta);
  std::optional<Vista> v = _seguir_fuerza();
  // By its text: a window may hand in its own copy of the colour.
  const bool error_viejo = !trabajando && std::string_view(color_estado_) == COLOR_ERROR;
  if (ahora == carpeta && !error_viejo) {
    if (cambiable != cambiable_antes && !v) v = vista();
    return v;
  }
  carpeta = ahora;
  if (!v) v = vista();
  v->controles = controles(situacion());
  if (error_viejo) {
    color_estado_ = COLOR_TENUE;
    v->estado = Estado{TXT_LISTO, COLOR_TENUE};
  }
  // The delete option goes out of use: the focus on it moves to the path first.
  if (!enfocable(foco, situacion())) v->foco = Control::ruta;
  return v;
}

Control EstadoVentana::al_pulsar_enter(Control foco, std::string_view ruta_escrita) const {
  const Situacion s = situacion();
  switch (foco) {
    case Control::pwd:
      if (!enfocable(Control::pwd, s)) return Control::ninguno;
      return para_descifrar(ruta_limpia(ruta_escrita)) ? Control::descifrar : Control::cifrar;
    case Control::archivo:
    case Control::carpeta:
    case Control::descifrar:
    case Control::cifrar:
    case Control::detener:
    case Control::estado:
    case Control::detalles:
    case Control::cambiar:
      return enfocable(foco, s) ? foco : Control::ninguno;
    default:
      return Control::ninguno;
  }
}

std::optional<Vista> EstadoVentana::cambiar_pwd(std::string_view pwd) {
  fuerza_ = linea_fuerza(pwd);
  return _seguir_fuerza();
}

// The strength line as the path and the password have it now, when that is not what is shown.
std::optional<Vista> EstadoVentana::_seguir_fuerza() {
  std::optional<LineaFuerza> debida = cifrable ? fuerza_ : std::nullopt;
  if (debida == fuerza_mostrada_) return std::nullopt;
  fuerza_mostrada_ = debida;
  Vista v = vista();
  v.fuerza = debida.value_or(LineaFuerza{});
  return v;
}

Pedido EstadoVentana::pedir(bool cifrando, std::string_view ruta_escrita, std::string_view pwd, bool visible) const {
  if (trabajando) return {};
  Pedido p;
  p.ruta = std::string(ruta_limpia(ruta_escrita));
  if (auto error = revisar_entrada(p.ruta, pwd, cifrando)) {
    p.caja = Caja{TITULO_CAJA, std::move(*error)};
    return p;
  }
  p.empezar = true;
  p.tarea = cifrando ? &tarea_cifrar : &tarea_descifrar;
  const bool es_carpeta = nombra_carpeta(p.ruta);
  if (!cifrando) {
    // One container of a vault opens with the vault's key only: taken out of it, not refused.
    if (!es_carpeta) {
      if (auto vault = consulta_ctrl::vault_del_miembro(io::ruta_de_utf8(p.ruta))) {
        p.caja = Caja{TITULO_EXTRAER, texto_extraer(p.ruta, io::utf8_de_ruta(*vault)), true};
        p.empezar = false;
        p.tarea = nullptr;
        p.vault = std::move(vault);
      }
    }
    return p;
  }
  if (es_carpeta && es_vault(io::ruta_de_utf8(p.ruta))) {
    // The password is the vault's own, proven on its containers before anything is touched:
    // a typing error changes nothing, so it is not asked twice.
    p.caja = Caja{TITULO_ANADIR, texto_anadir(p.ruta), true};
    p.tarea = &tarea_anadir;
    return p;
  }
  // Typed again where it was not seen; seen in clear, it is only confirmed.
  p.caja = Caja{.titulo = TITULO_CONFIRMAR, .texto = texto_confirmar(p.ruta, es_carpeta), .pregunta = true,
                .repetir = !visible};
  return p;
}

Pedido EstadoVentana::elegir_destino(Pedido p, std::string_view elegida) const {
  p.caja.reset();
  p.empezar = false;
  const std::string_view d = ruta_limpia(elegida);
  if (trabajando || !p.vault || d.empty()) return p;
  const fs::path destino = io::ruta_de_utf8(d);
  if (!io::es_carpeta(destino)) {
    p.caja = Caja{TITULO_CAJA, "No existe la carpeta de destino: " + utf8::a_la_vista(d)};
    return p;
  }
  try {
    consulta_ctrl::exigir_destino_fuera(destino, *p.vault);
  } catch (const ErrorVelmora& e) {
    p.caja = Caja{TITULO_CAJA, e.what()};
    return p;
  } catch (const std::exception& e) {
    p.caja = Caja{TITULO_CAJA, std::string("Error inesperado: ") + e.what()};
    return p;
  }
  p.destino = io::absoluta(destino);
  p.empezar = true;
  return p;
}

Pedido EstadoVentana::pedir_cambio(std::string_view ruta_escrita) const {
  Pedido p;
  p.ruta = std::string(ruta_limpia(ruta_escrita));
  p.empezar = !trabajando && ventana::cambiable(p.ruta);
  return p;
}

Vista EstadoVentana::tras_caja(Control antes) const {
  Vista v = vista();
  v.foco = foco_tras_caja(antes, situacion());
  return v;
}

Vista EstadoVentana::empezar(bool cifrando, const fs::path& ruta, Control foco) {
  trabajando = true;
  deteniendo = false;
  en_curso = {cifrando, io::es_carpeta(ruta)};
  ruta_resultado.clear();
  detalle.clear();
  foco_al_empezar_ = foco;
  ruta_en_curso_ = ruta;
  color_estado_ = COLOR_TENUE;
  inicio_ritmo_.reset();
  Vista v = vista();
  v.foco = foco_al_empezar(foco, situacion());
  v.barra = 0.0;
  v.estado = Estado{TXT_TRABAJANDO, COLOR_TENUE};
  return v;
}

Vista EstadoVentana::empezar_extraccion(const Pedido& p, Control foco) {
  return empezar(false, io::ruta_de_utf8(p.ruta), foco);
}

Vista EstadoVentana::empezar_cambio(const fs::path& ruta, Control foco) {
  Vista v = empezar(false, ruta, foco);
  en_curso.cambio = true;
  return v;
}

std::string EstadoVentana::_ritmo(long long hechos, long long total, bool bytes) {
  return resultados::ritmo(inicio_ritmo_, reloj(), hechos, total, bytes);
}

Vista EstadoVentana::atender(const MensajeCola& m, Control foco) {
  if (m.tipo == TipoMensaje::avance_dentro) {
    Vista v = vista();
    if (m.total <= 0 || total_carpeta_ <= 0) return v;
    const double dentro = static_cast<double>(m.hechos) / static_cast<double>(m.total);
    v.barra = (static_cast<double>(hechos_carpeta_) + std::min(dentro, 1.0)) / static_cast<double>(total_carpeta_) * 100.0;
    if (!deteniendo) {
      v.estado = Estado{linea_carpeta_ + " · " + std::to_string(m.hechos * 100 / m.total) + " %", color_estado_};
    }
    return v;
  }
  if (m.tipo == TipoMensaje::avance && m.hechos >= 0 && m.total > 0) {
    hechos_carpeta_ = m.hechos;
    total_carpeta_ = m.total;
    linea_carpeta_ = interpretar(m).estado.value_or("");
  }
  Cambio c = interpretar(m, en_curso.cifrando ? TXT_CIFRANDO : TXT_DESCIFRANDO);
  // A file's bytes give the speed; a folder's files, the time left.
  if (c.estado && m.total > 0 && m.hechos >= 0 && m.hechos < m.total &&
      (m.tipo == TipoMensaje::avance_archivo || m.tipo == TipoMensaje::avance)) {
    *c.estado += _ritmo(m.hechos, m.total, m.tipo == TipoMensaje::avance_archivo);
  }
  if (c.fin) {
    // A wrong current password of a change is typed again in its dialog, not in the window's
    // password entry.
    const bool clave = c.clave && !en_curso.cambio;
    Vista v = terminar(Estado{std::move(c.texto), c.color, std::move(c.ruta)}, std::move(c.detalle), clave, foco);
    if (v.anuncio) v.anuncio->urgente = m.tipo == TipoMensaje::error && !m.detenida;
    if (c.caja) v.caja = Caja{TITULO_CAJA, std::move(*c.caja)};
    return v;
  }
  Vista v = vista();
  v.barra = c.barra;
  // Once a stop is asked, the status line keeps saying so until the end.
  if (c.estado && !deteniendo) v.estado = Estado{std::move(*c.estado), color_estado_};
  return v;
}

Vista EstadoVentana::terminar(Estado fin, std::vector<std::string> detalle_fin, bool clave, Control foco) {
  trabajando = false;
  deteniendo = false;
  // The path waited for the end, but the run may have changed what it is: a folder encrypted
  // in place is a vault now, a vault decrypted whole is one no more.
  if (ruta_en_curso_) {
    const std::string ruta = io::utf8_de_ruta(*ruta_en_curso_);
    _mirar(ruta);
    ruta_en_curso_.reset();
  }
  ruta_resultado = fin.ruta;
  detalle = std::move(detalle_fin);
  color_estado_ = fin.color;
  Vista v = vista();
  v.foco = foco_al_terminar(foco, foco_al_empezar_, clave, situacion());
  v.anuncio = Anuncio{fin.texto};
  v.estado = std::move(fin);
  // Never carried over: a later operation on what this one wrote must be asked for anew.
  v.desmarcar_borrar = true;
  v.vaciar_pwd = true;
  // The password is gone, and with it its strength.
  fuerza_.reset();
  if (const auto f = _seguir_fuerza()) v.fuerza = f->fuerza;
  if (preguntando_cierre_) v.pregunta = TXT_CERRAR_LIBRE;
  return v;
}

std::optional<Vista> EstadoVentana::detener() {
  if (!trabajando || deteniendo) return std::nullopt;
  deteniendo = true;
  pedir_parada();
  Vista v = vista();
  v.estado = Estado{TXT_DETENIENDO, color_estado_};
  v.anuncio = Anuncio{TXT_DETENIENDO};
  return v;
}

bool EstadoVentana::cerrar(const Pregunta& preguntar) {
  if (!trabajando) return true;
  struct Abierta {
    bool& marca;
    explicit Abierta(bool& m) : marca(m) { marca = true; }
    ~Abierta() { marca = false; }
    Abierta(const Abierta&) = delete;
    Abierta& operator=(const Abierta&) = delete;
  } abierta(preguntando_cierre_);
  return cerrar_permitido(en_curso, preguntar);
}

int salir_de_la_ventana(int estado, std::chrono::milliseconds plazo) {
  if (!parar_trabajadores(plazo)) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    // A worker is still running, so joining it could block without limit. `_Exit` ends the process
    // without running destructors or exit handlers, and need not flush open streams, hence the
    // explicit flushes before it.
    std::_Exit(estado);
  }
  esperar_trabajadores();
  return estado;
}

}  // namespace velmora::ventana
