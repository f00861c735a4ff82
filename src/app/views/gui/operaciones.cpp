// The operations: the queue between the worker and the window, the worker threads, the two
// tasks, and how the UI thread shows their progress and outcome.
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/controllers/file_ctrl.hpp"
#include "app/controllers/folder_ctrl.hpp"
#include "app/errores.hpp"
#include "app/views/gui/comun.hpp"
#include "app/views/gui/gui.hpp"

namespace velmora::gui {

namespace fs = std::filesystem;

namespace {

// The two ways a container fails to authenticate: inside a folder, and as a single file.
constexpr std::string_view TXT_AUTENTICACION = "Contrasena incorrecta o archivo danado.";
constexpr std::string_view TXT_AUTENTICACION_LARGO =
    "Contrasena incorrecta o archivo danado. Verifica la contrasena e intentalo de nuevo.";
constexpr std::string_view TXT_CLAVE_PROBABLE =
    "No se pudo descifrar ningun archivo: lo mas probable es que la contrasena sea incorrecta. "
    "Revisala y vuelve a intentarlo.";

// Each worker's thread handle and whether it is past its operation. Only the UI thread uses
// the list. It is never destroyed, so no joinable thread meets a destructor at exit.
struct Trabajador {
  std::thread hilo;
  std::atomic<bool> terminado{false};
};

// Asks the running operation to stop at its next safe point (between files and between the
// chunks of a file), so that closing the window leaves no hidden temporary file behind.
std::atomic<bool> parar_trabajo{false};

bool _parada_pedida() { return parar_trabajo.load(std::memory_order_relaxed); }

std::vector<std::unique_ptr<Trabajador>>& trabajadores() {
  static auto* lista = new std::vector<std::unique_ptr<Trabajador>>();
  return *lista;
}

// Joins the workers that are done; their threads are at most returning.
void recoger_terminados() {
  auto& lista = trabajadores();
  for (auto it = lista.begin(); it != lista.end();) {
    if ((*it)->terminado.load(std::memory_order_acquire)) {
      if ((*it)->hilo.joinable()) (*it)->hilo.join();
      it = lista.erase(it);
    } else {
      ++it;
    }
  }
}

template <class F>
void arrancar_trabajador(F&& cuerpo) {
  recoger_terminados();
  // The entry is in the list before its thread exists, so a running thread always has one.
  auto& lista = trabajadores();
  lista.push_back(std::make_unique<Trabajador>());
  Trabajador& t = *lista.back();
  try {
    t.hilo = std::thread([cuerpo = std::forward<F>(cuerpo), fin = &t.terminado]() mutable {
      cuerpo();
      fin->store(true, std::memory_order_release);
    });
  } catch (...) {
    lista.pop_back();
    throw;
  }
}

std::string sufijo_problemas(long long errores) {
  if (errores == 0) return {};
  return "  Atencion: " + std::to_string(errores) + " con problemas.";
}

// What a task hands back: the final record, but for its kind, which _concluir decides.
MensajeCola resultado(std::string texto, std::string ruta = {}) {
  MensajeCola m;
  m.texto = std::move(texto);
  m.nombre = std::move(ruta);
  return m;
}

// A folder run in which files failed and none succeeded is a failure, shown as one; a run
// with at least one success stays a success with its warning suffix.
MensajeCola resultado_carpeta(const std::string& resumen, long long hechos, const folder_ctrl::ResumenCarpeta& r) {
  MensajeCola m = resultado(resumen + sufijo_problemas(r.errores));
  if (r.errores != 0 && hechos == 0) {
    m.tipo = "error";
    m.caja = texto_caja_carpeta(m.texto, r.detalle);
  }
  return m;
}

}  // namespace

std::string texto_caja_carpeta(const std::string& resumen, const std::vector<std::string>& detalle) {
  const bool todos_autenticacion =
      !detalle.empty() && std::all_of(detalle.begin(), detalle.end(), [](const std::string& d) {
        return d.ends_with(std::string(": ") + std::string(TXT_AUTENTICACION)) ||
               d.ends_with(std::string(": ") + std::string(TXT_AUTENTICACION_LARGO));
      });
  if (!todos_autenticacion) return resumen;
  return resumen + "\n\n" + std::string(TXT_CLAVE_PROBABLE);
}

// ---- The queue ------------------------------------------------------------------------------

void ColaMensajes::poner(MensajeCola m) {
  std::lock_guard<std::mutex> cerrojo(mutex_);
  mensajes_.push_back(std::move(m));
}

std::optional<MensajeCola> ColaMensajes::tomar() {
  std::lock_guard<std::mutex> cerrojo(mutex_);
  if (mensajes_.empty()) return std::nullopt;
  MensajeCola m = std::move(mensajes_.front());
  mensajes_.pop_front();
  return m;
}

// ---- Operations -----------------------------------------------------------------------------

void VentanaVelmora::_lanzar(Tarea tarea, const QString& ruta_pedida, Secreto clave, bool borrar) {
  trabajando = true;
  btn_desc->setEnabled(false);
  btn_cif->setEnabled(false);
  _colocar_barra();
  barra->setValue(0);
  _mostrar(QStringLiteral("Trabajando..."), COLOR_TENUE);

  parar_trabajo.store(false);
  try {
    arrancar_trabajador([tarea, c = cola, r = ruta_nativa(ruta_pedida), k = std::move(clave), borrar]() mutable {
      tarea(std::move(c), std::move(r), std::move(k), borrar);
    });
  } catch (const std::exception& e) {
    // No thread: the operation ends here, through the queue like any other.
    cola->poner({"error", 0, 0, {}, std::string("Error inesperado: ") + e.what(), {}});
  }
}

void VentanaVelmora::_avance(ColaMensajes& cola, long long hechos, long long total, const std::string& nombre) {
  cola.poner({"avance", hechos, total, nombre, {}, {}});
}

file_ctrl::ProgresoBytes VentanaVelmora::_avance_archivo(ColaMensajes& cola) {
  // One record each time the bar would move by a tenth of a percent: a large file sends at
  // most a thousand, however many chunks it has.
  return [&cola, ultimo = -1LL](std::uint64_t hechos, std::uint64_t total) mutable {
    const long long milesimas = total == 0 ? 1000 : static_cast<long long>(hechos * 1000 / total);
    if (milesimas == ultimo) return;
    ultimo = milesimas;
    cola.poner({"avance_archivo", static_cast<long long>(hechos), static_cast<long long>(total), {}, {}, {}});
  };
}

void VentanaVelmora::_concluir(ColaMensajes& cola, const std::function<MensajeCola()>& operacion) {
  MensajeCola fin;
  try {
    fin = operacion();
    if (fin.tipo.empty()) fin.tipo = "ok";
  } catch (const ErrorVelmora& e) {
    fin = {"error", 0, 0, {}, e.what(), {}};
  } catch (const OperacionCancelada&) {
    fin = {"error", 0, 0, {}, "Operacion cancelada por el usuario.", {}};
  } catch (const std::exception& e) {
    fin = {"error", 0, 0, {}, std::string("Error inesperado: ") + e.what(), {}};
  } catch (...) {
    fin = {"error", 0, 0, {}, "Error inesperado: fallo desconocido", {}};
  }
  cola.poner(std::move(fin));
}

void VentanaVelmora::_concluir(ColaMensajes& cola, const std::function<std::string()>& operacion) {
  _concluir(cola, std::function<MensajeCola()>([&operacion] { return resultado(operacion()); }));
}

void VentanaVelmora::_tarea_descifrar(std::shared_ptr<ColaMensajes> cola, fs::path ruta, Secreto clave,
                                      bool borrar) {
  _concluir(*cola, [&]() -> MensajeCola {
    std::error_code ec;
    if (fs::is_directory(ruta, ec)) {
      const auto r = folder_ctrl::descifrar_carpeta(
          ruta, clave.ver(), [&cola](long long h, long long t, const std::string& n) { _avance(*cola, h, t, n); },
          _parada_pedida);
      return resultado_carpeta("Listo · " + std::to_string(r.descifrados) + " archivo(s) recuperados.",
                               r.descifrados, r);
    }
    const auto r = file_ctrl::descifrar(ruta, clave.ver(), std::nullopt, borrar, _parada_pedida, _avance_archivo(*cola));
    // The output is good, but the source changed or could not be destroyed: that is a failure.
    if (r.aviso) throw ErrorVelmora("Archivo recuperado: " + r.ruta.string() + "\n" + *r.aviso);
    return resultado("Listo · Archivo recuperado:\n" + r.ruta.string(), r.ruta.string());
  });
  clave.limpiar();
}

void VentanaVelmora::_tarea_cifrar(std::shared_ptr<ColaMensajes> cola, fs::path ruta, Secreto clave, bool borrar) {
  _concluir(*cola, [&]() -> MensajeCola {
    std::error_code ec;
    if (fs::is_directory(ruta, ec)) {
      const auto r = folder_ctrl::cifrar_carpeta(
          ruta, clave.ver(), [&cola](long long h, long long t, const std::string& n) { _avance(*cola, h, t, n); },
          _parada_pedida);
      return resultado_carpeta("Listo · " + std::to_string(r.cifrados) + " archivo(s) cifrados con AES-256-GCM.",
                               r.cifrados, r);
    }
    const auto r = file_ctrl::cifrar(ruta, clave.ver(), std::nullopt, borrar, _parada_pedida, _avance_archivo(*cola));
    if (r.aviso) throw ErrorVelmora("Archivo cifrado: " + r.ruta.string() + "\n" + *r.aviso);
    return resultado("Listo · Archivo cifrado:\n" + r.ruta.string(), r.ruta.string());
  });
  clave.limpiar();
}

void VentanaVelmora::_revisar_cola() {
  while (auto m = cola->tomar()) {
    try {
      _atender(*m);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "velmora: error: %s\n", e.what());
    }
  }
  QTimer::singleShot(INTERVALO_COLA_MS, this, [this] { _revisar_cola(); });
}

