// Helpers for the tests that run the program against a real tree and then judge what the
// tree holds: a snapshot of every entry (hidden ones included), planting a tree, and the
// environment that loads the fault injector into the program, a bind mount.
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "apoyo.hpp"
#include "proceso.hpp"

namespace prueba {

namespace fs = std::filesystem;

// Every entry under a root by its relative path: a regular file's contents, "<carpeta>" for a
// directory, "<enlace>" and the target for a symbolic link, "<otro>" for anything else.
using Foto = std::map<std::string, std::string>;

inline const std::string CARPETA = "<carpeta>";

inline Foto fotografiar(const fs::path& raiz) {
  Foto f;
  for (auto it = fs::recursive_directory_iterator(raiz); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(raiz).string();
    if (it->is_symlink()) {
      f[rel] = "<enlace>" + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      f[rel] = CARPETA;
    } else if (it->is_regular_file()) {
      f[rel] = leer(it->path());
    } else {
      f[rel] = "<otro>";
    }
  }
  return f;
}

// Creates the files and folders of `foto` under `raiz` (links are not planted).
inline void plantar(const fs::path& raiz, const Foto& foto) {
  fs::create_directories(raiz);
  for (const auto& [rel, datos] : foto) {
    if (datos == CARPETA) {
      fs::create_directories(raiz / rel);
    } else {
      fs::create_directories((raiz / rel).parent_path());
      escribir(raiz / rel, datos);
    }
  }
}

// Every entry under `raiz`, the root itself included ("."), with its kind and permission bits,
// its modification time to the nanosecond and a regular file's contents: a file created and
// removed again still changes its folder's time, so two equal snapshots mean nothing was
// touched.
inline Foto huellas(const fs::path& raiz) {
  Foto f;
  const auto anotar = [&](const fs::path& p, const std::string& rel) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    std::string v = std::to_string(st.st_mode) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                    std::to_string(st.st_mtim.tv_nsec);
    if (S_ISREG(st.st_mode)) v += " " + leer(p);
    f[rel] = v;
  };
  anotar(raiz, ".");
  for (const auto& e : fs::recursive_directory_iterator(raiz)) anotar(e.path(), e.path().lexically_relative(raiz).string());
  return f;
}

inline std::string nombre_de(const std::string& rel) { return fs::path(rel).filename().string(); }
// A run's hidden leftovers: its temporary files and its record.
inline bool es_temporal(const std::string& rel) {
  return nombre_de(rel).starts_with(".velmora_tmp_") || nombre_de(rel) == ".velmora_registro.bin";
}
inline bool es_meta(const std::string& rel) { return nombre_de(rel) == ".velmora_meta.bin"; }

inline bool hay_temporales(const Foto& f) {
  for (const auto& [rel, datos] : f) {
    if (es_temporal(rel)) return true;
  }
  return false;
}

// The environment that makes the program load the injector. gcc's AddressSanitizer runtime
// wants to be the first library loaded; with the injector in front of it that check must be
// off (the injector itself is not instrumented).
inline std::string opciones_asan_con_precarga() {
  std::string asan = "verify_asan_link_order=0";
  if (const char* previas = std::getenv("ASAN_OPTIONS"); previas != nullptr && *previas != '\0') {
    asan = std::string(previas) + ":" + asan;
  }
  return asan;
}

inline std::vector<std::pair<std::string, std::string>> entorno_inyector(
    std::vector<std::pair<std::string, std::string>> variables) {
  variables.emplace_back("LD_PRELOAD", VELMORA_INYECTOR);
  variables.emplace_back("ASAN_OPTIONS", opciones_asan_con_precarga());
  return variables;
}

// The environment that makes the program run on the stick model with no cost, only counting
// the flushes of files under `raiz` into the file `cuenta` (read it with descargas_contadas).
inline std::vector<std::pair<std::string, std::string>> entorno_pendrive(const fs::path& raiz, const fs::path& cuenta) {
  return {{"LD_PRELOAD", VELMORA_PENDRIVE},
          {"ASAN_OPTIONS", opciones_asan_con_precarga()},
          {"VELMORA_PENDRIVE_RAIZ", raiz.string()},
          {"VELMORA_PENDRIVE_CUENTA", cuenta.string()},
          {"VELMORA_PENDRIVE_MS", "0"},
          {"VELMORA_PENDRIVE_MBS", "0"},
          {"VELMORA_PENDRIVE_LEER_MBS", "0"}};
}

// The same stick model, whose sources read from the device at 2 MB/s (the files of a stick just
// plugged in): a file of 9 MB takes four and a half seconds to read, long enough for the
// progress within one file to show.
inline std::vector<std::pair<std::string, std::string>> entorno_pendrive_lento(const fs::path& raiz,
                                                                                const fs::path& cuenta) {
  auto entorno = entorno_pendrive(raiz, cuenta);
  entorno.emplace_back("VELMORA_PENDRIVE_ORIGEN_MBS", "2");
  return entorno;
}

