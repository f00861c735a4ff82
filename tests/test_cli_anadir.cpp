// A vault that lives on the stick, run as a user runs it: files added later with --anadir, a
// run stopped (or killed at any step) and finished by --anadir, vaults inside vaults, names too
// long for the extension, and folder copies that keep their tree and go on where they stopped.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "apoyo.hpp"
#include "arbol.hpp"
#include "proceso.hpp"

namespace {

namespace fs = std::filesystem;
using prueba::CarpetaTemporal;
using prueba::Foto;
using prueba::mostrar;
using prueba::Resultado;

const std::string CLAVE = "clave de prueba larga";
const std::string OTRA = "otra clave distinta";
const std::string TXT_ACTIVO =
    "  ! Esta ubicacion ya tiene un vault Velmora activo. Desciframela primero antes de volver a cifrarla.";
const std::string TXT_CLAVE = "  ! Contrasena incorrecta o archivo danado.";

// The option that writes a folder run's copy into another folder.
std::vector<std::string> copia(const fs::path& destino) { return {"--copia", destino.string()}; }

std::vector<std::string> con(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Resultado correr(const std::vector<std::string>& args, const std::string& clave = CLAVE,
                 std::vector<std::pair<std::string, std::string>> entorno = {}) {
  Resultado r = prueba::correr_con(args, clave, std::move(entorno));
  EXPECT_FALSE(prueba::informe_sanitizador(r)) << mostrar(r);
  return r;
}

Foto solo_contenedores(const Foto& f) {
  Foto r;
  for (const auto& [rel, datos] : f) {
    if (rel.ends_with(".k8v") || prueba::es_meta(rel)) r[rel] = datos;
  }
  return r;
}

Foto stick() {
  return {{"docs", prueba::CARPETA},
          {"docs/informe a\xc3\xb1o.txt", "informe\n"},
          {"fotos", prueba::CARPETA},
          {"fotos/playa \xf0\x9f\x8c\x8a.jpg", prueba::datos_variados(300000, 3)},
          {"vacia", prueba::CARPETA},
          {".oculto", "oculto"},
          {"con blancos .txt", "  "}};
}

// Files copied onto an encrypted stick, then --anadir: the old containers stay byte for byte,
// the new files are encrypted, and everything comes back. Plain -c keeps its refusal, and a
// password that opens none of the vault's containers changes nothing.
TEST(Anadir, ArchivosNuevosEnUnVaultYContrasenas) {
  CarpetaTemporal tmp;
  const fs::path usb = tmp / "usb";
  Foto plano = stick();
  prueba::plantar(usb, plano);
  ASSERT_EQ(correr({"-c", usb.string(), "--carpeta"}).estado, 0);
  const Foto viejos = solo_contenedores(prueba::fotografiar(usb));

  const Foto nuevos = {{"nuevo.pdf", "pdf"}, {"docs/mas.txt", "mas"}, {"fotos/nueva", prueba::CARPETA},
                       {"fotos/nueva/x.bin", prueba::datos_variados(5000, 9)}};
  prueba::plantar(usb, nuevos);
  for (const auto& [rel, datos] : nuevos) plano[rel] = datos;
  const Foto antes = prueba::huellas(usb);

  struct Caso {
    const char* que;
    std::vector<std::string> args;
    std::string clave;
    std::string linea;  // expected in the output
  };
  const Caso rechazos[] = {
      {"-c sin --anadir", {"-c", usb.string(), "--carpeta"}, CLAVE, TXT_ACTIVO},
      {"--anadir con otra contrasena", {"-c", usb.string(), "--carpeta", "--anadir"}, OTRA, TXT_CLAVE},
  };
  for (const Caso& c : rechazos) {
    SCOPED_TRACE(c.que);
    const Resultado r = correr(c.args, c.clave);
    EXPECT_EQ(r.estado, 1) << mostrar(r);
    EXPECT_NE(r.salida.find(c.linea + "\n"), std::string::npos) << mostrar(r);
    EXPECT_TRUE(prueba::huellas(usb) == antes) << "something changed";
  }

  // An unambiguous prefix of the option will do.
  const Resultado r = correr({"-c", usb.string(), "--an"});
  ASSERT_EQ(r.estado, 0) << mostrar(r);
  EXPECT_NE(r.salida.find("  OK \u00b7 3 archivo(s) cifrados con AES-256-GCM."), std::string::npos) << mostrar(r);
  const Foto ahora = prueba::fotografiar(usb);
  for (const auto& [rel, datos] : viejos) EXPECT_TRUE(ahora.at(rel) == datos) << "changed: " << rel;
  for (const auto& [rel, datos] : nuevos) {
    if (datos != prueba::CARPETA) {
      EXPECT_EQ(ahora.count(rel + ".k8v"), 1u) << rel;
    }
  }
  EXPECT_FALSE(prueba::hay_temporales(ahora)) << mostrar(ahora);

  ASSERT_EQ(correr({"-d", usb.string()}).estado, 0);
  EXPECT_TRUE(prueba::fotografiar(usb) == plano) << mostrar(prueba::fotografiar(usb));
}

// Usage: --anadir belongs to -c on a folder.
TEST(Anadir, SoloConCifrarYUnaCarpeta) {
  CarpetaTemporal tmp;
  prueba::plantar(tmp / "usb", {{"a.txt", "a"}});
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-d", (tmp / "usb").string(), "--anadir"},
        std::vector<std::string>{"-c", (tmp / "usb" / "a.txt").string(), "--anadir"},
        std::vector<std::string>{"--comprobar", (tmp / "usb").string(), "--anadir"}}) {
    const Resultado r = correr(args);
    EXPECT_EQ(r.estado, 2) << mostrar(r);
    EXPECT_NE(r.error.find("--anadir"), std::string::npos) << mostrar(r);
  }
  const Resultado ayuda = correr({"--help"});
  EXPECT_NE(ayuda.salida.find("--anadir"), std::string::npos);
}

