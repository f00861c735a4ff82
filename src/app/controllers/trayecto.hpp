// One file's way from its source to a published, verified output (docs/trayecto.md, "The
// journey, step by step"): the source streamed into a temporary output whose name the record
// reserved first, the output published under a free final name and read back from the device;
// and a run's hold on its folder (a lock that holds the whole tree below it against other
// runs), taken before anything in it is read or touched.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <system_error>

#include "app/cancelacion.hpp"
#include "app/plataforma/archivo_io.hpp"
#include "app/models/crypto_engine.hpp"
#include "app/models/registro.hpp"
#include "app/plataforma/cerrojo.hpp"
#include "app/plataforma/parentesco.hpp"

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
  std::string nombre_guardado;  // decryption: the name the container holds, when this system takes another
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

// The container's name for a source called `nombre` in `carpeta`: its name + ".k8v", or, when
// that is longer than the file system there holds, the name cut (its inner extension kept)
// until it fits; the n-th free-name candidate is cut the same way. The full name stays
// inside the container, and decryption restores it.
std::string nombre_contenedor(const fs::path& carpeta, std::string_view nombre, unsigned long long n = 0);

// Feeds the whole container at `ruta` to `abridor`, reading only, handing its contents to
// `contenido`; returns the stored name once the tag and the name block verified, and raises
// the opener's ErrorVelmora otherwise.
std::string abrir_leyendo(const fs::path& ruta, Abridor& abridor, const Parada& parar, const Destino& contenido);

// Whether the container `contenedor` holds exactly the file `plano` under `abridor`: its tag
// verifies and its contents are those of `plano`, byte for byte. Returns its stored name then,
// and, in `leida`, `plano` as it was read (unchanged while it was). Nothing otherwise, a file
// that cannot be read included.
std::optional<std::string> guarda(const fs::path& contenedor, Abridor abridor, const fs::path& plano,
                                  const Parada& parar, io::Huella* leida = nullptr);

// The journey of a source whose container already stands, complete and verified just now by
// `guarda`, at `contenedor` (a run stopped after publishing it and before destroying the
// source): nothing is written, only the source's destruction is owed.
Viaje ya_publicado(const fs::path& origen, const io::Huella& leida, const fs::path& contenedor);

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

// Takes `carpeta`, with everything below it, into the run's locks (see io::Cerrojo);
// ErrorVelmora when another run holds it, a folder above it or one below it.
void tomar(io::Cerrojo& cerrojo, const fs::path& carpeta);
// The same for the folders above a folder about to be made in `carpeta`; the message names
// `nueva`, the folder to be made.
void tomar_encima(io::Cerrojo& cerrojo, const fs::path& carpeta, const fs::path& nueva);

// A run's hold on one folder, taken before anything in it is read or touched: the folder's
// lock (in the run's locks), then the settling of what an earlier run recorded there, then
// this run's own record. ErrorVelmora when another run holds the folder (nothing was
// touched), or when the settling put files back under their names (the user should look at
// them before going on). The folder is held open: one moved away (or removed) while the run
// works stops it (exigir_en_su_sitio), and what the run left unfinished there is settled
// where the folder went, still under the run's lock, when the hold ends. The run's locks
// must outlive it.
class Ocupacion {
 public:
  Ocupacion(const fs::path& carpeta, io::Cerrojo& cerrojo);
  // The same, but the files that the settling put back under their names are handed to the
  // caller, which decides whether the run may go on.
  Ocupacion(const fs::path& carpeta, io::Cerrojo& cerrojo, std::vector<fs::path>& devueltos);
  ~Ocupacion();
  Ocupacion(const Ocupacion&) = delete;
  Ocupacion& operator=(const Ocupacion&) = delete;

  registro::Registro& registro() noexcept { return *registro_; }

  // ErrorVelmora when the folder is no longer where the run took it.
  void exigir_en_su_sitio() const;

 private:
  void tomar_(io::Cerrojo& cerrojo, std::vector<fs::path>* devueltos);
  fs::path carpeta_;
  std::optional<io::CarpetaAbierta> abierta_;
  std::optional<registro::Registro> registro_;
};

// Runs `hacer`, in which a platform failure that came of the held folder's moving away is
// told as that (ErrorVelmora of exigir_en_su_sitio).
template <class Hacer>
decltype(auto) en_su_sitio(const Ocupacion& ocupacion, Hacer&& hacer) {
  try {
    return hacer();
  } catch (const std::system_error&) {
    ocupacion.exigir_en_su_sitio();
    throw;
  }
}

// What the record needs to hide the source of a verified journey and settle it later.
registro::Oculto para_ocultar(const Viaje& v);

}  // namespace velmora::trayecto