// The flushes that the stick model counted, or -1 when it wrote no count.
inline long descargas_contadas(const fs::path& cuenta) {
  std::ifstream f(cuenta);
  std::string palabra;
  long n = -1;
  if (!(f >> palabra >> n) || palabra != "descargas") return -1;
  return n;
}

// One run with the password on standard input and `entorno` added to the environment.
inline Resultado correr_con(const std::vector<std::string>& args, const std::string& password,
                            std::vector<std::pair<std::string, std::string>> entorno = {}) {
  Arranque a;
  a.entrada = password + "\n";
  a.entorno = std::move(entorno);
  Proceso p(args, a);
  return p.terminar();
}

// A run and a tree as failure messages show them.
inline std::string mostrar(const Resultado& r) {
  return "estado " + std::to_string(r.estado) + "\nsalida:\n" + r.salida + "\nerror:\n" + r.error;
}
inline std::string mostrar(const Foto& f) {
  std::string t;
  for (const auto& [rel, datos] : f) {
    t += "  " + rel + (datos == CARPETA ? std::string(" (carpeta)") : " (" + std::to_string(datos.size()) + ")") + "\n";
  }
  return t;
}

// True when the run said that something went wrong: a line beginning "  ! ", or a
// diagnostic on standard error.
inline bool aviso_fallo(const Resultado& r) {
  return r.salida.find("\n  ! ") != std::string::npos || r.salida.starts_with("  ! ") ||
         r.error.find("velmora: error:") != std::string::npos;
}

// What a sanitizer prints when it finds something in the program.
inline bool informe_sanitizador(const Resultado& r) {
  return r.error.find("Sanitizer") != std::string::npos || r.error.find("runtime error:") != std::string::npos;
}

// What may stand in the tree after a faulty run that started from `inicio` (the plaintext
// tree `plano`, or its encrypted form): each original file with its exact contents, or in
// its place a container named after it; the hidden leftovers of the run; nothing else.
// A container is new only when encrypting; decrypting, every container is one of those the
// run started from, byte for byte. Whether new containers open is left to the recovery run.
inline void revisar_estado(const Foto& ahora, const Foto& plano, const Foto& inicio, bool cifrando) {
  for (const auto& [rel, datos] : ahora) {
    if (es_temporal(rel)) continue;
    if (es_meta(rel)) {
      EXPECT_EQ(rel, ".velmora_meta.bin") << "only at the root of the folder";
      if (!cifrando) {
        EXPECT_TRUE(datos == inicio.at(rel)) << "the metadata file changed";
      }
      continue;
    }
    if (datos == CARPETA) {
      EXPECT_EQ(plano.count(rel), 1u) << "a folder that was not there: " << rel;
      continue;
    }
    if (rel.ends_with(".k8v") && plano.count(rel) == 0) {
      const std::string original = rel.substr(0, rel.size() - std::string(".k8v").size());
      EXPECT_EQ(plano.count(original), 1u) << "a container under a name of no source: " << rel;
      if (!cifrando) {
        EXPECT_TRUE(datos == inicio.at(rel)) << "a container changed: " << rel;
      }
      continue;
    }
    const auto esperado = plano.find(rel);
    ASSERT_NE(esperado, plano.end()) << "a file under a name of no source: " << rel;
    EXPECT_TRUE(datos == esperado->second) << "partial or wrong contents under a final name: " << rel;
  }
  // Every source is still there, as itself or as its container.
  for (const auto& [rel, datos] : plano) {
    if (datos == CARPETA) continue;
    EXPECT_TRUE(ahora.count(rel) == 1 || ahora.count(rel + std::string(".k8v")) == 1) << "lost: " << rel;
  }
}

// A folder mounted a second time at `punto` (a bind mount), for as long as this lives.
class Montaje {
 public:
  Montaje(const fs::path& origen, const fs::path& punto) : punto_(punto) {
    fs::create_directories(punto);
    if (::mount(origen.c_str(), punto.c_str(), nullptr, MS_BIND, nullptr) != 0) error_ = std::strerror(errno);
  }
  ~Montaje() {
    if (error_.empty()) ::umount2(punto_.c_str(), MNT_DETACH);
  }
  Montaje(const Montaje&) = delete;
  Montaje& operator=(const Montaje&) = delete;
  // Why the mount could not be made (not root, no mount namespace of its own); empty when it was.
  const std::string& error() const { return error_; }

 private:
  fs::path punto_;
  std::string error_;
};

}  // namespace prueba