// What a run stopped between publishing a container and destroying its source leaves: both.
// --anadir destroys a source whose container holds exactly it, and encrypts one whose
// contents changed since; a vault with no container left takes the password as it stands.
TEST(Anadir, FuenteJuntoASuContenedor) {
  struct Caso {
    const char* que;
    std::string contenido_nuevo;  // what the source holds when --anadir runs
    bool duplicado;               // a second container is written
  };
  const Caso casos[] = {{"el mismo contenido", "uno", false}, {"contenido cambiado", "uno cambiado", true}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.que);
    CarpetaTemporal tmp;
    const fs::path usb = tmp / "usb";
    prueba::plantar(usb, {{"a.txt", "uno"}, {"b.txt", "dos"}});
    ASSERT_EQ(correr({"-c", usb.string()}).estado, 0);
    const std::string contenedor = prueba::leer(usb / "a.txt.k8v");
    prueba::escribir(usb / "a.txt", c.contenido_nuevo);

    const Resultado r = correr({"-c", usb.string(), "--anadir"});
    ASSERT_EQ(r.estado, 0) << mostrar(r);
    EXPECT_EQ(r.salida.find("ya estaban cifrados") != std::string::npos, !c.duplicado) << mostrar(r);
    const Foto ahora = prueba::fotografiar(usb);
    EXPECT_EQ(ahora.count("a.txt"), 0u) << mostrar(ahora);
    EXPECT_EQ(ahora.at("a.txt.k8v"), contenedor);
    EXPECT_EQ(ahora.count("a.txt (1).k8v"), c.duplicado ? 1u : 0u) << mostrar(ahora);
    ASSERT_EQ(correr({"-d", usb.string()}).estado, 0);
    Foto esperado = {{"a.txt", "uno"}, {"b.txt", "dos"}};
    if (c.duplicado) esperado["a (1).txt"] = c.contenido_nuevo;
    EXPECT_TRUE(prueba::fotografiar(usb) == esperado) << mostrar(prueba::fotografiar(usb));
  }

  CarpetaTemporal tmp;
  const fs::path usb = tmp / "usb";
  prueba::plantar(usb, {{"a.txt", "uno"}});
  ASSERT_EQ(correr({"-c", usb.string()}).estado, 0);
  fs::remove(usb / "a.txt.k8v");
  prueba::escribir(usb / "b.txt", "dos");
  ASSERT_EQ(correr({"-c", usb.string(), "--anadir"}, OTRA).estado, 0);
  ASSERT_EQ(correr({"-d", usb.string()}, OTRA).estado, 0);
  EXPECT_TRUE(prueba::fotografiar(usb) == (Foto{{"b.txt", "dos"}}));
}

