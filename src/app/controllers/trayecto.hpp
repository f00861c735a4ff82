// The journey of one file, shared by single files and folders, from source to output:
//   1. A run takes its folder (Ocupacion): the lock, then the settling of what an earlier run
//      recorded there, then its own record (registro). A folder run walks the folder first
//      (recorrido) and takes the files in groups; a single file is a group of one.
//   2. The output's temporary name is reserved in the record, and forced there, before it is
//      created (Reserva); the source is streamed into it (cifrar, descifrar).
//   3. Then the phases of the group (fases::Grupo), each over every file and made durable
//      before the next: the outputs are forced (forzar); they get their free final names
//      (publicar), and the hidden names the sources will take are recorded, which is forced;
//      they are read back from the device and matched (verificar); the sources are moved to
//      their hidden names, if each is still the file that was read (judged by a handle held
//      across the rename, since FAT renumbers a renamed file), and the record marks that
//      their zeros begin, which is forced; they are overwritten with zeros, which is forced;
//      and they are removed.
//   4. After each group the record is cut back to what still stands; at the end it goes.
// A kill at any moment leaves the source under its own name or nothing, and never anything
// partial under a final name. The next run settles what the record names: an output
// temporary is removed; a hidden source whose zeros began is finished off; any other hidden
// source is destroyed only when it and its output are still the ones that were verified, and
// put back (whole: no zero touched it) otherwise.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/cancelacion.hpp"
#include "app/plataforma/archivo_io.hpp"
#include "app/models/crypto_engine.hpp"
#include "app/models/registro.hpp"
#include "app/plataforma/cerrojo.hpp"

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

// What an encryption seals with: a folder's master key, or else the password, from which the
// file's own key is derived only once the file has passed its checks (a derivation takes a
// second or so, wasted on a file that is then refused).
struct Llave {
  const Clave* maestra = nullptr;
  std::string_view password;
};

// The name a record reserved for a journey's temporary output, in the record that holds it.
struct Reserva {
  registro::Registro& registro;
  fs::path nombre;
};

// The record's request for a journey's temporary output (encryption: the container's name;
// decryption: the source's name).
registro::Registro::Pedido pedido_cifrar(const fs::path& origen, const fs::path& carpeta);
registro::Registro::Pedido pedido_descifrar(const fs::path& origen, const fs::path& carpeta);

// Seals `origen` into a temporary output in `carpeta`, to be published as its name + ".k8v".
// Checks first that the container fits in one GCM message, that its name fits the destination
// and that it fits in the destination.
Viaje cifrar(const fs::path& origen, const fs::path& carpeta, bool seguir_enlaces, const Llave& llave,
             const Parada& parar, const ProgresoBytes& avance, const Reserva& reserva);

// A container looked at (step 0 of its journey) and judged on its first bytes, before
// anything is recorded or written for it: under a wrong password the name block's length is
// noise, and the opener refuses it after one block of keystream. Only those bytes are read,
// with the system told not to read ahead, so a folder in which no container opens costs a
// page a file and is left exactly as it was. It holds the container open until descifrar.
inline constexpr std::size_t PRIMEROS = 64;  // the longest header (version 3) and N, within a cache line
struct Inicio {
  io::Descriptor fd;
  fs::path origen;
  io::Huella leida;  // the container when it was opened
  Abridor abridor;   // fed with the first `tomados` of the `leidos` bytes in `primeros`
  std::array<std::uint8_t, PRIMEROS> primeros{};
  std::size_t leidos = 0;
  std::size_t tomados = 0;
};
// ErrorVelmora from the opener when the first bytes already refuse the container.
Inicio juzgar(const fs::path& origen, bool seguir_enlaces, Abridor abridor);

// Opens the container judged in `inicio` into a temporary output in `carpeta`, to be
// published under its stored name (made safe); ErrorVelmora from the opener leaves nothing
// behind. The container's seal is kept: sealing a copy of the plaintext again must give its tag, which
// checks the read-back and tells a rerun's identical output.
Viaje descifrar(const fs::path& carpeta, Inicio inicio, const Parada& parar, const ProgresoBytes& avance,
                const Reserva& reserva);
// Both at once.
Viaje descifrar(const fs::path& origen, const fs::path& carpeta, bool seguir_enlaces, Abridor abridor,
                const Parada& parar, const ProgresoBytes& avance, const Reserva& reserva);

// The temporary output's data on the device.
void forzar(Viaje& v);

// Gives the output its free final name, with the source's permission bits (less the umask)
// and, for root, its owner. With
// `evitar_duplicado`, a file at the wanted name with exactly the same contents counts as the
// output, and nothing new is published. The caller forces the folder afterwards.
void publicar(Viaje& v, bool evitar_duplicado);

// Reads the published output back from the device and matches it with what was written;
// on a mismatch the output is removed and ErrorVelmora says the source stays.
void verificar(Viaje& v);

// A run's hold on one folder, taken before anything in it is read or touched: the folder's
// lock, then the settling of what an earlier run recorded there, then this run's own record.
// ErrorVelmora when another run holds the folder (nothing was touched), or when the settling
// put files back under their names (the user should look at them before going on).
class Ocupacion {
 public:
  explicit Ocupacion(const fs::path& carpeta);
  registro::Registro& registro() noexcept { return registro_; }

 private:
  io::Cerrojo cerrojo_;
  registro::Registro registro_;
};

// The lock alone; ErrorVelmora when another run holds the folder.
io::Cerrojo bloquear(const fs::path& carpeta);

// What the record needs to hide the source of a verified journey and settle it later.
registro::Oculto para_ocultar(const Viaje& v);

}  // namespace velmora::trayecto
