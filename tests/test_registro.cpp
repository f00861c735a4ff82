// A record found on the stick is a claim, not an order. Records crafted to name the user's
// files (inside the folder, outside it, through links, by absolute or relative names, with
// kinds and lengths that no run writes) must change nothing of the user's: such a record is
// set aside and reported, and what it names is never touched. The program's own leftovers are
// still settled. A recovery killed at any of its steps, followed by new file numbers, never
// leaves zeros under a user's name; and a single file given by a relative path is settled
// from wherever the next run starts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "apoyo.hpp"
#include "app/errores.hpp"
#include "app/models/recuperacion.hpp"
#include "app/models/registro_formato.hpp"
#include "arbol.hpp"
#include "proceso.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmora;
using prueba::CarpetaTemporal;
using prueba::Foto;
using prueba::mostrar;
using prueba::Resultado;

const std::string CLAVE = "clave de prueba larga";
const std::string NO_ES_DE_FIAR = "un registro de una operacion anterior que no es de fiar: no se toco nada de lo que dice";

// Names of the program's hidden pattern.
const std::string H_FUERA = ".velmora_tmp_0123456789abcdef.0123456789ab";
const std::string H_ENLACE = ".velmora_tmp_0123456789abcdef.aaaaaaaaaaaa";
const std::string H_DURO = ".velmora_tmp_0123456789abcdef.bbbbbbbbbbbb";
const std::string H_SUB = ".velmora_tmp_0123456789abcdef.cccccccccccc";

registro::Asiento temporal(std::string oculto, registro::Tipo tipo = registro::Tipo::temporal) {
  registro::Asiento a;
  a.tipo = tipo;
  a.oculto = std::move(oculto);
  return a;
}

registro::Asiento oculto(std::string oculto, std::string original, registro::Tipo tipo = registro::Tipo::oculto,
                         io::Huella leida = {}, std::string salida = "x.txt.k8v", io::Huella de_salida = {}) {
  registro::Asiento a = temporal(std::move(oculto), tipo);
  a.original = std::move(original);
  a.leida = leida;
  a.salida = std::move(salida);
  a.de_salida = de_salida;
  return a;
}

std::string bytes_de(const std::vector<registro::Asiento>& asientos) {
  std::string b = registro::cabecera();
  for (const registro::Asiento& a : asientos) registro::escribir_asiento(b, a);
  return b;
}

// Raw entries, for kinds and lengths that the program never writes.
std::string entrada_cruda(char tipo, const std::string& cuerpo, std::uint32_t largo) {
  std::string b(1, tipo);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((largo >> (8 * i)) & 0xff));
  return b + cuerpo;
}
std::string texto_crudo(const std::string& t, std::uint32_t largo) { return entrada_cruda(0, t, largo).substr(1); }

bool es_del_registro(const std::string& rel) {
  const std::string n = prueba::nombre_de(rel);
  return n == registro::NOMBRE || registro::es_nombre_apartado(n);
}

Foto sin_registros(Foto f) {
  std::erase_if(f, [](const auto& e) { return es_del_registro(e.first); });
  return f;
}

// A folder `v` holding the user's files, a link out of it, hidden-pattern names that are not
// the program's (a link, a hard link), one hidden file of its own in a subfolder, and beside
// it a folder `fuera` with the user's files and a hidden-pattern name.
struct Escena {
  CarpetaTemporal tmp;
  fs::path raiz = fs::canonical(tmp.ruta());
  fs::path v = raiz / "v";
  fs::path fuera = raiz / "fuera";

  Escena() {
    prueba::plantar(raiz, {{"fuera/ajeno.txt", "ajeno"},
                           {"fuera/" + H_FUERA, "oculto ajeno"},
                           {"fuera/duro.txt", "duro"},
                           {"v/notas.txt", "notas"},
                           {"v/.velmora_meta.bin", "metadatos"},
                           {"v/sub/s.txt", "sub"},
                           {"v/sub/" + H_SUB, "temporal nuestro"}});
    fs::create_directory_symlink("../fuera", v / "enlace");
    fs::create_symlink("../fuera/ajeno.txt", v / H_ENLACE);
    fs::create_hard_link(fuera / "duro.txt", v / H_DURO);
  }
};

