// Folder and single-file operations on a real disk: files per second for a folder of 1,000
// small files (and for adding them to a vault of 10,000), MB/s for one 256 MiB file, and each stage on its own (key derivation, walk,
// reads, cipher, writes with and without forcing them to the device, overwrite-then-delete)
// to show where the time goes. Runs in the system's temporary folder (TMPDIR to move it).
//
// BM_CarpetaComparada puts the folder operations beside two plain durable loops without
// cryptography over the same folder shape, in one run, and prints the ratios as counters.
// BM_Pendrive runs the built program and the per-file loop as children on a model of a USB
// stick (tests/pendrive/pendrive.c) and prints each one's time, count of flushes and peak
// memory, for 1,000 files of 4 KiB and 200 of 1 MiB (a few minutes), beside the stick's floor
// for the same work and each direction's ratio to it:
//   build/bench/bench_carpetas --benchmark_filter=Pendrive
// The floor is what the stick cannot be spared: the outputs and the zeros over the sources
// written, the outputs read back from the device, five flushes (outputs, names, hidden
// sources, zeros, removals) and one key derivation. BM_ContrasenaIncorrecta decrypts a vault
// of 500 files of 1.2 MiB with a wrong password, its cache dropped first, on the same stick:
// megabytes read from the device and written, flushes, time and peak memory.
// VELMORA_BENCH_PROGRAMA runs another build of the program in place of this tree's.
// BM_Memoria runs the program on many small files, a deep tree, large files and a wrong
// password (absolute and relative paths, decryption and --comprobar) and prints each run's
// peak memory.
// BM_RelecturaAlBorrar (1 GiB, about a minute) is opt-in:
//   VELMORA_BENCH_GRANDE=1 build-medidas/bench/bench_carpetas --benchmark_filter=Relectura
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/config.hpp"
#include "app/controllers/file_ctrl.hpp"
#include "app/controllers/folder_ctrl.hpp"
#include "app/controllers/recorrido.hpp"
#include "app/plataforma/archivo_io.hpp"
#include "app/models/borrado_seguro.hpp"
#include "app/models/crypto_engine.hpp"
#include "contenedor_entero.hpp"
#include "hijo.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmora;

const char* programa_propio = nullptr;  // this benchmark, for the per-file loop run as a child

constexpr std::string_view CLAVE = "contrasena de prueba";
constexpr long long PEQUENOS = 1000;
constexpr long long TAM_PEQUENO = 4096;
constexpr long long TAM_GRANDE = 256LL << 20;
constexpr int SUBCARPETAS = 10;

class CarpetaTemporal {
 public:
  CarpetaTemporal() {
    std::string plantilla = (fs::temp_directory_path() / "velmora-bench-XXXXXX").string();
    if (::mkdtemp(plantilla.data()) == nullptr) throw std::runtime_error("mkdtemp");
    ruta_ = plantilla;
  }
  ~CarpetaTemporal() {
    std::error_code ec;
    fs::remove_all(ruta_, ec);
  }
  fs::path operator/(const fs::path& p) const { return ruta_ / p; }

 private:
  fs::path ruta_;
};

Bytes aleatorios(long long n) {
  Bytes b;
  b.resize(static_cast<std::size_t>(n));
  bytes_aleatorios(b);
  return b;
}

// `cuantos` files of `tamano` bytes spread over a few subfolders, as on a drive; everything
// is flushed first, so that what is measured afterwards only pays for its own writes.
std::vector<fs::path> poblar(const fs::path& raiz, long long cuantos, long long tamano) {
  fs::remove_all(raiz);
  const Bytes datos = aleatorios(tamano);
  std::vector<fs::path> rutas;
  for (long long i = 0; i < cuantos; ++i) {
    const fs::path dir = raiz / ("carpeta " + std::to_string(i % SUBCARPETAS));
    fs::create_directories(dir);
    rutas.push_back(dir / ("archivo " + std::to_string(i) + ".bin"));
    io::escribir_todo(io::crear_nuevo(rutas.back()), datos, rutas.back());
  }
  ::sync();
  return rutas;
}

