// Folder encryption and decryption in place: the companion application's vaults, round
// trips, the walk's exclusions, per-file failures, links and pipes, and stopping.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <climits>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>

#include "apoyo.hpp"
#include "app/config.hpp"
#include "app/controllers/folder_ctrl.hpp"
#include "app/errores.hpp"
#include "app/plataforma/archivo_io.hpp"
#include "app/models/crypto_engine.hpp"
#include "contenedor_entero.hpp"
#include "app/models/vault_meta.hpp"

namespace {

using namespace prueba;
using namespace velmora;
using folder_ctrl::cifrar_carpeta;
using folder_ctrl::descifrar_carpeta;
using folder_ctrl::ResumenCarpeta;
using folder_ctrl::TXT_DERIVANDO;

constexpr std::string_view CLAVE = "correcta horse 8";
const std::string TXT_ENLACE = "Es un enlace simbolico; se dejo sin tocar.";
const std::string TXT_NO_REGULAR = "No es un archivo regular; se dejo sin tocar.";
const std::string TXT_ENLACES_DUROS =
    "El archivo tiene otros nombres (enlaces duros): cifrarlo o borrarlo aqui dejaria los datos en los otros "
    "nombres. Se dejo sin tocar.";

using Arbol = std::map<std::string, std::string>;

// Every regular file below `raiz` (links are not followed), by relative path.
Arbol arbol(const fs::path& raiz) {
  Arbol a;
  for (const auto& e : fs::recursive_directory_iterator(raiz)) {
    if (e.symlink_status().type() == fs::file_type::regular) {
      a[generica(e.path().lexically_relative(raiz))] = leer(e.path());
    }
  }
  return a;
}

void crear(const fs::path& ruta, std::string_view datos) {
  fs::create_directories(ruta.parent_path());
  escribir(ruta, datos);
}

struct Llamada {
  long long hechos;
  long long total;
  std::string nombre;
  bool operator==(const Llamada&) const = default;
};

// Records every progress call; `accion` runs inside the call, to change the folder mid-run.
struct Registro {
  std::vector<Llamada> llamadas;
  std::function<void(const Llamada&)> accion;
  folder_ctrl::Progreso progreso() {
    return [this](long long h, long long t, const std::string& n) {
      llamadas.push_back({h, t, n});
      if (accion) accion(llamadas.back());
    };
  }
  // The files in the order they were processed.
  std::vector<std::string> nombres() const {
    std::vector<std::string> r;
    for (const Llamada& l : llamadas) {
      if (l.hechos >= 0) r.push_back(l.nombre);
    }
    return r;
  }
};

// A copy of one of the companion application's vaults, writable like a real drive.
fs::path copiar_vault(const std::string& nombre, const CarpetaTemporal& dir) {
  const fs::path destino = dir / "vault";
  fs::copy(vectores() / nombre / "vault", destino, fs::copy_options::recursive);
  fs::permissions(destino, fs::perms::owner_write, fs::perm_options::add);
  for (const auto& e : fs::recursive_directory_iterator(destino)) {
    fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
  }
  return destino;
}

std::string password_de(const std::string& vault) { return leer(vectores() / vault / "password.txt"); }

TEST(DescifrarCarpeta, VaultsDeLaAplicacionCompanera) {
  for (const std::string vault : {"vault_v4", "vault_v2", "vault_mixed"}) {
    SCOPED_TRACE(vault);
    CarpetaTemporal dir;
    const fs::path raiz = copiar_vault(vault, dir);
    const auto filas = leer_tsv(vectores() / vault / "expected.tsv");

    const ResumenCarpeta r = descifrar_carpeta(raiz, password_de(vault));
    EXPECT_EQ(r.descifrados, static_cast<long long>(filas.size()));
    EXPECT_EQ(r.errores, 0);
    EXPECT_TRUE(r.detalle.empty());

    const Arbol resultado = arbol(raiz);  // no container and no metadata file left
    ASSERT_EQ(resultado.size(), filas.size());
    for (const auto& fila : filas) {
      ASSERT_EQ(resultado.count(fila[0]), 1u) << fila[0];
      EXPECT_EQ(sha256_hex(resultado.at(fila[0])), fila[1]) << fila[0];
      EXPECT_EQ(resultado.at(fila[0]).size(), std::stoul(fila[2])) << fila[0];
    }
  }
}

TEST(CarpetaIdaYVuelta, EstructuraNombresYExclusiones) {
  CarpetaTemporal dir;
  const fs::path raiz = dir / "usb";
  std::string binario;
  for (int i = 0; i < 100000; ++i) binario.push_back(static_cast<char>(i * 7919 % 251));
  const Arbol planos = {
      {"notas.txt", "mis notas"},
      {"año nuevo/fotos/playa ñ.jpg", "jpeg de la playa"},
      {"docs/vacío.txt", ""},
      {"docs/sub/profundo/datos.bin", binario},
      {"a.txt", "contenido a"},
      {"B.K8V", "mayusculas: se cifra otra vez"},
  };
  const Arbol intactos = {
      {"Thumbs.db", "t"},
      {"System Volume Information/IndexerVolumeGuid", "g"},
      {"$RECYCLE.BIN/S-1-5/x", "r"},
      {".Trash-1001/files/y", "y"},
      {"docs/.DS_Store", "d"},
      {"docs/.velmora_meta.bin", "no es la raiz"},
  };
  for (const auto& [ruta, datos] : planos) crear(raiz / u8ruta(ruta), datos);
  for (const auto& [ruta, datos] : intactos) crear(raiz / u8ruta(ruta), datos);
  const Bytes suelto = cifrar_archivo(bytes("contenido suelto"), "a.txt", CLAVE);
  crear(raiz / "a.txt.k8v", texto(suelto));

  Registro registro;
  const ResumenCarpeta cifrado = cifrar_carpeta(raiz, CLAVE, registro.progreso());
  EXPECT_EQ(cifrado.cifrados, 6);
  EXPECT_EQ(cifrado.errores, 0);
  EXPECT_TRUE(existe_meta(raiz));

  // Progress: the derivation, then each file with the count of files done before it.
  ASSERT_EQ(registro.llamadas.size(), 7u);
  EXPECT_EQ(registro.llamadas[0], (Llamada{-1, 6, std::string(TXT_DERIVANDO)}));
  std::vector<std::string> esperados;
  // Names as the user sees them: with backslashes on Windows.
  for (const auto& [ruta, datos] : planos) esperados.push_back(nativa(ruta));
  std::vector<std::string> procesados = registro.nombres();
  for (long long i = 0; i < 6; ++i) {
    EXPECT_EQ(registro.llamadas[i + 1].hechos, i);
    EXPECT_EQ(registro.llamadas[i + 1].total, 6);
  }
  // Top-down: the chosen folder's files first, then each subtree in one piece.
  const auto en_raiz = [](const std::string& n) { return n.find(nativa("/")) == std::string::npos; };
  EXPECT_TRUE(std::is_partitioned(procesados.begin(), procesados.end(), en_raiz));
  const auto en_docs = [](const std::string& n) { return n.starts_with(nativa("docs/")); };
  const auto primero_docs = std::find_if(procesados.begin(), procesados.end(), en_docs);
  EXPECT_EQ(std::count_if(procesados.begin(), procesados.end(), en_docs), 2);
  EXPECT_TRUE(primero_docs + 1 != procesados.end() && en_docs(*(primero_docs + 1)));
  std::sort(procesados.begin(), procesados.end());
  std::sort(esperados.begin(), esperados.end());
  EXPECT_EQ(procesados, esperados);

  // Every file replaced by its container (a taken name numbered), the rest untouched.
  Arbol tras_cifrar = arbol(raiz);
  for (const auto& [ruta, datos] : intactos) EXPECT_EQ(tras_cifrar[ruta], datos) << ruta;
  EXPECT_EQ(tras_cifrar["a.txt.k8v"], texto(suelto));
  for (const char* ruta : {"a.txt (1).k8v", "B.K8V.k8v", "notas.txt.k8v", "docs/vacío.txt.k8v",
                           "año nuevo/fotos/playa ñ.jpg.k8v", "docs/sub/profundo/datos.bin.k8v"}) {
    EXPECT_EQ(tras_cifrar.count(ruta), 1u) << ruta;
  }
  for (const auto& [ruta, datos] : planos) EXPECT_EQ(tras_cifrar.count(ruta), 0u) << ruta;

  Registro registro_descifrado;
  const ResumenCarpeta descifrado = descifrar_carpeta(raiz, CLAVE, registro_descifrado.progreso());
  EXPECT_EQ(descifrado.descifrados, 7);  // the single-file container included
  EXPECT_EQ(descifrado.errores, 0);
  EXPECT_EQ(registro_descifrado.llamadas.front(), (Llamada{-1, 0, std::string(TXT_DERIVANDO)}));
  EXPECT_FALSE(fs::exists(raiz / config::META_NOMBRE));

  // Back to the same tree; the two files stored as 'a.txt' share that name and its (1).
  Arbol esperado = planos;
  esperado.insert(intactos.begin(), intactos.end());
  Arbol final = arbol(raiz);
  std::vector<std::string> dos_a = {final["a.txt"], final["a (1).txt"]};
  std::sort(dos_a.begin(), dos_a.end());
  EXPECT_EQ(dos_a, (std::vector<std::string>{"contenido a", "contenido suelto"}));
  for (Arbol* a : {&esperado, &final}) {
    a->erase("a.txt");
    a->erase("a (1).txt");
  }
  EXPECT_EQ(final, esperado);
}

// The AppleDouble files a Mac leaves on a stick stay with the files they describe, in both
// directions; a file that only has such a name is the user's, and goes like any other.
TEST(CarpetaIdaYVuelta, ArchivosDobleAppleSeQuedan) {
  CarpetaTemporal dir;
  const fs::path raiz = dir / "usb";
  const std::string doble = std::string("\x00\x05\x16\x07\x00\x02\x00\x00", 8) + "Mac OS X        atributos";
  const Arbol planos = {
      {"foto.jpg", "jpeg"},
      {"._notas.txt", "no empieza como AppleDouble"},
      {"._", std::string("\x00\x05\x16\x07", 4)},  // nothing after '._': not the form
      {"._corto", std::string("\x00\x05\x16", 3)},   // too short to be one
  };
  const Arbol intactos = {
      {"._foto.jpg", doble},
      {"sub/._perdido.txt", doble},  // its file is gone: still the system's
      {"._ya.k8v", doble},           // a Mac's attributes of a container
  };
  for (const auto& [ruta, datos] : planos) crear(raiz / u8ruta(ruta), datos);
  for (const auto& [ruta, datos] : intactos) crear(raiz / u8ruta(ruta), datos);

  const ResumenCarpeta cifrado = cifrar_carpeta(raiz, CLAVE);
  EXPECT_EQ(cifrado.cifrados, 4);
  EXPECT_EQ(cifrado.errores, 0) << (cifrado.detalle.empty() ? "" : cifrado.detalle.front());
  Arbol tras_cifrar = arbol(raiz);
  for (const auto& [ruta, datos] : intactos) EXPECT_EQ(tras_cifrar[ruta], datos) << ruta;
  for (const auto& [ruta, datos] : planos) EXPECT_EQ(tras_cifrar.count(ruta + ".k8v"), 1u) << ruta;

  const ResumenCarpeta descifrado = descifrar_carpeta(raiz, CLAVE);
  EXPECT_EQ(descifrado.descifrados, 4);
  EXPECT_EQ(descifrado.errores, 0) << (descifrado.detalle.empty() ? "" : descifrado.detalle.front());
  Arbol esperado = planos;
  esperado.insert(intactos.begin(), intactos.end());
  EXPECT_EQ(arbol(raiz), esperado);
}

TEST(Carpeta, FallosDeTodaLaCarpeta) {
  CarpetaTemporal dir;
  crear(dir / "archivo.txt", "x");
  crear(dir / "activa" / config::META_NOMBRE, "K8VM" + std::string(32, 's'));
  crear(dir / "activa" / "a.txt", "a");
  crear(dir / "nada" / "Thumbs.db", "t");
  crear(dir / "nada" / "c.k8v", "c");
  crear(dir / "nada" / "sub" / config::META_NOMBRE, "m");
  crear(dir / "nada" / "System Volume Information" / "a", "a");
  crear(dir / "corrupta" / config::META_NOMBRE, "K8VM" + std::string(31, 's'));
  crear(dir / "corrupta" / "a.k8v", "a");
  crear(dir / "sin_meta" / "a.k8v", "a");
  const std::string falta = (dir / "falta").string();
  const std::string no_encontrados =
      "No se encontraron metadatos Velmora en esta ubicacion. Verifica que la carpeta o la USB "
      "haya sido cifrada con Velmora.";

  EXPECT_EQ(mensaje_de([&] { cifrar_carpeta(falta, CLAVE); }), "No existe la carpeta: " + falta);
  EXPECT_EQ(mensaje_de([&] { descifrar_carpeta(falta, CLAVE); }), "No existe la carpeta: " + falta);
  EXPECT_EQ(mensaje_de([&] { cifrar_carpeta(dir / "archivo.txt", CLAVE); }),
            "No existe la carpeta: " + (dir / "archivo.txt").string());
  EXPECT_EQ(mensaje_de([&] { cifrar_carpeta(dir / "activa", CLAVE); }),
            "Esta ubicacion ya tiene un vault Velmora activo. Desciframela primero antes de volver a "
            "cifrarla.");
  EXPECT_EQ(mensaje_de([&] { cifrar_carpeta(dir / "nada", CLAVE); }),
            "No se encontraron archivos para cifrar en esa ubicacion.");
  EXPECT_FALSE(fs::exists(dir / "nada" / config::META_NOMBRE));
  EXPECT_EQ(mensaje_de([&] { descifrar_carpeta(dir / "sin_meta", CLAVE); }), no_encontrados);
  EXPECT_EQ(mensaje_de([&] { descifrar_carpeta(dir / "corrupta", CLAVE); }),
            "Los metadatos del vault estan corruptos.");
  EXPECT_EQ(leer(dir / "activa" / "a.txt"), "a");
  EXPECT_EQ(leer(dir / "sin_meta" / "a.k8v"), "a");

  // A vault with no container left is deactivated, whatever the password, and can then be
  // encrypted again.
  EXPECT_EQ(mensaje_de([&] { descifrar_carpeta(dir / "activa", "cualquiera"); }),
            "No se encontraron archivos .k8v; el vault estaba vacio y quedo desactivado. Ya puedes "
            "cifrar esta ubicacion de nuevo.");
  EXPECT_FALSE(existe_meta(dir / "activa"));
  EXPECT_EQ(cifrar_carpeta(dir / "activa", CLAVE).cifrados, 1);
}

// A container may hold a name this system does not take (another system's, or one made to
// escape its folder): the output gets the safe name, and the summary lists each such change,
// the folder it lies in included; a name taken as it was is not listed.
TEST(DescifrarCarpeta, LosNombresQueElSistemaCambiaSeListan) {
  CarpetaTemporal dir;
  const fs::path raiz = dir / "usb";
  crear(raiz / "semilla.txt", "s");
  ASSERT_EQ(cifrar_carpeta(raiz, CLAVE).cifrados, 1);
  fs::create_directories(raiz / "docs");
  crear(raiz / "docs" / "c1.k8v", texto(cifrar_archivo(bytes("fuera"), "../fuera.txt", CLAVE)));
  crear(raiz / "c3.k8v", texto(cifrar_archivo(bytes("normal"), "normal.txt", CLAVE)));
  const ResumenCarpeta r = descifrar_carpeta(raiz, CLAVE);
  EXPECT_EQ(r.descifrados, 3);
  EXPECT_EQ(r.errores, 0);
  EXPECT_EQ(r.renombrados, std::vector<std::string>{nativa("docs/") + "../fuera.txt -> " + nativa("docs/fuera.txt")});
  EXPECT_EQ(leer(raiz / "docs" / "fuera.txt"), "fuera");
  EXPECT_EQ(leer(raiz / "normal.txt"), "normal");
}

TEST(DescifrarCarpeta, ContrasenaIncorrectaNoBorraNada) {
  CarpetaTemporal dir;
  const fs::path raiz = copiar_vault("vault_mixed", dir);
  const Arbol antes = arbol(raiz);

  Registro registro;
  const ResumenCarpeta r = descifrar_carpeta(raiz, "no es la clave", registro.progreso());
  EXPECT_EQ(r.descifrados, 0);
  EXPECT_EQ(r.errores, 3);
  const std::map<std::string, std::string> textos = {
      {"notas.txt.k8v", "Contrasena incorrecta o archivo danado."},
      {nativa("fotos/enero/playa.jpg.k8v"), "Contrasena incorrecta o archivo danado."},
      {"suelto.txt.k8v",
       "Contrasena incorrecta o archivo danado. Verifica la contrasena e intentalo de nuevo."},
  };
  std::vector<std::string> esperado;
  for (const std::string& n : registro.nombres()) esperado.push_back(n + ": " + textos.at(n));
  EXPECT_EQ(r.detalle, esperado);
  // Every file failed, and the counter still moves from one to the next.
  for (std::size_t i = 1; i < registro.llamadas.size(); ++i) {
    EXPECT_EQ(registro.llamadas[i].hechos, static_cast<long long>(i - 1));
  }
  EXPECT_EQ(arbol(raiz), antes);  // metadata file included
}

#ifndef _WIN32
// Pipes, links and directory descriptors: POSIX only.
// A file that vanishes and one that turns into a pipe while the operation runs: each fails
// alone, in processing order, and the count of the next progress call includes them.
TEST(CifrarCarpeta, FallosPorArchivoEnOrden) {
  CarpetaTemporal dir;
  for (const char* n : {"a", "b", "c", "d"}) crear(dir / "v" / n, n);
  Registro registro;
  registro.accion = [&](const Llamada& l) {
    const fs::path ruta = dir / "v" / l.nombre;
    const std::size_t i = registro.llamadas.size() - 2;  // the file's position in the list
    if (i == 0) fs::remove(ruta);
    if (i == 2) {
      fs::remove(ruta);
      ASSERT_EQ(::mkfifo(ruta.c_str(), 0644), 0);
    }
  };
  const ResumenCarpeta r = cifrar_carpeta(dir / "v", CLAVE, registro.progreso());

  const auto n = registro.nombres();
  ASSERT_EQ(n.size(), 4u);
  EXPECT_EQ(r.cifrados, 2);
  EXPECT_EQ(r.errores, 2);
  EXPECT_EQ(r.detalle, (std::vector<std::string>{
                           n[0] + ": no se pudo examinar '" + (dir / "v" / n[0]).string() +
                               "': " + io::razon(ENOENT),
                           n[2] + ": " + TXT_NO_REGULAR}));
  std::vector<long long> hechos;
  for (const Llamada& l : registro.llamadas) hechos.push_back(l.hechos);
  EXPECT_EQ(hechos, (std::vector<long long>{-1, 0, 1, 2, 3}));
  EXPECT_TRUE(fs::is_fifo(dir / "v" / n[2]));
  EXPECT_EQ(arbol(dir / "v").count(n[1] + ".k8v"), 1u);
  EXPECT_EQ(arbol(dir / "v").count(n[3] + ".k8v"), 1u);
}

// Links and pipes met by the walk: nothing outside the folder is written or zeroed, a link
// is never followed, a pipe is never opened, and a file with several names (inside the folder
// or out of it) is left as it is with a failure line: encrypting one name would leave the data
// readable under the others.
TEST(Carpeta, EnlacesEnlacesDurosYTuberias) {
  CarpetaTemporal dir;
  const fs::path raiz = dir / "usb";
  crear(dir / "fuera.txt", "fuera");
  crear(dir / "fuera_dir" / "f.txt", "f");
  crear(dir / "fuera_h.txt", "enlace duro desde fuera");
  crear(raiz / "normal.txt", "normal");
  crear(raiz / "h1", "compartido");
  fs::create_hard_link(raiz / "h1", raiz / "h2");
  fs::create_hard_link(dir / "fuera_h.txt", raiz / "h3");
  fs::create_symlink(dir / "fuera.txt", raiz / "enlace.txt");
  fs::create_directory_symlink(dir / "fuera_dir", raiz / "enlace_dir");
  fs::create_symlink(dir / "no_existe", raiz / "roto");
  ASSERT_EQ(::mkfifo((raiz / "tubo").c_str(), 0644), 0);

  ResumenCarpeta r = cifrar_carpeta(raiz, CLAVE);
  EXPECT_EQ(r.cifrados, 1);
  std::sort(r.detalle.begin(), r.detalle.end());
  EXPECT_EQ(r.detalle, (std::vector<std::string>{"enlace.txt: " + TXT_ENLACE, "h1: " + TXT_ENLACES_DUROS,
                                                 "h2: " + TXT_ENLACES_DUROS, "h3: " + TXT_ENLACES_DUROS,
                                                 "roto: " + TXT_ENLACE, "tubo: " + TXT_NO_REGULAR}));
  EXPECT_EQ(leer(dir / "fuera.txt"), "fuera");
  EXPECT_EQ(leer(dir / "fuera_h.txt"), "enlace duro desde fuera");
  EXPECT_EQ(arbol(dir / "fuera_dir"), (Arbol{{"f.txt", "f"}}));
  EXPECT_TRUE(fs::is_symlink(raiz / "enlace.txt"));
  EXPECT_TRUE(fs::is_symlink(raiz / "enlace_dir"));
  EXPECT_TRUE(fs::is_fifo(raiz / "tubo"));

  // A link named like a container is not followed either, and keeps the vault active.
  fs::copy_file(raiz / "normal.txt.k8v", dir / "fuera.k8v");
  fs::create_symlink(dir / "fuera.k8v", raiz / "otro.k8v");
  const std::string contenedor_fuera = leer(dir / "fuera.k8v");
  r = descifrar_carpeta(raiz, CLAVE);
  EXPECT_EQ(r.descifrados, 1);
  EXPECT_EQ(r.detalle, (std::vector<std::string>{"otro.k8v: " + TXT_ENLACE}));
  EXPECT_TRUE(existe_meta(raiz));
  EXPECT_EQ(leer(dir / "fuera.k8v"), contenedor_fuera);
  EXPECT_EQ(arbol(raiz), (Arbol{{"normal.txt", "normal"},
                                {"h1", "compartido"},
                                {"h2", "compartido"},
                                {"h3", "enlace duro desde fuera"},
                                {std::string(config::META_NOMBRE), leer(raiz / config::META_NOMBRE)}}));
}

// Removes a tree too deep for path names, one directory descriptor at a time.
// A directory that cannot be listed may hold containers: it is reported, and the metadata
// file stays, even when no container was found anywhere else.
TEST(DescifrarCarpeta, CarpetaQueNoSePuedeListar) {
  CarpetaTemporal dir;
  const fs::path raiz = dir / "usb";
  crear(raiz / "a.txt", "a");
  ASSERT_EQ(cifrar_carpeta(raiz, CLAVE).cifrados, 1);

  const CarpetaInalcanzable honda(raiz, "hondo", "perdido.k8v", "");
  const std::string& fallida = honda.fallida();
  const std::string linea = fallida + ": no se pudo leer la carpeta '" + (raiz / fallida).string() +
                            "': " + io::razon(ENAMETOOLONG);

  ResumenCarpeta r = descifrar_carpeta(raiz, CLAVE);
  EXPECT_EQ(r.descifrados, 1);
  EXPECT_EQ(r.detalle, std::vector<std::string>{linea});
  EXPECT_EQ(r.errores, 1);
  EXPECT_EQ(leer(raiz / "a.txt"), "a");
  EXPECT_TRUE(existe_meta(raiz));

  r = descifrar_carpeta(raiz, CLAVE);  // no container left that the walk can see
  EXPECT_EQ(r.descifrados, 0);
  EXPECT_EQ(r.detalle, std::vector<std::string>{linea});
  EXPECT_TRUE(existe_meta(raiz));

}


#endif
// Stopping at every question the operation asks, in turn: each file is either untouched or
// its container stands beside it or in its place, no hidden temporary file is left, and a
// later decryption gives back exactly the original tree, with no duplicate names. The same
// holds for stopping a decryption.
TEST(Carpeta, ParadaEnCadaPuntoSeguroSeRecuperaExacto) {
  const Arbol planos = {{"a", "1"}, {"b", "22"}, {"sub/c", std::string(300000, 'c')}, {"sub/d", ""}};
  const auto sin_temporales = [](const fs::path& raiz) {
    for (const auto& e : fs::recursive_directory_iterator(raiz)) {
      if (e.path().filename().string().starts_with(".velmora_tmp_")) return false;
    }
    return true;
  };
  bool cifrado_completo = false;
  for (int limite = 1; !cifrado_completo; ++limite) {
    SCOPED_TRACE(limite);
    ASSERT_LT(limite, 100);
    CarpetaTemporal dir;
    const fs::path raiz = dir / "v";
    for (const auto& [n, datos] : planos) crear(raiz / n, datos);
    ParadaTras parada{limite};
    try {
      cifrar_carpeta(raiz, CLAVE, {}, std::ref(parada));
      cifrado_completo = true;
    } catch (const OperacionCancelada&) {
    }
    EXPECT_TRUE(sin_temporales(raiz));
    for (const auto& [n, datos] : planos) {
      if (fs::exists(raiz / n)) EXPECT_EQ(leer(raiz / n), datos) << n;
      else EXPECT_TRUE(fs::exists(raiz / (n + ".k8v"))) << n;
    }
    if (!existe_meta(raiz)) {
      // Nothing was published: the folder is as it was, and not a vault.
      EXPECT_EQ(arbol(raiz), planos);
      continue;
    }
    // A stopped decryption, then a full one.
    ParadaTras otra{limite};
    try {
      descifrar_carpeta(raiz, CLAVE, {}, std::ref(otra));
    } catch (const OperacionCancelada&) {
    }
    EXPECT_TRUE(sin_temporales(raiz));
    if (existe_meta(raiz)) descifrar_carpeta(raiz, CLAVE);
    EXPECT_EQ(arbol(raiz), planos);
  }
}

// A stop at every safe point of an encryption, and of an --anadir run over files added to a
// vault, is finished by adding: every file ends in exactly one container (none sealed twice,
// even when the stop came after the group's containers were published and before their sources
// went), no plaintext and no hidden leftover stays, the containers of the first run stay byte
// for byte, and decryption gives the tree back.
TEST(Anadir, ParadaEnCadaPuntoSeguroSeTerminaAnadiendo) {
  const Arbol viejos = {{"a", "1"}, {"sub/c", std::string(300000, 'c')}};
  const Arbol nuevos = {{"b", "22"}, {"sub/d", ""}, {"sub/e", std::string(200000, 'e')}};
  Arbol planos = viejos;
  planos.insert(nuevos.begin(), nuevos.end());
  for (const bool anadiendo : {false, true}) {
    bool completo = false;
    for (int limite = 1; !completo; ++limite) {
      SCOPED_TRACE(std::string(anadiendo ? "anadiendo" : "cifrando") + ", parada " + std::to_string(limite));
      ASSERT_LT(limite, 100);
      CarpetaTemporal dir;
      const fs::path raiz = dir / "v";
      Arbol antes;
      if (anadiendo) {
        for (const auto& [n, datos] : viejos) crear(raiz / n, datos);
        ASSERT_EQ(cifrar_carpeta(raiz, CLAVE).cifrados, 2);
        antes = arbol(raiz);
        for (const auto& [n, datos] : nuevos) crear(raiz / n, datos);
      } else {
        for (const auto& [n, datos] : planos) crear(raiz / n, datos);
      }
      ParadaTras parada{limite};
      try {
        if (anadiendo) {
          folder_ctrl::anadir_carpeta(raiz, CLAVE, {}, std::ref(parada));
        } else {
          cifrar_carpeta(raiz, CLAVE, {}, std::ref(parada));
        }
        completo = true;
      } catch (const OperacionCancelada&) {
      }
      if (!existe_meta(raiz)) {
        EXPECT_EQ(arbol(raiz), planos);
        continue;
      }
      try {
        folder_ctrl::anadir_carpeta(raiz, CLAVE);
      } catch (const ErrorVelmora& e) {
        // A stop after the last file: nothing was left to add.
        EXPECT_EQ(std::string(e.what()), "No se encontraron archivos para cifrar en esa ubicacion.");
      }
      const Arbol cifrado = arbol(raiz);
      for (const auto& [n, datos] : planos) {
        EXPECT_EQ(cifrado.count(n), 0u) << "left in clear: " << n;
        EXPECT_EQ(cifrado.count(n + ".k8v"), 1u) << n;
      }
      EXPECT_EQ(cifrado.size(), planos.size() + 1) << "a file sealed twice, or a leftover";
      for (const auto& [n, datos] : antes) EXPECT_EQ(cifrado.at(n), datos) << "changed: " << n;
      descifrar_carpeta(raiz, CLAVE);
      EXPECT_EQ(arbol(raiz), planos);
    }
  }
}

// A failure of the progress callback ends the operation like a stop: the outputs of the
// group in hand are dropped before any of them was published, so the folder is untouched
// and did not become a vault.
TEST(Carpeta, UnFalloDelProgresoTerminaLaOperacion) {
  CarpetaTemporal dir;
  for (const char* n : {"a", "b", "c"}) crear(dir / "v" / n, n);
  Registro registro;
  registro.accion = [](const Llamada& l) {
    if (l.hechos == 1) throw std::runtime_error("la vista fallo");
  };
  EXPECT_THROW(cifrar_carpeta(dir / "v", CLAVE, registro.progreso()), std::runtime_error);
  EXPECT_EQ(registro.nombres().size(), 2u);
  EXPECT_EQ(arbol(dir / "v"), (Arbol{{"a", "a"}, {"b", "b"}, {"c", "c"}}));
  EXPECT_FALSE(existe_meta(dir / "v"));
}

}  // namespace