// Each row plants one record in `v` and settles it as the next run would.
TEST(RegistroPlantado, NadaDelUsuarioCambia) {
  enum class Forma { archivo, enlace, enlace_duro };
  struct Fila {
    const char* que;
    std::function<std::string(const Escena&)> bytes;
    bool de_fiar;  // nothing in it asks for what a run never writes (what it names may still not be ours)
    Forma forma = Forma::archivo;
    // Hidden-pattern names that may go: a second name of a file that keeps its data elsewhere
    // (an output published by a link whose unlink was cut off loses that name alone).
    std::vector<std::string> nombres_que_se_van = {};
  };
  using registro::Tipo;
  const std::string bueno_sub = bytes_de({temporal("sub/" + H_SUB)});
  const Fila filas[] = {
      {"un nombre del usuario", [](const Escena&) { return bytes_de({temporal("notas.txt")}); }, false},
      {"los metadatos", [](const Escena&) { return bytes_de({temporal(".velmora_meta.bin")}); }, false},
      {"fuera, con ..", [](const Escena&) { return bytes_de({temporal("../fuera/" + H_FUERA)}); }, false},
      {"fuera, absoluto", [](const Escena& e) { return bytes_de({temporal((e.fuera / H_FUERA).string())}); }, false},
      {"con ./", [](const Escena&) { return bytes_de({temporal("./sub/" + H_SUB)}); }, false},
      {"con barra invertida", [](const Escena&) { return bytes_de({temporal("sub\\" + H_SUB)}); }, false},
      {"con barra doble", [](const Escena&) { return bytes_de({temporal("sub//" + H_SUB)}); }, false},
      {"el programa", [](const Escena&) { return bytes_de({temporal("velmora")}); }, false},
      {"a traves de un enlace", [](const Escena&) { return bytes_de({temporal("enlace/" + H_FUERA)}); }, true},
      {"un enlace de nombre oculto", [](const Escena&) { return bytes_de({temporal(H_ENLACE)}); }, true},
      {"un enlace duro de nombre oculto", [](const Escena&) { return bytes_de({temporal(H_DURO)}); }, true,
       Forma::archivo, {"v/" + H_DURO}},
      {"oculto que es un enlace", [](const Escena&) { return bytes_de({oculto(H_ENLACE, "x.txt")}); }, true},
      {"ceros sobre un enlace duro",
       [](const Escena&) { return bytes_de({oculto(H_DURO, "x.txt"), temporal(H_DURO, Tipo::ceros)}); }, true},
      {"devolver un enlace", [](const Escena&) { return bytes_de({oculto(H_ENLACE, "x.txt", Tipo::devolver)}); }, true},
      {"oculto que vuelve fuera",
       [](const Escena&) { return bytes_de({oculto("sub/" + H_SUB, "../fuera/robado.txt")}); }, false},
      {"oculto que vuelve a otra carpeta",
       [](const Escena&) { return bytes_de({oculto("sub/" + H_SUB, "robado.txt")}); }, false},
      {"devolver sobre el registro",
       [](const Escena&) { return bytes_de({oculto("sub/" + H_SUB, "sub/.velmora_registro.bin", Tipo::devolver)}); },
       false},
      {"oculto que es un nombre del usuario", [](const Escena&) { return bytes_de({oculto("notas.txt", "x.txt")}); },
       false},
      {"oculto y ceros sobre los metadatos",
       [](const Escena&) {
         return bytes_de({oculto(".velmora_meta.bin", "x.txt"), temporal(".velmora_meta.bin", Tipo::ceros)});
       },
       false},
      {"uno nuestro y uno del usuario",
       [](const Escena&) { return bytes_de({temporal("sub/" + H_SUB), temporal("notas.txt")}); }, false},
      {"tipo desconocido", [&](const Escena&) { return bueno_sub + entrada_cruda('Q', texto_crudo("notas.txt", 9), 13); },
       false},
      {"texto mas largo que su entrada",
       [&](const Escena&) { return bueno_sub + entrada_cruda('T', texto_crudo("notas.txt", 200), 13); }, false},
      {"entrada con bytes de mas",
       [&](const Escena&) { return bueno_sub + entrada_cruda('T', texto_crudo("notas.txt", 9) + "xx", 15); }, false},
      {"otra version", [&](const Escena&) { return "K8VR\x02" + bueno_sub.substr(5); }, false},
      {"magia ajena", [](const Escena&) { return std::string("no es un registro de nada"); }, false},
      {"vacio", [](const Escena&) { return std::string(); }, true},
      {"entrada cortada al final",
       [](const Escena&) { return registro::cabecera() + entrada_cruda('T', texto_crudo("notas.txt", 9), 13).substr(0, 9); },
       true},
      {"ceros al final", [](const Escena&) { return registro::cabecera() + std::string(64, '\0'); }, true},
      {"mas largo que el de cualquier operacion",
       [&](const Escena&) { return bueno_sub + std::string(registro::MAX_LARGO, '\0'); }, false},
      {"el registro es un enlace a un archivo del usuario", [](const Escena&) { return std::string(); }, false,
       Forma::enlace},
      {"el registro es otro nombre de un archivo del usuario", [&](const Escena&) { return bueno_sub; }, false,
       Forma::enlace_duro},
  };
  for (const Fila& f : filas) {
    SCOPED_TRACE(f.que);
    Escena e;
    const fs::path ruta = e.v / registro::NOMBRE;
    const std::string datos = f.bytes(e);
    if (f.forma == Forma::enlace) {
      fs::create_symlink("../fuera/ajeno.txt", ruta);
    } else if (f.forma == Forma::enlace_duro) {
      prueba::escribir(e.fuera / "registro.bin", datos);
      fs::create_hard_link(e.fuera / "registro.bin", ruta);
    } else {
      prueba::escribir(ruta, datos);
    }
    Foto antes = sin_registros(prueba::fotografiar(e.raiz));
    for (const std::string& n : f.nombres_que_se_van) antes.erase(n);
    std::string error;
    try {
      EXPECT_TRUE(registro::recuperar(e.v).empty());
    } catch (const ErrorVelmora& x) {
      error = x.what();
    }
    EXPECT_TRUE(sin_registros(prueba::fotografiar(e.raiz)) == antes) << mostrar(prueba::fotografiar(e.raiz));
    EXPECT_FALSE(fs::exists(fs::symlink_status(ruta))) << "the record stayed where it is read";
    std::vector<fs::path> apartados;
    for (const auto& d : fs::directory_iterator(e.v)) {
      if (registro::es_nombre_apartado(d.path().filename().string())) apartados.push_back(d.path());
    }
    if (f.de_fiar) {
      EXPECT_EQ(error, "");
      EXPECT_TRUE(apartados.empty());
    } else {
      EXPECT_EQ(error, "Se encontro en '" + e.v.string() + "' " + NO_ES_DE_FIAR + ", y quedo apartado como '" +
                           (apartados.empty() ? "" : apartados[0].filename().string()) +
                           "'. Vuelve a ejecutar la operacion.");
      ASSERT_EQ(apartados.size(), 1u);
      // Kept as it was, for whoever wants to look at it.
      if (f.forma == Forma::enlace) {
        EXPECT_TRUE(fs::is_symlink(apartados[0]));
      } else {
        EXPECT_EQ(prueba::leer(apartados[0]), datos);
      }
      // Never read again: the next settling finds nothing.
      EXPECT_NO_THROW(registro::recuperar(e.v));
    }
  }
}