void contar(benchmark::State& st, long long cuantos, long long tamano) {
  st.SetItemsProcessed(st.iterations() * cuantos);
  st.SetBytesProcessed(st.iterations() * cuantos * tamano);
}

// --- Whole operations ---------------------------------------------------------------

void BM_CifrarCarpeta(benchmark::State& st) {
  const CarpetaTemporal tmp;
  for (auto _ : st) {
    st.PauseTiming();
    poblar(tmp / "usb", PEQUENOS, TAM_PEQUENO);
    st.ResumeTiming();
    benchmark::DoNotOptimize(folder_ctrl::cifrar_carpeta(tmp / "usb", CLAVE));
  }
  contar(st, PEQUENOS, TAM_PEQUENO);
}

void BM_DescifrarCarpeta(benchmark::State& st) {
  const CarpetaTemporal tmp;
  for (auto _ : st) {
    st.PauseTiming();
    poblar(tmp / "usb", PEQUENOS, TAM_PEQUENO);
    folder_ctrl::cifrar_carpeta(tmp / "usb", CLAVE);
    ::sync();
    st.ResumeTiming();
    benchmark::DoNotOptimize(folder_ctrl::descifrar_carpeta(tmp / "usb", CLAVE));
  }
  contar(st, PEQUENOS, TAM_PEQUENO);
}

// Adding 1,000 small files to a vault of 10,000 (--anadir), against encrypting the 1,000
// alone (BM_CifrarCarpeta, the same files): what the vault costs the run is its walk, the
// proof of the password on one container and one look per new file for a container of it.
void BM_AnadirCarpeta(benchmark::State& st) {
  const long long viejos = st.range(0);
  const CarpetaTemporal tmp;
  poblar(tmp / "plantilla", viejos, TAM_PEQUENO);
  folder_ctrl::cifrar_carpeta(tmp / "plantilla", CLAVE);
  for (auto _ : st) {
    st.PauseTiming();
    fs::remove_all(tmp / "usb");
    fs::copy(tmp / "plantilla", tmp / "usb", fs::copy_options::recursive);
    const std::vector<fs::path> nuevos = poblar(tmp / "nuevos", PEQUENOS, TAM_PEQUENO);
    for (const fs::path& n : nuevos) fs::rename(n, tmp / "usb" / n.parent_path().filename() / ("nuevo " + n.filename().string()));
    ::sync();
    st.ResumeTiming();
    benchmark::DoNotOptimize(folder_ctrl::anadir_carpeta(tmp / "usb", CLAVE));
  }
  contar(st, PEQUENOS, TAM_PEQUENO);
}

// Single-file encryption of 256 MiB; argument 1 asks for the source to be destroyed, which
// adds forcing the container to the device and overwriting the source.
void BM_CifrarArchivo(benchmark::State& st) {
  const bool borrar = st.range(0) != 0;
  const CarpetaTemporal tmp;
  std::vector<fs::path> origen = poblar(tmp / "dir", 1, TAM_GRANDE);
  for (auto _ : st) {
    st.PauseTiming();
    if (borrar && !fs::exists(origen[0])) origen = poblar(tmp / "dir", 1, TAM_GRANDE);
    fs::remove(origen[0].string() + std::string(config::EXT));
    ::sync();
    st.ResumeTiming();
    benchmark::DoNotOptimize(file_ctrl::cifrar(origen[0], CLAVE, std::nullopt, borrar));
  }
  contar(st, 1, TAM_GRANDE);
}

// --- Stages ---------------------------------------------------------------------------
// Arguments: number of files, size of each.

