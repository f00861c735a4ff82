// The streaming opener against the whole-buffer readers: a container fed in chunks of any
// sizes, in any mode, must end exactly as when it is fed at once (same stored name and
// contents, or the same error of the same type), and nothing but ErrorVelmora may escape.
//
// The input starts with the choices, then the container:
//   byte 0      mode (value % 4: file with the password, folder, folder with the password,
//               known key) and master key ((value / 4) % 4: a fixed key or one of the vector
//               vaults' masters, so that the seeds open and the fuzzer reaches the name block)
//   byte 1      how many chunk-size bytes follow (value % 16); none means one chunk
//   ...         chunk sizes, used in turn: 0 an empty chunk, 1..200 that many bytes,
//               201..255 (value - 200) KiB, so that chunks also cross the 64 KiB scratch buffer
//   the rest    the container
//
// Opening a single-file container (version 3 or 1) with a password runs PBKDF2 with 210000
// rounds, about a tenth of a second: a fuzzer spending that on every such input would
// barely move. Those inputs are opened instead with the key that derivation would give,
// looked up by the salt among the seeds' (any other salt gets a master key, which fails the
// tag as a wrong derived key would). For a container with the right magic and version 3 or
// 1 the opener behaves the same in both cases but for the derivation itself, so only that
// call and the password's bookkeeping go unfuzzed; inputs with any other header still take
// the password modes, where no derivation can be reached.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/errores.hpp"
#include "app/models/crypto_engine.hpp"
#include "contenedor_entero.hpp"
#include "comun.hpp"

namespace {

using namespace velmora;
using Vista = std::span<const std::uint8_t>;

constexpr std::string_view PASSWORD = "contrasena-larga";
constexpr std::size_t POS_SAL = 5;

enum class Modo { archivo, carpeta, carpeta_password, con_clave };

// The keys of the single-file seeds, by their salt.
const std::vector<std::pair<std::array<std::uint8_t, config::LARGO_SAL>, Clave>>& por_sal() {
  static const auto c = [] {
    std::vector<std::pair<std::array<std::uint8_t, config::LARGO_SAL>, Clave>> k;
    for (const auto& [sal, clave] : fuzz::CLAVES_POR_SAL_SEMILLA) {
      auto& par = k.emplace_back();
      fuzz::de_hex(sal, par.first.data());
      fuzz::de_hex(clave, par.second.data());
    }
    return k;
  }();
  return c;
}

bool es_archivo_suelto(Vista d) {
  return d.size() > POS_SAL - 1 && std::memcmp(d.data(), config::MAGIC.data(), 4) == 0 &&
         (d[4] == config::VER_ARCHIVO || d[4] == config::VER_ARCHIVO_LEGADO);
}

// The key that the password would give for this single-file container, when its salt is a
// seed's; otherwise the chosen master.
const Clave& clave_para(Vista d, std::size_t maestra) {
  if (es_archivo_suelto(d) && d.size() >= POS_SAL + config::LARGO_SAL) {
    for (const auto& [sal, clave] : por_sal()) {
      if (std::equal(sal.begin(), sal.end(), d.begin() + POS_SAL)) return clave;
    }
  }
  return fuzz::maestras()[maestra];
}

Abridor fabricar(Modo modo, const Clave& clave) {
  switch (modo) {
    case Modo::archivo: return Abridor::archivo(PASSWORD);
    case Modo::carpeta: return Abridor::carpeta(clave, std::nullopt);
    case Modo::carpeta_password: return Abridor::carpeta(clave, PASSWORD);
    case Modo::con_clave: break;
  }
  return Abridor::con_clave(clave);
}

// How a reading ended. On failure the contents handed on so far are not compared: the
// opener hands plaintext on before the tag is checked, by design.
struct Resultado {
  bool abierto = false;
  bool suelto = false;  // ErrorVersionArchivoSuelto
  std::string texto;    // the stored name, or the error's text
  std::vector<std::uint8_t> contenido;
};

template <class Lectura>
Resultado registrar(Vista datos, Lectura&& leer) {
  Resultado r;
  try {
    r.texto = leer(r.contenido);
    r.abierto = true;
  } catch (const ErrorVersionArchivoSuelto&) {
    r.suelto = true;
  } catch (const ErrorVelmora& e) {
    r.texto = e.what();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "excepcion inesperada: %s\n", e.what());
    VERIFICAR(false, "solo ErrorVelmora puede salir del lector");
  } catch (...) {
    VERIFICAR(false, "solo ErrorVelmora puede salir del lector");
  }
  VERIFICAR(r.contenido.size() <= datos.size(), "el contenido entregado no supera la entrada");
  if (!r.abierto) r.contenido.clear();
  return r;
}

