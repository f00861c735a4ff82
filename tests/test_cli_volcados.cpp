// Secrets kept out of dumps and away from other processes, seen from outside on a running
// program through /proc: not dumpable, a core limit of zero, and the pages that hold the
// password at the prompt and the key during a folder run locked in memory. Seen from inside:
// those pages are marked locked and left out of dumps.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "apoyo.hpp"
#include "app/plataforma/memoria_segura.hpp"
#include "proceso.hpp"

namespace {

namespace fs = std::filesystem;
using prueba::Arranque;
using prueba::CarpetaTemporal;
using prueba::Proceso;

constexpr uid_t NOBODY = 65534;

std::string leer_proc(pid_t pid, const char* que) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/" + que);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The number after `campo` on its line of /proc/PID/status ("VmLck:", "Uid:").
long campo_status(const std::string& status, const std::string& campo) {
  const std::size_t pos = status.find("\n" + campo);
  if (pos == std::string::npos) return -1;
  return std::stol(status.substr(pos + 1 + campo.size()));
}

// While the process is dumpable its /proc/PID/environ (like mem and maps) belongs to its own
// user; once it is not, the kernel gives them to root. Run as root the difference would not
// show: the program then runs as nobody.
struct Vista {
  long vm_lck_kib;
  bool proc_de_root_ajeno;
  std::string limite_core;
};

Vista mirar(pid_t pid) {
  const std::string status = leer_proc(pid, "status");
  struct stat st {};
  EXPECT_EQ(::stat(("/proc/" + std::to_string(pid) + "/environ").c_str(), &st), 0);
  const long uid = campo_status(status, "Uid:");
  std::string core;
  std::istringstream limites(leer_proc(pid, "limits"));
  for (std::string linea; std::getline(limites, linea);) {
    if (linea.starts_with("Max core file size")) core = linea;
  }
  return {campo_status(status, "VmLck:"), uid != 0 && st.st_uid == 0, core};
}

void protegido(const Vista& v, const char* donde) {
  EXPECT_GT(v.vm_lck_kib, 0) << donde;
  EXPECT_TRUE(v.proc_de_root_ajeno) << donde << ": the process is still dumpable";
  // "Max core file size        0                    0                    bytes"
  std::istringstream campos(v.limite_core.substr(std::string("Max core file size").size()));
  std::string blando, duro;
  campos >> blando >> duro;
  EXPECT_EQ(blando, "0") << donde << ": " << v.limite_core;
  EXPECT_EQ(duro, "0") << donde << ": " << v.limite_core;
}

// Run as root, the program runs as nobody, from a copy in `carpeta` (which nobody owns): the
// build tree may lie where nobody cannot reach, as a checkout under /root does. Without root
// the program runs as it is.
Arranque como_otro_usuario(Arranque a, const fs::path& carpeta) {
  if (::geteuid() != 0) return a;
  const fs::path programa = carpeta / "programa" / "velmora";
  if (!fs::exists(programa)) {
    fs::create_directory(programa.parent_path());
    fs::copy_file(VELMORA_BIN, programa);
    for (const fs::path& p : {programa.parent_path(), programa}) {
      EXPECT_EQ(::chown(p.c_str(), NOBODY, NOBODY), 0) << p;
      EXPECT_EQ(::chmod(p.c_str(), 0755), 0) << p;
    }
  }
  a.programa = programa;
  a.usuario = NOBODY;
  return a;
}

// Whether nobody can start the copy at all: a temporary folder mounted noexec cannot.
bool se_puede_arrancar(const fs::path& carpeta) {
  Arranque a;
  a.entrada = std::nullopt;
  Proceso p({"--version"}, como_otro_usuario(a, carpeta));
  return p.terminar().estado == 0;
}

TEST(SecretosFueraDeVolcados, EnElPromptYDuranteUnaCarpeta) {
  CarpetaTemporal tmp;
  // At the second prompt, the first password held. The file is looked at before the prompt,
  // so the other user must be able to reach it.
  prueba::escribir(tmp / "informe.txt", "datos");
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(tmp.ruta().c_str(), NOBODY, NOBODY), 0);
    ASSERT_EQ(::chown((tmp / "informe.txt").c_str(), NOBODY, NOBODY), 0);
    if (!se_puede_arrancar(tmp.ruta())) {
      GTEST_SKIP() << "nobody cannot start a program from " << tmp.ruta() << " (a folder mounted noexec?)";
    }
  }
  {
    Arranque a;
    a.terminal = true;
    Proceso p({"-c", (tmp / "informe.txt").string()}, como_otro_usuario(a, tmp.ruta()));
    p.esperar_terminal("  Contrasena: ");
    p.teclear("secreto-largo\n");
    p.esperar_terminal("  Repite la contrasena: ");
    protegido(mirar(p.pid()), "en el prompt");
  }
  // During a folder run held up by a full output pipe, key derived and files on their way.
  const fs::path carpeta = tmp / "datos";
  fs::create_directories(carpeta);
  for (int i = 0; i < 400; ++i) prueba::escribir(carpeta / ("f" + std::to_string(i)), "contenido");
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(carpeta.c_str(), NOBODY, NOBODY), 0);
    for (const auto& e : fs::directory_iterator(carpeta)) ASSERT_EQ(::chown(e.path().c_str(), NOBODY, NOBODY), 0);
  }
  Arranque a;
  a.entrada = "clave maestra\n";
  a.tubo_salida = 4096;
  Proceso p({"-c", carpeta.string(), "--carpeta"}, como_otro_usuario(a, tmp.ruta()));
  p.esperar_salida("[100/400] ");
  protegido(mirar(p.pid()), "durante la carpeta");
}

