// Reading back from the device on Windows: the file opened and read through the file layer.
#include "app/plataforma/lectura_dispositivo.hpp"

namespace velmora::io {

LecturaDispositivo _abrir_del_dispositivo(const fs::path& ruta) {
  LecturaDispositivo l;
  l.ruta = ruta;
  l.fd = abrir_para_leer(ruta, false, l.vista);
  return l;
}

std::size_t _llenar_del_dispositivo(LecturaDispositivo& l, std::span<std::uint8_t> destino) {
  const std::size_t n = leer(l.fd, destino, l.ruta);
  l.posicion += n;
  return n;
}

}  // namespace velmora::io
