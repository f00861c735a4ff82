// The opener as the program drives it (the container's length known, chunks opened where
// they lie, the name block judged as soon as its length arrives) against a model of the
// formats written here with OpenSSL directly, and against the whole-chunk opener, under a
// known key. For every input:
//   - the verdict is the model's: opened with the same stored name and contents, or refused
//     with the same text (and the same kind as the whole-chunk opener). The one latitude is
//     the early check's: a block whose length is impossible under this key (over the name
//     limit and over what the container holds) may be refused as a wrong key even where its
//     tag verifies, since only a writer holding the key could have sealed it;
//   - it is never opened where the tag does not verify, nor when the length it was given is
//     not the container's;
//   - after an opening, sealing the contents again under what it reports (the read-back
//     check) gives the tag back, and does not for contents one bit off.
//
// The input starts with the choices, then the payload:
//   byte 0      version (value % 4: 4, 3, 2, 1), bit 2 the folder opener (else the known-key
//               one), bit 3 seal the payload (else the payload is the container), bits 4-5
//               what is done to the container then (nothing, one bit flipped, cut, bytes
//               added), bit 6 fed through alimentar (else alimentar_en_sitio)
//   byte 1      the key (value % 4: a fixed key or one of the vector vaults' masters) and
//               ((value / 4) % 4) the length given: the real one, one less, one more, none
//   bytes 2-4   where the change falls (u16 little-endian) and its bit or byte count
//   byte 5      how many chunk-size bytes follow (value % 16), then those bytes (as in
//               fuzz_abridor: 0 empty, 1..200 bytes, 201..255 that many KiB minus 200)
//   the rest    sealed: the name block (versions 4 and 3), or N, the clear name and the
//               contents (versions 2 and 1, whose N and name are then stored in clear);
//               else the container itself
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/config.hpp"
#include "app/errores.hpp"
#include "app/models/crypto_engine.hpp"
#include "app/utf8.hpp"
#include "comun.hpp"