// Where the system refuses to lock anything, the program works all the same.
TEST(SecretosFueraDeVolcados, SinPermisoDeBloquearLaCarpetaIgualSeCifraYSeDescifra) {
  if (::geteuid() == 0) GTEST_SKIP() << "root locks memory past any limit; covered as non-root only";
  CarpetaTemporal tmp;
  prueba::escribir(tmp / "a.txt", "uno");
  rlimit antes{};
  ASSERT_EQ(::getrlimit(RLIMIT_MEMLOCK, &antes), 0);
  rlimit cero = antes;
  cero.rlim_cur = 0;
  ASSERT_EQ(::setrlimit(RLIMIT_MEMLOCK, &cero), 0);
  const auto c = prueba::correr({"-c", tmp.ruta().string()}, "clave maestra\n");
  const auto d = prueba::correr({"-d", tmp.ruta().string()}, "clave maestra\n");
  ::setrlimit(RLIMIT_MEMLOCK, &antes);
  EXPECT_EQ(c.estado, 0) << c.salida << c.error;
  EXPECT_EQ(d.estado, 0) << d.salida << d.error;
  EXPECT_EQ(prueba::leer(tmp / "a.txt"), "uno");
}

// The flags of the mapping that holds `p`, from /proc/self/smaps ("lo": locked, "dd": left out
// of dumps).
std::string banderas(const void* p) {
  std::ifstream smaps("/proc/self/smaps");
  const auto direccion = reinterpret_cast<std::uintptr_t>(p);
  bool dentro = false;
  for (std::string linea; std::getline(smaps, linea);) {
    unsigned long desde = 0, hasta = 0;
    if (std::sscanf(linea.c_str(), "%lx-%lx ", &desde, &hasta) == 2 && linea.find('-') < linea.find(' ')) {
      dentro = direccion >= desde && direccion < hasta;
    } else if (dentro && linea.starts_with("VmFlags:")) {
      return linea;
    }
  }
  return {};
}

TEST(SecretosFueraDeVolcados, ClavesYContrasenasEnPaginasBloqueadasYFueraDelVolcado) {
  velmora::Clave clave;
  clave.data()[0] = 0x5a;
  const velmora::Clave copia = clave;
  velmora::Secreto pwd;
  for (char c : std::string("una contrasena que crece")) pwd.agregar(c);
  for (const void* p : {static_cast<const void*>(clave.data()), static_cast<const void*>(copia.data()),
                        static_cast<const void*>(pwd.ver().data())}) {
    const std::string f = banderas(p);
    EXPECT_NE(f.find(" lo"), std::string::npos) << f;
    EXPECT_NE(f.find(" dd"), std::string::npos) << f;
  }
  EXPECT_EQ(copia.data()[0], 0x5a);
  EXPECT_EQ(pwd.ver(), "una contrasena que crece");
}

}  // namespace
