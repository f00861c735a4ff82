// The container formats: what the companion application writes must open here, and what we
// write must have the exact layout it reads.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <gcrypt.h>
#else
#include <openssl/evp.h>
#endif

#include <cstring>

#include "apoyo.hpp"
#include "app/config.hpp"
#include "app/models/crypto_engine.hpp"
#include "contenedor_entero.hpp"

namespace {

using namespace velmora;
using prueba::bytes;
using prueba::hex_a_texto;
using prueba::texto;

const std::string CLAVE_MAL_ARCHIVO =
    "Contrasena incorrecta o archivo danado. Verifica la contrasena e intentalo de nuevo.";
const std::string CLAVE_MAL_CARPETA = "Contrasena incorrecta o archivo danado.";

std::string mensaje_de(const std::function<void()>& f) {
  try {
    f();
  } catch (const ErrorVelmora& e) {
    return e.what();
  }
  return "(sin error)";
}

std::span<const std::uint8_t> vista(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

Clave clave_de(std::uint8_t relleno) {
  Clave k;
  std::memset(k.data(), relleno, k.size());
  return k;
}

// AES-256-GCM done independently of the engine, to build legacy containers by hand.
std::string sellar_gcm(const Clave& k, const std::string& iv, const std::string& plano) {
#ifdef _WIN32
  gcry_cipher_hd_t h = nullptr;
  std::string out(plano.size() + 16, '\0');
  gcry_cipher_open(&h, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM, 0);
  gcry_cipher_setkey(h, k.data(), k.size());
  gcry_cipher_setiv(h, iv.data(), iv.size());
  gcry_cipher_encrypt(h, out.data(), plano.size(), plano.data(), plano.size());
  gcry_cipher_gettag(h, out.data() + plano.size(), 16);
  gcry_cipher_close(h);
  return out;
#else
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string out(plano.size() + 16, '\0');
  int n = 0, m = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, k.data(),
                     reinterpret_cast<const unsigned char*>(iv.data()));
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                    reinterpret_cast<const unsigned char*>(plano.data()), static_cast<int>(plano.size()));
  EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &m);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + plano.size());
  EVP_CIPHER_CTX_free(ctx);
  return out;
#endif
}

std::string u32le(std::uint32_t n) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(n >> (8 * i));
  return s;
}

// A version-2 folder container with a clear name, under key `k`.
std::string contenedor_v2(const Clave& k, const std::string& nombre, const std::string& contenido) {
  const std::string iv(12, '\x07');
  return "K8VL\x02" + iv + u32le(static_cast<std::uint32_t>(nombre.size())) + nombre +
         sellar_gcm(k, iv, contenido);
}

// --- Interop: files written by the companion application ---------------------------------

TEST(Interoperabilidad, DerivacionDeClaveComoElNavegador) {
  const auto filas = prueba::leer_tsv(prueba::vectores() / "kdf.tsv");
  ASSERT_FALSE(filas.empty());
  for (const auto& f : filas) {
    const std::string sal = hex_a_texto(f[1]);
    const Clave k = derivar_clave(hex_a_texto(f[0]), vista(sal));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(k.data()), k.size()), hex_a_texto(f[2]))
        << "password " << f[0];
  }
}

TEST(Interoperabilidad, ArchivosSueltosDelNavegador) {
  const auto dir = prueba::vectores() / "single";
  const auto filas = prueba::leer_tsv(dir / "manifest.tsv");
  ASSERT_GE(filas.size(), 10u);
  for (const auto& f : filas) {
    SCOPED_TRACE(f[0]);
    const std::string contenedor = prueba::leer(dir / f[0]);
    const std::string pwd = hex_a_texto(f[1]);
    if (f[2] == "ok") {
      const ArchivoPlano a = descifrar_archivo(vista(contenedor), pwd);
      EXPECT_EQ(a.nombre, hex_a_texto(f[3]));
      EXPECT_EQ(a.contenido.size(), std::stoull(f[5]));
      EXPECT_EQ(prueba::sha256_hex(texto(a.contenido)), f[4]);
    } else {
      ASSERT_EQ(f[2], "error");
      EXPECT_EQ(mensaje_de([&] { descifrar_archivo(vista(contenedor), pwd); }), f[6]);
    }
  }
}