void BM_DerivarClave(benchmark::State& st) {
  const Bytes sal = aleatorios(config::LARGO_SAL);
  for (auto _ : st) benchmark::DoNotOptimize(derivar_clave(CLAVE, sal));
}

void BM_Recorrer(benchmark::State& st) {
  const CarpetaTemporal tmp;
  poblar(tmp / "usb", st.range(0), st.range(1));
  for (auto _ : st) {
    long long n = 0;
    recorrido::recorrer(tmp / "usb", [&](recorrido::ArchivoHallado) { ++n; });
    benchmark::DoNotOptimize(n);
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}

// Reads from the page cache: the cost of the calls and copies, not of the medium.
void BM_Leer(benchmark::State& st) {
  const CarpetaTemporal tmp;
  const auto rutas = poblar(tmp / "usb", st.range(0), st.range(1));
  for (auto _ : st) {
    for (const fs::path& r : rutas) benchmark::DoNotOptimize(io::leer_todo(r));
  }
  contar(st, st.range(0), st.range(1));
}

void BM_Cifrar(benchmark::State& st) {
  const Bytes datos = aleatorios(st.range(1));
  const Clave clave;
  for (auto _ : st) {
    for (long long i = 0; i < st.range(0); ++i) {
      benchmark::DoNotOptimize(cifrar_con_clave_maestra(datos, "archivo.bin", clave));
    }
  }
  contar(st, st.range(0), st.range(1));
}

// Writing the outputs as new files; `forzar` adds fsync of each file and its directory.
void escribir(benchmark::State& st, bool forzar) {
  const CarpetaTemporal tmp;
  const Bytes datos = aleatorios(st.range(1));
  for (auto _ : st) {
    st.PauseTiming();
    fs::remove_all(tmp / "usb");
    for (int i = 0; i < SUBCARPETAS; ++i) fs::create_directories(tmp / "usb" / std::to_string(i));
    ::sync();
    st.ResumeTiming();
    for (long long i = 0; i < st.range(0); ++i) {
      const fs::path dir = tmp / "usb" / std::to_string(i % SUBCARPETAS);
      const fs::path ruta = dir / (std::to_string(i) + ".k8v");
      const io::Descriptor fd = io::crear_nuevo(ruta);
      io::escribir_todo(fd, datos, ruta);
      if (forzar) {
        io::forzar_a_disco(fd, ruta);
        io::forzar_directorio(dir);
      }
    }
  }
  contar(st, st.range(0), st.range(1));
}
void BM_Escribir(benchmark::State& st) { escribir(st, false); }
void BM_EscribirForzado(benchmark::State& st) { escribir(st, true); }

void BM_BorrarSobrescribiendo(benchmark::State& st) {
  const CarpetaTemporal tmp;
  for (auto _ : st) {
    st.PauseTiming();
    const auto rutas = poblar(tmp / "usb", st.range(0), st.range(1));
    st.ResumeTiming();
    for (const fs::path& r : rutas) borrado_seguro::borrar_sobrescribiendo(r);
  }
  contar(st, st.range(0), st.range(1));
}

// --- The same work without us ---------------------------------------------------------
// What a durable in-place transformation costs at the least, with no cryptography and no
// temporary names: the new file is written and forced with its directory, then the source is
// overwritten with zeros, forced and unlinked.

[[noreturn]] void fallar(const char* que) { throw std::runtime_error(std::string(que) + ": " + std::strerror(errno)); }

int abrir(const fs::path& ruta, int flags) {
  const int fd = ::open(ruta.c_str(), flags | O_CLOEXEC, 0600);
  if (fd < 0) fallar("open");
  return fd;
}

void fsync_y_cerrar(int fd) {
  if (::fsync(fd) != 0) fallar("fsync");
  ::close(fd);
}

void forzar_dir(const fs::path& dir) { fsync_y_cerrar(abrir(dir, O_RDONLY | O_DIRECTORY)); }

fs::path salida_de(const fs::path& r) { return fs::path(r.string() + ".k8v"); }

// Reads the source and writes it as a new file (left open, not yet forced).
int copiar_sin_forzar(const fs::path& r) {
  static std::vector<char> b(1 << 20);
  const int in = abrir(r, O_RDONLY);
  const int out = abrir(salida_de(r), O_WRONLY | O_CREAT | O_EXCL);
  for (;;) {
    const ssize_t n = ::read(in, b.data(), b.size());
    if (n < 0) fallar("read");
    if (n == 0) break;
    if (::write(out, b.data(), static_cast<std::size_t>(n)) != n) fallar("write");
  }
  ::close(in);
  return out;
}

void ceros_y_forzar(const fs::path& r) {
  static const std::vector<char> ceros(1 << 20, 0);
  const int fd = abrir(r, O_WRONLY);
  struct stat st {};
  if (::fstat(fd, &st) != 0) fallar("fstat");
  for (off_t hecho = 0; hecho < st.st_size;) {
    const auto n = static_cast<std::size_t>(std::min<off_t>(st.st_size - hecho, static_cast<off_t>(ceros.size())));
    if (::pwrite(fd, ceros.data(), n, hecho) != static_cast<ssize_t>(n)) fallar("pwrite");
    hecho += static_cast<off_t>(n);
  }
  fsync_y_cerrar(fd);
}

void por_archivo(const std::vector<fs::path>& rutas) {
  for (const fs::path& r : rutas) {
    fsync_y_cerrar(copiar_sin_forzar(r));
    forzar_dir(r.parent_path());
    ceros_y_forzar(r);
    if (::unlink(r.c_str()) != 0) fallar("unlink");
  }
}

void agrupado(const std::vector<fs::path>& rutas, std::size_t grupo) {
  for (std::size_t i = 0; i < rutas.size(); i += grupo) {
    const std::size_t fin = std::min(rutas.size(), i + grupo);
    std::vector<int> abiertos;
    for (std::size_t j = i; j < fin; ++j) abiertos.push_back(copiar_sin_forzar(rutas[j]));
    for (const int fd : abiertos) fsync_y_cerrar(fd);
    std::set<fs::path> dirs;
    for (std::size_t j = i; j < fin; ++j) dirs.insert(rutas[j].parent_path());
    for (const fs::path& d : dirs) forzar_dir(d);
    for (std::size_t j = i; j < fin; ++j) ceros_y_forzar(rutas[j]);
    for (std::size_t j = i; j < fin; ++j) {
      if (::unlink(rutas[j].c_str()) != 0) fallar("unlink");
    }
  }
}

double cronometrar(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Each iteration: velmora's folder encryption and decryption, the per-file loop and the loop
// grouped by 64, each on a freshly made and flushed folder of 1,000 files of 4 KiB. Counters
// are milliseconds per operation and the ratios to the per-file loop.
void BM_CarpetaComparada(benchmark::State& st) {
  const CarpetaTemporal tmp;
  const fs::path usb = tmp / "usb";
  double cifrar = 0, descifrar = 0, uno = 0, grupos = 0;
  for (auto _ : st) {
    poblar(usb, PEQUENOS, TAM_PEQUENO);
    cifrar += cronometrar([&] {
      if (folder_ctrl::cifrar_carpeta(usb, CLAVE).cifrados != PEQUENOS) throw std::runtime_error("cifrar_carpeta");
    });
    ::sync();
    descifrar += cronometrar([&] {
      if (folder_ctrl::descifrar_carpeta(usb, CLAVE).descifrados != PEQUENOS) {
        throw std::runtime_error("descifrar_carpeta");
      }
    });
    auto rutas = poblar(usb, PEQUENOS, TAM_PEQUENO);
    uno += cronometrar([&] { por_archivo(rutas); });
    rutas = poblar(usb, PEQUENOS, TAM_PEQUENO);
    grupos += cronometrar([&] { agrupado(rutas, 64); });
  }
  const double n = static_cast<double>(st.iterations());
  st.counters["velmora_cifrar_ms"] = cifrar / n;
  st.counters["velmora_descifrar_ms"] = descifrar / n;
  st.counters["por_archivo_ms"] = uno / n;
  st.counters["grupos64_ms"] = grupos / n;
  st.counters["cifrar/por_archivo"] = cifrar / uno;
  st.counters["descifrar/por_archivo"] = descifrar / uno;
  st.counters["grupos64/por_archivo"] = grupos / uno;
}

// What --borrar adds on 1 GiB: cifrar with borrar minus cifrar without, beside one plain read
// of the container from the device (its cache dropped first) and one overwrite-then-delete of
// a 1 GiB file; the read-back itself is about the difference minus the overwrite. Seconds.
void BM_RelecturaAlBorrar(benchmark::State& st) {
  constexpr long long GIB = 1LL << 30;
  const CarpetaTemporal tmp;
  const fs::path dir = tmp / "dir";
  double sin = 0, con = 0, leer = 0, sobrescribir = 0;
  for (auto _ : st) {
    fs::path origen = poblar(dir, 1, GIB)[0];
    const fs::path contenedor = salida_de(origen);
    sin += cronometrar([&] { file_ctrl::cifrar(origen, CLAVE); });
    ::sync();
    leer += cronometrar([&] {
      const int fd = abrir(contenedor, O_RDONLY);
      ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
      std::vector<char> b(trayecto::TROZO);
      while (::read(fd, b.data(), b.size()) > 0) {
      }
      ::close(fd);
    });
    fs::remove(contenedor);
    ::sync();
    con += cronometrar([&] { file_ctrl::cifrar(origen, CLAVE, std::nullopt, true); });
    origen = poblar(dir, 1, GIB)[0];
    sobrescribir += cronometrar([&] { borrado_seguro::borrar_sobrescribiendo(origen); });
  }
  const double n = static_cast<double>(st.iterations()) * 1000.0;
  st.counters["cifrar_s"] = sin / n;
  st.counters["cifrar_borrar_s"] = con / n;
  st.counters["diferencia_s"] = (con - sin) / n;
  st.counters["leer_frio_s"] = leer / n;
  st.counters["sobrescribir_s"] = sobrescribir / n;
  st.counters["relectura_estimada_s"] = (con - sin - sobrescribir) / n;
  st.counters["relectura/leer_frio"] = (con - sin - sobrescribir) / leer;
}

// --- Peak memory of whole runs ------------------------------------------------------
// The built program as a child, its peak resident set (wait4) in MiB for each case: many small
// files, a deep tree, large files, and a wrong password given by an absolute and by a
// relative path (a path string once moved the C library's heap enough to cost 350 MiB).
//   build/bench/bench_carpetas --benchmark_filter=Memoria

// The program that runs as a child: this tree's, or VELMORA_BENCH_PROGRAMA.
std::string programa() {
  const char* otro = std::getenv("VELMORA_BENCH_PROGRAMA");
  return otro != nullptr && *otro != '\0' ? otro : VELMORA_BIN;
}

double mib_de(const std::vector<std::string>& args, const std::string& entrada, const fs::path& donde = {}) {
  const bench::Hijo h = bench::correr_hijo(args, entrada, [&] {
    if (!donde.empty() && ::chdir(donde.c_str()) != 0) ::_exit(126);
  });
  if (h.estado < 0 || h.estado > 1) throw std::runtime_error(args[1] + " no termino");
  return static_cast<double>(h.rss_kib) / 1024;
}

// `cuantos` files of `tamano` bytes, `por_carpeta` in each folder of a chain `cuantos /
// por_carpeta` folders deep.
void poblar_hondo(const fs::path& raiz, long long cuantos, long long por_carpeta, long long tamano) {
  fs::remove_all(raiz);
  const Bytes datos = aleatorios(tamano);
  fs::path dir = raiz;
  for (long long i = 0; i < cuantos; ++i) {
    if (i % por_carpeta == 0) {
      if (i > 0) dir /= "d";
      fs::create_directories(dir);
    }
    const fs::path r = dir / ("a" + std::to_string(i % por_carpeta) + ".bin");
    io::escribir_todo(io::crear_nuevo(r), datos, r);
  }
  ::sync();
}

void BM_Memoria(benchmark::State& st) {
  const CarpetaTemporal tmp;
  const fs::path usb = tmp / "usb";
  const std::string clave = std::string(CLAVE) + "\n";
  const std::string otra = "otra clave distinta\n";
  const std::string p = programa();
  for (auto _ : st) {
    poblar(usb, 10000, 1024);
    st.counters["diezmil_cifrar_mib"] = mib_de({p, "-c", usb.string()}, clave);
    st.counters["diezmil_descifrar_mib"] = mib_de({p, "-d", usb.string()}, clave);
    poblar_hondo(usb, 10000, 10, 1024);
    st.counters["hondo_cifrar_mib"] = mib_de({p, "-c", usb.string()}, clave);
    st.counters["hondo_descifrar_mib"] = mib_de({p, "-d", usb.string()}, clave);
    poblar(usb, 200, 1 << 20);
    st.counters["grandes_cifrar_mib"] = mib_de({p, "-c", usb.string()}, clave);
    st.counters["grandes_descifrar_mib"] = mib_de({p, "-d", usb.string()}, clave);
    poblar(usb, 500, 1258291);
    if (folder_ctrl::cifrar_carpeta(usb, CLAVE).cifrados != 500) throw std::runtime_error("cifrar_carpeta");
    st.counters["incorrecta_absoluta_mib"] = mib_de({p, "-d", usb.string()}, otra);
    st.counters["incorrecta_relativa_mib"] = mib_de({p, "-d", "usb"}, otra, usb.parent_path());
    st.counters["comprobar_incorrecta_mib"] = mib_de({p, "--comprobar", "usb"}, otra, usb.parent_path());
    st.counters["comprobar_absoluta_mib"] = mib_de({p, "--comprobar", usb.string()}, otra);
  }
}

BENCHMARK(BM_Memoria)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

#ifdef VELMORA_PENDRIVE
// --- On a USB stick ------------------------------------------------------------------
// The built program and the per-file loop run as children with the stick model preloaded
// (tests/pendrive/pendrive.c: one queue, 20 ms a flush, 20 MB/s writes, 40 MB/s uncached
// reads; VELMORA_PENDRIVE_MS and _MBS change it). Each child's wall time and the flushes it
// asked of the stick are the counters: seconds, counts, and velmora's time over the loop's.

// Every regular file under `dir`.
std::vector<fs::path> archivos_de(const fs::path& dir) {
  std::vector<fs::path> r;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) r.push_back(e.path());
  }
  return r;
}

