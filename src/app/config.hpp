// Application and format constants. The format values are shared with the browser
// companion application: changing any of them makes the two unable to read each other's files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmora::config {

inline constexpr std::string_view APP_NOMBRE = "Velmora Portable";
inline constexpr std::string_view APP_AUTOR = "Mirt4l0";
inline constexpr std::string_view APP_VERSION = "1.0.0";

inline constexpr std::string_view MAGIC = "K8VL";
inline constexpr std::string_view META_MAGIC = "K8VM";
inline constexpr std::string_view META_NOMBRE = ".velmora_meta.bin";
inline constexpr std::string_view EXT = ".k8v";

inline constexpr std::uint8_t VER_ARCHIVO = 3;
inline constexpr std::uint8_t VER_ARCHIVO_LEGADO = 1;
inline constexpr std::uint8_t VER_CARPETA = 4;
inline constexpr std::uint8_t VER_CARPETA_LEGADO = 2;

inline constexpr std::size_t LARGO_SAL = 32;
inline constexpr std::size_t LARGO_IV = 12;
inline constexpr std::size_t LARGO_TAG = 16;
inline constexpr std::size_t LARGO_CLAVE = 32;

inline constexpr unsigned KDF_ITER = 210000;
inline constexpr std::string_view KDF_HASH = "sha512";

inline constexpr std::size_t MAX_LARGO_NOMBRE = 4096;

// The fewest characters (code points, not bytes) a password for encryption may have.
inline constexpr std::size_t MIN_CARACTERES = 8;

// The program's folder on a stick carries this file, put there by both archives (the Linux
// folder and the Windows zip), holding exactly this text. A folder that holds it is the
// program's, whatever it is called, and a folder encryption leaves it out whole, so that
// neither system's program is encrypted by the other. A user's own folder called "velmora" is
// data like any other.
inline constexpr std::string_view MARCA_PROGRAMA = ".velmora-programa";
inline constexpr std::string_view TEXTO_MARCA_PROGRAMA =
    "Velmora Portable: esta carpeta es el programa. Cifrar una carpeta la deja sin tocar.\n";

// The window's module, beside the program (or in <prefix>/lib/velmora once installed).
inline constexpr std::string_view MODULO_VENTANA = "libvelmora_gui.so";

}  // namespace velmora::config