// --- Our own writer ------------------------------------------------------------------

TEST(ArchivoSuelto, IdaYVueltaConLargosExactos) {
  const std::string nombre = "a\xC3\xB1o.txt";  // 6 bytes, 5 characters
  for (std::size_t largo : {0u, 1u, 15u, 16u, 17u, 4096u, 65537u}) {
    SCOPED_TRACE(largo);
    Bytes contenido;
    for (std::size_t i = 0; i < largo; ++i) contenido.push_back(static_cast<std::uint8_t>(i * 7));
    const Bytes c = cifrar_archivo(contenido, nombre, "contrasena-larga");
    ASSERT_EQ(c.size(), 49 + 4 + nombre.size() + largo + 16);
    EXPECT_EQ(std::string(c.begin(), c.begin() + 5), std::string("K8VL\x03"));
    const ArchivoPlano a = descifrar_archivo(c, "contrasena-larga");
    EXPECT_EQ(a.nombre, nombre);
    EXPECT_TRUE(a.contenido == contenido);
  }
}

TEST(ArchivoSuelto, CadaCifradoUsaSalIvNuevos) {
  const Bytes x = bytes("mismo contenido");
  const Bytes a = cifrar_archivo(x, "n", "contrasena-larga");
  const Bytes b = cifrar_archivo(x, "n", "contrasena-larga");
  EXPECT_FALSE(std::equal(a.begin() + 5, a.begin() + 37, b.begin() + 5));   // salt
  EXPECT_FALSE(std::equal(a.begin() + 37, a.begin() + 49, b.begin() + 37));  // IV
  EXPECT_FALSE(std::equal(a.begin() + 49, a.end(), b.begin() + 49));
  EXPECT_EQ(texto(descifrar_archivo(b, "contrasena-larga").contenido), "mismo contenido");
}

TEST(ArchivoSuelto, CualquierBitCambiadoEsContrasenaIncorrecta) {
  const Bytes c = cifrar_archivo(bytes("datos"), "n.txt", "contrasena-larga");
  // salt, IV, ciphertext and tag
  for (std::size_t pos : {std::size_t{5}, std::size_t{36}, std::size_t{37}, std::size_t{48}, std::size_t{49},
                          std::size_t{58}, c.size() - 16, c.size() - 1}) {
    Bytes roto = c;
    roto[pos] ^= 0x01;
    EXPECT_EQ(mensaje_de([&] { descifrar_archivo(roto, "contrasena-larga"); }), CLAVE_MAL_ARCHIVO)
        << "byte " << pos;
  }
  EXPECT_EQ(mensaje_de([&] { descifrar_archivo(c, "otra-contrasena"); }), CLAVE_MAL_ARCHIVO);
  Bytes con_extra = c;
  con_extra.push_back(0);
  EXPECT_EQ(mensaje_de([&] { descifrar_archivo(con_extra, "contrasena-larga"); }), CLAVE_MAL_ARCHIVO);
}

TEST(ArchivoSuelto, RechazosDelEncabezado) {
  const std::string invalido = "El archivo no es un vault Velmora valido o esta danado.";
  struct Caso {
    std::string contenedor, esperado;
  };
  const std::vector<Caso> casos = {
      {"", invalido},
      {"K8V", invalido},
      {"K8VL", invalido},  // magic only: refused before any key derivation
      {"XXXX\x03" + std::string(80, 'a'), invalido},
      {std::string("K8VL\x00", 5), "Version de formato 0 no soportada."},
      {"K8VL\x02", "Version de formato 2 no soportada."},
      {"K8VL\x04" + std::string(80, 'a'), "Version de formato 4 no soportada."},
      {"K8VL\x05", "Version de formato 5 no soportada."},
      {"K8VL\xFF", "Version de formato 255 no soportada."},
      // Versions 1 and 3 cut short: v1 fails on its length field, v3 at the cipher.
      {"K8VL\x01" + std::string(47, 'a'), "Encabezado corrupto."},
      {"K8VL\x01" + std::string(44, 'a') + u32le(4097), "Encabezado corrupto."},
      {"K8VL\x03", CLAVE_MAL_ARCHIVO},
      {"K8VL\x03" + std::string(43, 'a'), CLAVE_MAL_ARCHIVO},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(mensaje_de([&] { descifrar_archivo(vista(c.contenedor), "pw"); }), c.esperado)
        << "largo " << c.contenedor.size();
  }
}