// 40 files, some large: enough for the kills to land in every phase of the groups.
Foto arbol_anadir() {
  Foto f{{"sub", prueba::CARPETA}};
  for (int i = 0; i < 40; ++i) {
    const std::size_t largo = i % 9 == 4 ? 1200000 : 200 + static_cast<std::size_t>(i) * 31;
    f[(i % 2 ? "sub/" : "") + std::string("f") + std::to_string(i) + ".dat"] = prueba::datos_variados(largo, 50u + i);
  }
  return f;
}

// What a user does next: --anadir on the vault (plain -c when the kill came before there was
// one), again until it says nothing went wrong (a run that put files back under their names
// asks to be run again); then decrypts.
void terminar_y_descifrar(const fs::path& usb) {
  for (int vez = 0; vez < 3; ++vez) {
    const bool vault = fs::exists(usb / ".velmora_meta.bin");
    const Resultado r = correr(vault ? std::vector<std::string>{"-c", usb.string(), "--anadir"}
                                     : std::vector<std::string>{"-c", usb.string()});
    if (r.estado == 0 && !prueba::aviso_fallo(r)) break;
    // Killed after its last file: nothing is left to add.
    if (vault && r.salida.find("  ! No se encontraron archivos para cifrar en esa ubicacion.") != std::string::npos) break;
    ASSERT_LT(vez, 2) << mostrar(r);
  }
  const Resultado d = correr({"-d", usb.string()});
  ASSERT_EQ(d.estado, 0) << mostrar(d);
}

// A kill before each system call of every kind that an --anadir run makes in the folder, the
// first run (the encryption that --anadir then finishes) and --anadir itself alike; then
// --anadir finishes it, and decryption must give the tree back exactly: nothing lost, no
// file encrypted twice ("x (1)"), no hidden leftover, no metadata file.
TEST(AnadirMatado, UnaMuerteEnCadaPaso) {
  const Foto plano = arbol_anadir();
  const Foto mitad = [&] {
    Foto f;
    int i = 0;
    for (const auto& [rel, datos] : plano) {
      if (datos == prueba::CARPETA || i++ % 2 == 0) f[rel] = datos;
    }
    return f;
  }();
  struct Fase {
    const char* que;
    std::vector<std::string> orden;  // "USB" stands for the folder
    bool vault_antes;                // half the files already in a vault
  };
  const Fase fases[] = {{"cifrado", {"-c", "USB"}, false}, {"anadir", {"-c", "USB", "--anadir"}, true}};
  for (const Fase& f : fases) {
    for (const char* tipo : {"crear", "escribir", "forzar", "renombrar", "borrar"}) {
      const auto preparar = [&](const fs::path& usb) {
        if (f.vault_antes) {
          prueba::plantar(usb, mitad);
          ASSERT_EQ(correr({"-c", usb.string()}).estado, 0);
        }
        prueba::plantar(usb, plano);
      };
      const auto orden = [&](const fs::path& usb) {
        std::vector<std::string> a = f.orden;
        for (std::string& x : a) x = x == "USB" ? usb.string() : x;
        return a;
      };
      // How many calls of this kind a clean run makes.
      long total = 0;
      {
        CarpetaTemporal tmp;
        const fs::path usb = tmp / "usb";
        preparar(usb);
        const fs::path cuentas = tmp / "cuentas.txt";
        const Resultado r = correr(orden(usb), CLAVE,
                                   prueba::entorno_inyector({{"VELMORA_FALLO_RAIZ", usb.string()},
                                                             {"VELMORA_FALLO_CUENTAS", cuentas.string()}}));
        ASSERT_EQ(r.estado, 0) << mostrar(r);
        std::istringstream in(prueba::leer(cuentas));
        std::string palabra;
        long n = 0;
        while (in >> palabra >> n) {
          if (palabra == tipo) total = n;
        }
      }
      // Kills spread evenly over the calls of this kind: VELMORA_ANADIR_MUERTES per kind (8
      // by default; a campaign sets more, up to every call).
      const char* muertes = std::getenv("VELMORA_ANADIR_MUERTES");
      const long paso = std::max(1L, total / (muertes != nullptr ? std::max(1L, std::atol(muertes)) : 8L));
      for (long n = 1; n <= total && !testing::Test::HasFailure(); n += paso) {
        SCOPED_TRACE(std::string(f.que) + ", muerte antes de " + tipo + " " + std::to_string(n) + " de " +
                     std::to_string(total));
        CarpetaTemporal tmp;
        const fs::path usb = tmp / "usb";
        preparar(usb);
        const Resultado r = correr(orden(usb), CLAVE,
                                   prueba::entorno_inyector({{"VELMORA_FALLO_RAIZ", usb.string()},
                                                             {"VELMORA_FALLO_TIPO", tipo},
                                                             {"VELMORA_FALLO_N", std::to_string(n)},
                                                             {"VELMORA_FALLO_ERRNO", "SIGKILL"}}));
        ASSERT_EQ(r.estado, -SIGKILL) << mostrar(r);
        terminar_y_descifrar(usb);
        const Foto final = prueba::fotografiar(usb);
        EXPECT_TRUE(final == plano) << mostrar(final);
      }
    }
  }
}

