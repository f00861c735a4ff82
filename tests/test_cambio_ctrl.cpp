// A new password for containers and vaults, driven in-process: the companion's reference
// containers and vaults of every version, a wrong current password, inner vaults and damaged
// containers, and a change stopped half way and finished by the same call.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "apoyo.hpp"
#include "app/config.hpp"
#include "app/controllers/cambio_ctrl.hpp"
#include "app/controllers/folder_ctrl.hpp"
#include "app/errores.hpp"
#include "app/models/cambio_clave.hpp"
#include "app/models/crypto_engine.hpp"
#include "contenedor_entero.hpp"
#include "app/models/vault_meta.hpp"
#include "app/plataforma/archivo_io.hpp"

namespace {

using namespace prueba;
using namespace velmora;
namespace fs = std::filesystem;
using cambio_ctrl::cambiar_contrasena;
using cambio_ctrl::ResumenCambio;

const std::string NUEVA = "otra contrasena distinta 2027";
// A date long past. What a file keeps of it depends on the library that sets it (whole seconds
// with some), so the tests compare a file's date after the change with its date before.
const auto FECHA = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);

// The stored name's bytes as the container holds them, and its contents, opened with `abridor`.
struct Abierto {
  std::string nombre;  // raw bytes
  std::string contenido;
};
Abierto abrir(const fs::path& ruta, Abridor abridor) {
  const std::string c = leer(ruta);
  Abierto a;
  abridor.alimentar(std::span(reinterpret_cast<const std::uint8_t*>(c.data()), c.size()),
                    [&](std::span<const std::uint8_t> t) { a.contenido.append(t.begin(), t.end()); });
  abridor.terminar();
  a.nombre = abridor.nombre_guardado().value();
  return a;
}

// Every file below `raiz` (relative path -> contents), hidden ones included.
std::map<std::string, std::string> archivos(const fs::path& raiz) {
  std::map<std::string, std::string> m;
  for (const auto& e : fs::recursive_directory_iterator(raiz)) {
    if (e.is_regular_file()) m[generica(fs::relative(e.path(), raiz))] = leer(e.path());
  }
  return m;
}

void fechar(const fs::path& raiz) {
  for (const auto& e : fs::recursive_directory_iterator(raiz)) {
    if (e.is_regular_file()) fs::last_write_time(e.path(), FECHA);
  }
}

std::map<std::string, fs::file_time_type> fechas(const fs::path& raiz) {
  std::map<std::string, fs::file_time_type> m;
  for (const auto& e : fs::recursive_directory_iterator(raiz)) {
    if (e.is_regular_file()) m[generica(fs::relative(e.path(), raiz))] = fs::last_write_time(e.path());
  }
  return m;
}

// Every single-file container of the companion that a file system can hold opens, after the
// change, with the new password only, as version 3, with the very name bytes (ill-formed
// UTF-8 included), contents and date it had; nothing else is left beside it.
TEST(CambioDeContrasena, ArchivosSueltosDeLaAplicacionCompanera) {
  const fs::path dir = vectores() / "single";
  int probados = 0;
  for (const auto& f : leer_tsv(dir / "manifest.tsv")) {
    if (f[2] != "ok" || f[0].find("4096") != std::string::npos) continue;
    SCOPED_TRACE(f[0]);
    const std::string actual = hex_a_texto(f[1]);
    CarpetaTemporal tmp;
    const fs::path ruta = tmp / f[0];
    fs::copy_file(dir / f[0], ruta);
    fs::last_write_time(ruta, FECHA);
    const auto fecha = fs::last_write_time(ruta);
    const Abierto antes = abrir(ruta, Abridor::archivo(actual));

    const ResumenCambio r = cambiar_contrasena(ruta, false, actual, NUEVA);
    EXPECT_EQ(r.cambiados, 1);
    EXPECT_TRUE(r.avisos.empty());

    const std::string c = leer(ruta);
    ASSERT_GE(c.size(), 5u);
    EXPECT_EQ(c.substr(0, 5), std::string("K8VL\x03"));
    EXPECT_EQ(mensaje_de([&] { abrir(ruta, Abridor::archivo(actual)); }),
              "Contrasena incorrecta o archivo danado. Verifica la contrasena e intentalo de nuevo.");
    const Abierto despues = abrir(ruta, Abridor::archivo(NUEVA));
    EXPECT_EQ(despues.nombre, antes.nombre);
    EXPECT_EQ(despues.contenido.size(), std::stoull(f[5]));
    EXPECT_EQ(sha256_hex(despues.contenido), f[4]);
    // The whole-file reader, which the companion's own vectors check, reads it as well.
    EXPECT_EQ(descifrar_archivo(bytes(c), NUEVA).nombre, hex_a_texto(f[3]));
    EXPECT_EQ(fs::last_write_time(ruta), fecha);
    EXPECT_EQ(archivos(tmp.ruta()).size(), 1u) << "leftovers beside the container";
    ++probados;
  }
  EXPECT_GE(probados, 8);
}

