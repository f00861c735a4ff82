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
// search gives up and returns nothing instead of spinning.
std::optional<std::filesystem::path> nombre_libre(const std::filesystem::path& carpeta, std::string_view nombre,
                                                  const std::function<bool(const std::filesystem::path&)>& tomar);

// The name made safe to create on the running system (or on Windows / elsewhere when
// `para_windows` is given). Never empty; never carries a directory part.
std::string nombre_seguro(std::string_view nombre, std::optional<bool> para_windows = std::nullopt);

// True when the walk must leave this file or folder name alone.
bool se_excluye(std::string_view nombre);

}  // namespace velmora::nombres