// The README's two recipes on one stick: a folder copied into a vault of its own on the stick,
// then the whole stick encrypted. The inner vault is left as it is (one line says so); a check
// opens every container with its own vault's key; decryption brings everything back and leaves
// no metadata file. A vault made with another password gets the wrong-password line for each
// of its containers and keeps its metadata file until it is decrypted with its own.
TEST(VaultsDentroDeVaults, DosRecetasEnUnaMemoria) {
  for (const bool misma : {true, false}) {
    SCOPED_TRACE(misma ? "la misma contrasena" : "otra contrasena dentro");
    CarpetaTemporal tmp;
    const fs::path casa = tmp / "Documentos";
    const fs::path usb = tmp / "usb";
    const Foto documentos = {{"carta.txt", "carta"}, {"vacia", prueba::CARPETA}, {"sub", prueba::CARPETA},
                             {"sub/cuentas.ods", prueba::datos_variados(4000, 1)}};
    prueba::plantar(casa, documentos);
    prueba::plantar(usb, {{"foto.jpg", "jpg"}, {"otra", prueba::CARPETA}, {"otra/nota.txt", "nota"}});
    Foto plano = prueba::fotografiar(usb);
    for (const auto& [rel, datos] : documentos) plano["documentos/" + rel] = datos;
    plano["documentos"] = prueba::CARPETA;

    ASSERT_EQ(correr(con({"-c", casa.string(), "--carpeta"}, copia(usb / "documentos")), misma ? CLAVE : OTRA).estado, 0);
    Resultado r = correr({"-c", usb.string(), "--carpeta"});
    ASSERT_EQ(r.estado, 0) << mostrar(r);
    EXPECT_NE(r.salida.find("  OK \u00b7 2 archivo(s) cifrados"), std::string::npos) << mostrar(r);
    EXPECT_NE(r.salida.find("  Se dejo como estaba el vault de 'documentos'"), std::string::npos) << mostrar(r);

    r = correr({"--comprobar", usb.string(), "--carpeta"});
    EXPECT_EQ(r.estado, misma ? 0 : 1) << mostrar(r);
    EXPECT_NE(r.salida.find(misma ? "  OK \u00b7 4 archivo(s) se abren" : "(0 danado(s), 2 no se abren"),
              std::string::npos)
        << mostrar(r);

    r = correr({"-d", usb.string()});
    EXPECT_EQ(r.estado, 0) << mostrar(r);
    if (!misma) {
      for (const char* rel : {"documentos/carta.txt.k8v", "documentos/sub/cuentas.ods.k8v"}) {
        EXPECT_NE(r.salida.find(std::string("      - ") + rel + ": Contrasena incorrecta o archivo danado.\n"),
                  std::string::npos)
            << mostrar(r);
      }
      EXPECT_TRUE(fs::exists(usb / "documentos" / ".velmora_meta.bin"));
      r = correr({"-d", (usb / "documentos").string()}, OTRA);
      EXPECT_EQ(r.estado, 0) << mostrar(r);
    }
    const Foto final = prueba::fotografiar(usb);
    EXPECT_TRUE(final == plano) << mostrar(final);
  }
}

