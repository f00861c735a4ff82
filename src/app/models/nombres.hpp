// File-name rules: the output-name rule for names read from inside containers, name
// splitting for numbered free names, and the entries a folder walk leaves alone.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::nombres {

inline constexpr std::array<char, 7> PROHIBIDOS_WINDOWS = {'<', '>', ':', '"', '|', '?', '*'};
inline constexpr std::array<std::string_view, 22> RESERVADOS_WINDOWS = {
    "AUX",  "CON",  "NUL",  "PRN",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
inline constexpr std::string_view NOMBRE_RESPALDO = "recuperado.bin";

// Names (lower case) that the folder walk leaves alone, as files and as folders.
inline constexpr std::array<std::string_view, 20> EXCLUIDOS = {
    ".trashes",        ".ds_store",        "thumbs.db",    "._.trashes",
    ".fseventsd",      "lost+found",       "ntuser.dat",   ".trash-1000",
    "autorun.inf",     "desktop.ini",      "$recycle.bin", "hiberfil.sys",
    "pagefile.sys",    "swapfile.sys",     ".spotlight-v100", ".temporaryitems",
    ".documentrevisions-v100", "system volume information", "bootmgr", "recycler"};

// Base and extension, split at the last dot; leading dots do not count ('.profile' has
// no extension, 'informe.pdf.k8v' gives 'informe.pdf' and '.k8v').
std::pair<std::string, std::string> dividir_nombre(std::string_view nombre);

// The n-th name tried for an output called `nombre`: the name itself for 0, then
// 'base (n)ext'.
std::string nombre_numerado(std::string_view nombre, unsigned long long n);

// Offers `tomar` the free-name candidates for `nombre` in `carpeta`, the name itself first and
// then 'base (n)ext', until it takes one (answers true), and returns it. A name refused although
// nothing stands there (a device name on Windows, a file system that answers oddly) would be
// refused in every numbered form too: after a few of those, or after very many candidates, the
// search gives up and returns nothing instead of spinning. `numerado`, when given, makes the
// n-th candidate's name instead of nombre_numerado (a name that must also fit a length).
std::optional<std::filesystem::path> nombre_libre(
    const std::filesystem::path& carpeta, std::string_view nombre,
    const std::function<bool(const std::filesystem::path&)>& tomar,
    const std::function<std::string(unsigned long long)>& numerado = {});

// The name made safe to create on the running system (or on Windows / elsewhere when
// `para_windows` is given). Never empty; never carries a directory part.
std::string nombre_seguro(std::string_view nombre, std::optional<bool> para_windows = std::nullopt);

// True when the walk must leave this file or folder name alone.
bool se_excluye(std::string_view nombre);

// AppleDouble files: where macOS keeps the extended attributes and resource fork of 'x' on a
// drive that has no place for them (FAT, exFAT, network shares), as '._x' beside it, starting
// with these four bytes. They belong to the other file, not to the user: macOS renames and
// deletes them together with it, and reads its attributes back from them. Encrypted as files
// of their own they would become '._x.k8v', which macOS would take for the attributes of
// 'x.k8v' and delete with it; so a walk leaves them as they are, like .DS_Store.
inline constexpr std::array<unsigned char, 4> MAGIC_DOBLE_APPLE = {0x00, 0x05, 0x16, 0x07};
// Whether a file name has the AppleDouble form ('._' and at least one more character); only
// its first bytes, compared with MAGIC_DOBLE_APPLE, tell whether it is one.
bool nombre_doble_apple(std::string_view nombre);
bool es_doble_apple(std::string_view nombre, std::string_view inicio);

}  // namespace velmora::nombres