struct EnPendrive {
  double segundos = 0;
  long descargas = 0;
  long rss_kib = 0;
  double leido_mb = 0;    // from the device
  double escrito_mb = 0;
};

double numero_del_entorno(const char* variable, double por_omision) {
  const char* v = std::getenv(variable);
  return v != nullptr && *v != '\0' ? std::strtod(v, nullptr) : por_omision;
}

// What the stick model charges (tests/pendrive/pendrive.c), read from the same variables.
struct Pendrive {
  double ms = numero_del_entorno("VELMORA_PENDRIVE_MS", 20);
  double escritura_mbs = numero_del_entorno("VELMORA_PENDRIVE_MBS", 20);
  double lectura_mbs = numero_del_entorno("VELMORA_PENDRIVE_LEER_MBS", 40);

  // Seconds for `descargas` flushes moving `escritos` bytes, and `leidos` bytes read back.
  double segundos(long descargas, double escritos, double leidos) const {
    return descargas * ms / 1000.0 + (escritura_mbs > 0 ? escritos / (escritura_mbs * 1e6) : 0) +
           (lectura_mbs > 0 ? leidos / (lectura_mbs * 1e6) : 0);
  }
};

// The sum of the sizes of every regular file under `dir` whose name ends (or not) in `ext`.
double bytes_de(const fs::path& dir, bool contenedores) {
  double total = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const std::string n = e.path().filename().string();
    if (n.starts_with(".velmora")) continue;
    if (n.ends_with(config::EXT) == contenedores) total += static_cast<double>(e.file_size());
  }
  return total;
}

