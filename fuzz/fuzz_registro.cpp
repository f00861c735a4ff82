// The record reader on any file contents, which the next run on a stick acts on. Two oracles:
//   - the plan: whatever the bytes, every action recovery would take names a file of the
//     program's hidden pattern, in the record's own folder or a folder below it (plain
//     names only: no "..", no absolute name, no separator inside a name), and puts a file back
//     only under a plain name of that same folder that is not a record's;
//     a record that is not trusted plans nothing;
//   - the deed: the bytes are planted as the record of a folder that holds the user's files,
//     a link out of it, hidden-pattern names that are not the program's (a link, a hard link)
//     and beside it a folder with more of the user's files, and recovery is run there. No file
//     of the user's may change or go, nothing may appear outside the folder, and a file that
//     appears inside it must be one of the hidden files that went, put back. (A hidden-pattern
//     name that is a second name of a file may lose that name alone, never the data.)
// Neither may crash or loop (libFuzzer's time limit catches a loop).
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <system_error>

#include "app/errores.hpp"
#include "app/models/recuperacion.hpp"
#include "comun.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmora;

// The oracle's own reading of the hidden pattern, apart from the program's.
bool oculto_segun_el_oraculo(std::string_view n) {
  constexpr std::string_view PREFIJO = ".velmora_tmp_";
  if (n.size() != PREFIJO.size() + 16 + 1 + 12 || !n.starts_with(PREFIJO)) return false;
  for (std::size_t i = PREFIJO.size(); i < n.size(); ++i) {
    const char c = n[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (i == PREFIJO.size() + 16 ? c != '.' : !hex) return false;
  }
  return true;
}

bool nombre_llano(std::string_view n) {
  return !n.empty() && n != "." && n != ".." && n.find_first_of(std::string_view("/\\\0", 3)) == n.npos;
}

void revisar_plan(const registro::Plan& plan, std::size_t largo) {
  VERIFICAR(plan.largo_valido <= largo, "lo leido no pasa del final");
  if (plan.estado != registro::Estado::bien) VERIFICAR(plan.acciones.empty(), "un registro que no es de fiar no pide nada");
  for (const registro::Accion& a : plan.acciones) {
    VERIFICAR(a.tipo == registro::Tipo::temporal || a.tipo == registro::Tipo::oculto || a.tipo == registro::Tipo::devolver,
              "solo se quita, se destruye o se devuelve");
    for (const std::string& c : a.carpeta) VERIFICAR(nombre_llano(c), "cada carpeta es un nombre llano, debajo del registro");
    VERIFICAR(oculto_segun_el_oraculo(a.oculto), "solo se actua sobre nombres ocultos del programa");
    if (a.tipo != registro::Tipo::temporal) {
      VERIFICAR(nombre_llano(a.original), "se devuelve a un nombre llano de la misma carpeta");
      VERIFICAR(a.original != registro::NOMBRE && !registro::es_nombre_apartado(a.original),
                "nunca se devuelve sobre un registro");
    }
  }
}

// ---- The scene ----

const std::string H_PROPIO = ".velmora_tmp_00000000000000aa.0000000000aa";
const std::string H_SUB = ".velmora_tmp_00000000000000bb.0000000000bb";
const std::string H_FUERA = ".velmora_tmp_00000000000000cc.0000000000cc";
const std::string H_ENLACE = ".velmora_tmp_00000000000000dd.0000000000dd";
const std::string H_DURO = ".velmora_tmp_00000000000000ee.0000000000ee";

// A memory-backed folder where there is one: every input plants a scene, which recovery
// forces to the device, and on a disk that costs more than all the rest.
const fs::path& raiz() { return fuzz::carpeta_de_la_corrida("velmora_fuzz_registro", /*en_memoria=*/true); }

void escribir(const fs::path& ruta, std::string_view datos) {
  std::ofstream f(ruta, std::ios::binary | std::ios::trunc);
  f.write(datos.data(), static_cast<std::streamsize>(datos.size()));
  VERIFICAR(f.good(), "se escribe un archivo de la escena");
}

std::string leer(const fs::path& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void plantar_escena() {
  std::error_code ec;
  fs::remove_all(raiz() / "v", ec);
  fs::remove_all(raiz() / "fuera", ec);
  fs::create_directories(raiz() / "v" / "sub");
  fs::create_directories(raiz() / "fuera");
  escribir(raiz() / "fuera" / "ajeno.txt", "ajeno");
  escribir(raiz() / "fuera" / H_FUERA, "oculto ajeno");
  escribir(raiz() / "fuera" / "duro.txt", "duro");
  escribir(raiz() / "v" / "notas.txt", "notas");
  escribir(raiz() / "v" / ".velmora_meta.bin", "metadatos");
  escribir(raiz() / "v" / H_PROPIO, "oculto propio");
  escribir(raiz() / "v" / "sub" / "s.txt", "sub");
  escribir(raiz() / "v" / "sub" / H_SUB, "oculto propio de sub");
  fs::create_directory_symlink("../fuera", raiz() / "v" / "enlace");
  fs::create_symlink("../fuera/ajeno.txt", raiz() / "v" / H_ENLACE);
  fs::create_hard_link(raiz() / "fuera" / "duro.txt", raiz() / "v" / H_DURO);
}

// Every entry under the scene: a regular file's contents, a link's target.
std::map<std::string, std::string> foto() {
  std::map<std::string, std::string> f;
  for (auto it = fs::recursive_directory_iterator(raiz()); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(raiz()).generic_string();
    if (it->is_symlink()) {
      f[rel] = "<enlace>" + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      f[rel] = "<carpeta>";
    } else {
      f[rel] = leer(it->path());
    }
  }
  return f;
}

bool dentro(const std::string& rel) { return rel.starts_with("v/"); }
std::string nombre_de(const std::string& rel) { return fs::path(rel).filename().string(); }
bool del_registro(const std::string& rel) {
  return nombre_de(rel) == registro::NOMBRE || registro::es_nombre_apartado(nombre_de(rel));
}

void revisar_hecho(const std::map<std::string, std::string>& antes, const std::map<std::string, std::string>& despues) {
  std::vector<std::string> idos;
  for (const auto& [rel, datos] : antes) {
    const bool nuestro = dentro(rel) && oculto_segun_el_oraculo(nombre_de(rel)) && datos.find("propio") != std::string::npos;
    // A hidden-pattern name that is a second name of a file kept elsewhere may lose that name
    // alone (an output published by a link whose unlink was cut off): its data must stay,
    // which the other name's own check sees.
    if (rel == "v/" + H_DURO && !despues.count(rel)) continue;
    if (nuestro || del_registro(rel)) {
      if (!despues.count(rel)) idos.push_back(datos);
      continue;
    }
    const auto d = despues.find(rel);
    VERIFICAR(d != despues.end(), "ningun archivo del usuario se va");
    VERIFICAR(d->second == datos, "ningun archivo del usuario cambia");
  }
  for (const auto& [rel, datos] : despues) {
    if (antes.count(rel) || del_registro(rel)) continue;
    VERIFICAR(dentro(rel), "nada aparece fuera de la carpeta del registro");
    const auto i = std::find(idos.begin(), idos.end(), datos);
    VERIFICAR(i != idos.end(), "lo que aparece es un archivo oculto propio devuelto a un nombre");
    idos.erase(i);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view datos(reinterpret_cast<const char*>(data), size);
  revisar_plan(registro::planear(datos), size);

  plantar_escena();
  escribir(raiz() / "v" / registro::NOMBRE, datos);
  const auto antes = foto();
  try {
    (void)registro::recuperar(raiz() / "v");
  } catch (const ErrorVelmora&) {
    // Set aside, or not all of it could be settled: what matters is what it changed.
  } catch (const std::system_error&) {
  } catch (const std::exception& e) {
    std::fprintf(stderr, "excepcion inesperada: %s\n", e.what());
    VERIFICAR(false, "solo ErrorVelmora o un fallo del sistema salen de recuperar");
  }
  revisar_hecho(antes, foto());
  return 0;
}