// What the program itself leaves is still settled: an output's temporary file removed; a
// hidden source destroyed when it and its output are still what was verified, or when its
// zeros had begun (whatever its numbers); any other put back under its name, or the next free
// one; a file to be put back put back (a vault's metadata file too); a hidden name that is
// still a second name of the source removed alone.
TEST(RegistroPropio, LoQueDejaUnaOperacionSeAsienta) {
  Escena e;
  using registro::Tipo;
  const auto plantar = [&](const std::string& nombre, const std::string& datos) {
    prueba::escribir(e.v / nombre, datos);
    return *io::mirar(e.v / nombre);
  };
  const std::string h_verificado = ".velmora_tmp_1111111111111111.111111111111";
  const std::string h_con_ceros = ".velmora_tmp_2222222222222222.222222222222";
  const std::string h_cambiado = ".velmora_tmp_3333333333333333.333333333333";
  const std::string h_devolver = ".velmora_tmp_4444444444444444.444444444444";
  const io::Huella salida = plantar("x.txt.k8v", "contenedor verificado");
  const io::Huella verificado = plantar(h_verificado, "original verificado");
  plantar(h_con_ceros, std::string(40, '\0'));
  io::Huella otra_vez = *io::mirar(e.v / h_con_ceros);
  otra_vez.nodo += 1000;  // as after a remount of a FAT stick
  plantar(h_cambiado, "version nueva del usuario");
  const std::string h_meta = ".velmora_tmp_6666666666666666.666666666666";
  fs::remove(e.v / "sub" / ".velmora_meta.bin");
  prueba::escribir(e.v / "sub" / h_meta, "metadatos apartados");
  const std::string h_enlazado = ".velmora_tmp_5555555555555555.555555555555";
  plantar("enlazado.txt", "a medio apartar");
  fs::create_hard_link(e.v / "enlazado.txt", e.v / h_enlazado);
  plantar(h_devolver, "cambiado al ocultarlo");
  prueba::escribir(e.v / registro::NOMBRE,
                   bytes_de({temporal("sub/" + H_SUB), oculto(h_verificado, "x.txt", Tipo::oculto, verificado, "x.txt.k8v", salida),
                             oculto(h_con_ceros, "cero.txt", Tipo::oculto, otra_vez), temporal(h_con_ceros, Tipo::ceros),
                             oculto(h_cambiado, "notas.txt", Tipo::oculto, verificado, "x.txt.k8v", salida),
                             oculto(h_devolver, "y.txt", Tipo::devolver), oculto(h_enlazado, "enlazado.txt"),
                             oculto("sub/" + h_meta, "sub/.velmora_meta.bin", Tipo::devolver)}));
  std::vector<fs::path> devueltos = registro::recuperar(e.v);
  std::sort(devueltos.begin(), devueltos.end());
  EXPECT_EQ(devueltos, (std::vector<fs::path>{e.v / "notas (1).txt", e.v / "sub/.velmora_meta.bin", e.v / "y.txt"}));
  // A vault's metadata file hidden by a change of password goes back to its free name.
  EXPECT_EQ(prueba::leer(e.v / "sub/.velmora_meta.bin"), "metadatos apartados");
  const Foto f = prueba::fotografiar(e.v);
  EXPECT_EQ(f.at("notas.txt"), "notas");
  EXPECT_EQ(f.at("notas (1).txt"), "version nueva del usuario");
  EXPECT_EQ(f.at("y.txt"), "cambiado al ocultarlo");
  EXPECT_EQ(f.at("x.txt.k8v"), "contenedor verificado");
  // Hidden by a link not yet followed by its unlink: only the hidden name goes.
  EXPECT_EQ(f.at("enlazado.txt"), "a medio apartar");
  EXPECT_EQ(fs::hard_link_count(e.v / "enlazado.txt"), 1u);
  for (const char* ido : {"x.txt", "cero.txt"}) EXPECT_EQ(f.count(ido), 0u) << ido;
  for (const std::string& ido : {h_verificado, h_con_ceros, h_cambiado, h_devolver, h_enlazado, "sub/" + H_SUB}) {
    EXPECT_EQ(f.count(ido), 0u) << ido;
  }
  EXPECT_EQ(f.count(std::string(registro::NOMBRE)), 0u);
}