// The companion's vaults (versions 4 and 2, and one holding a single-file container): after
// the change the old password opens nothing, the new one restores every file exactly; the
// metadata file holds a new salt, every container is version 4 (the single-file one version
// 3), each keeps its date, and no record is left.
TEST(CambioDeContrasena, VaultsDeLaAplicacionCompanera) {
  for (const char* nombre : {"vault_v4", "vault_v2", "vault_mixed"}) {
    SCOPED_TRACE(nombre);
    const fs::path origen = vectores() / nombre;
    const std::string actual = leer(origen / "password.txt");
    CarpetaTemporal tmp;
    const fs::path vault = tmp / "vault";
    fs::copy(origen / "vault", vault, fs::copy_options::recursive);
    fechar(vault);
    auto fechas_antes = fechas(vault);
    fechas_antes.erase(std::string(config::META_NOMBRE));
    const Sal sal_vieja = leer_meta(vault);
    const auto contenedores = archivos(vault).size() - 1;

    const ResumenCambio r = cambiar_contrasena(vault, true, actual, NUEVA);
    EXPECT_EQ(r.cambiados, static_cast<long long>(contenedores));
    EXPECT_EQ(r.errores, 0) << (r.detalle.empty() ? "" : r.detalle.front());
    EXPECT_TRUE(r.terminado);

    EXPECT_NE(leer_meta(vault), sal_vieja);
    EXPECT_FALSE(cambio_clave::existe(vault));
    for (const auto& [rel, datos] : archivos(vault)) {
      if (rel == config::META_NOMBRE) continue;
      EXPECT_TRUE(rel.ends_with(".k8v")) << "leftover " << rel;
      EXPECT_EQ(datos.substr(0, 4), "K8VL");
      EXPECT_EQ(datos[4], rel == "suelto.txt.k8v" ? '\x03' : '\x04') << rel;
    }
    auto fechas_despues = fechas(vault);
    fechas_despues.erase(std::string(config::META_NOMBRE));
    EXPECT_TRUE(fechas_despues == fechas_antes);

    const auto viejo = folder_ctrl::descifrar_carpeta(vault, actual);
    EXPECT_EQ(viejo.descifrados, 0);
    EXPECT_EQ(viejo.errores, static_cast<long long>(contenedores));
    const auto nuevo = folder_ctrl::descifrar_carpeta(vault, NUEVA);
    EXPECT_EQ(nuevo.errores, 0) << (nuevo.detalle.empty() ? "" : nuevo.detalle.front());
    std::size_t filas = 0;
    for (const auto& f : leer_tsv(origen / "expected.tsv")) {
      SCOPED_TRACE(f[0]);
      const fs::path p = vault / u8ruta(f[0]);
      ASSERT_TRUE(fs::exists(p));
      EXPECT_EQ(sha256_hex(leer(p)), f[1]);
      EXPECT_EQ(fs::file_size(p), std::stoull(f[2]));
      ++filas;
    }
    EXPECT_EQ(filas, contenedores);
  }
}