namespace {

#ifndef _WIN32
// Permission bits: POSIX only (Windows keeps access in the folder's rules).
// Each file's permission bits travel through a folder round trip: private stays private.
TEST(CarpetaIdaYVuelta, LosPermisosViajanConCadaArchivo) {
  CarpetaTemporal dir;
  const fs::path raiz = dir / "v";
  crear(raiz / "privado", "p");
  crear(raiz / "sub" / "script", "s");
  const auto privado = fs::perms::owner_read | fs::perms::owner_write;
  const auto script = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
  fs::permissions(raiz / "privado", privado);
  fs::permissions(raiz / "sub" / "script", script);
  EXPECT_EQ(cifrar_carpeta(raiz, CLAVE).cifrados, 2);
  EXPECT_EQ(fs::status(raiz / "privado.k8v").permissions(), privado);
  EXPECT_EQ(descifrar_carpeta(raiz, CLAVE).descifrados, 2);
  EXPECT_EQ(fs::status(raiz / "privado").permissions(), privado);
  EXPECT_EQ(fs::status(raiz / "sub" / "script").permissions(), script);
}


#endif
}  // namespace

// The bytes of each file are heard as they are read, both ways, each file from nothing to its
// whole size, so that a window can show the progress inside a large one.
TEST(CarpetaIdaYVuelta, LosBytesDeCadaArchivo) {
  CarpetaTemporal t;
  const fs::path raiz = t / "c";
  fs::create_directory(raiz);
  escribir(raiz / "grande.bin", std::string(3 << 20, 'g'));
  escribir(raiz / "chico.txt", "chico");
  for (const bool cifrando : {true, false}) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> oidos;
    const folder_ctrl::ProgresoBytes bytes = [&](std::uint64_t h, std::uint64_t total) { oidos.emplace_back(h, total); };
    const ResumenCarpeta r = cifrando ? cifrar_carpeta(raiz, CLAVE, {}, {}, std::nullopt, {}, bytes)
                                      : descifrar_carpeta(raiz, CLAVE, {}, {}, std::nullopt, {}, bytes);
    EXPECT_EQ(r.errores, 0) << cifrando;
    std::set<std::uint64_t> completos;
    for (std::size_t i = 0; i < oidos.size(); ++i) {
      EXPECT_LE(oidos[i].first, oidos[i].second);
      if (oidos[i].first == oidos[i].second) completos.insert(oidos[i].second);
    }
    // Both files, whole: the large one with steps on the way.
    EXPECT_EQ(completos.size(), 2U) << cifrando;
    EXPECT_GT(oidos.size(), 3U) << cifrando;
  }
  EXPECT_EQ(leer(raiz / "chico.txt"), "chico");
}