// One key derivation, as the program pays it.
double segundos_derivacion() {
  const Bytes sal = aleatorios(config::LARGO_SAL);
  double mejor = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(derivar_clave(CLAVE, sal));
    mejor = std::min(mejor, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return mejor;
}

// Every file under `dir` out of the page cache, so that what reads it next reads the device.
void enfriar(const fs::path& dir) {
  ::sync();
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

// Runs `args` with the stick model over `raiz`, `entrada` on its standard input.
EnPendrive en_pendrive(const std::vector<std::string>& args, const fs::path& raiz, const std::string& entrada,
                       bool esperado_fallo = false) {
  const fs::path cuenta = raiz.parent_path() / "descargas.txt";
  fs::remove(cuenta);
  const bench::Hijo h = bench::correr_hijo(
      args, entrada,
      [&] {
        ::setenv("LD_PRELOAD", VELMORA_PENDRIVE, 1);
        ::setenv("VELMORA_PENDRIVE_RAIZ", raiz.c_str(), 1);
        ::setenv("VELMORA_PENDRIVE_CUENTA", cuenta.c_str(), 1);
      },
      /*con_errores=*/true);
  EnPendrive r;
  r.segundos = h.segundos;
  r.rss_kib = h.rss_kib;
  r.leido_mb = static_cast<double>(h.bloques_leidos) * 512 / 1e6;
  r.escrito_mb = static_cast<double>(h.bloques_escritos) * 512 / 1e6;
  if (h.estado != (esperado_fallo ? 1 : 0)) throw std::runtime_error(args[0] + " fallo en el pendrive");
  std::FILE* f = std::fopen(cuenta.c_str(), "r");
  if (f == nullptr || std::fscanf(f, "descargas %ld", &r.descargas) != 1) throw std::runtime_error("sin cuenta");
  std::fclose(f);
  return r;
}


// Arguments: number of files, size of each.
void BM_Pendrive(benchmark::State& st) {
  const CarpetaTemporal tmp;
  const fs::path usb = tmp / "usb";
  const std::string clave = std::string(CLAVE) + "\n";
  const Pendrive modelo;
  const double derivacion = segundos_derivacion();
  EnPendrive c, d, b;
  double suelo_c = 0, suelo_d = 0;
  for (auto _ : st) {
    poblar(usb, st.range(0), st.range(1));
    const double planos = bytes_de(usb, false);
    c = en_pendrive({programa(), "-c", usb.string()}, usb, clave);
    const double contenedores = bytes_de(usb, true);
    // Encryption writes the containers and zeros over the sources, and reads the containers
    // back; decryption the other way round.
    suelo_c = modelo.segundos(5, contenedores + planos, contenedores) + derivacion;
    suelo_d = modelo.segundos(5, planos + contenedores, planos) + derivacion;
    ::sync();
    d = en_pendrive({programa(), "-d", usb.string()}, usb, clave);
    poblar(usb, st.range(0), st.range(1));
    b = en_pendrive({programa_propio, "--bucle-por-archivo", usb.string()}, usb, {});
  }
  st.counters["velmora_cifrar_s"] = c.segundos;
  st.counters["velmora_descifrar_s"] = d.segundos;
  st.counters["por_archivo_s"] = b.segundos;
  st.counters["cifrar_descargas"] = static_cast<double>(c.descargas);
  st.counters["descifrar_descargas"] = static_cast<double>(d.descargas);
  st.counters["por_archivo_descargas"] = static_cast<double>(b.descargas);
  st.counters["cifrar/por_archivo"] = c.segundos / b.segundos;
  st.counters["descifrar/por_archivo"] = d.segundos / b.segundos;
  st.counters["suelo_cifrar_s"] = suelo_c;
  st.counters["suelo_descifrar_s"] = suelo_d;
  st.counters["cifrar/suelo"] = c.segundos / suelo_c;
  st.counters["descifrar/suelo"] = d.segundos / suelo_d;
  st.counters["cifrar_rss_mib"] = static_cast<double>(c.rss_kib) / 1024;
  st.counters["descifrar_rss_mib"] = static_cast<double>(d.rss_kib) / 1024;
}

// A vault of 500 files of 1.2 MiB decrypted with a wrong password, from a cold cache.
void BM_ContrasenaIncorrecta(benchmark::State& st) {
  const CarpetaTemporal tmp;
  const fs::path usb = tmp / "usb";
  poblar(usb, 500, 1258291);
  if (folder_ctrl::cifrar_carpeta(usb, CLAVE).cifrados != 500) throw std::runtime_error("cifrar_carpeta");
  EnPendrive r;
  for (auto _ : st) {
    enfriar(usb);
    r = en_pendrive({programa(), "-d", usb.string()}, usb, "otra clave distinta\n", /*esperado_fallo=*/true);
  }
  st.counters["segundos"] = r.segundos;
  st.counters["descargas"] = static_cast<double>(r.descargas);
  st.counters["leido_mb"] = r.leido_mb;
  st.counters["escrito_mb"] = r.escrito_mb;
  st.counters["rss_mib"] = static_cast<double>(r.rss_kib) / 1024;
}

BENCHMARK(BM_ContrasenaIncorrecta)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

BENCHMARK(BM_Pendrive)
    ->Args({PEQUENOS, TAM_PEQUENO})
    ->Args({200, 1 << 20})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);
#endif

[[maybe_unused]] const bool grande_registrado = [] {
  const char* v = std::getenv("VELMORA_BENCH_GRANDE");
  if (v != nullptr && *v != '\0' && std::string(v) != "0") {
    benchmark::RegisterBenchmark("BM_RelecturaAlBorrar", BM_RelecturaAlBorrar)
        ->Unit(benchmark::kSecond)
        ->UseRealTime()
        ->Iterations(1);
  }
  return true;
}();

void pequenos_y_grande(benchmark::internal::Benchmark* b) {
  b->Args({PEQUENOS, TAM_PEQUENO})->Args({1, TAM_GRANDE})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_CifrarCarpeta)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_AnadirCarpeta)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DescifrarCarpeta)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CifrarArchivo)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DerivarClave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Recorrer)->Args({PEQUENOS, TAM_PEQUENO})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Leer)->Apply(pequenos_y_grande);
BENCHMARK(BM_Cifrar)->Apply(pequenos_y_grande);
BENCHMARK(BM_Escribir)->Apply(pequenos_y_grande)->Iterations(3);
BENCHMARK(BM_EscribirForzado)->Apply(pequenos_y_grande)->Iterations(3);
BENCHMARK(BM_BorrarSobrescribiendo)->Apply(pequenos_y_grande)->Iterations(3);
BENCHMARK(BM_CarpetaComparada)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

}  // namespace

// `bench_carpetas --bucle-por-archivo DIR` runs the plain per-file loop over DIR and exits:
// BM_Pendrive runs it so as a child, under the stick model.
int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--bucle-por-archivo") {
    por_archivo(archivos_de(argv[2]));
    return 0;
  }
  programa_propio = argv[0];
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

