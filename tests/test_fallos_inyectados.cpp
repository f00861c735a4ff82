// The data path under failing system calls. The injector makes the N-th call of one kind
// (creating a file, writing, forcing to the device, renaming, removing) touching the test's
// folder fail with ENOSPC, EIO or EROFS, or makes the N-th write store one byte different
// while it reports success; every N is tried until a run no longer reaches it. After each
// faulty run: no source is lost, nothing partial or unverified stands under a final name, a
// run that says it fully succeeded did, and a clean run afterwards restores the exact tree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "apoyo.hpp"
#include "arbol.hpp"
#include "proceso.hpp"

namespace {

namespace fs = std::filesystem;
using prueba::mostrar;
using prueba::CarpetaTemporal;
using prueba::Foto;
using prueba::Resultado;

const std::string CLAVE = "clave de prueba larga";
const std::string EXT = ".k8v";
const std::string UNICO = "informe anual.txt";  // the single file of the single-file runs

// No run of these small trees makes anywhere near this many calls of one kind.
constexpr int TOPE_N = 150;

enum class Modo { ArchivoCifrar, ArchivoDescifrar, CarpetaCifrar, CarpetaDescifrar };

bool es_carpeta(Modo m) { return m == Modo::CarpetaCifrar || m == Modo::CarpetaDescifrar; }
bool cifra(Modo m) { return m == Modo::ArchivoCifrar || m == Modo::CarpetaCifrar; }

// The plaintext trees. The single-file tree has a bystander that no run may touch; the
// folder has an empty file and one larger than a chunk (several writes). The large form of
// the single file spans several chunks: several writes, and a read-back whose next chunk a
// second thread reads while the current one is checked.
Foto arbol_archivo(bool grande = false) {
  const std::size_t largo = grande ? 2 * 1048576 + 300000 : 300000;
  return {{UNICO, prueba::datos_variados(largo, 1)}, {"ajeno.txt", "no me toques"}};
}

Foto arbol_carpeta() {
  return {{"a.txt", "alfa\n"},
          {"vacio", ""},
          {"s1", prueba::CARPETA},
          {"s1/b.bin", prueba::datos_variados(300000, 2)},
          {"s1/c.txt", "charlie"},
          {"s2", prueba::CARPETA},
          {"s2/d.md", "# delta\n"}};
}

// The encrypted trees that the decrypting runs start from, made once by clean runs.
const Foto& cifrado_de(Modo m, bool grande = false) {
  static Foto archivo, archivo_grande, carpeta;
  Foto& f = es_carpeta(m) ? carpeta : grande ? archivo_grande : archivo;
  if (f.empty()) {
    CarpetaTemporal tmp;
    const fs::path usb = tmp / "usb";
    prueba::plantar(usb, es_carpeta(m) ? arbol_carpeta() : arbol_archivo(grande));
    const auto r = es_carpeta(m) ? prueba::correr_con({"-c", usb.string()}, CLAVE)
                                 : prueba::correr_con({"-c", (usb / UNICO).string(), "--borrar"}, CLAVE);
    if (r.estado != 0) throw std::runtime_error("no se pudo preparar el arbol cifrado: " + r.salida + r.error);
    f = prueba::fotografiar(usb);
  }
  return f;
}

std::vector<std::string> orden(Modo m, const fs::path& usb) {
  switch (m) {
    case Modo::ArchivoCifrar:
      return {"-c", (usb / UNICO).string(), "--borrar"};
    case Modo::ArchivoDescifrar:
      return {"-d", (usb / (UNICO + EXT)).string(), "--borrar"};
    case Modo::CarpetaCifrar:
      return {"-c", usb.string()};
    case Modo::CarpetaDescifrar:
      return {"-d", usb.string()};
  }
  return {};
}



// A run that ends with status 0 and no warning line claims the whole operation: every
// source of the tree (for a single file, that file) went over to the other side.
void revisar_exito(const Foto& ahora, const Foto& plano, Modo m) {
  for (const auto& [rel, datos] : plano) {
    if (datos == prueba::CARPETA) continue;
    if (!es_carpeta(m) && rel != UNICO) continue;
    if (cifra(m)) {
      EXPECT_EQ(ahora.count(rel), 0u) << "reported as done, but still in clear: " << rel;
      EXPECT_EQ(ahora.count(rel + EXT), 1u) << "reported as done, but no container: " << rel;
    } else {
      EXPECT_EQ(ahora.count(rel + EXT), 0u) << "reported as done, but still encrypted: " << rel;
      EXPECT_EQ(ahora.count(rel), 1u) << "reported as done, but not restored: " << rel;
    }
  }
  if (es_carpeta(m) && !cifra(m)) {
    EXPECT_EQ(ahora.count(".velmora_meta.bin"), 0u);
  }
}

// Clean runs that finish whatever the faulty one left: decrypt what is encrypted (twice at
// most), and when hidden leftovers remain, one more encryption and decryption: the faulty
// run's record names them, and the next run settles them. Afterwards the tree must be the
// plaintext tree exactly.
void recuperar(Modo m, const fs::path& usb) {
  const auto limpio = [&](const std::vector<std::string>& args) {
    const Resultado r = prueba::correr_con(args, CLAVE);
    EXPECT_FALSE(prueba::informe_sanitizador(r)) << mostrar(r);
    return r;
  };
  if (es_carpeta(m)) {
    for (int vez = 0; vez < 2 && fs::exists(usb / ".velmora_meta.bin"); ++vez) {
      const Resultado r = limpio({"-d", usb.string()});
      if (r.estado == 0 && !prueba::aviso_fallo(r)) break;
    }
    if (prueba::hay_temporales(prueba::fotografiar(usb))) {
      limpio({"-c", usb.string()});
      limpio({"-d", usb.string()});
    }
  } else {
    const std::string contenedor = (usb / (UNICO + EXT)).string();
    for (int vez = 0; vez < 2 && fs::exists(contenedor); ++vez) {
      const Resultado r = limpio({"-d", contenedor, "--borrar"});
      if (r.estado == 0 && !prueba::aviso_fallo(r)) break;
    }
    if (prueba::hay_temporales(prueba::fotografiar(usb))) {
      limpio({"-c", (usb / UNICO).string(), "--borrar"});
      limpio({"-d", contenedor, "--borrar"});
    }
  }
}

struct Caso {
  Modo modo;
  const char* tipo;   // the injector's kind
  const char* error;  // the errno it fails with (unused when altering)
  bool grande = false;  // the large single file
  bool como_ntfs = false;  // no rename that refuses to replace, as ntfs-3g (see the injector)
};

void PrintTo(const Caso& c, std::ostream* os) { *os << c.tipo << " " << c.error; }

std::string nombre_caso(const testing::TestParamInfo<Caso>& i) {
  static const char* modos[] = {"ArchivoCifrar", "ArchivoDescifrar", "CarpetaCifrar", "CarpetaDescifrar"};
  return std::string(modos[static_cast<int>(i.param.modo)]) + "_" + i.param.tipo + "_" + i.param.error +
         (i.param.grande ? "_grande" : "") + (i.param.como_ntfs ? "_ntfs" : "");
}

class FalloInyectado : public testing::TestWithParam<Caso> {};

TEST_P(FalloInyectado, CadaLlamadaQueFallaDejaElArbolRecuperable) {
  const Caso c = GetParam();
  const Foto plano = es_carpeta(c.modo) ? arbol_carpeta() : arbol_archivo(c.grande);
  const Foto inicio = cifra(c.modo) ? plano : cifrado_de(c.modo, c.grande);
  const prueba::Barrido b = prueba::barrer_fallos(c.tipo, c.error, TOPE_N, [&](const prueba::Disparo& d) {
    const fs::path& usb = d.usb;
    prueba::plantar(usb, inicio);
    std::vector<std::pair<std::string, std::string>> entorno = d.entorno;
    if (c.como_ntfs) entorno.emplace_back("VELMORA_COMO_NTFS", "1");
    const Resultado r = prueba::correr_con(orden(c.modo, usb), CLAVE, prueba::entorno_inyector(entorno));
    const bool disparado = d.disparado();
    SCOPED_TRACE(d.traza() + mostrar(r));
    const Foto despues = prueba::fotografiar(usb);
    SCOPED_TRACE("arbol despues:\n" + mostrar(despues));

    EXPECT_TRUE(r.estado == 0 || r.estado == 1);
    EXPECT_FALSE(prueba::informe_sanitizador(r));
    // Every message names the user's files, never our hidden ones.
    EXPECT_EQ((r.salida + r.error).find(".velmora_tmp_"), std::string::npos) << "an internal name reached the user";
    prueba::revisar_estado(despues, plano, inicio, cifra(c.modo));
    const bool dice_exito = r.estado == 0 && r.salida.find("  OK ") != std::string::npos && !prueba::aviso_fallo(r);
    if (dice_exito) revisar_exito(despues, plano, c.modo);
    // A fault beyond the run's last call: this was a clean run, and a complete one.
    if (!disparado) {
      EXPECT_TRUE(dice_exito);
    }

    // A run that left the tree exactly as it found it needs no recovery: the clean run from
    // that state is the last one of the sweep.
    if (despues != inicio) {
      recuperar(c.modo, usb);
      const Foto final = prueba::fotografiar(usb);
      EXPECT_EQ(mostrar(final), mostrar(plano));
      EXPECT_TRUE(final == plano) << "the clean runs did not restore the contents";
    }
  });
  if (!HasFailure()) {
    EXPECT_TRUE(b.final_alcanzado) << "more than " << TOPE_N << " calls of one kind";
  }
  EXPECT_GT(b.disparos, 0) << "no call of this kind touched the folder";
}

// Every kind fails with ENOSPC, and renaming and removing fail again on a file system without
// a rename that refuses to replace. The data path treats the errors alike except where it
// names one: a directory that cannot be forced on a read-only medium (EROFS) is not a
// failure, so forcing a single file's way is tried with EROFS too. With VELMORA_FALLOS_COMPLETO set (the
// campaign of scripts/fallos.sh), every kind fails with each of ENOSPC, EIO and EROFS.
//
// Under AddressSanitizer every run of the child is several times slower; that build, which
// is there to watch memory, sweeps the single-file modes and the altered write only, and the
// ordinary build sweeps everything.
std::vector<Caso> casos() {
  const bool completo = std::getenv("VELMORA_FALLOS_COMPLETO") != nullptr;
#ifdef __SANITIZE_ADDRESS__
  constexpr bool solo_archivos = true;
#else
  constexpr bool solo_archivos = false;
#endif
  std::vector<Caso> r;
  for (Modo m : {Modo::ArchivoCifrar, Modo::ArchivoDescifrar, Modo::CarpetaCifrar, Modo::CarpetaDescifrar}) {
    for (const char* tipo : {"crear", "escribir", "forzar", "renombrar", "borrar"}) {
      if (solo_archivos && !completo && es_carpeta(m)) continue;
      for (const char* error : {"ENOSPC", "EIO", "EROFS"}) {
        const bool siempre = std::string_view(error) == "ENOSPC" ||
                             (std::string_view(error) == "EROFS" && std::string_view(tipo) == "forzar" &&
                              !es_carpeta(m));
        if (siempre || completo) r.push_back({m, tipo, error});
      }
    }
    r.push_back({m, "alterar", "ninguno"});
    // Where a file is moved by a second link and the removal of the old name, either call may
    // fail, and the descriptor held on a moved source reports it gone.
    if (!solo_archivos || completo || !es_carpeta(m)) {
      for (const char* tipo : {"renombrar", "borrar"}) r.push_back({m, tipo, "ENOSPC", false, true});
    }
  }
  r.push_back({Modo::ArchivoCifrar, "alterar", "ninguno", true});
  r.push_back({Modo::ArchivoDescifrar, "alterar", "ninguno", true});
  return r;
}

INSTANTIATE_TEST_SUITE_P(Todos, FalloInyectado, testing::ValuesIn(casos()), nombre_caso);

// A folder's phases are made durable with one flush of the whole file system. When that
// flush reports an error (a write of some file failed somewhere), each file is forced on its
// own instead, so that the files that failed are named and the others go on: with every
// flush of the file system failing, a run whose own files are sound succeeds in full, and
// when the files of one subfolder cannot be forced either, exactly those fail and stay.
TEST(DescargaDelVolumen, SiFallaCadaArchivoSeFuerzaPorSuCuenta) {
  struct Fila {
    const char* raiz_de_fallos;  // below the tree: where every fsync fails too ("" for none)
    std::vector<std::string> fallan;
  };
  for (const Modo m : {Modo::CarpetaCifrar, Modo::CarpetaDescifrar}) {
    for (const Fila& f : {Fila{"", {}}, Fila{"s1", {"s1/b.bin", "s1/c.txt"}}}) {
      SCOPED_TRACE(std::string(cifra(m) ? "cifrar " : "descifrar ") + f.raiz_de_fallos);
      const Foto plano = arbol_carpeta();
      const Foto inicio = cifra(m) ? plano : cifrado_de(m);
      CarpetaTemporal tmp;
      const fs::path usb = fs::canonical(tmp.ruta()) / "usb";
      prueba::plantar(usb, inicio);
      std::vector<std::pair<std::string, std::string>> entorno{{"VELMORA_DESCARGA_FALLA", "1"}};
      if (*f.raiz_de_fallos != '\0') {
        entorno.insert(entorno.end(), {{"VELMORA_FALLO_RAIZ", (usb / f.raiz_de_fallos).string()},
                                       {"VELMORA_FALLO_TIPO", "forzar"},
                                       {"VELMORA_FALLO_N", "todas"},
                                       {"VELMORA_FALLO_ERRNO", "EIO"}});
      }
      const Resultado r = prueba::correr_con(orden(m, usb), CLAVE, prueba::entorno_inyector(entorno));
      const Foto despues = prueba::fotografiar(usb);
      SCOPED_TRACE(mostrar(r) + "arbol despues:\n" + mostrar(despues));
      EXPECT_FALSE(prueba::informe_sanitizador(r));
      prueba::revisar_estado(despues, plano, inicio, cifra(m));
      const std::string hechos = std::to_string(5 - f.fallan.size());
      const std::string ok = "  OK \u00b7 " + hechos + (cifra(m) ? " archivo(s) cifrados" : " archivo(s) recuperados");
      if (f.fallan.empty()) {
        EXPECT_EQ(r.estado, 0);
        EXPECT_FALSE(prueba::aviso_fallo(r));
        EXPECT_NE(r.salida.find(ok), std::string::npos);
        revisar_exito(despues, plano, m);
        continue;
      }
      EXPECT_NE(r.salida.find(ok), std::string::npos);
      EXPECT_NE(r.salida.find("\n  ! " + std::to_string(f.fallan.size()) + " archivo(s) con problemas:\n"),
                std::string::npos);
      for (const std::string& rel : f.fallan) {
        const std::string nombre = cifra(m) ? rel : rel + EXT;
        // The file stays as it was, and its failure line names it.
        EXPECT_EQ(despues.at(nombre), inicio.at(nombre)) << nombre;
        EXPECT_NE(r.salida.find("\n      - " + nombre + ": no se pudo llevar al disco "), std::string::npos) << nombre;
      }
      for (const char* rel : {"a.txt", "vacio", "s2/d.md"}) {
        EXPECT_EQ(despues.count(cifra(m) ? std::string(rel) + EXT : std::string(rel)), 1u) << rel;
        EXPECT_EQ(despues.count(cifra(m) ? std::string(rel) : std::string(rel) + EXT), 0u) << rel;
      }
    }
  }
}

// What a run says failed, each as the file it names and what it says: a folder run's detail
// lines; for a single file, its warning line and any diagnostic, both about its one source
// (no name).
std::vector<std::pair<std::string, std::string>> fallos_dichos(const Resultado& r, bool carpeta) {
  std::vector<std::pair<std::string, std::string>> lineas;
  if (!carpeta) {
    const std::size_t aviso = r.salida.find("\n  ! ");
    const std::string texto = aviso == std::string::npos ? "" : r.salida.substr(aviso + 5, r.salida.find('\n', aviso + 1) - aviso - 5);
    if (!texto.empty() || !r.error.empty()) lineas.emplace_back("", texto + r.error);
    return lineas;
  }
  for (std::size_t pos = r.salida.find("\n      - "); pos != std::string::npos; pos = r.salida.find("\n      - ", pos)) {
    pos += 9;
    const std::string linea = r.salida.substr(pos, r.salida.find('\n', pos) - pos);
    const std::size_t dos_puntos = linea.find(": ");
    lineas.emplace_back(linea.substr(0, dos_puntos), dos_puntos == std::string::npos ? "" : linea.substr(dos_puntos + 2));
  }
  return lineas;
}

// Every fsync of a run fails once in turn, on the file-by-file path (as on a FUSE mount,
// where a flush of the whole file system is not trusted, so that each fsync covers one file
// or one folder): a failed fsync is a failure of what it covered. The run never says that it
// fully succeeded; a file named by a failure line keeps its source, unless the line itself
// says that the source is gone; and the run settles what it left, so that the next run finds
// neither its record nor a hidden file. Clean runs then restore the exact tree.
class ForzadoQueFalla : public testing::TestWithParam<Modo> {};

TEST_P(ForzadoQueFalla, CadaFsyncQueFallaUnaVezEsUnFalloDeLoQueCubria) {
  const Modo m = GetParam();
  const Foto plano = es_carpeta(m) ? arbol_carpeta() : arbol_archivo();
  const Foto inicio = cifra(m) ? plano : cifrado_de(m);
  const prueba::Barrido b = prueba::barrer_fallos("forzar", "ENOSPC", TOPE_N, [&](const prueba::Disparo& d) {
    const fs::path& usb = d.usb;
    prueba::plantar(usb, inicio);
    std::vector<std::pair<std::string, std::string>> entorno = d.entorno;
    entorno.emplace_back("VELMORA_DESCARGA_FALLA", "1");
    const Resultado r = prueba::correr_con(orden(m, usb), CLAVE, prueba::entorno_inyector(entorno));
    const Foto despues = prueba::fotografiar(usb);
    SCOPED_TRACE(d.traza() + mostrar(r) + "arbol despues:\n" + mostrar(despues));
    const bool dice_exito = r.estado == 0 && r.salida.find("  OK ") != std::string::npos && !prueba::aviso_fallo(r);
    if (!d.disparado()) {
      EXPECT_TRUE(dice_exito);
      return;
    }
    EXPECT_FALSE(dice_exito) << "a failed fsync reported as success";
    EXPECT_FALSE(prueba::hay_temporales(despues)) << "the run left something for the next one to settle";
    prueba::revisar_estado(despues, plano, inicio, cifra(m));
    for (const auto& [nombre, texto] : fallos_dichos(r, es_carpeta(m))) {
      if (texto.find("se borro") != std::string::npos || prueba::es_temporal(nombre) || prueba::es_meta(nombre)) {
        continue;
      }
      // A single file's line names no file: it is about the run's one source.
      const std::string origen = !nombre.empty() ? nombre : cifra(m) ? UNICO : UNICO + EXT;
      EXPECT_TRUE(despues.count(origen) == 1 && despues.at(origen) == inicio.at(origen))
          << "reported as failed, but its source is gone: " << origen;
    }
    recuperar(m, usb);
    EXPECT_TRUE(prueba::fotografiar(usb) == plano) << mostrar(prueba::fotografiar(usb));
  });
  EXPECT_TRUE(b.final_alcanzado || HasFailure());
  EXPECT_GT(b.disparos, 3);
}

std::string nombre_modo(const testing::TestParamInfo<Modo>& i) {
  static const char* modos[] = {"ArchivoCifrar", "ArchivoDescifrar", "CarpetaCifrar", "CarpetaDescifrar"};
  return modos[static_cast<int>(i.param)];
}

void PrintTo(Modo m, std::ostream* os) { *os << nombre_modo({m, 0}); }

INSTANTIATE_TEST_SUITE_P(Modos, ForzadoQueFalla,
                         testing::Values(Modo::ArchivoCifrar, Modo::ArchivoDescifrar, Modo::CarpetaCifrar,
                                         Modo::CarpetaDescifrar),
                         nombre_modo);

// A file system that refuses every name it is given although nothing stands there (as
// Windows does with device names): the search for a free name gives up after a few names
// instead of spinning, the output goes, and the tree stays as it was. The harness's own
// time limit catches a run that never ends.
TEST(NombreLibre, LaBusquedaSeRindeSiNingunNombreSePuedeDar) {
  for (const Modo m : {Modo::ArchivoCifrar, Modo::ArchivoDescifrar, Modo::CarpetaDescifrar}) {
    SCOPED_TRACE(static_cast<int>(m));
    const Foto inicio = cifra(m) ? arbol_archivo() : cifrado_de(m);
    CarpetaTemporal tmp;
    const fs::path raiz = fs::canonical(tmp.ruta());
    const fs::path usb = raiz / "usb";
    prueba::plantar(usb, inicio);
    const Resultado r = prueba::correr_con(orden(m, usb), CLAVE,
                                           prueba::entorno_inyector({{"VELMORA_FALLO_RAIZ", usb.string()},
                                                                     {"VELMORA_FALLO_TIPO", "renombrar"},
                                                                     {"VELMORA_FALLO_N", "todas"},
                                                                     {"VELMORA_FALLO_ERRNO", "EEXIST"}}));
    EXPECT_EQ(r.estado, 1) << mostrar(r);
    EXPECT_NE(r.salida.find("No se encontro un nombre libre para el resultado: "), std::string::npos) << mostrar(r);
    EXPECT_EQ(r.error, "");
    const Foto despues = prueba::fotografiar(usb);
    EXPECT_TRUE(despues == inicio) << mostrar(despues);
  }
}

// A file system that refuses direct reads, at the open or at the first read: the output of
// several chunks is read back the ordinary way (its cache dropped), verified all the same,
// and the source goes as asked, both ways.
TEST(LecturaDelDispositivo, SinLecturaDirectaSeVerificaIgual) {
  const Foto plano = arbol_archivo(true);
  for (const char* donde : {"abrir", "leer"}) {
    SCOPED_TRACE(donde);
    CarpetaTemporal tmp;
    const fs::path raiz = fs::canonical(tmp.ruta());
    const fs::path usb = raiz / "usb";
    const fs::path informe = raiz / "informe.txt";
    prueba::plantar(usb, plano);
    const auto entorno = prueba::entorno_inyector({{"VELMORA_FALLO_RAIZ", usb.string()},
                                                   {"VELMORA_SIN_DIRECTO", donde},
                                                   {"VELMORA_FALLO_INFORME", informe.string()}});
    const Resultado c = prueba::correr_con(orden(Modo::ArchivoCifrar, usb), CLAVE, entorno);
    EXPECT_EQ(c.estado, 0) << mostrar(c);
    EXPECT_FALSE(prueba::aviso_fallo(c)) << mostrar(c);
    revisar_exito(prueba::fotografiar(usb), plano, Modo::ArchivoCifrar);
    const Resultado d = prueba::correr_con(orden(Modo::ArchivoDescifrar, usb), CLAVE, entorno);
    EXPECT_EQ(d.estado, 0) << mostrar(d);
    EXPECT_FALSE(prueba::aviso_fallo(d)) << mostrar(d);
    EXPECT_TRUE(prueba::fotografiar(usb) == plano) << mostrar(prueba::fotografiar(usb));
    // Each run met the refusal (the encryption's read-back, and the decryption's).
    const std::string visto = fs::exists(informe) ? prueba::leer(informe) : "";
    std::size_t veces = 0;
    for (std::size_t p = visto.find("sin_directo"); p != std::string::npos; p = visto.find("sin_directo", p + 1)) {
      ++veces;
    }
    EXPECT_GE(veces, 2u) << visto;
  }
}

}  // namespace
