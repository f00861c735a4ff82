// Folder mode from the command line: a real tree encrypted and decrypted in place, the
// progress line and the summary byte for byte, the folder-level failures, an interrupt in the
// middle of a folder, the copies that --copia makes of a whole tree in either direction, and the
// modification times that every mode carries from source to output.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/models/vault_meta.hpp"
#include "apoyo.hpp"
#include "arbol.hpp"
#include "proceso.hpp"

namespace {

namespace fs = std::filesystem;
using prueba::Arranque;
using prueba::CarpetaTemporal;
using prueba::correr;
using prueba::Proceso;

using prueba::BANNER;
const std::string DERIVANDO = "  Derivando clave maestra (PBKDF2-SHA-512)...";
const std::string MAL = "Contrasena incorrecta o archivo danado.";

std::size_t caracteres(const std::string& t) {
  return static_cast<std::size_t>(std::count_if(t.begin(), t.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// The first `n` characters of a well-formed UTF-8 text.
std::string primeros(const std::string& t, std::size_t n) {
  std::size_t k = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if ((static_cast<unsigned char>(t[i]) & 0xC0) == 0x80) continue;
    if (k++ == n) return t.substr(0, i);
  }
  return t;
}

// The progress line's writes, as standard output carries them right after the banner: each
// begins with a carriage return and none holds a line feed. Returns them without the carriage
// return and the padding, after checking that each was padded to 78 characters exactly.
std::vector<std::string> escrituras(const std::string& tramo) {
  std::vector<std::string> r;
  EXPECT_TRUE(tramo.starts_with("\r")) << tramo;
  std::size_t i = 0;
  while (i < tramo.size()) {
    const std::size_t fin = std::min(tramo.find('\r', i + 1), tramo.size());
    const std::string w = tramo.substr(i, fin - i);
    EXPECT_EQ(w.find('\n'), std::string::npos);
    std::string sin_relleno = w.substr(1, w.find_last_not_of(' '));
    if (caracteres(w) > 78) {
      EXPECT_EQ(sin_relleno.size(), w.size() - 1) << "a longer text is written whole: " << w;
    } else {
      EXPECT_EQ(caracteres(w), 78u) << w;
    }
    r.push_back(sin_relleno);
    i = fin;
  }
  return r;
}

// Splits standard output after the banner into the progress writes and what follows them.
std::pair<std::vector<std::string>, std::string> partir(const std::string& salida, const std::string& cola_inicio) {
  EXPECT_TRUE(salida.starts_with(BANNER));
  const std::string resto = salida.substr(std::min(BANNER.size(), salida.size()));
  const std::size_t corte = resto.find(cola_inicio);
  EXPECT_NE(corte, std::string::npos) << resto;
  if (corte == std::string::npos) return {};
  return {escrituras(resto.substr(0, corte)), resto.substr(corte)};
}

// The files of a tree, by path relative to its root, with their contents.
std::map<std::string, std::string> arbol(const fs::path& raiz) {
  std::map<std::string, std::string> r;
  for (const auto& e : fs::recursive_directory_iterator(raiz)) {
    if (e.is_regular_file()) r[fs::relative(e.path(), raiz).string()] = prueba::leer(e.path());
  }
  return r;
}

TEST(CarpetaPorConsola, ArbolRealCifradoYDescifradoConProgresoYResumenExactos) {
  CarpetaTemporal tmp;
  const fs::path usb = tmp / "usb";
  const std::string n55(51, 'n'), l60(56, 'L');
  std::string enie;
  for (int i = 0; i < 58; ++i) enie += "\xc3\xb1";
  const std::map<std::string, std::string> original = {
      {"a.txt", "alfa\n"},
      {"b.bin", std::string("\0\1\2\xff binario", 12)},
      {"vacio", ""},
      {"sub/c.txt", "charlie"},
      {"sub/hondo/d.txt", std::string(200000, 'd')},
      {"sub/hondo/e", "eco"},
      {n55 + ".txt", "55"},
      {l60 + ".txt", "60"},
      {"sub/" + enie + ".md", "enie"},
      {"f1", "1"},
      {"f2", "2"},
      {"f3", "3"},
  };
  for (const auto& [rel, datos] : original) {
    fs::create_directories((usb / rel).parent_path());
    prueba::escribir(usb / rel, datos);
  }
  std::multiset<std::string> nombres;
  for (const auto& [rel, datos] : original) nombres.insert(primeros(rel, 55));
  ASSERT_EQ(caracteres(n55 + ".txt"), 55u);
  ASSERT_TRUE(nombres.count(n55 + ".txt") == 1 && nombres.count(l60.substr(0, 55)) == 1);
  ASSERT_EQ(nombres.count("sub/" + enie.substr(0, 2 * 51)), 1u);

  // Encryption; --borrar means nothing for a folder and changes nothing.
  {
    const auto r = correr({"-c", usb.string(), "--borrar"}, "clave maestra\n");
    EXPECT_EQ(r.estado, 0);
    EXPECT_EQ(r.error, "");
    const auto [w, cola] = partir(r.salida, "\n");
    EXPECT_EQ(cola, "\n\n  OK \u00b7 12 archivo(s) cifrados con AES-256-GCM.\n\n");
    ASSERT_EQ(w.size(), 13u);
    EXPECT_EQ(w[0], DERIVANDO);
    std::multiset<std::string> vistos;
    for (std::size_t i = 1; i < w.size(); ++i) {
      const std::string prefijo = "  [" + std::to_string(i) + "/12] ";
      ASSERT_TRUE(w[i].starts_with(prefijo)) << w[i];
      vistos.insert(w[i].substr(prefijo.size()));
    }
    EXPECT_EQ(vistos, nombres);
  }
  std::set<std::string> contenedores;
  for (const auto& [rel, datos] : arbol(usb)) contenedores.insert(rel);
  std::set<std::string> esperados{".velmora_meta.bin"};
  for (const auto& [rel, datos] : original) esperados.insert(rel + ".k8v");
  EXPECT_EQ(contenedores, esperados);

  // A wrong password fails every file: the counter moves over each, ten detail lines of twelve,
  // and with nothing recovered the run ends as a failure.
  {
    const auto r = correr({"-d", usb.string()}, "otra clave\n");
    EXPECT_EQ(r.estado, 1);
    EXPECT_EQ(r.error, "");
    const auto [w, cola] = partir(r.salida, "\n");
    ASSERT_EQ(w.size(), 13u);
    EXPECT_EQ(w[0], DERIVANDO);
    const std::string resumen = "\n\n  OK \u00b7 0 archivo(s) recuperados.\n  ! 12 archivo(s) con problemas:\n";
    ASSERT_TRUE(cola.starts_with(resumen)) << cola;
    ASSERT_TRUE(cola.ends_with(".\n\n")) << cola;
    std::vector<std::string> detalle;
    for (std::size_t i = resumen.size(); i < cola.size() - 1; i = cola.find('\n', i) + 1) {
      detalle.push_back(cola.substr(i, cola.find('\n', i) - i));
    }
    ASSERT_EQ(detalle.size(), 10u);
    std::set<std::string> distintos;
    for (std::size_t i = 0; i < detalle.size(); ++i) {
      const std::string& d = detalle[i];
      ASSERT_TRUE(d.starts_with("      - ") && d.ends_with(": " + MAL)) << d;
      const std::string rel = d.substr(8, d.size() - 8 - 2 - MAL.size());
      EXPECT_TRUE(esperados.count(rel)) << rel;
      distintos.insert(rel);
      EXPECT_EQ(w[i + 1], "  [" + std::to_string(i + 1) + "/12] " + primeros(rel, 55))
          << "detail lines follow the processing order";
    }
    EXPECT_EQ(distintos.size(), 10u);
  }

  {
    const auto r = correr({"-d", usb.string()}, "clave maestra\n");
    EXPECT_EQ(r.estado, 0);
    EXPECT_EQ(r.error, "");
    const auto [w, cola] = partir(r.salida, "\n");
    EXPECT_EQ(w.size(), 13u);
    EXPECT_EQ(cola, "\n\n  OK \u00b7 12 archivo(s) recuperados.\n\n");
  }
  EXPECT_EQ(arbol(usb), original);
}

// One file recovered and one damaged: the run succeeded in part, so its status stays 0 while
// the summary lists the failure.
TEST(CarpetaPorConsola, ConAlgunArchivoRecuperadoLosFallosNoCambianElEstado) {
  CarpetaTemporal tmp;
  prueba::escribir(tmp / "bueno.txt", "bueno");
  prueba::escribir(tmp / "roto.txt", "roto");
  ASSERT_EQ(correr({"-c", tmp.ruta().string()}, "clave maestra\n").estado, 0);
  std::string roto = prueba::leer(tmp / "roto.txt.k8v");
  roto.back() = static_cast<char>(roto.back() ^ 1);
  prueba::escribir(tmp / "roto.txt.k8v", roto);

  const auto r = correr({"-d", tmp.ruta().string()}, "clave maestra\n");
  EXPECT_EQ(r.estado, 0);
  EXPECT_EQ(r.error, "");
  const auto [w, cola] = partir(r.salida, "\n");
  EXPECT_EQ(cola, "\n\n  OK \u00b7 1 archivo(s) recuperados.\n  ! 1 archivo(s) con problemas:\n"
                  "      - roto.txt.k8v: " + MAL + "\n\n");
  EXPECT_EQ(prueba::leer(tmp / "bueno.txt"), "bueno");
}

TEST(CarpetaPorConsola, FallosDeLaCarpetaSalenTrasElBannerConEstadoUno) {
  CarpetaTemporal tmp;
  fs::create_directory(tmp / "vacia");
  fs::create_directories(tmp / "solo-excluidos" / "$RECYCLE.BIN");
  prueba::escribir(tmp / "solo-excluidos" / "$RECYCLE.BIN" / "x", "x");
  prueba::escribir(tmp / "solo-excluidos" / "Thumbs.db", "x");
  prueba::escribir(tmp / "archivo.txt", "x");
  fs::create_directory(tmp / "vault");
  prueba::escribir(tmp / "vault" / "a.txt", "a");
  velmora::escribir_meta(tmp / "vault", velmora::Sal{});
  fs::create_directory(tmp / "sin-meta");
  prueba::escribir(tmp / "sin-meta" / "a.txt.k8v", "x");

  struct Caso {
    std::vector<std::string> args;
    std::string texto;
  };
  const std::string nada = "No se encontraron archivos para cifrar en esa ubicacion.";
  const std::vector<Caso> casos = {
      {{"-c", "vacia"}, nada},
      {{"--carpeta", "-c", "vacia"}, nada},
      {{"-c", "solo-excluidos"}, nada},
      {{"-c", "archivo.txt", "--carpeta"}, "No existe la carpeta: archivo.txt"},
      {{"-d", "archivo.txt", "--carp"}, "No existe la carpeta: archivo.txt"},
      {{"-d", "falta", "--carpeta"}, "No existe la carpeta: falta"},
      {{"-c", "vault"},
       "Esta ubicacion ya tiene un vault Velmora activo. Desciframela primero antes de volver a cifrarla."},
      {{"-d", "sin-meta"},
       "No se encontraron metadatos Velmora en esta ubicacion. Verifica que la carpeta o la USB haya sido "
       "cifrada con Velmora."},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.args[1]);
    const auto r = correr(c.args, "clave maestra\n", tmp.ruta());
    EXPECT_EQ(r.estado, 1);
    EXPECT_EQ(r.salida, BANNER + "\n  ! " + c.texto + "\n\n");
    EXPECT_EQ(r.error, "");
  }
  EXPECT_FALSE(fs::exists(tmp / "vacia" / ".velmora_meta.bin"));
  EXPECT_FALSE(fs::exists(tmp / "solo-excluidos" / ".velmora_meta.bin"));
}

TEST(CarpetaPorConsola, VaultSinContenedoresSeDesactivaTrasLaLineaDeEstado) {
  CarpetaTemporal tmp;
  prueba::escribir(tmp / "suelto.txt", "no es un contenedor");
  velmora::escribir_meta(tmp.ruta(), velmora::Sal{});
  const auto r = correr({"-d", tmp.ruta().string()}, "cualquiera\n");
  EXPECT_EQ(r.estado, 1);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.salida, BANNER + "\r" + DERIVANDO + std::string(78 - 1 - DERIVANDO.size(), ' ') +
                          "\n  ! No se encontraron archivos .k8v; el vault estaba vacio y quedo desactivado. "
                          "Ya puedes cifrar esta ubicacion de nuevo.\n\n");
  EXPECT_FALSE(fs::exists(tmp / ".velmora_meta.bin"));
}

// Ctrl-C in the middle of a folder: the operation stops at its next safe point, no summary is
// printed, the status is 130, and a later decryption recovers every file.
// A run stopped at a pipe that the test stops reading, once `esperado` was announced:
// status 130, and the cancel line followed by what to do next. Returns the progress writes.
std::vector<std::string> detener_en(const std::vector<std::string>& args, const std::string& esperado,
                                    const std::string& que_hacer) {
  Arranque a;
  a.entrada = "clave maestra\n";
  // A small pipe: the program cannot get far past the file it announced before it waits on
  // its progress writes, whatever the speed of the disk.
  a.tubo_salida = 4096;
  Proceso p(args, a);
  p.esperar_salida(esperado);
  p.senal(SIGINT);
  const auto r = p.terminar();
  EXPECT_EQ(r.estado, 130);
  EXPECT_EQ(r.error, "");
  const std::string cancelada = "\n  Operacion cancelada por el usuario.\n  " + que_hacer + "\n\n";
  EXPECT_TRUE(r.salida.ends_with(cancelada)) << r.salida.substr(r.salida.size() - std::min<std::size_t>(r.salida.size(), 400));
  if (!r.salida.ends_with(cancelada)) return {};
  return escrituras(r.salida.substr(BANNER.size(), r.salida.size() - BANNER.size() - cancelada.size()));
}

// Stopped in either direction, a folder keeps what was done, says how to finish (or undo) the
// run, and a decryption then gets every file back. The folder's name has a blank: the
// commands shown quote it as the shell needs.
TEST(CarpetaPorConsola, InterrupcionAMitadDeCarpetaCancelaYLaCarpetaSeRecupera) {
  CarpetaTemporal tmp;
  const fs::path usb = tmp / "mi usb";
  fs::create_directory(usb);
  std::map<std::string, std::string> original;
  // Groups hold up to 64 MiB: 1,200 files of 128 KiB make three of 512. By the 600th, at least
  // one group is done.
  constexpr std::size_t ARCHIVOS = 1200, GRUPO = 512, TAMANO = 128 * 1024;
  for (std::size_t i = 0; i < ARCHIVOS; ++i) {
    const std::string rel = "f" + std::to_string(i) + ".txt";
    original[rel] = "contenido " + std::to_string(i);
    original[rel].resize(TAMANO, '.');
    prueba::escribir(usb / rel, original[rel]);
  }
  const std::string citada = "'" + usb.string() + "'";
  const auto w = detener_en({"-c", usb.string()}, "[600/1200] ",
                            "Lo ya cifrado queda cifrado. Para terminar: velmora -c " + citada +
                                " --carpeta --anadir \u00b7 para deshacerlo: velmora -d " + citada + " --carpeta");
  ASSERT_FALSE(w.empty());
  EXPECT_EQ(w.front(), DERIVANDO);
  EXPECT_LT(w.size(), 900u);

  // Stopped mid-way: some files are containers, the rest untouched; none is left half done.
  // The stop may come after a group's containers were verified and before its sources went,
  // which leaves that group's files in both forms.
  const auto contar = [&] {
    std::pair<std::size_t, std::size_t> cifrados_claros;
    for (const auto& [rel, datos] : arbol(usb)) {
      if (rel.ends_with(".k8v")) ++cifrados_claros.first;
      if (rel.ends_with(".txt")) ++cifrados_claros.second;
      EXPECT_FALSE(rel.starts_with(".velmora_tmp_")) << rel;
    }
    return cifrados_claros;
  };
  const auto [cifrados, claros] = contar();
  EXPECT_GT(claros, 0u);
  EXPECT_GT(cifrados, 0u);
  EXPECT_GE(cifrados + claros, ARCHIVOS);
  EXPECT_LE(cifrados + claros, ARCHIVOS + GRUPO);
  EXPECT_TRUE(fs::exists(usb / ".velmora_meta.bin"));

  // The decryption, stopped too, says how to go on; what it did stays done.
  detener_en({"-d", usb.string()}, "[2/",
             "Lo ya descifrado queda descifrado. Para terminar: velmora -d " + citada + " --carpeta");
  const std::size_t quedan = contar().first;
  const auto d = correr({"-d", usb.string()}, "clave maestra\n");
  EXPECT_EQ(d.estado, 0);
  EXPECT_TRUE(d.salida.ends_with("\n\n  OK \u00b7 " + std::to_string(quedan) + " archivo(s) recuperados.\n\n"))
      << d.salida;
  // Every file is back under its own name, and only once.
  EXPECT_EQ(arbol(usb), original);
}

// On a USB stick every flush of the device's cache costs tens of milliseconds, and a folder of
// small files is this tool's main job: its durability is paid per phase of a group, not per
// file. Under the stick model (which counts every flush of the folder's file system), a folder
// of 1,000 files is encrypted and decrypted with at most 100 flushes each.
TEST(CarpetaPorConsola, MilArchivosPequenosPidenPocasDescargasAlPendrive) {
  CarpetaTemporal tmp;
  const fs::path usb = fs::canonical(tmp.ruta()) / "usb";
  std::map<std::string, std::string> original;
  for (int i = 0; i < 1000; ++i) {
    const std::string rel = "carpeta" + std::to_string(i % 10) + "/archivo" + std::to_string(i) + ".txt";
    original[rel] = prueba::datos_variados(4096, static_cast<unsigned>(i));
    fs::create_directories((usb / rel).parent_path());
    prueba::escribir(usb / rel, original[rel]);
  }
  // On FAT the flush of the file system sends the device no flush of its cache: each one is
  // followed by the fsync of a folder, which does (the injector makes the drive report FAT).
  long total[2] = {0, 0};
  for (const bool fat : {false, true}) {
    for (const char* orden : {"-c", "-d"}) {
      SCOPED_TRACE(std::string(orden) + (fat ? " FAT" : ""));
      const fs::path cuenta = tmp / (std::string("descargas") + orden + (fat ? "fat" : ""));
      auto entorno = prueba::entorno_pendrive(usb, cuenta);
      if (fat) {
        for (auto& [variable, valor] : entorno) {
          if (variable == "LD_PRELOAD") valor += std::string(" ") + VELMORA_INYECTOR;
        }
        entorno.emplace_back("VELMORA_FAT", "1");
      }
      const auto r = prueba::correr_con({orden, usb.string()}, "clave maestra", entorno);
      ASSERT_EQ(r.estado, 0) << prueba::mostrar(r);
      const long descargas = prueba::descargas_contadas(cuenta);
      EXPECT_GT(descargas, 0) << "the model saw no flush at all";
      EXPECT_LE(descargas, 100);
      total[fat] += descargas;
    }
    EXPECT_EQ(arbol(usb), original);
  }
  // At least the five phases of a group, in each direction, each with one more flush.
  EXPECT_GE(total[1], total[0] + 10);
}

// ---- A wrong password --------------------------------------------------------------------

// The bytes that read() returned from files under `raiz`, summed over the runs that the
// injector counted into `archivo`.
long long leidos_contados(const fs::path& archivo) {
  std::istringstream f(fs::exists(archivo) ? prueba::leer(archivo) : "");
  long long total = 0;
  std::string palabra;
  long long n = 0;
  while (f >> palabra >> n) total += n;
  return total;
}

// Under a wrong key each container's name block decrypts to noise whose length no container
// of its size could hold: the run stops reading it after its first bytes. Four files of three
// chunks each, alone and as a folder: the bytes read stay under one file's, where the whole
// read was twelve, and a chunk per file would be four. Noise gives a plausible length about once in 1,400 such files, so one
// of the four may be read whole without failing the test; two would take a fault.
TEST(ContrasenaIncorrecta, CadaArchivoSeDejaTrasSuPrimerTrozo) {
  constexpr long long TROZO = 1 << 20;
  constexpr long long TAMANO = 3 * TROZO;
  for (const bool carpeta : {false, true}) {
    SCOPED_TRACE(carpeta ? "carpeta" : "archivos sueltos");
    CarpetaTemporal tmp;
    const fs::path raiz = tmp / "datos";
    prueba::Foto plano;
    for (int i = 0; i < 4; ++i) plano["f" + std::to_string(i) + ".bin"] = std::string(TAMANO + i, static_cast<char>('a' + i));
    prueba::plantar(raiz, plano);
    std::vector<std::vector<std::string>> ordenes;
    if (carpeta) {
      ASSERT_EQ(correr({"-c", raiz.string()}, "clave maestra\n").estado, 0);
      ordenes.push_back({"-d", raiz.string()});
    } else {
      for (const auto& [rel, datos] : plano) {
        ASSERT_EQ(correr({"-c", (raiz / rel).string(), "--borrar"}, "clave maestra\n").estado, 0);
        ordenes.push_back({"-d", (raiz / rel).string() + ".k8v"});
      }
    }
    const prueba::Foto cifrado = prueba::fotografiar(raiz);
    CarpetaTemporal aparte;
    const auto entorno = prueba::entorno_inyector(
        {{"VELMORA_FALLO_RAIZ", raiz.string()}, {"VELMORA_LEIDOS", (aparte / "leidos").string()}});
    for (const auto& args : ordenes) {
      const auto r = prueba::correr_con(args, "otra clave", entorno);
      EXPECT_EQ(r.estado, 1) << prueba::mostrar(r);
      if (carpeta) {
        EXPECT_NE(r.salida.find("\n\n  OK \u00b7 0 archivo(s) recuperados.\n  ! 4 archivo(s) con problemas:\n"),
                  std::string::npos)
            << r.salida;
        EXPECT_EQ(std::count(r.salida.begin(), r.salida.end(), '\n'), 4 + 2 + 2 + 4 + 1) << r.salida;
      } else {
        EXPECT_EQ(r.salida, BANNER + "\n  ! " + MAL + " Verifica la contrasena e intentalo de nuevo.\n\n");
      }
    }
    const long long leidos = leidos_contados(aparte / "leidos");
    EXPECT_GT(leidos, 0) << "the injector counted nothing";
    EXPECT_LE(leidos, TAMANO + 64 * 1024);
    EXPECT_EQ(prueba::fotografiar(raiz), cifrado);
  }
}

// The modification times of the folders under `raiz` (the root included): a file created and
// removed again leaves its mark there even when the tree looks the same.
std::map<std::string, std::pair<long long, long long>> fechas_de_carpetas(const fs::path& raiz) {
  std::map<std::string, std::pair<long long, long long>> f;
  const auto anotar = [&](const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) f[fs::relative(p, raiz).string()] = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  };
  anotar(raiz);
  for (const auto& e : fs::recursive_directory_iterator(raiz)) {
    if (e.is_directory()) anotar(e.path());
  }
  return f;
}

