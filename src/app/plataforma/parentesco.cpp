#include "app/plataforma/parentesco.hpp"

#include <cerrno>

namespace velmora::io {
namespace {

// Why a folder could not be opened, as well as it can be told without the system's answer.
int por_que_no_se_abre(const fs::path& ruta) {
  if (!existe(ruta)) return ENOENT;
  return es_carpeta(ruta) ? EACCES : ENOTDIR;
}

}  // namespace

bool dentro_de(const fs::path& ruta, const fs::path& carpeta) {
  std::optional<IdArchivo> id;
  if (!subir(carpeta, [&](Ascendiente& a) {
        id = a.id;
        return false;
      })) {
    fallo_sistema("no se pudo examinar la carpeta", carpeta, por_que_no_se_abre(carpeta));
  }
  // A name not made yet would be made in the nearest folder above it that exists; a file
  // lies where its folder does.
  fs::path r = absoluta(ruta).lexically_normal();
  if (!r.has_filename() && r.has_relative_path()) r = r.parent_path();
  while (!existe(r) && r.has_relative_path()) r = r.parent_path();
  if (!es_carpeta(r)) r = r.parent_path();
  bool dentro = false;
  if (!subir(r, [&](Ascendiente& a) {
        dentro = a.id == *id;
        return !dentro;
      })) {
    fallo_sistema("no se pudo examinar la carpeta", r, por_que_no_se_abre(r));
  }
  return dentro;
}

}  // namespace velmora::io
