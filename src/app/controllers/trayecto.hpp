// The journey of one file, shared by single files and folders. The source is streamed into a
// hidden temporary output in the destination folder; the output is forced to the device and
// only then given a free final name; when the source is to go, the output is first read back
// from the device and matched, and the source is moved to a hidden name before it is
// overwritten and deleted. A kill at any moment leaves the source under its own name or
// nothing, and never anything partial under a final name; hidden leftovers never hold the
// only copy of anything, so the next run removes them without asking.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/controllers/cancelacion.hpp"
#include "app/models/archivo_io.hpp"
#include "app/models/crypto_engine.hpp"

namespace velmora::trayecto {

namespace fs = std::filesystem;

// Bytes of the source done so far, and its size.
using ProgresoBytes = std::function<void(std::uint64_t hechos, std::uint64_t total)>;

// The unit in which files are read, sealed or opened, and written. Measured on 1 GiB: 1 MiB
// took about half the time of 256 KiB and a third of 64 KiB, for under 1 MiB more memory.
inline constexpr std::size_t TROZO = 1024 * 1024;

inline constexpr std::string_view TXT_NO_VERIFICADO_CIFRADO =
    "No se pudo verificar la escritura del archivo cifrado. El original NO fue borrado.";
inline constexpr std::string_view TXT_NO_VERIFICADO_DESCIFRADO =
    "No se pudo verificar la escritura del archivo descifrado. El archivo cifrado NO fue borrado.";
inline constexpr std::string_view TXT_CAMBIO_AL_LEER =
    "El archivo cambio mientras se leia; el original NO fue borrado.";

// One file on its way.
struct Viaje {
  fs::path origen;
  io::Huella leida;            // the source when it was opened
  bool origen_cambio = false;  // its size or time differed once it had been read
  fs::path carpeta;            // where the output goes
  std::string nombre;          // the output's wanted name
  std::optional<io::ArchivoTemporal> temporal;  // the output until it is published
  fs::path publicado;          // its final name
  bool duplicado = false;      // an identical file stood there already; nothing new was published
  bool es_cifrado = false;
  Bytes inicio;                // encryption: the first bytes written, compared on read-back
  std::optional<Clave> clave;  // encryption: the key they were sealed with
  std::optional<Sello> sello;  // decryption: what the container was sealed with, to check a copy of the plaintext
  std::uint64_t largo = 0;     // bytes written
};

using HacerSellador = std::function<Sellador(std::string_view nombre)>;

// Seals `origen` into a temporary output in `carpeta`, to be published as its name + ".k8v".
// Checks first that the container fits in one GCM message and in the destination.
Viaje cifrar(const fs::path& origen, const fs::path& carpeta, bool seguir_enlaces,
             const HacerSellador& sellador, const Parada& parar, const ProgresoBytes& avance);

// Opens the container `origen` into a temporary output in `carpeta`, to be published under
// its stored name (made safe); ErrorVelmora from the opener leaves nothing behind. The
// container's seal is kept: sealing a copy of the plaintext again must give its tag, which
// checks the read-back and tells a rerun's identical output.
Viaje descifrar(const fs::path& origen, const fs::path& carpeta, bool seguir_enlaces, Abridor abridor,
                const Parada& parar, const ProgresoBytes& avance);

// The temporary output's data on the device.
void forzar(Viaje& v);

// Gives the output its free final name, with the source's permission bits. With
// `evitar_duplicado`, a file at the wanted name with exactly the same contents counts as the
// output, and nothing new is published. The caller forces the folder afterwards.
void publicar(Viaje& v, bool evitar_duplicado);

// Reads the published output back from the device and matches it with what was written;
// on a mismatch the output is removed and ErrorVelmora says the source stays.
void verificar(Viaje& v);

// The destroy step, in two halves around a sync of the folder: the source, still the file
// that was read, moves to a hidden name (ErrorVelmora otherwise); then it is overwritten
// with zeros, forced to the device and deleted.
fs::path ocultar_origen(const Viaje& v);
void borrar_oculto(const fs::path& oculto);

// Removes the hidden temporary files in `carpeta` that stand for `clave`.
void limpiar_temporales(const fs::path& carpeta, std::string_view clave) noexcept;

}  // namespace velmora::trayecto