// A vault in which nothing opens under the password given (folder containers, and a
// single-file container of another password among them) is read a few bytes a container and
// left exactly as it was: no record, no temporary, no flush.
TEST(ContrasenaIncorrecta, LaCarpetaQuedaComoEstabaSinUnaEscritura) {
  CarpetaTemporal tmp;
  const fs::path usb = tmp / "usb";
  prueba::Foto plano;
  for (int i = 0; i < 20; ++i) {
    plano["sub" + std::to_string(i % 2) + "/f" + std::to_string(i) + ".bin"] = prueba::datos_variados(4096, i);
  }
  prueba::plantar(usb, plano);
  ASSERT_EQ(correr({"-c", usb.string()}, "clave maestra\n").estado, 0);
  prueba::plantar(tmp / "suelto", {{"suelto.txt", "solo"}});
  ASSERT_EQ(correr({"-c", (tmp / "suelto" / "suelto.txt").string()}, "otra clave\n").estado, 0);
  fs::rename(tmp / "suelto" / "suelto.txt.k8v", usb / "sub0" / "suelto.txt.k8v");
  ::sync();
  const prueba::Foto antes = prueba::fotografiar(usb);
  const auto fechas = fechas_de_carpetas(usb);

  auto entorno = prueba::entorno_pendrive(usb, tmp / "descargas");
  entorno.front().second += std::string(" ") + VELMORA_INYECTOR;
  entorno.emplace_back("VELMORA_FALLO_RAIZ", usb.string());
  entorno.emplace_back("VELMORA_LEIDOS", (tmp / "leidos").string());
  const auto r = prueba::correr_con({"-d", usb.string()}, "tercera clave", entorno);
  EXPECT_EQ(r.estado, 1) << prueba::mostrar(r);
  EXPECT_NE(r.salida.find("  ! 21 archivo(s) con problemas:\n"), std::string::npos) << r.salida;
  EXPECT_EQ(prueba::descargas_contadas(tmp / "descargas"), 0);
  // The metadata file, then one header a container.
  EXPECT_LE(leidos_contados(tmp / "leidos"), 1024 + 21 * 64);
  EXPECT_EQ(prueba::fotografiar(usb), antes);
  EXPECT_EQ(fechas_de_carpetas(usb), fechas);
}

