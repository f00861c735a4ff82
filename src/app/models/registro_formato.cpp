/*
 * Turns record entries into bytes and back, and judges the names they carry, working on memory
 * alone. A writer starts with the header and appends entries; `leer` checks that same header, then
 * walks the entries frame by frame, telling a torn tail, which it tolerates, from damage, which
 * voids the whole record. The writing and reading halves share no layout table, so field order
 * must be changed in both together. The name checks are separate from parsing: `leer` does not
 * apply them to the texts it returns.
 */
#include "app/models/registro_formato.hpp"

#include <algorithm>

#include "app/little_endian.hpp"
#include "app/plataforma/temporales.hpp"

namespace velmora::registro {
namespace {

constexpr std::size_t HEX_RAIZ = 16;
constexpr std::size_t HEX_SUFIJO = 12;
constexpr std::string_view APARTADO_ANTES = ".velmora_registro_apartado_";
constexpr std::string_view APARTADO_DESPUES = ".bin";

// Forty bytes, in the order `leer_huella` expects. Permissions, owner and links are not stored, so
// they come back as defaults; `mismo_contenido` compares just these five.
void poner_huella(std::string& b, const io::Huella& h) {
  le::anadir(b, h.dispositivo);
  le::anadir(b, h.nodo);
  le::anadir(b, h.tamano);
  le::anadir(b, static_cast<std::uint64_t>(h.modificado_s));
  le::anadir(b, static_cast<std::uint64_t>(h.modificado_ns));
}

io::Huella leer_huella(le::Lector& c) {
  io::Huella h;
  h.dispositivo = c.entero<std::uint64_t>();
  h.nodo = c.entero<std::uint64_t>();
  h.tamano = c.entero<std::uint64_t>();
  h.modificado_s = static_cast<std::int64_t>(c.entero<std::uint64_t>());
  h.modificado_ns = static_cast<std::int64_t>(c.entero<std::uint64_t>());
  return h;
}

bool tipo_conocido(char c) {
  switch (static_cast<Tipo>(c)) {
    case Tipo::temporal:
    case Tipo::oculto:
    case Tipo::ceros:
    case Tipo::devolver:
    case Tipo::anulado:
      return true;
  }
  return false;
}

bool con_dos_nombres(Tipo t) { return t == Tipo::oculto || t == Tipo::devolver; }

// One entry's body, which its fields must fill exactly.
std::optional<Asiento> leer_cuerpo(Tipo tipo, std::string_view cuerpo) {
  le::Lector c{cuerpo};
  Asiento a;
  a.tipo = tipo;
  a.oculto = c.texto();
  if (con_dos_nombres(tipo)) {
    a.original = c.texto();
    a.leida = leer_huella(c);
    a.salida = c.texto();
    a.de_salida = leer_huella(c);
  }
  // One check after all the reads: a body too short clears `bien`, and one too long leaves bytes
  // over. Either refuses the entry.
  if (!c.bien || !c.datos.empty()) return std::nullopt;
  return a;
}

bool es_hex(std::string_view t) {
  return std::all_of(t.begin(), t.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::string cabecera() {
  std::string b(MAGIA);
  b.push_back(static_cast<char>(VERSION));
  return b;
}

void escribir_asiento(std::string& b, const Asiento& a) {
  std::string cuerpo;
  le::anadir_texto(cuerpo, a.oculto);
  if (con_dos_nombres(a.tipo)) {
    le::anadir_texto(cuerpo, a.original);
    poner_huella(cuerpo, a.leida);
    le::anadir_texto(cuerpo, a.salida);
    poner_huella(cuerpo, a.de_salida);
  }
  b.push_back(static_cast<char>(a.tipo));
  // The length counts the body alone: a 'T' entry with a 10-byte name has a body of 4 + 10 = 14
  // and takes 1 + 4 + 14 = 19 bytes.
  le::anadir(b, static_cast<std::uint32_t>(cuerpo.size()));
  b += cuerpo;
}

Lectura leer(std::string_view datos) {
  Lectura l;
  const std::string inicio = cabecera();
  if (datos.size() < CABECERA) {
    // An empty input or "K8V" is a header cut short; "K9" matches no prefix and stays `ajeno`.
    if (std::string_view(inicio).starts_with(datos)) l.estado = Estado::sin_entradas;
    return l;
  }
  if (!datos.starts_with(inicio) || datos.size() > MAX_LARGO) return l;
  std::size_t pos = CABECERA;
  while (pos < datos.size()) {
    le::Lector marco{datos.substr(pos)};
    const char tipo = static_cast<char>(marco.entero<std::uint8_t>());
    const std::string_view cuerpo = marco.bytes(marco.entero<std::uint32_t>());
    // An entry cut short: a kill or a power cut in the write that added it, before the sync
    // that must precede every name it lists. What it would name was never created.
    if (!marco.bien) break;
    std::optional<Asiento> a;
    if (tipo_conocido(tipo)) a = leer_cuerpo(static_cast<Tipo>(tipo), cuerpo);
    if (!a) {
      // Space that a power cut left unwritten reads as zeros: no entry begins there.
      const std::string_view resto = datos.substr(pos);
      // Five zero bytes parse as kind 0 with length 0, so the frame check above lets them through
      // to here. A single nonzero byte further on makes it damage instead.
      if (std::all_of(resto.begin(), resto.end(), [](char c) { return c == '\0'; })) break;
      l.asientos.clear();
      return l;
    }
    l.asientos.push_back(std::move(*a));
    // `marco.datos` is what remains unread: with 100 bytes in all and 76 left, the next entry
    // starts at 24.
    pos = datos.size() - marco.datos.size();
  }
  l.estado = Estado::bien;
  l.largo_valido = pos < datos.size() ? pos : datos.size();
  return l;
}

bool es_nombre_oculto(std::string_view nombre) {
  const std::size_t largo = io::PREFIJO_TEMPORAL.size() + HEX_RAIZ + 1 + HEX_SUFIJO;
  // The exact length is tested first, which keeps the index and the `substr` calls below in range.
  if (nombre.size() != largo || !nombre.starts_with(io::PREFIJO_TEMPORAL)) return false;
  nombre.remove_prefix(io::PREFIJO_TEMPORAL.size());
  return es_hex(nombre.substr(0, HEX_RAIZ)) && nombre[HEX_RAIZ] == '.' && es_hex(nombre.substr(HEX_RAIZ + 1));
}

std::string nombre_apartado() {
  return std::string(APARTADO_ANTES) + io::sufijo_aleatorio() + std::string(APARTADO_DESPUES);
}

bool es_nombre_apartado(std::string_view nombre) {
  if (nombre.size() != APARTADO_ANTES.size() + HEX_SUFIJO + APARTADO_DESPUES.size()) return false;
  return nombre.starts_with(APARTADO_ANTES) && nombre.ends_with(APARTADO_DESPUES) &&
         es_hex(nombre.substr(APARTADO_ANTES.size(), HEX_SUFIJO));
}

std::optional<std::vector<std::string>> partes(std::string_view texto) {
  if (texto.empty() || texto.front() == '/') return std::nullopt;
  std::vector<std::string> r;
  for (;;) {
    const std::size_t fin = texto.find('/');
    const std::string_view parte = texto.substr(0, fin);
    // The explicit length 2 keeps the NUL in the set; a plain literal would end before it. A
    // trailing slash, as in "a/", leaves an empty last part and is refused here.
    if (parte.empty() || parte == "." || parte == ".." || parte.find_first_of(std::string_view("\\\0", 2)) != parte.npos) {
      return std::nullopt;
    }
#ifdef _WIN32
    if (parte.find(':') != parte.npos) return std::nullopt;
#endif
    r.emplace_back(parte);
    if (fin == texto.npos) return r;
    texto.remove_prefix(fin + 1);
  }
}

}  // namespace velmora::registro