// The case as a user meets it: a record planted beside the file given, and another in a
// subfolder that a folder run walks into. Each run stops with one line and touches nothing
// of the user's (not even the program on the stick); the next run works.
TEST(RegistroPlantado, LaOperacionLoDiceYNoTocaNada) {
  Escena e;
  fs::copy_file(VELMORA_BIN, e.v / "velmora");
  prueba::escribir(e.v / "otro.txt", "otro");
  const std::string plantado =
      bytes_de({temporal("notas.txt"), temporal("../fuera/ajeno.txt"), temporal((e.fuera / "ajeno.txt").string()),
                temporal("velmora"), oculto("notas.txt", "../fuera/robado.txt"),
                oculto(".velmora_meta.bin", "meta_movida", registro::Tipo::devolver)});
  prueba::escribir(e.v / registro::NOMBRE, plantado);
  prueba::escribir(e.v / "sub" / registro::NOMBRE, bytes_de({oculto("s.txt", "../../fuera/de_sub.txt")}));
  const Foto antes = sin_registros(prueba::fotografiar(e.raiz));

  const auto linea = [](const Resultado& r) {
    const std::size_t i = r.salida.find("  ! Se encontro en '");
    return i == std::string::npos ? std::string() : r.salida.substr(i, r.salida.find('\n', i) - i);
  };
  Resultado r = prueba::correr_con({"-c", (e.v / "otro.txt").string()}, CLAVE);
  EXPECT_EQ(r.estado, 1) << mostrar(r);
  EXPECT_NE(linea(r).find("  ! Se encontro en '" + e.v.string() + "' " + NO_ES_DE_FIAR), std::string::npos) << mostrar(r);
  EXPECT_EQ(r.salida.find("OK"), std::string::npos) << mostrar(r);
  EXPECT_TRUE(sin_registros(prueba::fotografiar(e.raiz)) == antes) << mostrar(prueba::fotografiar(e.raiz));

  fs::remove(e.v / ".velmora_meta.bin");
  r = prueba::correr_con({"-c", e.v.string()}, CLAVE);
  EXPECT_EQ(r.estado, 1) << mostrar(r);
  EXPECT_NE(linea(r).find("  ! Se encontro en '" + (e.v / "sub").string() + "' " + NO_ES_DE_FIAR), std::string::npos)
      << mostrar(r);
  EXPECT_EQ(prueba::leer(e.v / "sub/s.txt"), "sub");
  EXPECT_FALSE(fs::exists(e.fuera / "de_sub.txt"));
  EXPECT_EQ(prueba::leer(e.v / "velmora"), prueba::leer(VELMORA_BIN));

  r = prueba::correr_con({"-c", e.v.string()}, CLAVE);
  EXPECT_EQ(r.estado, 0) << mostrar(r);
  EXPECT_EQ(prueba::leer(e.fuera / "ajeno.txt"), "ajeno");
}

