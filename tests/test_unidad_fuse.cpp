// A stick as Linux desktops mount one, on a loop device: exFAT through FUSE (exfat-fuse), FAT32
// through FUSE (fusefat), FAT32 through the kernel's own vfat driver, and NTFS through FUSE
// (ntfs-3g). FUSE does not pass a flush of the whole file system on to the program behind it,
// which may still hold the data: there each file must be forced on its own, which it does pass
// on. fusefat also gives a file the current time when it is renamed, and ignores a time change
// that leaves the access time out; the FAT drivers number their files anew after a remount;
// ntfs-3g has no rename that refuses to replace, so a file is moved by a second link and the
// removal of the old name, after which it reports a descriptor held on the file gone. A source
// must still be known as the file that was read when it is hidden, a zeroed one must never
// come back under its user's name, and a date must survive the round trip.
//
// Needs root, a free loop device, /dev/fuse for the FUSE drivers, and the driver's programs
// (packages exfatprogs, exfat-fuse, dosfstools, fusefat, ntfs-3g); without them a case says
// why and is skipped. The kernel's vfat is used only where the kernel mounts it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <ostream>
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

// A shell command with its chatter silenced; its status.
int ejecutar(const std::string& orden) { return std::system(("exec >/dev/null 2>&1; " + orden).c_str()); }

bool hay(const std::string& programa) { return ejecutar("command -v " + programa) == 0; }

struct Controlador {
  const char* nombre;
  const char* formatear;  // makes the file system on the image named after it
  const char* montar;     // mounts the device named after it at the folder named after that
  bool fuse;
  bool nombres_utf8;      // fusefat refuses names outside ASCII (EPERM)
  bool renumera;          // a remount gives the files other numbers (NTFS keeps them)
  std::vector<std::string> programas;
};

// How a case names its driver in the test list.
void PrintTo(const Controlador& c, std::ostream* os) { *os << c.nombre; }

const Controlador CONTROLADORES[] = {
    {"exfat_fuse", "mkfs.exfat", "mount.exfat-fuse", true, true, true, {"mkfs.exfat", "mount.exfat-fuse"}},
    {"fat32_fusefat", "mkfs.vfat -F 32", "fusefat -o rw+", true, false, true, {"mkfs.vfat", "fusefat"}},
    {"fat32_vfat", "mkfs.vfat -F 32", "mount -t vfat -o utf8", false, true, true, {"mkfs.vfat"}},
    {"ntfs_3g", "mkntfs -F -f -q", "ntfs-3g", true, true, false, {"mkntfs", "ntfs-3g"}},
};

// An image in `carpeta` with the driver's file system, attached to a loop device and mounted
// at `punto`; unmounted and detached when the object goes. `falta` says why it is not mounted.
class Unidad {
 public:
  Unidad(const Controlador& c, const fs::path& carpeta, const fs::path& punto) : c_(c), punto_(punto) {
    const fs::path imagen = carpeta / "unidad.img";
    fs::create_directories(punto_);
    if (ejecutar("truncate -s 64M '" + imagen.string() + "' && " + c_.formatear + " '" + imagen.string() + "'") != 0) {
      falta_ = "no se pudo formatear la imagen";
      return;
    }
    const std::string disp = carpeta.string() + "/disp";
    if (std::system(("losetup -f --show '" + imagen.string() + "' > '" + disp + "' 2>/dev/null").c_str()) != 0) {
      falta_ = "no hay dispositivo de bucle libre";
      return;
    }
    dispositivo_ = prueba::leer(disp);
    while (!dispositivo_.empty() && dispositivo_.back() == '\n') dispositivo_.pop_back();
    if (!montar()) falta_ = std::string("no se pudo montar con ") + c_.montar;
  }
  ~Unidad() {
    desmontar();
    if (!dispositivo_.empty()) ejecutar("losetup -d " + dispositivo_);
  }
  Unidad(const Unidad&) = delete;
  Unidad& operator=(const Unidad&) = delete;

  const std::string& falta() const { return falta_; }
  bool montar() {
    montada_ = !dispositivo_.empty() && ejecutar(std::string(c_.montar) + " " + dispositivo_ + " '" + punto_.string() + "'") == 0;
    return montada_;
  }
  void desmontar() {
    if (montada_) ejecutar("umount '" + punto_.string() + "'");
    montada_ = false;
  }
  // What a stick pulled out and put back shows: the same files under new numbers.
  void volver_a_montar() {
    desmontar();
    ASSERT_TRUE(montar());
  }

