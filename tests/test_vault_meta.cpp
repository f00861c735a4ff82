// The folder's metadata file: 36 bytes, "K8VM" and the salt.
#include <gtest/gtest.h>

#include "apoyo.hpp"
#include "app/errores.hpp"
#include "app/models/vault_meta.hpp"

namespace {

using namespace velmora;
using prueba::CarpetaTemporal;

const std::string NO_HAY =
    "No se encontraron metadatos Velmora en esta ubicacion. Verifica que la carpeta o la USB haya "
    "sido cifrada con Velmora.";
const std::string CORRUPTO = "Los metadatos del vault estan corruptos.";

std::string mensaje_leer(const fs::path& carpeta) {
  try {
    leer_meta(carpeta);
  } catch (const ErrorVelmora& e) {
    return e.what();
  }
  return "(sin error)";
}

Sal sal_de(std::uint8_t base) {
  Sal s;
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(base + i);
  return s;
}

TEST(Metadatos, EscribirLeerReemplazarBorrar) {
  CarpetaTemporal d;
  EXPECT_EQ(ruta_meta(d.ruta()), d.ruta() / ".velmora_meta.bin");
  EXPECT_FALSE(existe_meta(d.ruta()));
  borrar_meta(d.ruta());  // nothing there: silently nothing

  escribir_meta(d.ruta(), sal_de(1));
  EXPECT_TRUE(existe_meta(d.ruta()));
  const std::string contenido = prueba::leer(ruta_meta(d.ruta()));
  ASSERT_EQ(contenido.size(), 36u);
  EXPECT_EQ(contenido.substr(0, 4), "K8VM");
  EXPECT_EQ(leer_meta(d.ruta()), sal_de(1));

  // A second write never replaces the salt of a vault (two encryptions racing would lose
  // every file sealed under the first): it is refused, and nothing else is left behind.
  EXPECT_EQ(prueba::mensaje_de([&] { escribir_meta(d.ruta(), sal_de(100)); }), velmora::TXT_VAULT_ACTIVO);
  EXPECT_EQ(leer_meta(d.ruta()), sal_de(1));
  EXPECT_EQ(std::distance(fs::directory_iterator(d.ruta()), fs::directory_iterator()), 1);

  borrar_meta(d.ruta());
  EXPECT_FALSE(existe_meta(d.ruta()));
  EXPECT_EQ(mensaje_leer(d.ruta()), NO_HAY);
}

TEST(Metadatos, LargosYMagic) {
  CarpetaTemporal d;
  const std::string sal(32, 'S');
  prueba::escribir(ruta_meta(d.ruta()), "K8VM" + sal.substr(0, 31));  // 35 bytes
  EXPECT_EQ(mensaje_leer(d.ruta()), CORRUPTO);
  prueba::escribir(ruta_meta(d.ruta()), "K8VX" + sal);
  EXPECT_EQ(mensaje_leer(d.ruta()), CORRUPTO);
  prueba::escribir(ruta_meta(d.ruta()), "K8VM" + sal + "cola");  // 40 bytes: the rest is ignored
  Sal esperada;
  esperada.fill('S');
  EXPECT_EQ(leer_meta(d.ruta()), esperada);
}

TEST(Metadatos, UnaCarpetaConSuNombreNoCuenta) {
  CarpetaTemporal d;
  fs::create_directory(ruta_meta(d.ruta()));
  EXPECT_FALSE(existe_meta(d.ruta()));
  EXPECT_EQ(mensaje_leer(d.ruta()), NO_HAY);
  // Nothing is ever written over it.
  EXPECT_EQ(prueba::mensaje_de([&] { escribir_meta(d.ruta(), sal_de(1)); }), velmora::TXT_VAULT_ACTIVO);
  EXPECT_TRUE(fs::is_directory(ruta_meta(d.ruta())));
}

#ifndef _WIN32
// Symbolic links need privileges on Windows.
TEST(Metadatos, EnlacesAlLeerYAlEscribir) {
  CarpetaTemporal d;
  const fs::path fuera = d / "fuera.bin";
  prueba::escribir(fuera, "K8VM" + std::string(32, 'L'));
  fs::create_symlink(fuera, ruta_meta(d.ruta()));
  EXPECT_TRUE(existe_meta(d.ruta()));  // a link to a regular file counts
  EXPECT_EQ(leer_meta(d.ruta())[0], 'L');

  // Writing never goes through a link planted under the metadata name.
  EXPECT_EQ(prueba::mensaje_de([&] { escribir_meta(d.ruta(), sal_de(1)); }), velmora::TXT_VAULT_ACTIVO);
  EXPECT_EQ(prueba::leer(fuera), "K8VM" + std::string(32, 'L'));

  fs::remove(fuera);  // now a broken link
  EXPECT_FALSE(existe_meta(d.ruta()));
  EXPECT_EQ(mensaje_leer(d.ruta()), NO_HAY);
}


#endif
}  // namespace