// ---- Names and narrow terminals ----------------------------------------------------------

// A name that holds an escape sequence or a line feed reaches the terminal escaped, in the
// progress line, the failure lines and the single-file result alike; the tree itself keeps
// its names byte for byte.
TEST(NombresALaVista, EscapesYSaltosDeLineaNoLleganALaTerminal) {
  CarpetaTemporal tmp;
  const fs::path usb = tmp / "usb";
  const std::string titulo = "x\033]0;TITULO\a.txt";
  const std::string salto = "dos\nlineas.txt";
  prueba::plantar(usb, {{titulo, "uno"}, {salto, "dos"}});
  ASSERT_EQ(correr({"-c", usb.string()}, "clave maestra\n").estado, 0);

  const auto r = correr({"-d", usb.string()}, "otra clave\n");
  EXPECT_EQ(r.estado, 1);
  for (const std::string& visto : {std::string("x\\x1B]0;TITULO\\x07.txt.k8v"), std::string("dos\\x0Alineas.txt.k8v")}) {
    EXPECT_NE(r.salida.find("] " + visto), std::string::npos) << r.salida;
    EXPECT_NE(r.salida.find("      - " + visto + ": " + MAL + "\n"), std::string::npos) << r.salida;
  }
  EXPECT_EQ(r.salida.find('\033'), std::string::npos);
  EXPECT_EQ(r.salida.find('\a'), std::string::npos);
  // Banner, the end of the progress line, the blank and the summary, the count, two failure
  // lines, the last blank: no line of a name's own.
  EXPECT_EQ(std::count(r.salida.begin(), r.salida.end(), '\n'), 4 + 3 + 1 + 2 + 1) << r.salida;

  ASSERT_EQ(correr({"-d", usb.string()}, "clave maestra\n").estado, 0);
  const auto s = correr({"-c", (usb / salto).string()}, "clave maestra\n");
  EXPECT_EQ(s.estado, 0);
  EXPECT_EQ(s.salida, BANNER + "  OK \u00b7 Archivo cifrado: " + usb.string() + "/dos\\x0Alineas.txt.k8v\n\n");
  EXPECT_TRUE(fs::exists(usb / (salto + ".k8v")));
  EXPECT_EQ(prueba::leer(usb / titulo), "uno");
}