namespace {

using namespace velmora;
using Vista = std::span<const std::uint8_t>;
using Buffer = std::vector<std::uint8_t>;

constexpr std::string_view TXT_NO_VALIDO = "El archivo no es un vault Velmora valido o esta danado.";
constexpr std::string_view TXT_NO_ES_VELMORA = "No es un archivo Velmora.";
constexpr std::string_view TXT_CLAVE_MAL =
    "Contrasena incorrecta o archivo danado. Verifica la contrasena e intentalo de nuevo.";
constexpr std::string_view TXT_CLAVE_MAL_CARPETA = "Contrasena incorrecta o archivo danado.";
constexpr std::string_view TXT_ENCABEZADO = "Encabezado corrupto.";
constexpr std::string_view TXT_INCOMPLETO = "Encabezado corrupto: el archivo esta incompleto.";
constexpr std::string_view TXT_NOMBRE_MAL = "Encabezado corrupto: el nombre no es valido.";
constexpr std::uint32_t MAX_NOMBRE = 4096;

std::uint32_t u32le(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// ---- AES-256-GCM, straight from OpenSSL ----

struct Contexto {
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  ~Contexto() { EVP_CIPHER_CTX_free(c); }
};

// Ciphertext followed by the tag.
Buffer sellar(const Clave& clave, Vista iv, Vista plano) {
  Contexto x;
  Buffer r(plano.size() + config::LARGO_TAG);
  int n = 0;
  VERIFICAR(EVP_EncryptInit_ex(x.c, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                EVP_CIPHER_CTX_ctrl(x.c, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) == 1 &&
                EVP_EncryptInit_ex(x.c, nullptr, nullptr, clave.data(), iv.data()) == 1 &&
                (plano.empty() ||
                 EVP_EncryptUpdate(x.c, r.data(), &n, plano.data(), static_cast<int>(plano.size())) == 1) &&
                EVP_EncryptFinal_ex(x.c, r.data() + plano.size(), &n) == 1 &&
                EVP_CIPHER_CTX_ctrl(x.c, EVP_CTRL_GCM_GET_TAG, config::LARGO_TAG, r.data() + plano.size()) == 1,
            "OpenSSL sella");
  return r;
}

// The plaintext, when the tag verifies.
std::optional<Buffer> abrir(const Clave& clave, Vista iv, Vista cifrado) {
  if (iv.size() != config::LARGO_IV || cifrado.size() < config::LARGO_TAG) return std::nullopt;
  const std::size_t largo = cifrado.size() - config::LARGO_TAG;
  Contexto x;
  Buffer r(largo + 16);
  Buffer tag(cifrado.end() - config::LARGO_TAG, cifrado.end());
  int n = 0;
  VERIFICAR(EVP_DecryptInit_ex(x.c, EVP_aes_256_gcm(), nullptr, clave.data(), iv.data()) == 1 &&
                (largo == 0 || EVP_DecryptUpdate(x.c, r.data(), &n, cifrado.data(), static_cast<int>(largo)) == 1) &&
                EVP_CIPHER_CTX_ctrl(x.c, EVP_CTRL_GCM_SET_TAG, config::LARGO_TAG, tag.data()) == 1,
            "OpenSSL abre");
  if (EVP_DecryptFinal_ex(x.c, r.data() + largo, &n) != 1) return std::nullopt;
  r.resize(largo);
  return r;
}

// ---- The formats, as the interop vectors and the companion have them ----

struct Veredicto {
  bool abierto = false;
  bool suelto = false;  // ErrorVersionArchivoSuelto
  std::string texto;    // the stored name, or the error's text
  Buffer contenido;
  TipoError tipo = TipoError::otro;
  // Sealed under this key, with a name length over the limit and over the block: the early
  // check may call it a wrong key.
  bool largo_imposible = false;
  bool tag_bueno = false;
};

Veredicto rechazo(std::string_view texto) {
  Veredicto v;
  v.texto = texto;
  return v;
}

Veredicto modelo(Vista c, const Clave& clave, bool carpeta) {
  if (c.size() < 5 || std::memcmp(c.data(), "K8VL", 4) != 0) {
    return rechazo(carpeta ? TXT_NO_ES_VELMORA : TXT_NO_VALIDO);
  }
  const std::uint8_t version = c[4];
  const bool de_archivo = version == 3 || version == 1;
  if (carpeta && de_archivo) {
    Veredicto v;
    v.suelto = true;
    return v;
  }
  if (version < 1 || version > 4) {
    return rechazo((carpeta ? "Version " : "Version de formato ") + std::to_string(version) + " no soportada.");
  }
  const std::size_t pos_iv = de_archivo ? 37 : 5;
  const auto trozo = [&](std::size_t desde, std::size_t largo) {
    return desde >= c.size() ? Vista() : c.subspan(desde, std::min(largo, c.size() - desde));
  };
  const Vista iv = trozo(pos_iv, config::LARGO_IV);
  std::size_t pos_datos = pos_iv + config::LARGO_IV;
  std::string nombre_claro;
  const bool legado = version == 1 || version == 2;
  if (legado) {
    if (c.size() < pos_datos + 4) return rechazo(TXT_ENCABEZADO);
    const std::uint32_t n = u32le(c.data() + pos_datos);
    if (n > MAX_NOMBRE) return rechazo(TXT_ENCABEZADO);
    const Vista nombre = trozo(pos_datos + 4, n);
    nombre_claro = utf8::con_reemplazo(nombre);
    pos_datos += 4 + nombre.size();
  }
  const std::optional<Buffer> plano = abrir(clave, iv, trozo(pos_datos, c.size()));
  Veredicto v = rechazo(de_archivo ? TXT_CLAVE_MAL : TXT_CLAVE_MAL_CARPETA);
  v.tipo = TipoError::clave_o_danado;
  if (!plano) return v;
  v.tag_bueno = true;
  v.tipo = TipoError::otro;
  if (legado) {
    v.abierto = true;
    v.texto = nombre_claro;
    v.contenido = *plano;
    return v;
  }
  if (plano->size() < 4) {
    v.texto = TXT_INCOMPLETO;
    return v;
  }
  const std::uint32_t n = u32le(plano->data());
  const std::size_t resto = plano->size() - 4;
  if (n > MAX_NOMBRE || n > resto) {
    v.texto = TXT_NOMBRE_MAL;
    v.largo_imposible = n > MAX_NOMBRE && n > resto;
    return v;
  }
  v.abierto = true;
  v.texto = utf8::con_reemplazo(Vista(*plano).subspan(4, n));
  v.contenido.assign(plano->begin() + 4 + n, plano->end());
  return v;
}

// ---- The opener under test ----

template <class Lectura>
Veredicto registrar(std::size_t largo_entrada, Lectura&& leer) {
  Veredicto r;
  try {
    r.texto = leer(r.contenido);
    r.abierto = true;
  } catch (const ErrorVersionArchivoSuelto&) {
    r.suelto = true;
  } catch (const ErrorVelmora& e) {
    r.texto = e.what();
    r.tipo = e.tipo();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "excepcion inesperada: %s\n", e.what());
    VERIFICAR(false, "solo ErrorVelmora puede salir del lector");
  }
  VERIFICAR(r.contenido.size() <= largo_entrada, "el contenido entregado no supera la entrada");
  if (!r.abierto) r.contenido.clear();
  return r;
}

Abridor fabricar(bool carpeta, const Clave& clave) {
  return carpeta ? Abridor::carpeta(clave, std::nullopt) : Abridor::con_clave(clave);
}

struct Lectura {
  Veredicto veredicto;
  std::optional<Sello> sello;
};

Lectura por_trozos(Vista c, bool carpeta, const Clave& clave, std::optional<std::uint64_t> largo, bool en_sitio,
                   Vista trozos) {
  Lectura l;
  l.veredicto = registrar(c.size(), [&](Buffer& contenido) {
    const Destino destino = [&](Vista t) {
      contenido.insert(contenido.end(), t.begin(), t.end());
      VERIFICAR(contenido.size() <= c.size(), "el contenido entregado no supera la entrada");
    };
    Abridor a = fabricar(carpeta, clave);
    if (largo) a.fijar_largo(*largo);
    Buffer copia;
    std::size_t pos = 0, i = 0, vacios = 0;
    do {
      std::size_t n = c.size() - pos;
      if (!trozos.empty()) {
        n = std::min(n, fuzz::largo_trozo(trozos[i++ % trozos.size()]));
        vacios = n == 0 ? vacios + 1 : 0;
        if (vacios > trozos.size()) n = c.size() - pos;  // only empty chunks: the rest at once
      }
      if (en_sitio) {
        copia.assign(c.begin() + static_cast<std::ptrdiff_t>(pos), c.begin() + static_cast<std::ptrdiff_t>(pos + n));
        a.alimentar_en_sitio(copia, destino);
      } else {
        a.alimentar(c.subspan(pos, n), destino);
      }
      pos += n;
    } while (pos < c.size());
    std::string nombre = a.terminar();
    l.sello = a.sello();
    return nombre;
  });
  return l;
}

Veredicto entero(Vista c, bool carpeta, const Clave& clave) {
  return registrar(c.size(), [&](Buffer& contenido) {
    Abridor a = fabricar(carpeta, clave);
    a.alimentar(c, [&](Vista t) { contenido.insert(contenido.end(), t.begin(), t.end()); });
    return a.terminar();
  });
}

void mostrar(const char* que, const Veredicto& v) {
  std::fprintf(stderr, "%s: abierto=%d suelto=%d tipo=%d '%s' (%zu bytes)\n", que, v.abierto, v.suelto,
               static_cast<int>(v.tipo), v.texto.c_str(), v.contenido.size());
}

bool mismo(const Veredicto& a, const Veredicto& b) {
  return a.abierto == b.abierto && a.suelto == b.suelto && a.texto == b.texto && a.contenido == b.contenido;
}

// The container that the choices make of the payload.
Buffer contenedor(std::uint8_t version, bool sellado, const Clave& clave, Vista carga) {
  if (!sellado) return Buffer(carga.begin(), carga.end());
  Buffer c = {'K', '8', 'V', 'L', version};
  if (version == 3 || version == 1) c.resize(c.size() + config::LARGO_SAL, 0x5a);
  Buffer iv(config::LARGO_IV);
  for (std::size_t i = 0; i < iv.size(); ++i) iv[i] = static_cast<std::uint8_t>(0xa0 + i);
  c.insert(c.end(), iv.begin(), iv.end());
  Vista plano = carga;
  if (version == 2 || version == 1) {
    // N and the name in clear, as far as the payload goes; the rest is the sealed contents.
    const std::size_t n = carga.size() >= 4 ? std::min<std::size_t>(u32le(carga.data()), carga.size() - 4) : 0;
    const std::size_t claro = std::min(carga.size(), 4 + n);
    c.insert(c.end(), carga.begin(), carga.begin() + static_cast<std::ptrdiff_t>(claro));
    plano = carga.subspan(claro);
  }
  const Buffer sellado_ = sellar(clave, iv, plano);
  c.insert(c.end(), sellado_.begin(), sellado_.end());
  return c;
}

void alterar(Buffer& c, unsigned como, std::size_t donde, std::uint8_t cuanto) {
  if (como == 1 && !c.empty()) {
    c[donde % c.size()] ^= static_cast<std::uint8_t>(1u << (cuanto % 8));
  } else if (como == 2) {
    c.resize(c.empty() ? 0 : donde % c.size());
  } else if (como == 3) {
    c.insert(c.end(), cuanto % 32 + 1, static_cast<std::uint8_t>(donde));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Entrada entrada{Vista(data, size)};
  const std::uint8_t opciones = entrada.tomar();
  const std::uint8_t clave_y_largo = entrada.tomar();
  const std::size_t donde_bajo = entrada.tomar();
  const std::size_t donde = donde_bajo | std::size_t{entrada.tomar()} << 8;
  const std::uint8_t cuanto = entrada.tomar();
  const Vista trozos = entrada.trozos();
  const Vista carga = entrada.resto;

  static constexpr std::uint8_t VERSIONES[] = {4, 3, 2, 1};
  const std::uint8_t version = VERSIONES[opciones % 4];
  const bool carpeta = (opciones & 4) != 0;
  const bool sellado = (opciones & 8) != 0;
  const unsigned como = (opciones >> 4) % 4;
  const bool en_sitio = (opciones & 64) == 0;
  const Clave& clave = fuzz::maestras()[clave_y_largo % 4];

  Buffer c = contenedor(version, sellado, clave, carga);
  alterar(c, como, donde, cuanto);

  std::optional<std::uint64_t> largo = c.size();
  switch ((clave_y_largo / 4) % 4) {
    case 1: largo = c.size() > 0 ? c.size() - 1 : 1; break;
    case 2: largo = c.size() + 1; break;
    case 3: largo.reset(); break;
    default: break;
  }
  const bool largo_fiel = !largo || *largo == c.size();

  const Veredicto esperado = modelo(c, clave, carpeta);
  const Veredicto todo = entero(c, carpeta, clave);
  const Lectura leida = por_trozos(c, carpeta, clave, largo, en_sitio, trozos);
  const Veredicto& visto = leida.veredicto;

  if (!mismo(todo, esperado)) {
    mostrar("modelo", esperado);
    mostrar("entero", todo);
  }
  VERIFICAR(mismo(todo, esperado), "el lector de una sola vez da el veredicto del formato");

  if (!largo_fiel) {
    // The file changed size while it was read: nothing of it can be trusted.
    if (visto.abierto) mostrar("en trozos", visto);
    VERIFICAR(!visto.abierto, "con un largo que no es el del contenedor, nada se abre");
    return 0;
  }
  if (!esperado.tag_bueno && !esperado.suelto) {
    VERIFICAR(!visto.abierto, "nunca se abre lo que la etiqueta rechaza");
  }
  const bool temprano = esperado.largo_imposible && visto.tipo == TipoError::clave_o_danado &&
                        visto.texto == (version == 3 || version == 1 ? TXT_CLAVE_MAL : TXT_CLAVE_MAL_CARPETA);
  if (!temprano && !mismo(visto, esperado)) {
    mostrar("modelo", esperado);
    mostrar("en trozos", visto);
  }
  VERIFICAR(temprano || mismo(visto, esperado), "el juicio temprano da el veredicto del formato");
  VERIFICAR(temprano || visto.tipo == todo.tipo, "el mismo tipo de error en trozos y de una vez");
  if (visto.texto == TXT_CLAVE_MAL || visto.texto == TXT_CLAVE_MAL_CARPETA) {
    VERIFICAR(!esperado.tag_bueno || esperado.largo_imposible,
              "solo se dice clave incorrecta cuando la etiqueta falla o el largo es imposible");
  }

  if (visto.abierto) {
    VERIFICAR(leida.sello.has_value(), "tras abrir hay sello");
    Resellador r(*leida.sello);
    r.actualizar(visto.contenido);
    VERIFICAR(r.coincide(), "el contenido leido, sellado de nuevo, da la misma etiqueta");
    if (!visto.contenido.empty()) {
      Buffer otro = visto.contenido;
      otro[donde % otro.size()] ^= 1;
      Resellador s(*leida.sello);
      s.actualizar(otro);
      VERIFICAR(!s.coincide(), "un contenido distinto no da la misma etiqueta");
    }
  }
  return 0;
}