// A subfolder's record (a single file's run killed there) met by a folder run: what it puts
// back is said as at the top, with its path in the folder, and the run stops before it changes
// anything; the next run goes on.
TEST(RegistroEnSubcarpeta, LoDevueltoSeDiceComoArriba) {
  CarpetaTemporal tmp;
  const fs::path v = fs::canonical(tmp.ruta()) / "v";
  prueba::plantar(v, {{"a.txt", "alfa"}, {"sub/x.txt", "ocupado"}, {"sub/" + H_SUB, "apartado por una operacion"}});
  prueba::escribir(v / "sub" / registro::NOMBRE, bytes_de({oculto(H_SUB, "x.txt")}));
  Resultado r = prueba::correr_con({"-c", v.string()}, CLAVE);
  EXPECT_EQ(r.estado, 1) << mostrar(r);
  EXPECT_NE(r.salida.find("  ! Una operacion anterior se interrumpio y dejo archivos apartados; se devolvieron a su "
                          "nombre: 'sub/x (1).txt'. Revisalos y vuelve a ejecutar la operacion."),
            std::string::npos)
      << mostrar(r);
  EXPECT_EQ(prueba::fotografiar(v), (Foto{{"a.txt", "alfa"},
                                          {"sub", prueba::CARPETA},
                                          {"sub/x.txt", "ocupado"},
                                          {"sub/x (1).txt", "apartado por una operacion"}}));
  r = prueba::correr_con({"-c", v.string()}, CLAVE);
  EXPECT_EQ(r.estado, 0) << mostrar(r);
  EXPECT_NE(r.salida.find("3 archivo(s) cifrados"), std::string::npos) << mostrar(r);
}