// A new subfolder of an encrypted stick encrypted on its own becomes a vault inside it: the
// stick's decryption opens both, and --extraer takes a file out of the inner one.
TEST(VaultsDentroDeVaults, SubcarpetaNuevaDeUnaMemoriaCifrada) {
  CarpetaTemporal tmp;
  const fs::path usb = tmp / "usb";
  prueba::plantar(usb, {{"a.txt", "a"}});
  ASSERT_EQ(correr({"-c", usb.string()}).estado, 0);
  prueba::plantar(usb, {{"nueva/b.txt", "b"}});
  ASSERT_EQ(correr({"-c", (usb / "nueva").string()}).estado, 0);
  // Adding to the stick leaves the inner vault to itself: nothing to add there.
  Resultado r = correr({"-c", usb.string(), "--anadir"});
  EXPECT_EQ(r.estado, 1) << mostrar(r);
  EXPECT_NE(r.salida.find("No se encontraron archivos para cifrar"), std::string::npos) << mostrar(r);

  r = correr({"-d", usb.string(), "--extraer", "nueva/b.txt"}, CLAVE);
  EXPECT_EQ(r.estado, 0) << mostrar(r);
  EXPECT_EQ(prueba::leer(fs::current_path() / "nueva" / "b.txt"), "b");
  fs::remove_all(fs::current_path() / "nueva");

  r = correr({"-d", usb.string()});
  EXPECT_EQ(r.estado, 0) << mostrar(r);
  EXPECT_TRUE(prueba::fotografiar(usb) == (Foto{{"a.txt", "a"}, {"nueva", prueba::CARPETA}, {"nueva/b.txt", "b"}}))
      << mostrar(prueba::fotografiar(usb));
}

// ---- Names too long for ".k8v" ----

// The companion's decryption, written here from the format alone on OpenSSL: a version-3
// container (own salt) or a version-4 one (the folder's salt), its name block.
struct Abierto {
  std::string nombre, contenido;
};
bool abrir_como_el_navegador(const std::string& c, const std::string& password, const std::string& sal_carpeta,
                             Abierto& a) {
  if (c.size() < 5 || c.substr(0, 4) != "K8VL") return false;
  const int version = c[4];
  std::size_t pos = 5;
  std::string sal = sal_carpeta;
  if (version == 3) {
    sal = c.substr(pos, 32);
    pos += 32;
  } else if (version != 4) {
    return false;
  }
  const std::string iv = c.substr(pos, 12);
  pos += 12;
  if (c.size() < pos + 16) return false;
  const std::string cifrado = c.substr(pos, c.size() - pos - 16);
  std::string tag = c.substr(c.size() - 16);
  unsigned char clave[32];
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), reinterpret_cast<const unsigned char*>(sal.data()),
                    static_cast<int>(sal.size()), 210000, EVP_sha512(), 32, clave);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string plano(cifrado.size(), '\0');
  int n = 0, m = 0;
  EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, clave, reinterpret_cast<const unsigned char*>(iv.data()));
  EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plano.data()), &n,
                    reinterpret_cast<const unsigned char*>(cifrado.data()), static_cast<int>(cifrado.size()));
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data());
  const bool bien = EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plano.data()) + n, &m) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!bien || plano.size() < 4) return false;
  const std::uint32_t largo = static_cast<unsigned char>(plano[0]) | static_cast<unsigned char>(plano[1]) << 8 |
                              static_cast<unsigned char>(plano[2]) << 16 |
                              static_cast<std::uint32_t>(static_cast<unsigned char>(plano[3])) << 24;
  if (plano.size() < 4 + largo) return false;
  a.nombre = plano.substr(4, largo);
  a.contenido = plano.substr(4 + largo);
  return true;
}

