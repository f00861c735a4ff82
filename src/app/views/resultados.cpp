#include "app/views/resultados.hpp"

#include "app/models/utf8.hpp"

namespace velmora::resultados {

long long hechos(const folder_ctrl::ResumenCarpeta& r, bool cifrando) {
  return cifrando ? r.cifrados : r.descifrados;
}

std::string resumen_carpeta(const folder_ctrl::ResumenCarpeta& r, bool cifrando) {
  return std::to_string(hechos(r, cifrando)) +
         (cifrando ? " archivo(s) cifrados con AES-256-GCM." : " archivo(s) recuperados.");
}

bool fallo_todo(const folder_ctrl::ResumenCarpeta& r, bool cifrando) {
  return r.errores != 0 && hechos(r, cifrando) == 0;
}

bool ninguno_abrio(const folder_ctrl::ResumenCarpeta& r) { return r.errores != 0 && r.sin_abrir == r.errores; }

std::string linea_propios(const folder_ctrl::ResumenCarpeta& r) {
  if (r.propios.empty()) return {};
  std::string t = "Se dejaron sin tocar los archivos del propio programa: ";
  for (std::size_t i = 0; i < r.propios.size(); ++i) t += (i == 0 ? "" : ", ") + utf8::a_la_vista(r.propios[i]);
  return t;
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

std::string resumen_cambio(const cambio_ctrl::ResumenCambio& r) {
  return std::to_string(r.cambiados + r.ya_cambiados) + " archivo(s) con la nueva contrasena.";
}

std::string linea_ya_cambiados(const cambio_ctrl::ResumenCambio& r) {
  if (r.ya_cambiados == 0) return {};
  return std::to_string(r.ya_cambiados) + " de ellos ya la tenian, de la vez que se detuvo el cambio.";
}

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

}  // namespace velmora::resultados