 private:
  const Controlador& c_;
  fs::path punto_;
  std::string dispositivo_;
  bool montada_ = false;
  std::string falta_;
};

// Several dozen files with names longer than 8.3 and some that fit it (FAT keeps a long name
// in entries of its own beside the short one, which is what a rename to a longer name moves),
// an empty one, a large one, in two folders.
Foto arbol(const Controlador& c) {
  Foto plano{{"vacio", ""},
             {"FOTOS", prueba::CARPETA},
             {"FOTOS/GRANDE.BIN", prueba::datos_variados(3 * 1024 * 1024 + 7, 1)},
             {"notas", prueba::CARPETA}};
  if (c.nombres_utf8) plano["FOTOS/a\xc3\xb1o 2026.txt"] = "feliz a\xc3\xb1o\n";
  for (int i = 0; i < 40; ++i) {
    const std::string nombre = i % 4 == 0 ? "N" + std::to_string(i) + ".TXT"
                                          : "informe trimestral numero " + std::to_string(i) + ".txt";
    plano["notas/" + nombre] = prueba::datos_variados(100 + static_cast<std::size_t>(i) * 37, 10u + static_cast<unsigned>(i));
  }
  return plano;
}

std::size_t archivos_de(const Foto& f) {
  std::size_t n = 0;
  for (const auto& [rel, datos] : f) n += datos != prueba::CARPETA;
  return n;
}

// Files given an old date, which every round trip must keep (an even second, as FAT keeps
// times in steps of two seconds): 1990-06-15 12:00:00 UTC.
constexpr std::time_t FECHA = 645451200;
const char* const FECHADOS[] = {"FOTOS/GRANDE.BIN", "notas/N0.TXT"};

bool poner_fecha(const fs::path& ruta, std::time_t t) {
  const struct timespec tiempos[2] = {{t, 0}, {t, 0}};
  return ::utimensat(AT_FDCWD, ruta.c_str(), tiempos, 0) == 0;
}

std::time_t fecha_de(const fs::path& ruta) {
  struct stat st {};
  return ::stat(ruta.c_str(), &st) == 0 ? st.st_mtime : -1;
}

bool todo_ceros(const std::string& datos) { return !datos.empty() && datos.find_first_not_of('\0') == std::string::npos; }

class MemoriaUsb : public ::testing::TestWithParam<Controlador> {
 protected:
  void SetUp() override {
    const Controlador& c = GetParam();
    if (::geteuid() != 0) GTEST_SKIP() << "sin root";
    if (c.fuse && !fs::exists("/dev/fuse")) GTEST_SKIP() << "sin /dev/fuse";
    if (!hay("losetup")) GTEST_SKIP() << "sin losetup";
    for (const std::string& p : c.programas) {
      if (!hay(p)) GTEST_SKIP() << "sin " << p;
    }
    raiz_ = fs::canonical(tmp_.ruta());
    usb_ = raiz_ / "usb";
    unidad_ = std::make_unique<Unidad>(c, raiz_, usb_);
    if (!unidad_->falta().empty()) GTEST_SKIP() << unidad_->falta();
    datos_ = usb_ / "datos";
    plano_ = arbol(c);
    prueba::plantar(datos_, plano_);
    for (const char* rel : FECHADOS) ASSERT_TRUE(poner_fecha(datos_ / rel, FECHA)) << rel;
  }
  void TearDown() override { unidad_.reset(); }

  CarpetaTemporal tmp_;
  fs::path raiz_, usb_, datos_;
  std::unique_ptr<Unidad> unidad_;
  Foto plano_;
};