// 252 to 255 bytes (with two-byte characters too): the container gets a shorter name that the
// file system holds, with the inner extension kept where there is one; the name inside is the
// full one, as the companion reads it; decryption restores it. Single files and folders.
TEST(NombresLargos, ContenedorConNombreMasCortoYNombreEnteroDentro) {
  std::vector<std::string> nombres;
  for (const std::size_t largo : {252u, 253u, 254u, 255u}) nombres.push_back(std::string(largo - 4, 'n') + ".pdf");
  std::string enes;
  for (int i = 0; i < 127; ++i) enes += "\xc3\xb1";  // 254 bytes of two-byte characters
  nombres.push_back(enes);
  nombres.push_back(std::string(255, 'z'));  // no extension at all
  for (const bool carpeta : {false, true}) {
    SCOPED_TRACE(carpeta ? "carpeta" : "archivo suelto");
    CarpetaTemporal tmp;
    const fs::path usb = tmp / "usb";
    Foto plano;
    for (std::size_t i = 0; i < nombres.size(); ++i) plano[nombres[i]] = "contenido " + std::to_string(i);
    // Two that share a long start get numbered names, each still inside the limit.
    plano[std::string(250, 'n') + "X.pdf"] = "el otro";
    prueba::plantar(usb, plano);
    if (carpeta) {
      const Resultado r = correr({"-c", usb.string()});
      ASSERT_EQ(r.estado, 0) << mostrar(r);
      EXPECT_FALSE(prueba::aviso_fallo(r)) << mostrar(r);
    } else {
      for (const auto& [rel, datos] : plano) {
        const Resultado r = correr({"-c", (usb / rel).string(), "--borrar"});
        ASSERT_EQ(r.estado, 0) << mostrar(r);
      }
    }
    const Foto cifrado = prueba::fotografiar(usb);
    const std::string sal = carpeta ? prueba::leer(usb / ".velmora_meta.bin").substr(4, 32) : std::string();
    std::map<std::string, std::string> dentro;
    for (const auto& [rel, datos] : cifrado) {
      if (prueba::es_meta(rel)) continue;
      ASSERT_TRUE(rel.ends_with(".k8v")) << "left in clear: " << rel;
      EXPECT_LE(rel.size(), 255u) << rel;
      Abierto a;
      ASSERT_TRUE(abrir_como_el_navegador(datos, CLAVE, sal, a)) << rel;
      dentro[a.nombre] = a.contenido;
      if (fs::path(a.nombre).extension() == ".pdf") {
        EXPECT_TRUE(rel.ends_with(".pdf.k8v") || rel.ends_with(").k8v")) << rel;
      }
    }
    EXPECT_EQ(dentro.size(), plano.size());
    for (const auto& [nombre, datos] : plano) EXPECT_EQ(dentro[nombre], datos) << nombre;

    if (carpeta) {
      ASSERT_EQ(correr({"-d", usb.string()}).estado, 0);
    } else {
      for (const auto& [rel, datos] : cifrado) ASSERT_EQ(correr({"-d", (usb / rel).string(), "--borrar"}).estado, 0);
    }
    EXPECT_TRUE(prueba::fotografiar(usb) == plano) << mostrar(prueba::fotografiar(usb));
  }
}

// ---- Copies ----