TEST(ArchivoSuelto, NombreDe4096SeAceptaY4097No) {
  const Bytes c4096 = cifrar_archivo(bytes("x"), std::string(4096, 'n'), "contrasena-larga");
  EXPECT_EQ(descifrar_archivo(c4096, "contrasena-larga").nombre.size(), 4096u);
  const Bytes c4097 = cifrar_archivo(bytes("x"), std::string(4097, 'n'), "contrasena-larga");
  EXPECT_EQ(mensaje_de([&] { descifrar_archivo(c4097, "contrasena-larga"); }),
            "Encabezado corrupto: el nombre no es valido.");
}

// --- The name block ------------------------------------------------------------------

TEST(BloqueDeNombre, FormatoYLimites) {
  const Bytes b = empaquetar_nombre("\xC3\xB1.txt", bytes("abc"));
  EXPECT_EQ(texto(b), u32le(6) + "\xC3\xB1.txt" + "abc");

  const ArchivoPlano a = desempaquetar_nombre(b);
  EXPECT_EQ(a.nombre, "\xC3\xB1.txt");
  EXPECT_EQ(texto(a.contenido), "abc");

  const ArchivoPlano justo = desempaquetar_nombre(bytes(u32le(2) + "ab"));  // 4 + N == length
  EXPECT_EQ(justo.nombre, "ab");
  EXPECT_TRUE(justo.contenido.empty());

  const ArchivoPlano mal = desempaquetar_nombre(bytes(u32le(2) + "\xFF" "a" "zz"));
  EXPECT_EQ(mal.nombre, "\xEF\xBF\xBD" "a");

  const std::string incompleto = "Encabezado corrupto: el archivo esta incompleto.";
  const std::string no_valido = "Encabezado corrupto: el nombre no es valido.";
  EXPECT_EQ(mensaje_de([] { desempaquetar_nombre(bytes("abc")); }), incompleto);
  EXPECT_EQ(mensaje_de([] { desempaquetar_nombre(bytes(u32le(3) + "ab")); }), no_valido);
  EXPECT_EQ(mensaje_de([] { desempaquetar_nombre(bytes(u32le(0xFFFFFFFF) + "ab")); }), no_valido);
  EXPECT_EQ(desempaquetar_nombre(bytes(u32le(4096) + std::string(4096, 'x'))).nombre.size(), 4096u);
  EXPECT_EQ(mensaje_de([] { desempaquetar_nombre(bytes(u32le(4097) + std::string(4098, 'x'))); }),
            no_valido);
}

// --- Folder-vault containers ------------------------------------------------------------

TEST(ContenedorDeCarpeta, IdaYVueltaYLargoExacto) {
  const Clave k = clave_de(0x11);
  for (std::size_t largo : {0u, 1u, 16u, 100000u}) {
    Bytes contenido(largo, 0x5A);
    const Bytes c = cifrar_con_clave_maestra(contenido, "foto.jpg", k);
    ASSERT_EQ(c.size(), 17 + 4 + 8 + largo + 16);
    EXPECT_EQ(std::string(c.begin(), c.begin() + 5), std::string("K8VL\x04"));
    const ArchivoPlano a = descifrar_con_clave_maestra(c, k);
    EXPECT_EQ(a.nombre, "foto.jpg");
    EXPECT_TRUE(a.contenido == contenido);
  }
}