// A wrong current password changes nothing, byte for byte and date for date: for a single
// file the engine's own sentence, for a vault a sentence that says nothing was changed.
TEST(CambioDeContrasena, ConLaContrasenaActualEquivocadaNoCambiaNada) {
  CarpetaTemporal tmp;
  const fs::path vault = tmp / "vault";
  fs::copy(vectores() / "vault_v4" / "vault", vault, fs::copy_options::recursive);
  fs::copy_file(vectores() / "single" / "v3_basic.k8v", tmp / "suelto.k8v");
  fechar(tmp.ruta());
  const auto antes = archivos(tmp.ruta());
  const auto fechas_antes = fechas(tmp.ruta());

  EXPECT_EQ(mensaje_de([&] { cambiar_contrasena(tmp / "suelto.k8v", false, "no es esta", NUEVA); }),
            "Contrasena incorrecta o archivo danado. Verifica la contrasena e intentalo de nuevo.");
  EXPECT_EQ(mensaje_de([&] { cambiar_contrasena(vault, true, "tampoco es esta", NUEVA); }),
            cambio_ctrl::TXT_ACTUAL_INCORRECTA);
  EXPECT_TRUE(archivos(tmp.ruta()) == antes);
  EXPECT_TRUE(fechas(tmp.ruta()) == fechas_antes);
}

// Given to the wrong kind of run, a container is refused and stays: a vault's container alone,
// a single file as a vault, a folder that is no vault.
TEST(CambioDeContrasena, RechazosSinTocarNada) {
  CarpetaTemporal tmp;
  fs::copy_file(vectores() / "single" / "v4_given_to_single.k8v", tmp / "de_vault.k8v");
  fs::create_directories(tmp / "normal");
  escribir(tmp / "normal" / "a.txt", "hola");
  const auto antes = archivos(tmp.ruta());
  EXPECT_EQ(mensaje_de([&] { cambiar_contrasena(tmp / "de_vault.k8v", false, "clave larga 1", NUEVA); }),
            "Version de formato 4 no soportada.");
  EXPECT_EQ(mensaje_de([&] { cambiar_contrasena(tmp / "no_esta.k8v", false, "clave larga 1", NUEVA); }),
            "No existe el archivo: " + u8texto(tmp / "no_esta.k8v"));
  EXPECT_EQ(mensaje_de([&] { cambiar_contrasena(tmp / "normal", true, "clave larga 1", NUEVA); }),
            "No se encontraron metadatos Velmora en esta ubicacion. Verifica que la carpeta o la USB haya sido "
            "cifrada con Velmora.");
  EXPECT_TRUE(archivos(tmp.ruta()) == antes);
}

// A vault with an inner vault of its own and a damaged container: the inner vault stays byte
// for byte, the damaged container stays as it was with its failure line, and every other
// container takes the new password; the change is finished, since the damaged one opens with
// no key at all.
TEST(CambioDeContrasena, VaultInternoYContenedorDanadoQuedanComoEstaban) {
  CarpetaTemporal tmp;
  const fs::path vault = tmp / "vault";
  fs::create_directories(vault / "interno");
  fs::create_directories(vault / "sub");
  escribir(vault / "a.txt", "alfa");
  escribir(vault / "sub" / "b.txt", datos_variados(2 * 1048576 + 17, 3));
  escribir(vault / "roto.txt", "se va a estropear");
  escribir(vault / "interno" / "c.txt", "charlie");
  const std::string actual = "la de siempre 123";
  ASSERT_EQ(folder_ctrl::cifrar_carpeta(vault / "interno", "la del interno 456").errores, 0);
  ASSERT_EQ(folder_ctrl::cifrar_carpeta(vault, actual).errores, 0);
  std::string roto = leer(vault / "roto.txt.k8v");
  roto[roto.size() - 1] ^= 1;
  escribir(vault / "roto.txt.k8v", roto);
  const auto interno = archivos(vault / "interno");

  const ResumenCambio r = cambiar_contrasena(vault, true, actual, NUEVA);
  EXPECT_EQ(r.cambiados, 2);
  EXPECT_EQ(r.errores, 1);
  EXPECT_EQ(r.sin_abrir, 1);
  ASSERT_EQ(r.detalle.size(), 1u);
  EXPECT_EQ(r.detalle[0], "roto.txt.k8v: Contrasena incorrecta o archivo danado.");
  EXPECT_EQ(r.vaults_internos, std::vector<std::string>{"interno"});
  EXPECT_TRUE(r.terminado);
  EXPECT_EQ(leer(vault / "roto.txt.k8v"), roto);
  EXPECT_TRUE(archivos(vault / "interno") == interno);

  const auto d = folder_ctrl::descifrar_carpeta(vault, NUEVA);
  EXPECT_EQ(d.descifrados, 2);
  EXPECT_EQ(leer(vault / "a.txt"), "alfa");
  EXPECT_EQ(leer(vault / "sub" / "b.txt"), datos_variados(2 * 1048576 + 17, 3));
}