Resultado por_trozos(Modo modo, const Clave& clave, Vista datos, Vista trozos) {
  return registrar(datos, [&](std::vector<std::uint8_t>& contenido) {
    const Destino destino = [&](Vista t) {
      contenido.insert(contenido.end(), t.begin(), t.end());
      VERIFICAR(contenido.size() <= datos.size(), "el contenido entregado no supera la entrada");
    };
    Abridor a = fabricar(modo, clave);
    std::size_t pos = 0, i = 0, vacios = 0;
    do {
      std::size_t n = datos.size() - pos;
      if (!trozos.empty()) {
        n = std::min(n, fuzz::largo_trozo(trozos[i++ % trozos.size()]));
        vacios = n == 0 ? vacios + 1 : 0;
        if (vacios > trozos.size()) n = datos.size() - pos;  // only empty chunks: the rest at once
      }
      a.alimentar(datos.subspan(pos, n), destino);
      pos += n;
    } while (pos < datos.size());
    return a.terminar();
  });
}

Resultado entero(Modo modo, const Clave& clave, Vista datos) {
  return registrar(datos, [&](std::vector<std::uint8_t>& contenido) {
    ArchivoPlano p;
    if (modo == Modo::archivo) {
      p = descifrar_archivo(datos, PASSWORD);
    } else if (modo == Modo::carpeta) {
      p = descifrar_con_clave_maestra(datos, clave);
    } else {
      // No whole-buffer reader takes these modes: one chunk is what the wrappers feed.
      Abridor a = fabricar(modo, clave);
      a.alimentar(datos, [&](Vista t) { p.contenido.insert(p.contenido.end(), t.begin(), t.end()); });
      p.nombre = a.terminar();
    }
    contenido.assign(p.contenido.begin(), p.contenido.end());
    return p.nombre;
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Entrada entrada{Vista(data, size)};
  const std::uint8_t eleccion = entrada.tomar();
  const Vista trozos = entrada.trozos();
  const Vista datos = entrada.resto;

  auto modo = static_cast<Modo>(eleccion % 4);
  if ((modo == Modo::archivo || modo == Modo::carpeta_password) && es_archivo_suelto(datos)) {
    modo = Modo::con_clave;  // the derivation is skipped: see the top of this file
  }
  const Clave& clave = clave_para(datos, (eleccion / 4) % 4);

  const Resultado esperado = entero(modo, clave, datos);
  const Resultado visto = por_trozos(modo, clave, datos, trozos);
  VERIFICAR(visto.abierto == esperado.abierto, "abre en trozos si y solo si abre entero");
  VERIFICAR(visto.suelto == esperado.suelto, "el mismo tipo de error en trozos y entero");
  if (visto.texto != esperado.texto) {
    std::fprintf(stderr, "en trozos: '%s'\nentero:    '%s'\n", visto.texto.c_str(), esperado.texto.c_str());
  }
  VERIFICAR(visto.texto == esperado.texto, "el mismo nombre o el mismo error en trozos y entero");
  VERIFICAR(visto.contenido == esperado.contenido, "el mismo contenido en trozos y entero");
  return 0;
}