TEST(ContenedorDeCarpeta, OtraClaveOBitCambiadoEsContrasenaIncorrecta) {
  const Clave k = clave_de(0x11);
  const Bytes c = cifrar_con_clave_maestra(bytes("hola"), "a.txt", k);
  EXPECT_EQ(mensaje_de([&] { descifrar_con_clave_maestra(c, clave_de(0x12)); }), CLAVE_MAL_CARPETA);
  for (std::size_t pos : {std::size_t{5}, std::size_t{16}, std::size_t{17}, c.size() - 1}) {
    Bytes roto = c;
    roto[pos] ^= 0x80;
    EXPECT_EQ(mensaje_de([&] { descifrar_con_clave_maestra(roto, k); }), CLAVE_MAL_CARPETA) << pos;
  }
}

TEST(ContenedorDeCarpeta, ArchivosSueltosSeDevuelvenConSuPropioError) {
  const Clave k = clave_de(0x11);
  for (const std::string& c : {std::string("K8VL\x03"), std::string("K8VL\x01") + std::string(200, 'z')}) {
    EXPECT_THROW(descifrar_con_clave_maestra(vista(c), k), ErrorVersionArchivoSuelto);
  }
  try {
    descifrar_con_clave_maestra(vista("K8VL\x03"), k);
  } catch (const ErrorVersionArchivoSuelto& e) {
    EXPECT_STREQ(e.what(), "");
  }
}

TEST(ContenedorDeCarpeta, RechazosDelEncabezado) {
  const Clave k = clave_de(0x11);
  struct Caso {
    std::string contenedor, esperado;
  };
  const std::vector<Caso> casos = {
      {"K8VL", "No es un archivo Velmora."},
      {"ZZZZ\x04" + std::string(40, 'a'), "No es un archivo Velmora."},
      {std::string("K8VL\x00", 5), "Version 0 no soportada."},
      {"K8VL\x05", "Version 5 no soportada."},
      {"K8VL\xFF", "Version 255 no soportada."},
      {"K8VL\x02" + std::string(15, 'a'), "Encabezado corrupto."},
      {"K8VL\x02" + std::string(12, 'a') + u32le(4097) + std::string(4200, 'n'), "Encabezado corrupto."},
      {"K8VL\x04", CLAVE_MAL_CARPETA},
      {"K8VL\x04" + std::string(27, 'a'), CLAVE_MAL_CARPETA},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(mensaje_de([&] { descifrar_con_clave_maestra(vista(c.contenedor), k); }), c.esperado)
        << "largo " << c.contenedor.size();
  }
}

TEST(ContenedorDeCarpeta, Version2ConNombreEnClaro) {
  const Clave k = clave_de(0x22);
  const std::string c = contenedor_v2(k, std::string(4096, 'n'), "contenido");
  const ArchivoPlano a = descifrar_con_clave_maestra(vista(c), k);
  EXPECT_EQ(a.nombre, std::string(4096, 'n'));
  EXPECT_EQ(texto(a.contenido), "contenido");

  // The clear name is not authenticated: an altered name of the same length still opens.
  std::string alterado = contenedor_v2(k, "viejo.txt", "x");
  alterado.replace(21, 9, "nuevo.txt");
  EXPECT_EQ(descifrar_con_clave_maestra(vista(alterado), k).nombre, "nuevo.txt");
}

}  // namespace