// A folder there and back, each way after a remount; every source destroyed, each file forced
// on its own; then a single file with --borrar both ways; then what the device holds, read
// after mounting it again, must be the original tree exactly.
TEST_P(MemoriaUsb, IdaYVueltaConNumerosNuevosEnCadaMontaje) {
  const std::size_t archivos = archivos_de(plano_);
  for (const char* orden : {"-c", "-d"}) {
    SCOPED_TRACE(orden);
    unidad_->volver_a_montar();
    const fs::path cuenta = raiz_ / (std::string("descargas") + orden);
    const Resultado r = prueba::correr_con({orden, datos_.string()}, CLAVE, prueba::entorno_pendrive(usb_, cuenta));
    ASSERT_EQ(r.estado, 0) << mostrar(r);
    EXPECT_FALSE(prueba::aviso_fallo(r)) << mostrar(r);
    const Foto despues = prueba::fotografiar(datos_);
    EXPECT_FALSE(prueba::hay_temporales(despues)) << mostrar(despues);
    // Every source gone, every output there.
    for (const auto& [rel, datos] : plano_) {
      if (datos == prueba::CARPETA) continue;
      const bool cifrando = orden[1] == 'c';
      EXPECT_EQ(despues.count(rel), cifrando ? 0u : 1u) << rel;
      EXPECT_EQ(despues.count(rel + ".k8v"), cifrando ? 1u : 0u) << rel;
    }
    // Through FUSE, each output and each source's zeros forced on its own.
    if (GetParam().fuse) {
      EXPECT_GE(prueba::descargas_contadas(cuenta), static_cast<long>(2 * archivos));
    }
  }
  ASSERT_TRUE(prueba::fotografiar(datos_) == plano_) << mostrar(prueba::fotografiar(datos_));

  const fs::path grande = datos_ / "FOTOS/GRANDE.BIN";
  Resultado r = prueba::correr_con({"-c", grande.string(), "--borrar"}, CLAVE);
  ASSERT_EQ(r.estado, 0) << mostrar(r);
  EXPECT_FALSE(prueba::aviso_fallo(r)) << mostrar(r);
  EXPECT_FALSE(fs::exists(grande));
  unidad_->volver_a_montar();
  r = prueba::correr_con({"-d", grande.string() + ".k8v", "--borrar"}, CLAVE);
  ASSERT_EQ(r.estado, 0) << mostrar(r);
  EXPECT_FALSE(prueba::aviso_fallo(r)) << mostrar(r);
  EXPECT_FALSE(fs::exists(grande.string() + ".k8v"));

  unidad_->volver_a_montar();
  const Foto final = prueba::fotografiar(datos_);
  EXPECT_TRUE(final == plano_) << mostrar(final);
  for (const char* rel : FECHADOS) EXPECT_EQ(fecha_de(datos_ / rel), FECHA) << rel;
}

// A run stopped after its zeros reached the stick and before any source was removed; the
// stick is mounted again, so every file has a new number, and the next run settles what the
// first left. Each case: what is encrypted before, the stopped run, the next one, whether the
// next one finds nothing left to open. "DATOS" stands for the folder.
TEST_P(MemoriaUsb, ParadaTrasLosCerosYMontadaOtraVez) {
  struct Caso {
    const char* que;
    std::vector<std::string> antes, primera, siguiente;
    bool nada_que_abrir;
  };
  const Caso casos[] = {
      {"carpeta, cifrar", {}, {"-c", "DATOS"}, {"-d", "DATOS"}, false},
      {"carpeta, descifrar", {"-c", "DATOS"}, {"-d", "DATOS"}, {"-d", "DATOS"}, true},
      {"archivo, cifrar", {}, {"-c", "DATOS/FOTOS/GRANDE.BIN", "--borrar"},
       {"-d", "DATOS/FOTOS/GRANDE.BIN.k8v", "--borrar"}, false},
  };
  const auto con_datos = [&](std::vector<std::string> args) {
    for (std::string& a : args) {
      if (a.starts_with("DATOS")) a = datos_.string() + a.substr(5);
    }
    return args;
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.que);
    fs::remove_all(datos_);
    prueba::plantar(datos_, plano_);
    if (!c.antes.empty()) {
      const Resultado r = prueba::correr_con(con_datos(c.antes), CLAVE);
      ASSERT_EQ(r.estado, 0) << mostrar(r);
    }
    const fs::path informe = raiz_ / "informe.txt";
    fs::remove(informe);
    const Resultado p = prueba::correr_con(
        con_datos(c.primera), CLAVE,
        prueba::entorno_inyector({{"VELMORA_FALLO_RAIZ", usb_.string()},
                                  {"VELMORA_MATAR_AL_BORRAR", "1"},
                                  {"VELMORA_FALLO_INFORME", informe.string()}}));
    ASSERT_EQ(p.estado, -SIGKILL) << mostrar(p);
    ASSERT_TRUE(fs::exists(informe));
    // The zeroed hidden sources and their numbers on this mount.
    std::map<std::string, ino_t> numeros;
    for (const auto& [rel, datos] : prueba::fotografiar(datos_)) {
      struct stat st {};
      if (prueba::es_temporal(rel) && todo_ceros(datos) && ::stat((datos_ / rel).c_str(), &st) == 0) {
        numeros[rel] = st.st_ino;
      }
    }
    ASSERT_FALSE(numeros.empty()) << "the stop came before the zeros were written";

    unidad_->volver_a_montar();
    // Looked at in the other order, the drivers that number files as they meet them give
    // these others than the stopped run saw.
    bool renumerado = false;
    for (auto it = numeros.rbegin(); it != numeros.rend(); ++it) {
      struct stat st {};
      ASSERT_EQ(::stat((datos_ / it->first).c_str(), &st), 0) << it->first;
      renumerado = renumerado || st.st_ino != it->second;
    }
    // (With one file there is no other order: the driver gives it the number it had.)
    if (GetParam().renumera && numeros.size() > 1) {
      EXPECT_TRUE(renumerado) << "the remount kept every number";
    }

    const Resultado s = prueba::correr_con(con_datos(c.siguiente), CLAVE);
    SCOPED_TRACE(mostrar(s));
    EXPECT_EQ(s.salida.find("se devolvieron a su nombre"), std::string::npos);
    if (c.nada_que_abrir) {
      EXPECT_EQ(s.estado, 1);
      EXPECT_NE((s.salida + s.error).find("No se encontraron archivos .k8v"), std::string::npos);
    } else {
      EXPECT_EQ(s.estado, 0);
      EXPECT_FALSE(prueba::aviso_fallo(s));
    }
    unidad_->volver_a_montar();
    const Foto despues = prueba::fotografiar(datos_);
    for (const auto& [rel, datos] : despues) EXPECT_FALSE(todo_ceros(datos)) << "zeros under " << rel;
    EXPECT_TRUE(despues == plano_) << mostrar(despues);
  }
}