// A hidden source whose zeros failed and whose removal failed too: some zeros may have reached
// it, so it never goes back under its name; it stays recorded, the run says so, and the next
// run finishes it off. (Here no zero could be written at all, and the removals fail.)
TEST(CerosFallidos, ElOcultoNoVuelveASuNombreYElSiguienteLoTermina) {
  CarpetaTemporal tmp;
  const fs::path dir = fs::canonical(tmp.ruta()) / "d";
  prueba::plantar(dir, {{"a.txt", "alfa"}});
  Resultado r = prueba::correr_con({"-c", (dir / "a.txt").string(), "--borrar"}, CLAVE,
                                   prueba::entorno_inyector({{"VELMORA_FALLO_RAIZ", dir.string()},
                                                             {"VELMORA_SIN_ESCRITURA", "1"},
                                                             {"VELMORA_FALLO_TIPO", "borrar"},
                                                             {"VELMORA_FALLO_N", "todas"},
                                                             {"VELMORA_FALLO_ERRNO", "EIO"}}));
  EXPECT_EQ(r.estado, 1) << mostrar(r);
  EXPECT_NE(r.salida.find("; quedo apartado, y la proxima operacion en esta carpeta lo terminara de borrar."),
            std::string::npos)
      << mostrar(r);
  Foto f = prueba::fotografiar(dir);
  EXPECT_EQ(f.count("a.txt"), 0u) << mostrar(f);
  EXPECT_TRUE(prueba::hay_temporales(f)) << mostrar(f);
  r = prueba::correr_con({"-d", (dir / "a.txt.k8v").string(), "--borrar"}, CLAVE);
  EXPECT_EQ(r.estado, 0) << mostrar(r);
  f = prueba::fotografiar(dir);
  EXPECT_EQ(f, (Foto{{"a.txt", "alfa"}})) << mostrar(f);
}

// A single file given by a relative path, killed once its source is hidden: the record names
// the hidden source relative to its own folder, so the next run settles it whatever folder it
// starts in, and the file comes back whole from its container. The same with the container
// written to another folder, which the record names but never touches.
TEST(BorrarConRutaRelativa, LoOcultoSeAsientaDesdeCualquierCarpeta) {
  struct Caso {
    const char* que;
    std::vector<std::string> primera;  // run in the stick's folder
    std::string contenedor;            // where the first run's container is, in the stick
    bool desde_arriba;                 // the next run starts in the folder above the stick
  };
  const Caso casos[] = {
      {"desde la misma carpeta", {"-c", "s/x.bin", "--borrar"}, "s/x.bin.k8v", false},
      {"desde otra carpeta", {"-c", "s/x.bin", "--borrar"}, "s/x.bin.k8v", true},
      {"con destino", {"-c", "s/x.bin", "--borrar", "-o", "d"}, "d/x.bin.k8v", true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.que);
    CarpetaTemporal tmp;
    const fs::path usb = fs::canonical(tmp.ruta()) / "usb";
    const std::string datos = prueba::datos_variados(300000, 3);
    prueba::plantar(usb, {{"s/x.bin", datos}, {"s/otro.txt", "otro"}, {"d", prueba::CARPETA}});
    prueba::Arranque a;
    a.entrada = CLAVE + "\n";
    a.carpeta = usb;
    a.entorno = prueba::entorno_inyector({{"VELMORA_FALLO_RAIZ", usb.string()},
                                          {"VELMORA_SENAL_TRAS", (usb / "s/x.bin").string()},
                                          {"VELMORA_SENAL", std::to_string(SIGKILL)}});
    Resultado r = prueba::Proceso(c.primera, a).terminar();
    ASSERT_EQ(r.estado, -SIGKILL) << mostrar(r);
    ASSERT_TRUE(prueba::hay_temporales(prueba::fotografiar(usb / "s")));

    a.entorno.clear();
    a.carpeta = c.desde_arriba ? usb.parent_path() : usb;
    r = prueba::Proceso({"-c", c.desde_arriba ? "usb/s/otro.txt" : "s/otro.txt"}, a).terminar();
    EXPECT_EQ(r.estado, 0) << mostrar(r);
    // The destination's own record, naming an output long published, waits for a run there.
    EXPECT_FALSE(prueba::hay_temporales(prueba::fotografiar(usb / "s"))) << mostrar(prueba::fotografiar(usb));
    EXPECT_FALSE(fs::exists(usb / "s/x.bin"));
    r = prueba::correr_con({"-d", (usb / c.contenedor).string(), "-o", (usb / "s").string()}, CLAVE);
    EXPECT_EQ(r.estado, 0) << mostrar(r);
    EXPECT_EQ(prueba::leer(usb / "s/x.bin"), datos);
    EXPECT_FALSE(prueba::hay_temporales(prueba::fotografiar(usb))) << mostrar(prueba::fotografiar(usb));
  }
}