namespace {

// Every prefix of a folder container, and every single-byte change, ends in an expected
// message: no read past the end (the sanitizer build watches), no other failure. Only the
// clear name of version 2 may change unnoticed, since it is not authenticated.
TEST(ContenedorDeCarpeta, RecortesYBytesCambiadosSoloDanMensajes) {
  const Clave k = clave_de(0x33);
  const std::string v4 = texto(cifrar_con_clave_maestra(bytes("contenido de prueba"), "nota.txt", k));
  const std::string v2 = contenedor_v2(k, "nota.txt", "contenido de prueba");
  const std::size_t nombre_v2 = 21;  // clear name from here, 8 bytes
  for (const std::string* p : {&v4, &v2}) {
    const std::string& entero = *p;
    for (std::size_t largo = 0; largo < entero.size(); ++largo) {
      EXPECT_THROW(descifrar_con_clave_maestra(vista(entero.substr(0, largo)), k), ErrorVelmora) << largo;
    }
    for (std::size_t pos = 0; pos < entero.size(); ++pos) {
      std::string roto = entero;
      roto[pos] = static_cast<char>(roto[pos] ^ 0xA5);
      if (p == &v2 && pos >= nombre_v2 && pos < nombre_v2 + 8) {
        EXPECT_EQ(texto(descifrar_con_clave_maestra(vista(roto), k).contenido), "contenido de prueba");
      } else {
        EXPECT_THROW(descifrar_con_clave_maestra(vista(roto), k), ErrorVelmora) << "byte " << pos;
      }
    }
  }
}

}  // namespace