// On a terminal 40 columns wide no progress write reaches the last column, so none wraps; a
// long name keeps its start and its end. Through a pipe the same run writes the padded texts
// of 78 characters.
TEST(NombresALaVista, ProgresoEnUnaTerminalDeCuarentaColumnas) {
  CarpetaTemporal tmp;
  const fs::path usb = tmp / "usb";
  const std::string largo = "informes del ano pasado/" + std::string(50, 'n') + "/final.pdf";
  prueba::plantar(usb, {{largo, "pdf"}, {"corto.txt", "txt"}});
  Arranque a;
  a.terminal = true;
  a.salida_en_terminal = true;
  a.columnas = 40;
  Proceso p({"-c", usb.string()}, a);
  p.esperar_terminal("  Contrasena: ");
  p.teclear("clave maestra\n");
  p.esperar_terminal("  Repite la contrasena: ");
  p.teclear("clave maestra\n");
  const auto r = p.terminar();
  EXPECT_EQ(r.estado, 0);
  const std::string& pantalla = p.pantalla();
  const std::size_t inicio = pantalla.find("\r  Derivando");
  const std::size_t fin = pantalla.find("  OK \u00b7 2 archivo(s) cifrados");
  ASSERT_NE(inicio, std::string::npos) << pantalla;
  ASSERT_NE(fin, std::string::npos) << pantalla;
  int escrituras_vistas = 0;
  for (std::size_t i = inicio; i < fin;) {
    const std::size_t siguiente = std::min(pantalla.find_first_of("\r\n", i + 1), fin);
    const std::string w = pantalla.substr(i, siguiente - i);
    if (w.starts_with("\r") && w.size() > 1) {
      ++escrituras_vistas;
      EXPECT_EQ(caracteres(w), 40u) << w;  // the carriage return and 39 columns
    }
    i = siguiente;
  }
  EXPECT_GE(escrituras_vistas, 3);
  const std::size_t nombre = pantalla.find("] informes del a...n");
  ASSERT_NE(nombre, std::string::npos) << pantalla;
  // "\r  [2/2" comes before the "]": the name's end lands on the 39th column exactly.
  EXPECT_EQ(pantalla.find("/final.pdf", nombre) + 10, nombre + 40 - 7) << pantalla;
}