// A run stopped with its source hidden (before its zeros, or after them); the next run settles
// that and is killed at each of its own steps in turn (every write, flush and removal on the
// stick); the stick is mounted again, so every file has a new number, and the run after
// that must find no zeros under any name and the file whole from its container.
// Under AddressSanitizer, whose runs are several times slower, the writes alone: the zeros
// and the marks that must come before them.
#ifdef __SANITIZE_ADDRESS__
const std::vector<const char*> TIPOS_DE_PASO = {"escribir"};
#else
const std::vector<const char*> TIPOS_DE_PASO = {"escribir", "forzar", "borrar"};
#endif

TEST_P(MemoriaUsb, RecuperacionMatadaEnCadaPasoYMontadaOtraVez) {
  struct Parada {
    const char* que;
    std::vector<std::pair<std::string, std::string>> entorno;
  };
  const fs::path dir = usb_ / "r";
  const fs::path x = dir / "x.bin";
  const std::string datos = prueba::datos_variados(1024 * 1024 + 3, 5);
  const Parada paradas[] = {
      {"antes de los ceros", {{"VELMORA_SENAL_TRAS", x.string()}, {"VELMORA_SENAL", std::to_string(SIGKILL)}}},
      {"tras los ceros", {{"VELMORA_MATAR_AL_BORRAR", "1"}}},
  };
  int matadas = 0;
  for (const Parada& parada : paradas) {
    for (const char* tipo : TIPOS_DE_PASO) {
      for (int n = 1; n <= 40; ++n) {
        SCOPED_TRACE(std::string(parada.que) + ", " + tipo + " " + std::to_string(n));
        fs::remove_all(dir);
        prueba::plantar(dir, {{"x.bin", datos}, {"otro.txt", "otro"}});
        std::vector<std::pair<std::string, std::string>> entorno = parada.entorno;
        entorno.emplace_back("VELMORA_FALLO_RAIZ", usb_.string());
        Resultado r = prueba::correr_con({"-c", x.string(), "--borrar"}, CLAVE, prueba::entorno_inyector(entorno));
        ASSERT_EQ(r.estado, -SIGKILL) << mostrar(r);

        const fs::path informe = raiz_ / "informe.txt";
        fs::remove(informe);
        r = prueba::correr_con({"-c", (dir / "otro.txt").string()}, CLAVE,
                               prueba::entorno_inyector({{"VELMORA_FALLO_RAIZ", usb_.string()},
                                                         {"VELMORA_FALLO_TIPO", tipo},
                                                         {"VELMORA_FALLO_N", std::to_string(n)},
                                                         {"VELMORA_FALLO_ERRNO", "SIGKILL"},
                                                         {"VELMORA_FALLO_INFORME", informe.string()}}));
        const bool matada = fs::exists(informe);
        matadas += matada;
        if (!matada) {
          EXPECT_FALSE(prueba::aviso_fallo(r)) << mostrar(r);
        }

        unidad_->volver_a_montar();
        r = prueba::correr_con({"-d", x.string() + ".k8v"}, CLAVE);
        SCOPED_TRACE(mostrar(r));
        // Put back whole when the kill came before any zero of the recovery.
        const bool devuelto = r.salida.find("se devolvieron a su nombre: 'x.bin'") != std::string::npos;
        EXPECT_EQ(r.estado, devuelto ? 1 : 0);
        const Foto f = prueba::fotografiar(dir);
        for (const auto& [rel, contenido] : f) EXPECT_FALSE(todo_ceros(contenido)) << "zeros under " << rel;
        EXPECT_FALSE(prueba::hay_temporales(f)) << mostrar(f);
        EXPECT_TRUE(f.count("x.bin") && f.at("x.bin") == datos);
        if (!matada || testing::Test::HasFailure()) break;
      }
    }
  }
  EXPECT_GE(matadas, 8);
}