namespace {

// --- The streaming sealer and opener ---------------------------------------------------

// Seals `contenido` chunk by chunk, cutting it at every `paso` bytes.
Bytes sellar_a_trozos(Sellador s, const Bytes& contenido, std::size_t paso) {
  Bytes c(s.inicio().begin(), s.inicio().end());
  for (std::size_t i = 0; i < contenido.size(); i += paso) {
    Bytes trozo(contenido.begin() + static_cast<std::ptrdiff_t>(i),
                contenido.begin() + static_cast<std::ptrdiff_t>(std::min(contenido.size(), i + paso)));
    s.cifrar(trozo);
    c.insert(c.end(), trozo.begin(), trozo.end());
  }
  const Tag tag = s.fin();
  c.insert(c.end(), tag.begin(), tag.end());
  return c;
}

// Feeds a container to the opener cut at every `paso` bytes. `en_sitio` tells the opener the
// container's length and has each cut opened in place, in a copy of the reader's own.
ArchivoPlano abrir_a_trozos(Abridor a, const Bytes& c, std::size_t paso, bool en_sitio = false,
                            Sello* sello = nullptr) {
  ArchivoPlano r;
  const Destino juntar = [&](std::span<const std::uint8_t> t) { r.contenido.insert(r.contenido.end(), t.begin(), t.end()); };
  if (en_sitio) a.fijar_largo(c.size());
  for (std::size_t i = 0; i < c.size(); i += paso) {
    Bytes trozo(c.begin() + static_cast<std::ptrdiff_t>(i),
                c.begin() + static_cast<std::ptrdiff_t>(std::min(c.size(), i + paso)));
    if (en_sitio) {
      a.alimentar_en_sitio(trozo, juntar);
    } else {
      a.alimentar(trozo, juntar);
    }
  }
  r.nombre = a.terminar();
  if (sello != nullptr) *sello = a.sello();
  return r;
}

// Sizes around one and two of the opener's 64 KiB scratch chunks, and cuts of every kind,
// including ones inside the header, the name block and the tag: the bytes are those of the
// whole-buffer writer, and every cut opens to the same file.
TEST(Flujo, IdaYVueltaAlrededorDeLosTrozos) {
  const Clave k = clave_de(0x5a);
  const std::string nombre(3000, 'n');  // a name block that straddles small cuts
  constexpr std::size_t T = 64 * 1024;
  for (std::size_t largo : {std::size_t{0}, std::size_t{1}, T - 1, T, T + 1, 2 * T - 1, 2 * T, 2 * T + 1}) {
    Bytes contenido(largo);
    for (std::size_t i = 0; i < largo; ++i) contenido[i] = static_cast<std::uint8_t>(i * 31 + 7);
    for (std::size_t paso : {std::size_t{1}, std::size_t{7}, std::size_t{16}, std::size_t{4099}, T, T + 3}) {
      if (paso < 16 && largo > T + 1) continue;  // byte-sized cuts of the large sizes add nothing but time
      SCOPED_TRACE(testing::Message() << "largo " << largo << " paso " << paso);
      const Bytes c = sellar_a_trozos(Sellador::carpeta(k, nombre), contenido, paso);
      ASSERT_EQ(c.size(), 17 + 4 + nombre.size() + largo + 16);
      const ArchivoPlano entero = descifrar_con_clave_maestra(c, k);
      EXPECT_EQ(entero.nombre, nombre);
      EXPECT_TRUE(entero.contenido == contenido);
      const ArchivoPlano trozos = abrir_a_trozos(Abridor::carpeta(k, std::nullopt), c, paso);
      EXPECT_EQ(trozos.nombre, nombre);
      EXPECT_TRUE(trozos.contenido == contenido);
      EXPECT_TRUE(abrir_a_trozos(Abridor::con_clave(k), c, paso).contenido == contenido);
      const ArchivoPlano en_sitio = abrir_a_trozos(Abridor::carpeta(k, std::nullopt), c, paso, true);
      EXPECT_EQ(en_sitio.nombre, nombre);
      EXPECT_TRUE(en_sitio.contenido == contenido);
    }
  }
}

// A container of several chunks with one bit flipped in its first chunk, in the middle or in
// the tag, or cut short, is refused whatever the cuts; so is a name block whose length field
// is bad, and only after the tag was checked.
TEST(Flujo, DanosEnCualquierTrozoSonContrasenaIncorrecta) {
  const Clave k = clave_de(0x21);
  Bytes contenido(300000, 0x42);
  const Bytes c = cifrar_con_clave_maestra(contenido, "x.bin", k);
  for (std::size_t pos : {std::size_t{20}, c.size() / 2, c.size() - 1}) {
    Bytes roto = c;
    roto[pos] ^= 0x01;
    for (std::size_t paso : {std::size_t{13}, std::size_t{65536}, roto.size()}) {
      for (bool en_sitio : {false, true}) {
        EXPECT_EQ(mensaje_de([&] { abrir_a_trozos(Abridor::carpeta(k, std::nullopt), roto, paso, en_sitio); }),
                  CLAVE_MAL_CARPETA)
            << pos << " " << paso << " " << en_sitio;
      }
    }
  }
  const Bytes corto(c.begin(), c.end() - 1);
  EXPECT_EQ(mensaje_de([&] { abrir_a_trozos(Abridor::carpeta(k, std::nullopt), corto, 1000); }), CLAVE_MAL_CARPETA);
  EXPECT_EQ(mensaje_de([&] { abrir_a_trozos(Abridor::carpeta(k, std::nullopt), corto, 1000, true); }),
            CLAVE_MAL_CARPETA);
}

// What an opener makes of a whole container: the name and contents, or the refusal's text.
std::string veredicto(const std::function<ArchivoPlano()>& abrir) {
  std::string r = "(sin error)";
  const std::string m = mensaje_de([&] {
    const ArchivoPlano a = abrir();
    r = "abierto " + a.nombre + " " + texto(a.contenido);
  });
  return m == "(sin error)" ? r : "rechazo: " + m;
}

// The first look judges as the whole opener does: over good containers, other keys,
// single-file and legacy versions, names sealed with a bad length, and every cut of the
// first bytes, opening the rest after it gives the same file or the same refusal, and it
// takes no more than the header and the name block's length.
TEST(Flujo, ElPrimerVistazoJuzgaComoElAbridorEntero) {
  const Clave k = clave_de(0x61);
  const Clave otra = clave_de(0x62);
  const std::string iv(12, '\x09');
  const auto v4_con_largo = [&](std::uint32_t n, std::size_t relleno) {
    return bytes("K8VL\x04" + iv + sellar_gcm(k, iv, u32le(n) + std::string(relleno, 'z')));
  };
  const Bytes v4 = cifrar_con_clave_maestra(bytes(std::string(5000, 'c')), "informe.pdf", k);
  const Bytes v4_vacio = cifrar_con_clave_maestra({}, "", k);
  const Bytes v3 = cifrar_archivo(bytes("suelto"), "s.txt", "contrasena-larga");
  const Bytes v2 = bytes(contenedor_v2(k, "claro.txt", "legado"));
  struct Caso {
    const char* que;
    std::function<Abridor()> abridor;
    Bytes contenedor;
    bool recortes;  // also every cut of its first bytes
  };
  const std::vector<Caso> casos = {
      {"v4", [&] { return Abridor::carpeta(k, std::nullopt); }, v4, true},
      {"v4 otra clave", [&] { return Abridor::carpeta(otra, std::nullopt); }, v4, true},
      {"v4 vacio", [&] { return Abridor::carpeta(k, std::nullopt); }, v4_vacio, true},
      {"v4 vacio otra clave", [&] { return Abridor::carpeta(otra, std::nullopt); }, v4_vacio, true},
      {"v4 largo imposible", [&] { return Abridor::carpeta(k, std::nullopt); }, v4_con_largo(0xfffffff0u, 3), true},
      {"v4 largo 4097", [&] { return Abridor::carpeta(k, std::nullopt); }, v4_con_largo(4097, 5000), false},
      {"v4 largo mas alla", [&] { return Abridor::carpeta(k, std::nullopt); }, v4_con_largo(100, 20), false},
      {"v2", [&] { return Abridor::carpeta(k, std::nullopt); }, v2, true},
      {"v2 otra clave", [&] { return Abridor::carpeta(otra, std::nullopt); }, v2, false},
      {"v3 en carpeta", [&] { return Abridor::carpeta(k, "contrasena-larga"); }, v3, false},
      {"v3 sin contrasena", [&] { return Abridor::carpeta(k, std::nullopt); }, v3, false},
      {"v3 otra contrasena", [&] { return Abridor::archivo("otra contrasena"); }, v3, false},
      {"v4 como archivo", [&] { return Abridor::archivo("contrasena-larga"); }, v4, false},
      {"sin magia", [&] { return Abridor::carpeta(k, std::nullopt); }, bytes("K8VX\x04" + iv + "datos"), false},
      {"version 9", [&] { return Abridor::carpeta(k, std::nullopt); }, bytes("K8VL\x09" + iv + "datos"), false},
  };
  const auto probar = [](const Caso& caso, const Bytes& c) {
    SCOPED_TRACE(testing::Message() << caso.que << ", " << c.size() << " bytes");
    const std::string entero = veredicto([&] { return abrir_a_trozos(caso.abridor(), c, c.size() + 1, true); });
    const std::string por_partes = veredicto([&] {
      Abridor a = caso.abridor();
      a.fijar_largo(c.size());
      Bytes copia = c;
      const std::size_t primeros = std::min<std::size_t>(copia.size(), 64);
      const std::size_t tomados = a.juzgar_inicio(std::span<const std::uint8_t>(copia.data(), primeros));
      EXPECT_LE(tomados, std::size_t{53});
      ArchivoPlano r;
      a.alimentar_en_sitio(std::span<std::uint8_t>(copia).subspan(tomados), [&](std::span<const std::uint8_t> t) {
        r.contenido.insert(r.contenido.end(), t.begin(), t.end());
      });
      r.nombre = a.terminar();
      return r;
    });
    EXPECT_EQ(por_partes, entero);
  };
  for (const Caso& caso : casos) {
    probar(caso, caso.contenedor);
    if (!caso.recortes) continue;
    for (std::size_t n = 0; n < std::min<std::size_t>(caso.contenedor.size(), 70); ++n) {
      probar(caso, Bytes(caso.contenedor.begin(), caso.contenedor.begin() + static_cast<std::ptrdiff_t>(n)));
    }
  }
  // The early verdict itself: a name block length that no container of this size holds is
  // refused before any content is read; a good one is not.
  Abridor mal = Abridor::carpeta(otra, std::nullopt);
  mal.fijar_largo(v4.size());
  const std::string refusal = mensaje_de([&] { mal.juzgar_inicio(std::span<const std::uint8_t>(v4.data(), 64)); });
  Abridor bien = Abridor::carpeta(k, std::nullopt);
  bien.fijar_largo(v4.size());
  EXPECT_EQ(bien.juzgar_inicio(std::span<const std::uint8_t>(v4.data(), 64)), std::size_t{17 + 4});
  // A random length passes only about once in 800,000 tries at this size.
  EXPECT_EQ(refusal, CLAVE_MAL_CARPETA);
}

// Opened with a known length, a file that turns out longer or shorter than that length
// (it changed while it was read) is refused; the same bytes with the right length open.
TEST(Flujo, LargoConocidoQueNoCuadraEsContrasenaIncorrecta) {
  const Clave k = clave_de(0x44);
  const Bytes c = cifrar_con_clave_maestra(Bytes(200000, 0x17), "y.bin", k);
  for (long delta : {-1L, 1L, 16L, 100000L}) {
    Abridor a = Abridor::carpeta(k, std::nullopt);
    a.fijar_largo(static_cast<std::uint64_t>(static_cast<long>(c.size()) + delta));
    Bytes copia = c;
    EXPECT_EQ(mensaje_de([&] {
                a.alimentar_en_sitio(copia, [](std::span<const std::uint8_t>) {});
                a.terminar();
              }),
              CLAVE_MAL_CARPETA)
        << delta;
  }
}

// Sealing the opened contents again under the container's seal gives its tag, for every
// version; a copy with one byte changed, one missing or one more does not.
TEST(Flujo, ResellarComprobaraUnaCopiaDelContenido) {
  const Clave k = clave_de(0x66);
  const Bytes contenido(150000, 0x29);
  const Bytes v4 = cifrar_con_clave_maestra(contenido, "nota.txt", k);
  const Bytes v3 = cifrar_archivo(contenido, "nota.txt", "contrasena-larga");
  const std::string v2 = contenedor_v2(k, "nota.txt", std::string(contenido.begin(), contenido.end()));
  struct Caso {
    const char* que;
    Abridor abridor;
    Bytes contenedor;
  };
  Caso casos[] = {{"v4", Abridor::carpeta(k, std::nullopt), v4},
                  {"v3", Abridor::archivo("contrasena-larga"), v3},
                  {"v2", Abridor::carpeta(k, std::nullopt), bytes(v2)}};
  for (Caso& c : casos) {
    SCOPED_TRACE(c.que);
    Sello sello;
    const ArchivoPlano abierto = abrir_a_trozos(std::move(c.abridor), c.contenedor, 70000, true, &sello);
    ASSERT_TRUE(abierto.contenido == contenido);
    const auto coincide = [&](const Bytes& copia) {
      Resellador r(sello);
      r.actualizar(std::span(copia).first(copia.size() / 3));
      r.actualizar(std::span(copia).subspan(copia.size() / 3));
      return r.coincide();
    };
    EXPECT_TRUE(coincide(contenido));
    Bytes otro = contenido;
    otro[contenido.size() / 2] ^= 0x01;
    EXPECT_FALSE(coincide(otro));
    EXPECT_FALSE(coincide(Bytes(contenido.begin(), contenido.end() - 1)));
    Bytes largo = contenido;
    largo.push_back(0);
    EXPECT_FALSE(coincide(largo));
  }
}

// Single-file containers met in a folder open with the password; without one they are
// handed back to the caller, at once.
TEST(Flujo, ArchivoSueltoEnCarpetaSeAbreConLaContrasena) {
  const Bytes c = cifrar_archivo(bytes("hola"), "h.txt", "contrasena-larga");
  const Clave k = clave_de(1);
  EXPECT_EQ(texto(abrir_a_trozos(Abridor::carpeta(k, "contrasena-larga"), c, 5).contenido), "hola");
  EXPECT_THROW(abrir_a_trozos(Abridor::carpeta(k, std::nullopt), c, 5), ErrorVersionArchivoSuelto);
  EXPECT_EQ(mensaje_de([&] { abrir_a_trozos(Abridor::carpeta(k, "otra"), c, 5); }), CLAVE_MAL_ARCHIVO);
}

}  // namespace