// A copy reproduces the tree, empty folders included, both ways.
TEST(Copias, CarpetasVaciasEnLosDosSentidos) {
  CarpetaTemporal tmp;
  const Foto plano = {{"a.txt", "a"}, {"vacia", prueba::CARPETA}, {"honda", prueba::CARPETA},
                      {"honda/mas", prueba::CARPETA}, {"honda/mas/vacia", prueba::CARPETA}, {"b", prueba::CARPETA},
                      {"b/c.txt", "c"}};
  prueba::plantar(tmp / "casa", plano);
  ASSERT_EQ(correr(con({"-c", (tmp / "casa").string(), "--carpeta"}, copia(tmp / "usb"))).estado, 0);
  Foto cifrado = prueba::fotografiar(tmp / "usb");
  for (const char* c : {"vacia", "honda/mas/vacia", "b"}) EXPECT_EQ(cifrado.count(c), 1u) << c << mostrar(cifrado);
  ASSERT_EQ(correr(con({"-d", (tmp / "usb").string(), "--carpeta"}, copia(tmp / "vuelta"))).estado, 0);
  EXPECT_TRUE(prueba::fotografiar(tmp / "vuelta") == plano) << mostrar(prueba::fotografiar(tmp / "vuelta"));
  EXPECT_TRUE(prueba::fotografiar(tmp / "casa") == plano);
}

// A copy killed part-way is finished by the same command, in both directions, when the
// destination holds only what it wrote; anything else there still gets the refusal.
TEST(Copias, UnaCopiaDetenidaSeTerminaConLaMismaOrden) {
  const Foto plano = arbol_anadir();
  for (const bool cifrando : {true, false}) {
    SCOPED_TRACE(cifrando ? "cifrando" : "descifrando");
    CarpetaTemporal tmp;
    const fs::path origen = tmp / "origen";
    const fs::path destino = tmp / "destino";
    prueba::plantar(origen, plano);
    if (!cifrando) {
      ASSERT_EQ(correr({"-c", origen.string()}).estado, 0);
    }
    const Foto antes = prueba::fotografiar(origen);
    const std::vector<std::string> orden = con({cifrando ? "-c" : "-d", origen.string(), "--carpeta"}, copia(destino));
    // Killed as the 20th output takes its final name.
    const Resultado k = correr(orden, CLAVE,
                               prueba::entorno_inyector({{"VELMORA_FALLO_RAIZ", destino.string()},
                                                         {"VELMORA_FALLO_TIPO", "renombrar"},
                                                         {"VELMORA_FALLO_N", "20"},
                                                         {"VELMORA_FALLO_ERRNO", "SIGKILL"}}));
    ASSERT_EQ(k.estado, -SIGKILL) << mostrar(k);
    const Resultado r = correr(orden);
    ASSERT_EQ(r.estado, 0) << mostrar(r);
    EXPECT_FALSE(prueba::aviso_fallo(r)) << mostrar(r);
    EXPECT_TRUE(prueba::fotografiar(origen) == antes) << "the source changed";
    if (cifrando) {
      ASSERT_EQ(correr({"-d", destino.string()}).estado, 0);
    }
    const Foto final = prueba::fotografiar(destino);
    EXPECT_TRUE(final == plano) << mostrar(final);
  }

  // A file of the user's in the destination of a stopped encryption copy: refused.
  CarpetaTemporal tmp;
  prueba::plantar(tmp / "origen", plano);
  const std::vector<std::string> orden = con({"-c", (tmp / "origen").string(), "--carpeta"}, copia(tmp / "destino"));
  ASSERT_EQ(correr(orden, CLAVE,
                   prueba::entorno_inyector({{"VELMORA_FALLO_RAIZ", (tmp / "destino").string()},
                                             {"VELMORA_FALLO_TIPO", "renombrar"},
                                             {"VELMORA_FALLO_N", "20"},
                                             {"VELMORA_FALLO_ERRNO", "SIGKILL"}}))
                .estado,
            -SIGKILL);
  prueba::escribir(tmp / "destino" / "mio.txt", "mio");
  const Resultado r = correr(orden);
  EXPECT_EQ(r.estado, 1) << mostrar(r);
  EXPECT_NE(r.salida.find("La carpeta de destino no esta vacia"), std::string::npos) << mostrar(r);
}