// A run killed once its source is hidden, before its zeros; the next run, under the same
// numbers, finds the source still the one verified and destroys it, and is killed at each of
// its own steps in turn (every write, flush and removal); the run after it sees every file
// under new numbers (a FAT stick remounted). No zeroed file may then stand under the user's
// name, and the file comes back whole from its container.
// Under AddressSanitizer, whose runs are several times slower, the writes and flushes alone:
// the zeros, and the marks that must reach the device before them.
#ifdef __SANITIZE_ADDRESS__
const std::vector<const char*> TIPOS_DE_PASO = {"escribir", "forzar"};
#else
const std::vector<const char*> TIPOS_DE_PASO = {"escribir", "forzar", "borrar", "renombrar"};
#endif

TEST(RecuperacionMatadaEnCadaPaso, ConNumerosNuevosNingunCeroVuelveASuNombre) {
  int matadas = 0;
  for (const char* tipo : TIPOS_DE_PASO) {
    for (int n = 1; n <= 40; ++n) {
      SCOPED_TRACE(std::string(tipo) + " " + std::to_string(n));
      CarpetaTemporal tmp;
      const fs::path raiz = fs::canonical(tmp.ruta());
      const fs::path usb = raiz / "usb";
      const std::string datos = prueba::datos_variados(2 * 1024 * 1024 + 5, 9);
      prueba::plantar(usb, {{"x.bin", datos}, {"otro.txt", "otro"}});
      Resultado r = prueba::correr_con({"-c", (usb / "x.bin").string(), "--borrar"}, CLAVE,
                                       prueba::entorno_inyector({{"VELMORA_FALLO_RAIZ", usb.string()},
                                                                 {"VELMORA_SENAL_TRAS", (usb / "x.bin").string()},
                                                                 {"VELMORA_SENAL", std::to_string(SIGKILL)}}));
      ASSERT_EQ(r.estado, -SIGKILL) << mostrar(r);

      const fs::path informe = raiz / "informe.txt";
      r = prueba::correr_con({"-c", (usb / "otro.txt").string()}, CLAVE,
                             prueba::entorno_inyector({{"VELMORA_FALLO_RAIZ", usb.string()},
                                                       {"VELMORA_FALLO_TIPO", tipo},
                                                       {"VELMORA_FALLO_N", std::to_string(n)},
                                                       {"VELMORA_FALLO_ERRNO", "SIGKILL"},
                                                       {"VELMORA_FALLO_INFORME", informe.string()}}));
      const bool matada = fs::exists(informe);
      EXPECT_EQ(r.estado, matada ? -SIGKILL : 0) << mostrar(r);
      matadas += matada;

      r = prueba::correr_con({"-d", (usb / "x.bin.k8v").string()}, CLAVE,
                             prueba::entorno_inyector({{"VELMORA_FALLO_RAIZ", usb.string()},
                                                       {"VELMORA_RENUMERAR", std::to_string(100 + n)}}));
      SCOPED_TRACE(mostrar(r));
      // Killed before its mark reached the record, the recovery had written no zero: the
      // source may go back under its name, whole.
      const bool devuelto = r.salida.find("se devolvieron a su nombre: 'x.bin'") != std::string::npos;
      EXPECT_EQ(r.estado, devuelto ? 1 : 0);
      const Foto f = prueba::fotografiar(usb);
      for (const auto& [rel, contenido] : f) {
        EXPECT_FALSE(!contenido.empty() && contenido.find_first_not_of('\0') == std::string::npos) << "zeros under " << rel;
      }
      EXPECT_FALSE(prueba::hay_temporales(f)) << mostrar(f);
      EXPECT_TRUE(f.count("x.bin") && f.at("x.bin") == datos);
      if (!matada || testing::Test::HasFailure()) break;
    }
  }
  EXPECT_GE(matadas, 8);
}

}  // namespace