// An encryption killed as the first source of its group is hidden: its containers are all
// published, their sources still beside them. The stick is mounted again (new numbers
// everywhere) and files are copied on; --anadir then puts the hidden source back (its numbers
// no longer prove it), asks to be run again, and the second run destroys the sources whose
// containers hold them instead of encrypting them twice, and adds the new files. After another
// remount the decryption gives the whole tree back.
TEST_P(MemoriaUsb, AnadirTrasUnaParadaYMontadaOtraVez) {
  const Resultado p = prueba::correr_con({"-c", datos_.string()}, CLAVE,
                                         prueba::entorno_inyector({{"VELMORA_FALLO_RAIZ", usb_.string()},
                                                                   {"VELMORA_SENAL_TRAS", (datos_ / "notas/N0.TXT").string()},
                                                                   {"VELMORA_SENAL", std::to_string(SIGKILL)}}));
  ASSERT_EQ(p.estado, -SIGKILL) << mostrar(p);
  // Some sources still stand beside their published containers (those hidden before N0.TXT,
  // in the order the driver lists them, went into hiding and come back).
  std::size_t lado_a_lado = 0;
  const Foto matado = prueba::fotografiar(datos_);
  for (const auto& [rel, datos] : matado) lado_a_lado += datos != prueba::CARPETA && matado.count(rel + ".k8v");
  ASSERT_GT(lado_a_lado, 0u) << mostrar(matado);
  unidad_->volver_a_montar();
  const Foto nuevos = {{"notas/NUEVO.TXT", "nuevo"}, {"mas", prueba::CARPETA}, {"mas/otro informe.txt", "otro"}};
  prueba::plantar(datos_, nuevos);
  Foto plano = plano_;
  for (const auto& [rel, datos] : nuevos) plano[rel] = datos;
  for (int vez = 0; vez < 3; ++vez) {
    const Resultado r = prueba::correr_con({"-c", datos_.string(), "--anadir"}, CLAVE);
    if (r.estado == 0 && !prueba::aviso_fallo(r)) break;
    ASSERT_LT(vez, 2) << mostrar(r);
  }
  const Foto cifrado = prueba::fotografiar(datos_);
  for (const auto& [rel, datos] : cifrado) {
    EXPECT_TRUE(datos == prueba::CARPETA || prueba::es_meta(rel) || rel.ends_with(".k8v")) << "left: " << rel;
    EXPECT_EQ(rel.find(" (1)"), std::string::npos) << "encrypted twice: " << rel;
  }
  unidad_->volver_a_montar();
  const Resultado d = prueba::correr_con({"-d", datos_.string()}, CLAVE);
  ASSERT_EQ(d.estado, 0) << mostrar(d);
  unidad_->volver_a_montar();
  const Foto final = prueba::fotografiar(datos_);
  EXPECT_TRUE(final == plano) << mostrar(final);
}

INSTANTIATE_TEST_SUITE_P(Controladores, MemoriaUsb, ::testing::ValuesIn(CONTROLADORES));

}  // namespace