void VentanaVelmora::_atender(const MensajeCola& m) {
  if (m.tipo == "avance") {
    if (m.hechos >= 0 && m.total > 0) {
      const double porcentaje = static_cast<double>(m.hechos) / static_cast<double>(m.total) * 100.0;
      barra->setValue(static_cast<int>(std::lround(porcentaje * ESCALA_BARRA)));
      estado->setText(QStringLiteral("[%1/%2]  ").arg(m.hechos + 1).arg(m.total) + texto_de_ruta(m.nombre));
    } else {
      estado->setText(u8(m.nombre));
    }
  } else if (m.tipo == "avance_archivo") {
    if (m.total > 0) {
      const double porcentaje = static_cast<double>(m.hechos) / static_cast<double>(m.total) * 100.0;
      barra->setValue(static_cast<int>(std::lround(porcentaje * ESCALA_BARRA)));
    }
  } else if (m.tipo == "ok") {
    _terminar(u8(m.texto), COLOR_OK, texto_de_ruta(m.nombre));
  } else if (m.tipo == "error") {
    const QString texto = u8(m.texto);
    _terminar(texto, COLOR_ERROR);
    caja_error(u8(TITULO_CAJA), m.caja.empty() ? texto : u8(m.caja));
  }
}

void VentanaVelmora::_terminar(const QString& texto, const char* color, const QString& ruta_resultado) {
  trabajando = false;
  btn_desc->setEnabled(true);
  btn_cif->setEnabled(true);
  _quitar_barra();
  _vaciar_pwd();
  if (ruta_resultado.isEmpty()) {
    _mostrar(texto, color);
  } else {
    _mostrar_con_enlace(texto, color, ruta_resultado);
  }
}

bool VentanaVelmora::_hay_trabajadores() {
  const auto& lista = trabajadores();
  return std::any_of(lista.begin(), lista.end(),
                     [](const auto& t) { return !t->terminado.load(std::memory_order_acquire); });
}

bool VentanaVelmora::_parar_trabajadores(std::chrono::milliseconds plazo) {
  parar_trabajo.store(true);
  const auto limite = std::chrono::steady_clock::now() + plazo;
  while (_hay_trabajadores() && std::chrono::steady_clock::now() < limite) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return !_hay_trabajadores();
}

void VentanaVelmora::_esperar_trabajadores() {
  for (auto& t : trabajadores()) {
    if (t->hilo.joinable()) t->hilo.join();
  }
  trabajadores().clear();
}

}  // namespace velmora::gui