// ---- A large file in a folder --------------------------------------------------------------

// While one file of a folder takes more than two seconds, a terminal's line shows that file's
// own percent after its name, and once it has gone for a few seconds its speed and time left;
// the figures give way on a narrow terminal, and no write ever wraps. Through a pipe the same
// slow run writes exactly the lines it always wrote.
TEST(ArchivoGrandeEnUnaCarpeta, LaTerminalMuestraSuPorcentajeYUnTuboLasLineasDeSiempre) {
  CarpetaTemporal tmp;
  const fs::path usb = fs::canonical(tmp.ruta()) / "usb";
  const std::string video = prueba::datos_variados(9'000'000, 7);
  prueba::plantar(usb, {{"video.mkv", video}});
  const struct {
    const char* orden;
    unsigned short columnas;  // 0: through a pipe
    bool con_ritmo;
  } casos[] = {{"-c", 80, true}, {"-d", 40, false}, {"-c", 0, false}};
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.orden) + " " + std::to_string(c.columnas));
    const bool cifrando = std::string_view(c.orden) == "-c";
    const std::string nombre = cifrando ? "video.mkv" : "video.mkv.k8v";
    const std::string ok = cifrando ? "  OK \u00b7 1 archivo(s) cifrados con AES-256-GCM.\n"
                                    : "  OK \u00b7 1 archivo(s) recuperados.\n";
    if (c.columnas == 0) {
      const auto r = prueba::correr_con({c.orden, usb.string()}, "clave maestra",
                                        prueba::entorno_pendrive_lento(usb, tmp / "cuenta"));
      ASSERT_EQ(r.estado, 0) << prueba::mostrar(r);
      auto relleno = [](std::string t) { return "\r" + t + std::string(77 - caracteres(t), ' '); };
      EXPECT_EQ(r.salida, BANNER + relleno(DERIVANDO) + relleno("  [1/1] " + nombre) + "\n\n" + ok + "\n");
      continue;
    }
    Arranque a;
    a.terminal = true;
    a.salida_en_terminal = true;
    a.columnas = c.columnas;
    a.entorno = prueba::entorno_pendrive_lento(usb, tmp / "cuenta");
    Proceso p({c.orden, usb.string()}, a);
    p.esperar_terminal("  Contrasena: ");
    p.teclear("clave maestra\n");
    if (cifrando) {
      p.esperar_terminal("  Repite la contrasena: ");
      p.teclear("clave maestra\n");
    }
    const auto r = p.terminar();
    ASSERT_EQ(r.estado, 0) << p.pantalla();
    const std::string& pantalla = p.pantalla();
    const std::size_t inicio = pantalla.find("\r  Derivando");
    const std::size_t fin = pantalla.find(ok.substr(0, ok.size() - 1));
    ASSERT_NE(inicio, std::string::npos) << pantalla;
    ASSERT_NE(fin, std::string::npos) << pantalla;
    std::vector<std::string> vistas;
    for (std::size_t i = inicio; i < fin;) {
      const std::size_t siguiente = std::min(pantalla.find_first_of("\r\n", i + 1), fin);
      const std::string w = pantalla.substr(i, siguiente - i);
      if (w.starts_with("\r") && w.size() > 1) {
        EXPECT_EQ(caracteres(w), std::min<std::size_t>(78, c.columnas)) << w;
        vistas.push_back(w.substr(1, w.find_last_not_of(' ')));
      }
      i = siguiente;
    }
    const std::string cabeza = "  [1/1] " + nombre + " \u00b7 ";
    int con_porcentaje = 0, con_velocidad = 0;
    for (const std::string& v : vistas) {
      if (!v.starts_with(cabeza)) continue;
      const std::string resto = v.substr(cabeza.size());
      const std::size_t cifras = resto.find_first_not_of("0123456789");
      ASSERT_GT(cifras, 0u) << v;
      ASSERT_TRUE(resto.substr(cifras).starts_with(" %")) << v;
      ++con_porcentaje;
      if (resto.find(" MB/s \u00b7 quedan ") != std::string::npos) ++con_velocidad;
    }
    EXPECT_GT(con_porcentaje, 0) << pantalla;
    EXPECT_EQ(con_velocidad > 0, c.con_ritmo) << pantalla;
    if (!cifrando) {
      EXPECT_EQ(prueba::leer(usb / "video.mkv"), video);
    }
  }
}