// A stopped copy's record is only a claim: outputs it calls verified must still prove they hold
// their sources before the copy goes on without them. Here the record is made to call every
// published container verified, and one of them holds other bytes of the same size: the copy
// refuses, where trusting the record would have finished with a container that opens to nothing.
TEST(Copias, LoQueElRegistroDaPorVerificadoSeCompruebaIgual) {
  const Foto plano = arbol_anadir();
  CarpetaTemporal tmp;
  const fs::path destino = tmp / "destino";
  prueba::plantar(tmp / "origen", plano);
  const std::vector<std::string> orden = con({"-c", (tmp / "origen").string(), "--carpeta"}, copia(destino));
  ASSERT_EQ(correr(orden, CLAVE,
                   prueba::entorno_inyector({{"VELMORA_FALLO_RAIZ", destino.string()},
                                             {"VELMORA_FALLO_TIPO", "renombrar"},
                                             {"VELMORA_FALLO_N", "20"},
                                             {"VELMORA_FALLO_ERRNO", "SIGKILL"}}))
                .estado,
            -SIGKILL);
  const auto u32 = [](std::string& b, std::size_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  std::string marcas;
  fs::path alterado;
  for (const auto& e : fs::recursive_directory_iterator(destino)) {
    if (e.path().extension() != ".k8v") continue;
    const std::string rel = e.path().lexically_relative(destino).generic_string();
    std::string cuerpo;
    u32(cuerpo, rel.size());
    cuerpo += rel;
    marcas.push_back('V');
    u32(marcas, cuerpo.size());
    marcas += cuerpo;
    if (alterado.empty()) alterado = e.path();
  }
  ASSERT_FALSE(alterado.empty()) << "no container was published before the kill";
  {
    std::ofstream(destino / ".velmora_copia.bin", std::ios::binary | std::ios::app) << marcas;
  }
  std::string datos = prueba::leer(alterado);
  datos[datos.size() / 2] = static_cast<char>(datos[datos.size() / 2] ^ 1);
  prueba::escribir(alterado, datos);
  const Resultado r = correr(orden);
  EXPECT_EQ(r.estado, 1) << mostrar(r);
  EXPECT_NE(r.salida.find("La carpeta de destino no esta vacia"), std::string::npos) << mostrar(r);
  EXPECT_EQ(prueba::leer(alterado), datos);
}

// --anadir with a copy adds to the vault that an earlier copy built only the files it lacks.
TEST(Copias, AnadirAUnVaultHechoPorUnaCopia) {
  CarpetaTemporal tmp;
  prueba::plantar(tmp / "casa", {{"a.txt", "a"}, {"sub/b.txt", "b"}});
  const std::vector<std::string> destino = copia(tmp / "usb");
  ASSERT_EQ(correr(con({"-c", (tmp / "casa").string(), "--carpeta"}, destino)).estado, 0);
  const Foto viejos = prueba::fotografiar(tmp / "usb");
  prueba::plantar(tmp / "casa", {{"sub/c.txt", "c"}});
  const Resultado r = correr(con({"-c", (tmp / "casa").string(), "--carpeta", "--anadir"}, destino));
  ASSERT_EQ(r.estado, 0) << mostrar(r);
  EXPECT_NE(r.salida.find("  OK \u00b7 1 archivo(s) cifrados"), std::string::npos) << mostrar(r);
  const Foto ahora = prueba::fotografiar(tmp / "usb");
  for (const auto& [rel, datos] : viejos) EXPECT_TRUE(ahora.at(rel) == datos) << rel;
  ASSERT_EQ(correr({"-d", (tmp / "usb").string()}).estado, 0);
  EXPECT_TRUE(prueba::fotografiar(tmp / "usb") == prueba::fotografiar(tmp / "casa"));
}

}  // namespace