// A change stopped after its first group of containers (512): the vault holds containers under
// both keys and the record of the change. Every other run on it is refused with the command
// that finishes it; the same call with another new password (or another current one) changes
// nothing; with the same two passwords it finishes, counting what was done before, and the
// vault opens with the new password alone.
TEST(CambioDeContrasena, UnCambioDetenidoSeTerminaConLaMismaOrden) {
  CarpetaTemporal tmp;
  const fs::path vault = tmp / "vault";
  // Half the files lie sixty folders deep: a group holds the parts of its paths, and these
  // make several groups of 520 small files, wherever the temporary folder is.
  std::string hondo = "sub";
  for (int i = 0; i < 60; ++i) hondo += "/h";
  fs::create_directories(vault / hondo);
  std::map<std::string, std::string> plano;
  for (int i = 0; i < 520; ++i) {
    plano[(i % 2 ? hondo + "/" : "") + std::string("f") + std::to_string(i)] =
        datos_variados(10 * static_cast<std::size_t>(i % 7), static_cast<unsigned>(i));
  }
  for (const auto& [rel, datos] : plano) escribir(vault / rel, datos);
  const std::string actual = "la de siempre 123";
  ASSERT_EQ(folder_ctrl::cifrar_carpeta(vault, actual).errores, 0);

  // The first question after the record of the change exists comes once the first group is
  // through.
  const Parada parada = [&] { return cambio_clave::existe(vault); };
  EXPECT_THROW(cambiar_contrasena(vault, true, actual, NUEVA, {}, parada), OperacionCancelada);
  ASSERT_TRUE(cambio_clave::existe(vault));
  const auto a_medias = archivos(vault);
  for (const auto& [rel, datos] : a_medias) EXPECT_FALSE(rel.starts_with(".velmora_tmp_")) << rel;

  const std::string pendiente = "Esta ubicacion tiene un cambio de contrasena sin terminar. Terminalo con: velmora "
                                "--nueva-contrasena '" + u8texto(vault) + "' --carpeta";
  EXPECT_EQ(mensaje_de([&] { folder_ctrl::descifrar_carpeta(vault, actual); }), pendiente);
  EXPECT_EQ(mensaje_de([&] { folder_ctrl::descifrar_carpeta(vault, NUEVA); }), pendiente);
  EXPECT_EQ(mensaje_de([&] { folder_ctrl::cifrar_carpeta(vault, NUEVA); }), pendiente);
  EXPECT_EQ(mensaje_de([&] { cambiar_contrasena(vault, true, actual, "una tercera distinta"); }),
            cambio_ctrl::TXT_NUEVA_DISTINTA);
  EXPECT_EQ(mensaje_de([&] { cambiar_contrasena(vault, true, "no es la actual", NUEVA); }),
            cambio_ctrl::TXT_ACTUAL_DISTINTA);
  EXPECT_TRUE(archivos(vault) == a_medias);

  const ResumenCambio r = cambiar_contrasena(vault, true, actual, NUEVA);
  EXPECT_EQ(r.errores, 0);
  // The first group was done by the stopped run, the others now.
  EXPECT_GT(r.ya_cambiados, 0);
  EXPECT_GT(r.cambiados, 0);
  EXPECT_EQ(r.ya_cambiados + r.cambiados, 520);
  EXPECT_TRUE(r.terminado);
  EXPECT_FALSE(cambio_clave::existe(vault));
  EXPECT_EQ(folder_ctrl::descifrar_carpeta(vault, actual).descifrados, 0);
  EXPECT_EQ(folder_ctrl::descifrar_carpeta(vault, NUEVA).descifrados, 520);
  for (const auto& [rel, datos] : plano) EXPECT_EQ(leer(vault / rel), datos) << rel;
}

}  // namespace
