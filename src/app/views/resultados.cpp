/*
 * Turns the counters and lists of a finished folder run or password change into the Spanish
 * sentences shown to the user, and progress figures into a speed and time-left suffix. The
 * summaries give the totals, the predicates classify the outcome, and the line builders return an
 * empty string when their list or count is empty, so a caller can skip them. Nothing is kept here
 * between calls: the starting point of the rate belongs to the caller, who passes it to each
 * progress call.
 */
#include "app/views/resultados.hpp"

#include <algorithm>
#include <cmath>

#include "app/utf8.hpp"

namespace velmora::resultados {

long long hechos(const folder_ctrl::ResumenCarpeta& r, bool cifrando) {
  return cifrando ? r.cifrados : r.descifrados;
}

std::string resumen_carpeta(const folder_ctrl::ResumenCarpeta& r, bool cifrando) {
  return std::to_string(hechos(r, cifrando)) +
         (cifrando ? " archivo(s) cifrados con AES-256-GCM." : " archivo(s) recuperados.");
}

// An empty folder, with no errors and nothing done, is not a failure; one file done among many
// errors is enough to make this false.
bool fallo_todo(const folder_ctrl::ResumenCarpeta& r, bool cifrando) {
  return r.errores != 0 && hechos(r, cifrando) == 0;
}

// Without the first test a run with no errors would match as 0 == 0.
bool ninguno_abrio(const folder_ctrl::ResumenCarpeta& r) { return r.errores != 0 && r.sin_abrir == r.errores; }

std::string linea_propios(const folder_ctrl::ResumenCarpeta& r) {
  if (r.propios.empty()) return {};
  std::string t = "Se dejaron sin tocar los archivos del propio programa: ";
  for (std::size_t i = 0; i < r.propios.size(); ++i) t += (i == 0 ? "" : ", ") + utf8::a_la_vista(r.propios[i]);
  return t;
}

// Gives only the heading, which ends in a colon; the renamed files themselves are not in it.
std::string linea_renombrados(const folder_ctrl::ResumenCarpeta& r) {
  if (r.renombrados.empty()) return {};
  return std::to_string(r.renombrados.size()) +
         " archivo(s) tienen otro nombre, porque este sistema no admite el que guardaban:";
}

std::string linea_carpetas_programa(const folder_ctrl::ResumenCarpeta& r) {
  if (r.carpetas_programa.empty()) return {};
  std::string t = r.carpetas_programa.size() == 1 ? "Se dejo sin tocar la carpeta del programa: "
                                                  : "Se dejaron sin tocar las carpetas del programa: ";
  for (std::size_t i = 0; i < r.carpetas_programa.size(); ++i) t += (i == 0 ? "" : ", ") + r.carpetas_programa[i];
  return t;
}

namespace {

std::string vaults_internos(const std::vector<std::string>& vaults) {
  if (vaults.empty()) return {};
  const bool uno = vaults.size() == 1;
  std::string t = uno ? "Se dejo como estaba el vault de " : "Se dejaron como estaban los vaults de ";
  for (std::size_t i = 0; i < vaults.size(); ++i) {
    t += (i == 0 ? "'" : ", '") + utf8::a_la_vista(vaults[i]) + "'";
  }
  t += uno ? " (tiene su propio .velmora_meta.bin)." : " (cada uno tiene su propio .velmora_meta.bin).";
  return t;
}

}  // namespace

std::string linea_vaults_internos(const folder_ctrl::ResumenCarpeta& r) { return vaults_internos(r.vaults_internos); }
std::string linea_vaults_internos(const cambio_ctrl::ResumenCambio& r) { return vaults_internos(r.vaults_internos); }

// Files already changed before a stop count in the total: 3 changed now and 2 earlier give 5, and
// linea_ya_cambiados then says 2 of them.
std::string resumen_cambio(const cambio_ctrl::ResumenCambio& r) {
  return std::to_string(r.cambiados + r.ya_cambiados) + " archivo(s) con la nueva contrasena.";
}

std::string linea_ya_cambiados(const cambio_ctrl::ResumenCambio& r) {
  if (r.ya_cambiados == 0) return {};
  return std::to_string(r.ya_cambiados) + " de ellos ya la tenian, de la vez que se detuvo el cambio.";
}

// A warning alone is enough to make the change incomplete, even with no errors.
bool cambio_completo(const cambio_ctrl::ResumenCambio& r) { return r.errores == 0 && r.terminado && r.avisos.empty(); }

std::string linea_ya_cifrados(const folder_ctrl::ResumenCarpeta& r) {
  if (r.ya_cifrados == 0) return {};
  return std::to_string(r.ya_cifrados) +
         " de ellos ya estaban cifrados por una operacion detenida: solo se borraron sus originales.";
}

std::string_view archivo_hecho(bool cifrando) { return cifrando ? "Archivo cifrado:" : "Archivo recuperado:"; }

std::string archivo_con_aviso(bool cifrando, std::string_view escrita, std::string_view aviso) {
  std::string t(archivo_hecho(cifrando));
  t += " ";
  t += utf8::a_la_vista(escrita);
  t += "\n";
  t += aviso;
  return t;
}

// A negative argument leaves its part out, so two negatives give an empty string.
std::string texto_ritmo(double bytes_por_s, double segundos_restantes) {
  std::string t;
  if (bytes_por_s >= 0) {
    const double mb = bytes_por_s / 1e6;
    if (mb >= 10) {
      t += " · " + std::to_string(std::llround(mb)) + " MB/s";
    } else if (mb >= 1) {
      // Rounded once in tenths, so the carry reaches the whole part: 9.96 gives 100 tenths, shown
      // as "10,0".
      const long long decimas = std::llround(mb * 10);
      t += " · " + std::to_string(decimas / 10) + "," + std::to_string(decimas % 10) + " MB/s";
    } else {
      t += " · " + std::to_string(std::llround(bytes_por_s / 1e3)) + " KB/s";
    }
  }
  if (segundos_restantes >= 0) {
    const auto s = static_cast<long long>(std::ceil(segundos_restantes));
    if (s < 60) {
      // At least 1, so that a run about to end never reads 0 s.
      t += " · quedan " + std::to_string(std::max(1LL, s)) + " s";
    } else if (s < 3600) {
      // Minutes round up: 61 s gives 120 / 60 = 2 min.
      t += " · quedan " + std::to_string((s + 59) / 60) + " min";
    } else {
      const long long min = (s + 59) / 60;
      t += " · quedan " + std::to_string(min / 60) + " h " + std::to_string(min % 60) + " min";
    }
  }
  return t;
}

std::string ritmo(std::optional<InicioRitmo>& inicio, std::chrono::steady_clock::time_point ahora, long long hechos,
                  long long total, bool bytes) {
  // The first call only records the start. Work already counted by then is left out of the speed.
  if (!inicio) {
    inicio = InicioRitmo{ahora, hechos};
    return {};
  }
  const double s = std::chrono::duration<double>(ahora - inicio->cuando).count();
  const long long avanzado = hechos - inicio->hechos;
  // Waits for enough time to measure, and for some progress, since a zero rate would be a divisor
  // below.
  if (s < SEGUNDOS_ANTES_DEL_RITMO || avanzado <= 0) return {};
  const double por_s = static_cast<double>(avanzado) / s;
  // From 100 to 600 in 10 s is 50 per second; with a total of 1100, 500 / 50 leaves 10 s. When the
  // units are not bytes, -1 hides the speed and keeps the time.
  return texto_ritmo(bytes ? por_s : -1.0, static_cast<double>(total - hechos) / por_s);
}

}  // namespace velmora::resultados
