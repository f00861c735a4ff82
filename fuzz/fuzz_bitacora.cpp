// The record of a folder copy, which a copy run again on the same destination acts on. Two
// oracles, chosen by byte 0 (even or odd):
//   - any bytes after the record's own header: what the record names are only plain relative
//     paths (not empty, not absolute, no drive, no '.' or '..' part), each output once, so
//     that joined to the destination or the source they stay inside it; nothing but a
//     system error escapes;
//   - a record written by the program (entries drawn from the input, published and verified
//     ones, in two appends) and then cut inside one more entry, as a kill mid-append leaves it,
//     reads back as exactly what was written before the cut.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/models/bitacora_copia.hpp"
#include "comun.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmora;
using bitacora_copia::Bitacora;
using bitacora_copia::Escrito;

constexpr std::string_view ORIGEN = "/media/usb/fotos";

const fs::path& carpeta() { return fuzz::carpeta_de_la_corrida("velmora_fuzz_bitacora"); }

fs::path ruta() { return carpeta() / std::string(bitacora_copia::NOMBRE); }

void poner_u32(std::string& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// The header as the format has it: "K8VC", version 1, the direction, the source.
std::string cabecera(bool cifrando) {
  std::string b = "K8VC";
  b.push_back(1);
  b.push_back(cifrando ? 1 : 0);
  poner_u32(b, static_cast<std::uint32_t>(ORIGEN.size()));
  b.append(ORIGEN);
  return b;
}

void escribir(const std::string& bytes) {
  std::error_code ec;
  fs::remove(ruta(), ec);
  std::ofstream f(ruta(), std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  VERIFICAR(f.good(), "se escribe el registro");
}

bool sana(const std::string& t) {
  if (t.empty() || t.front() == '/' || t.find('\0') != std::string::npos) return false;
  const fs::path p(t);
  for (const fs::path& parte : p) {
    if (parte == "." || parte == "..") return false;
  }
  const fs::path dentro = (fs::path("/destino") / p).lexically_normal();
  const fs::path rel = dentro.lexically_relative("/destino");
  return !rel.empty() && *rel.begin() != ".." && *rel.begin() != ".";
}

void verificar_nombra_sano(const Bitacora& b) {
  std::map<std::string, int> vistas;
  for (const Escrito& w : b.escritos()) {
    if (!sana(w.origen) || !sana(w.salida)) {
      std::fprintf(stderr, "origen '%s' salida '%s'\n", w.origen.c_str(), w.salida.c_str());
    }
    VERIFICAR(sana(w.origen), "el registro solo nombra fuentes dentro del origen");
    VERIFICAR(sana(w.salida), "el registro solo nombra salidas dentro del destino");
    VERIFICAR(++vistas[w.salida] == 1, "cada salida una vez");
    VERIFICAR(b.nombra(w.salida), "nombra cada salida que lista");
  }
}

// A plain relative path drawn from the input: one or two parts of letters.
std::string camino(std::string_view& d) {
  auto tomar = [&d]() -> std::uint8_t {
    if (d.empty()) return 0;
    const auto c = static_cast<std::uint8_t>(d.front());
    d.remove_prefix(1);
    return c;
  };
  const std::uint8_t forma = tomar();
  std::string r(1, static_cast<char>('a' + forma % 4));
  if (forma & 4) r += "/" + std::string(1, static_cast<char>('a' + (forma >> 3) % 3)) + ".k8v";
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool cifrando = (data[0] & 2) != 0;
  std::string_view resto(reinterpret_cast<const char*>(data + 1), size - 1);

  if (data[0] % 2 == 0) {
    escribir(cabecera(cifrando) + std::string(resto));
    try {
      VERIFICAR(Bitacora::hay(carpeta(), ORIGEN, cifrando), "un registro con su cabecera es de esta copia");
      const std::optional<Bitacora> b = Bitacora::abrir(carpeta(), ORIGEN, cifrando);
      VERIFICAR(b.has_value(), "un registro con su cabecera se abre");
      verificar_nombra_sano(*b);
      VERIFICAR(!Bitacora::abrir(carpeta(), ORIGEN, !cifrando), "el de la otra direccion no es este");
    } catch (const std::system_error&) {
    }
    return 0;
  }

  // Written by the program, in two appends, then cut inside one more entry.
  std::error_code ec;
  fs::remove(ruta(), ec);
  std::map<std::string, Escrito> esperado;  // by output: the last entry holds
  std::vector<std::string> orden;
  std::optional<Bitacora> b = Bitacora::abrir(carpeta(), ORIGEN, cifrando);
  VERIFICAR(b.has_value() && b->escritos().empty(), "sin registro, uno nuevo y vacio");
  for (int tanda = 0; tanda < 2; ++tanda) {
    std::vector<Escrito> nuevos;
    const std::size_t cuantos = resto.empty() ? 0 : static_cast<std::uint8_t>(resto.front()) % 6;
    if (!resto.empty()) resto.remove_prefix(1);
    for (std::size_t i = 0; i < cuantos; ++i) {
      Escrito w;
      w.origen = camino(resto);
      w.salida = camino(resto);
      w.tamano = resto.empty() ? 0 : static_cast<std::uint8_t>(resto.front()) * 0x0101010101ULL;
      w.verificado = !resto.empty() && (resto.front() & 1) != 0;
      if (!resto.empty()) resto.remove_prefix(1);
      nuevos.push_back(w);
    }
    b->anotar(nuevos);
    for (const Escrito& w : nuevos) {
      if (w.verificado) {
        if (esperado.count(w.salida) != 0) esperado[w.salida].verificado = true;
      } else {
        if (esperado.count(w.salida) == 0) orden.push_back(w.salida);
        esperado[w.salida] = w;
      }
    }
  }
  // One more entry, cut short: at most all its bytes but the last.
  {
    std::string cuerpo;
    std::string_view r = resto;
    const std::string o = camino(r), s = camino(r);
    poner_u32(cuerpo, static_cast<std::uint32_t>(o.size()));
    cuerpo += o;
    poner_u32(cuerpo, static_cast<std::uint32_t>(s.size()));
    cuerpo += s;
    cuerpo.append(8, '\x07');
    std::string entrada(1, 'A');
    poner_u32(entrada, static_cast<std::uint32_t>(cuerpo.size()));
    entrada += cuerpo;
    const std::size_t corte = r.empty() ? 0 : static_cast<std::uint8_t>(r.front()) % entrada.size();
    std::ofstream f(ruta(), std::ios::binary | std::ios::app);
    f.write(entrada.data(), static_cast<std::streamsize>(corte));
    VERIFICAR(f.good(), "se corta el registro");
  }
  const std::optional<Bitacora> leida = Bitacora::abrir(carpeta(), ORIGEN, cifrando);
  VERIFICAR(leida.has_value(), "el registro de esta copia se abre");
  verificar_nombra_sano(*leida);
  VERIFICAR(leida->escritos().size() == orden.size(), "se leen tantas salidas como se escribieron");
  for (std::size_t i = 0; i < orden.size(); ++i) {
    const Escrito& w = leida->escritos()[i];
    const Escrito& e = esperado[orden[i]];
    VERIFICAR(w.salida == e.salida && w.origen == e.origen && w.tamano == e.tamano && w.verificado == e.verificado,
              "se lee lo que se escribio, en su orden, antes del corte");
  }
  return 0;
}