// ---- Dates ----------------------------------------------------------------------------------

struct Fecha {
  long long s;
  long ns;
};
bool operator==(const Fecha& a, const Fecha& b) { return a.s == b.s && a.ns == b.ns; }
std::ostream& operator<<(std::ostream& os, const Fecha& f) { return os << f.s << "." << f.ns; }

void fechar(const fs::path& ruta, Fecha f) {
  const struct timespec t[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(f.s), f.ns}};
  ASSERT_EQ(::utimensat(AT_FDCWD, ruta.c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << ruta;
}

Fecha fecha_de(const fs::path& ruta) {
  struct stat st {};
  if (::lstat(ruta.c_str(), &st) != 0) return {-1, -1};
  return {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// 2019-05-01 and 2001-02-03, with nanoseconds, so that neither "now" nor a rounding passes.
const Fecha FECHA_A{1556712000, 123456789};
const Fecha FECHA_B{981201600, 987654321};

// One run of a case: its arguments ("@" stands for the test's folder) and the dates that the
// named paths (under the test's folder) must carry afterwards.
struct PasoFecha {
  std::vector<std::string> args;
  std::map<std::string, Fecha> fechas;
};

struct CasoFechas {
  const char* nombre;
  std::vector<PasoFecha> pasos;
};

void PrintTo(const CasoFechas& c, std::ostream* os) { *os << c.nombre; }

class FechasPorConsola : public ::testing::TestWithParam<CasoFechas> {};

// The tree 'usb' holds a.txt (FECHA_A) and sub/b.txt (FECHA_B), dated after they were written.
TEST_P(FechasPorConsola, CadaSalidaLlevaLaFechaDeSuOrigen) {
  CarpetaTemporal t;
  prueba::plantar(t / "usb", {{"a.txt", "alfa"}, {"sub/b.txt", "beta"}});
  fechar(t / "usb" / "a.txt", FECHA_A);
  fechar(t / "usb" / "sub" / "b.txt", FECHA_B);
  fs::create_directory(t / "fuera");
  for (const PasoFecha& paso : GetParam().pasos) {
    std::vector<std::string> args;
    for (std::string a : paso.args) {
      if (a.starts_with("@")) a = t.ruta().string() + a.substr(1);
      args.push_back(a);
    }
    const auto r = prueba::correr_con(args, "clave de fechas");
    ASSERT_EQ(r.estado, 0) << prueba::mostrar(r);
    for (const auto& [rel, fecha] : paso.fechas) EXPECT_EQ(fecha_de(t / rel), fecha) << rel << " after " << args[0];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tabla, FechasPorConsola,
    ::testing::Values(
        CasoFechas{"archivo",
                   {{{"-c", "@/usb/a.txt", "--borrar"}, {{"usb/a.txt.k8v", FECHA_A}}},
                    {{"-d", "@/usb/a.txt.k8v", "--borrar"}, {{"usb/a.txt", FECHA_A}}}}},
        CasoFechas{"archivo_con_destino",
                   {{{"-c", "@/usb/sub/b.txt", "-o", "@/fuera"}, {{"fuera/b.txt.k8v", FECHA_B}, {"usb/sub/b.txt", FECHA_B}}},
                    {{"-d", "@/fuera/b.txt.k8v", "-o", "@/usb"}, {{"usb/b.txt", FECHA_B}}}}},
        CasoFechas{"carpeta",
                   {{{"-c", "@/usb", "--carpeta"}, {{"usb/a.txt.k8v", FECHA_A}, {"usb/sub/b.txt.k8v", FECHA_B}}},
                    {{"-d", "@/usb", "--carpeta"}, {{"usb/a.txt", FECHA_A}, {"usb/sub/b.txt", FECHA_B}}}}},
        CasoFechas{"carpeta_con_destino",
                   {{{"-c", "@/usb", "--carpeta", "--copia", "@/vault"},
                     {{"vault/a.txt.k8v", FECHA_A}, {"vault/sub/b.txt.k8v", FECHA_B}, {"usb/a.txt", FECHA_A}}},
                    {{"-d", "@/vault", "--carpeta", "--copia", "@/vuelta"},
                     {{"vuelta/a.txt", FECHA_A}, {"vuelta/sub/b.txt", FECHA_B}, {"vault/sub/b.txt.k8v", FECHA_B}}}}},
        CasoFechas{"extraer",
                   {{{"-c", "@/usb", "--carpeta"}, {{"usb/sub/b.txt.k8v", FECHA_B}}},
                    {{"-d", "@/usb", "--carpeta", "--extraer", "sub/b.txt.k8v", "-o", "@/fuera"},
                     {{"fuera/sub/b.txt", FECHA_B}, {"usb/sub/b.txt.k8v", FECHA_B}}}}}),
    [](const ::testing::TestParamInfo<CasoFechas>& i) { return std::string(i.param.nombre); });

// -o means nothing to a folder run, in either direction: the folder is done in place, the
// folder that -o names (there or not) gets nothing and is not made, and the transcript is
// exactly that of a run without it. A script that passes the same -o to files and folders
// must never find its folder left in the clear.
TEST(CarpetaPorConsola, SalidaNoCambiaNadaNiSeMencionaEnModoCarpeta) {
  CarpetaTemporal tmp;
  const fs::path usb = tmp / "usb";
  const std::map<std::string, std::string> original = {{"a.txt", "alfa"}, {"sub/b.txt", "beta"}};
  for (const auto& [rel, datos] : original) {
    fs::create_directories((usb / rel).parent_path());
    prueba::escribir(usb / rel, datos);
  }
  fs::create_directory(tmp / "fuera");
  const struct {
    std::vector<std::string> args;
    std::string resumen;
    std::set<std::string> quedan;
  } pasos[] = {
      {{"-c", usb.string(), "--carpeta", "-o", (tmp / "fuera").string()},
       "  OK \u00b7 2 archivo(s) cifrados con AES-256-GCM.",
       {".velmora_meta.bin", "a.txt.k8v", "sub/b.txt.k8v"}},
      {{"-d", usb.string(), "--salida=" + (tmp / "no-esta").string(), "--borrar"}, "  OK \u00b7 2 archivo(s) recuperados.",
       {"a.txt", "sub/b.txt"}},
  };
  for (const auto& paso : pasos) {
    SCOPED_TRACE(paso.args[0]);
    const auto r = correr(paso.args, "clave maestra\n");
    EXPECT_EQ(r.estado, 0);
    EXPECT_EQ(r.error, "");
    const auto [w, cola] = partir(r.salida, "\n");
    EXPECT_EQ(cola, "\n\n" + paso.resumen + "\n\n");
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0], DERIVANDO);
    EXPECT_TRUE(w[1].starts_with("  [1/2] ") && w[2].starts_with("  [2/2] ")) << w[1] << "|" << w[2];
    std::set<std::string> quedan;
    for (const auto& [rel, datos] : arbol(usb)) quedan.insert(rel);
    EXPECT_EQ(quedan, paso.quedan);
    EXPECT_TRUE(fs::is_empty(tmp / "fuera"));
    EXPECT_FALSE(fs::exists(tmp / "no-esta"));
  }
  EXPECT_EQ(arbol(usb), original);
}

// ---- --copia: a copy of the whole tree ---------------------------------------------------

// A tree taken to a new folder as a vault and back out of it into a third: each run leaves
// its source exactly as it was (contents, permissions, times, the folders' own times), the
// vault holds the containers in the same tree with its own metadata file and nothing else,
// and the tree that comes back is the original. A file with another hard link is copied too:
// nothing is destroyed, so nothing is left behind under the other name.
TEST(CopiaDeCarpeta, IdaAUnVaultNuevoYVueltaAOtraCarpetaSinTocarElOrigen) {
  CarpetaTemporal t;
  const fs::path docs = t / "Documentos";
  const prueba::Foto original = {{"a.txt", "alfa\n"},
                                 {".oculto", "oculto"},
                                 {"vacio", ""},
                                 {"Fotos/2019/playa.jpg", prueba::datos_variados(300000, 7)},
                                 {"Fotos/2019/enlazado", "dos nombres"}};
  prueba::plantar(docs, original);
  fs::create_hard_link(docs / "Fotos" / "2019" / "enlazado", t / "otro nombre");
  const prueba::Foto docs_antes = prueba::huellas(docs);

  const auto ida = prueba::correr_con({"-c", docs.string(), "--carpeta", "--copia", (t / "usb").string()}, "clave del pendrive");
  EXPECT_EQ(ida.estado, 0) << prueba::mostrar(ida);
  EXPECT_EQ(ida.error, "");
  EXPECT_TRUE(ida.salida.ends_with("\n\n  OK \u00b7 5 archivo(s) cifrados con AES-256-GCM.\n  Carpeta de destino: " +
                                   (t / "usb").string() + "\n\n"))
      << ida.salida;
  EXPECT_EQ(prueba::huellas(docs), docs_antes);
  EXPECT_EQ(prueba::leer(t / "otro nombre"), "dos nombres");
  std::set<std::string> en_usb, esperados = {".velmora_meta.bin", "Fotos", "Fotos/2019"};
  for (const auto& [rel, datos] : prueba::fotografiar(t / "usb")) en_usb.insert(rel);
  for (const auto& [rel, datos] : original) esperados.insert(rel + ".k8v");
  EXPECT_EQ(en_usb, esperados);
  EXPECT_TRUE(velmora::existe_meta(t / "usb"));

  const prueba::Foto usb_antes = prueba::huellas(t / "usb");
  const auto vuelta =
      prueba::correr_con({"-d", (t / "usb").string(), "--carpeta", "--copia", (t / "vuelta").string()}, "clave del pendrive");
  EXPECT_EQ(vuelta.estado, 0) << prueba::mostrar(vuelta);
  EXPECT_TRUE(vuelta.salida.ends_with("\n\n  OK \u00b7 5 archivo(s) recuperados.\n  Carpeta de destino: " +
                                      (t / "vuelta").string() + "\n\n"))
      << vuelta.salida;
  EXPECT_EQ(prueba::huellas(t / "usb"), usb_antes);
  prueba::Foto esperada = original;
  esperada["Fotos"] = esperada["Fotos/2019"] = prueba::CARPETA;
  EXPECT_EQ(prueba::fotografiar(t / "vuelta"), esperada);

  // Into a folder that already holds files, a decryption keeps them and takes free names.
  prueba::plantar(t / "mezcla", {{"a.txt", "ya estaba"}});
  const auto otra =
      prueba::correr_con({"-d", (t / "usb").string(), "--copia", (t / "mezcla").string()}, "clave del pendrive");
  EXPECT_EQ(otra.estado, 0) << prueba::mostrar(otra);
  EXPECT_EQ(prueba::leer(t / "mezcla" / "a.txt"), "ya estaba");
  EXPECT_EQ(prueba::leer(t / "mezcla" / "a (1).txt"), "alfa\n");
  EXPECT_EQ(prueba::huellas(t / "usb"), usb_antes);
}

// A copy stopped half-way leaves the folder given exactly as it was, says where what was
// written stands, and the same command finishes it.
TEST(CopiaDeCarpeta, DetenidaDejaElOrigenComoEstabaYDiceDondeQuedaLoEscrito) {
  CarpetaTemporal t;
  prueba::Foto original;
  for (int i = 0; i < 600; ++i) original["f" + std::to_string(i) + ".txt"] = "contenido " + std::to_string(i);
  prueba::plantar(t / "docs", original);
  const prueba::Foto antes = prueba::huellas(t / "docs");
  const std::vector<std::string> orden = {"-c", (t / "docs").string(), "--copia", (t / "usb").string()};
  detener_en(orden, "[300/600] ",
             "La carpeta " + (t / "docs").string() + " queda como estaba; lo ya escrito queda en " +
                 (t / "usb").string() + ". Para terminar, vuelve a ejecutar la misma orden.");
  EXPECT_EQ(prueba::huellas(t / "docs"), antes);
  ASSERT_EQ(prueba::correr_con(orden, "clave maestra").estado, 0);
  ASSERT_EQ(prueba::correr_con({"-d", (t / "usb").string()}, "clave maestra").estado, 0);
  EXPECT_EQ(prueba::fotografiar(t / "usb"), original);
}

// What a copy refuses, and a wrong password: the status, a line of the output, and both sides
// as they were (a destination that was missing is still missing when the refusal comes first).
struct CasoCopia {
  const char* nombre;
  std::vector<std::string> args;  // "@" stands for the test's folder
  std::string clave;
  int estado;
  std::string linea;
  bool destino_creado;  // whether '@/nuevo' exists afterwards
};

void PrintTo(const CasoCopia& c, std::ostream* os) { *os << c.nombre; }

class CopiaRechazada : public ::testing::TestWithParam<CasoCopia> {};

TEST_P(CopiaRechazada, DejaAmbosLadosComoEstaban) {
  const CasoCopia& c = GetParam();
  CarpetaTemporal t;
  prueba::plantar(t / "docs", {{"a.txt", "alfa"}, {"sub/b.txt", "beta"}});
  prueba::plantar(t / "vault", {{"a.txt", "alfa"}, {"sub/b.txt", "beta"}});
  ASSERT_EQ(prueba::correr_con({"-c", (t / "vault").string(), "--carpeta"}, "clave buena 1").estado, 0);
  prueba::plantar(t / "lleno", {{"ya.txt", "ya"}});
  const prueba::Foto antes = prueba::huellas(t.ruta());

  std::vector<std::string> args;
  for (std::string a : c.args) {
    if (a.starts_with("@")) a = t.ruta().string() + a.substr(1);
    args.push_back(a);
  }
  const auto r = prueba::correr_con(args, c.clave);
  EXPECT_EQ(r.estado, c.estado) << prueba::mostrar(r);
  EXPECT_NE(r.salida.find(c.linea), std::string::npos) << c.linea << "\n" << r.salida;
  EXPECT_EQ(fs::exists(t / "nuevo"), c.destino_creado);
  // A destination made by the run holds no file afterwards (the folders of the tree may stand);
  // the rest, the root aside (whose time a new folder in it changes), is as it was.
  prueba::Foto despues = prueba::huellas(t.ruta()), esperado = antes;
  if (c.destino_creado) {
    for (const auto& [rel, datos] : prueba::fotografiar(t / "nuevo")) {
      EXPECT_EQ(datos, prueba::CARPETA) << rel << ": nothing partial stays in the destination";
    }
    std::erase_if(despues, [](const auto& e) { return e.first == "nuevo" || e.first.starts_with("nuevo/"); });
    despues.erase(".");
    esperado.erase(".");
  }
  EXPECT_EQ(despues, esperado);
}

INSTANTIATE_TEST_SUITE_P(
    Tabla, CopiaRechazada,
    ::testing::Values(
        CasoCopia{"destino_con_archivos", {"-c", "@/docs", "--carpeta", "--copia", "@/lleno"}, "clave buena 1", 1,
                  "\n  ! La carpeta de destino no esta vacia: ", false},
        CasoCopia{"destino_dentro_del_origen", {"-c", "@/docs", "--carpeta", "--copia", "@/docs/sub"}, "clave buena 1", 1,
                  "\n  ! La carpeta de destino y la de origen no pueden estar una dentro de la otra; elige otra "
                  "carpeta de destino.\n",
                  false},
        CasoCopia{"origen_dentro_del_destino", {"-d", "@/vault", "--carpeta", "--copia", "@"}, "clave buena 1", 1,
                  "\n  ! La carpeta de destino y la de origen no pueden estar una dentro de la otra; elige otra "
                  "carpeta de destino.\n",
                  false},
        CasoCopia{"vault_cifrado_de_nuevo", {"-c", "@/vault", "--carpeta", "--copia", "@/nuevo"}, "clave buena 1", 1,
                  "\n  ! Esta ubicacion ya tiene un vault Velmora activo", false},
        CasoCopia{"sin_vault", {"-d", "@/docs", "--carpeta", "--copia", "@/nuevo"}, "clave buena 1", 1,
                  "\n  ! No se encontraron metadatos Velmora en esta ubicacion.", false},
        CasoCopia{"otra_contrasena", {"-d", "@/vault", "--carpeta", "--copia", "@/nuevo"}, "clave mala 22", 1,
                  "  OK \u00b7 0 archivo(s) recuperados.\n  Carpeta de destino: ", true}),
    [](const ::testing::TestParamInfo<CasoCopia>& i) { return std::string(i.param.nombre); });

}  // namespace
