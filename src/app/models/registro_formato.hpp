// The bytes of a run's record (`.velmora_registro.bin`), with no file system behind them: what
// an entry holds, how it is written, and how a file's bytes are read back and judged. What the
// entries mean to a run and to recovery is told in docs/trayecto.md.
//
// The file holds "K8VR", a version byte, then entries, each a kind byte, a 32-bit
// little-endian length and that many bytes. A text is a 32-bit little-endian length and that
// many UTF-8 bytes; an identity is five 64-bit little-endian numbers (device, file number,
// size, seconds, nanoseconds). Kinds 'T', 'Z' and 'X' hold one text, the hidden name; 'O' and
// 'D' hold the hidden name, the source's own name, the source's identity as it was read, its
// output, and the output's identity when it was verified.
//
// Every name is relative to the record's folder: names of folders below it and the file's
// own name, with '/' between them, never "." or "..", never empty. Only an output, which a
// record names but never touches, may lie elsewhere (a single file's destination folder); it
// is then absolute.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/plataforma/archivo_io.hpp"

namespace velmora::registro {

inline constexpr std::string_view NOMBRE = ".velmora_registro.bin";
inline constexpr std::string_view MAGIA = "K8VR";
inline constexpr std::uint8_t VERSION = 1;
inline constexpr std::size_t CABECERA = MAGIA.size() + 1;

// The longest record that is read, which bounds the memory and time its settling takes. A run
// cuts its record back after every group of files, so its own stay far below this (a group of
// 512 files takes some hundreds of KiB); anything longer is not one of them.
inline constexpr std::size_t MAX_LARGO = 8u * 1024 * 1024;

enum class Tipo : char {
  temporal = 'T',  // an output's temporary file about to be created
  oculto = 'O',    // a source about to be hidden on its way to being destroyed
  ceros = 'Z',     // the zeros are about to begin over the hidden source of an 'O' entry
  devolver = 'D',  // a hidden file that must go back under its own name, never be destroyed
  anulado = 'X',   // a recorded name taken by a file that is not ours: never touched
};

// One entry, its names as the file holds them.
struct Asiento {
  Tipo tipo = Tipo::temporal;
  std::string oculto;
  // 'O' and 'D' only:
  std::string original;
  io::Huella leida;
  std::string salida;
  io::Huella de_salida;
};

// The first bytes of every record.
std::string cabecera();

// Appends one entry to `b`.
void escribir_asiento(std::string& b, const Asiento& a);

// What a record's bytes are.
enum class Estado {
  bien,           // a record of this version; `asientos` holds its whole entries
  sin_entradas,   // cut short before its first entry (a run killed as it made it): names nothing
  ajeno,          // not a record of ours, or of another version, or damaged: never obeyed
};

struct Lectura {
  Estado estado = Estado::ajeno;
  std::vector<Asiento> asientos;
  // The bytes up to the end of the last whole entry: what follows (an entry cut short by a
  // kill, or never written by a power cut) names nothing that was created.
  std::size_t largo_valido = 0;
};

// Reads a record's bytes: the magic and version, every entry's kind and lengths (each text
// and identity exactly filling its entry). Never throws; bounded by the input's length.
Lectura leer(std::string_view datos);

// ---- Names ----

// Whether `nombre` has the shape of the program's hidden temporary names: the hidden prefix,
// 16 hex digits, '.', 12 hex digits (lower case). Only such a name may ever be removed or
// moved on a record's word.
bool es_nombre_oculto(std::string_view nombre);

// The name under which a record that cannot be trusted is kept aside, never read again, and
// whether a name is one of those.
std::string nombre_apartado();
bool es_nombre_apartado(std::string_view nombre);

// The names of a path the record holds, when it is a name below the record's folder: none
// when it is empty or absolute, or holds ".", "..", an empty name, a backslash or a NUL (or,
// on Windows, a ':', which names a drive or a stream there).
std::optional<std::vector<std::string>> partes(std::string_view texto);

}  // namespace velmora::registro
