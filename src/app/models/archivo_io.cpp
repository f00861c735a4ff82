#include "app/models/archivo_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace velmora::io {

Descriptor& Descriptor::operator=(Descriptor&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

void fallo_sistema(std::string_view accion, const fs::path& ruta, int errno_valor) {
  std::string que(accion);
  que += " '";
  que += ruta.string();
  que += "'";
  throw std::system_error(errno_valor, std::generic_category(), que);
}

namespace {

Descriptor abrir(const fs::path& ruta, int flags, std::string_view accion) {
  int fd;
  do {
    fd = ::open(ruta.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) fallo_sistema(accion, ruta, errno);
  return Descriptor(fd);
}

}  // namespace

Bytes leer_todo(const fs::path& ruta) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer forever.
  Descriptor fd = abrir(ruta, O_RDONLY | O_NONBLOCK, "no se pudo abrir");
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) fallo_sistema("no se pudo examinar", ruta, errno);
  if (!S_ISREG(st.st_mode)) fallo_sistema("no es un archivo regular", ruta, EINVAL);

  Bytes datos;
  datos.resize(static_cast<std::size_t>(st.st_size));
  std::size_t leidos = 0;
  for (;;) {
    if (leidos == datos.size()) {
      // The buffer is full at the size stat reported. Probe for more with a small read, so
      // the usual case (the file did not grow) neither copies nor re-wipes the contents.
      std::uint8_t sonda[4096];
      const ssize_t n = ::read(fd.get(), sonda, sizeof sonda);
      if (n < 0) {
        if (errno == EINTR) continue;
        fallo_sistema("no se pudo leer", ruta, errno);
      }
      if (n == 0) break;
      datos.resize(datos.size() + (datos.size() / 2) + static_cast<std::size_t>(n));
      std::memcpy(datos.data() + leidos, sonda, static_cast<std::size_t>(n));
      OPENSSL_cleanse(sonda, sizeof sonda);
      leidos += static_cast<std::size_t>(n);
      continue;
    }
    const ssize_t n = ::read(fd.get(), datos.data() + leidos, datos.size() - leidos);
    if (n < 0) {
      if (errno == EINTR) continue;
      fallo_sistema("no se pudo leer", ruta, errno);
    }
    if (n == 0) break;
    leidos += static_cast<std::size_t>(n);
  }
  datos.resize(leidos);
  return datos;
}

Descriptor crear_nuevo(const fs::path& ruta) {
  int fd;
  do {
    fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == EEXIST) return Descriptor();
    fallo_sistema("no se pudo crear", ruta, errno);
  }
  return Descriptor(fd);
}

void escribir_todo(const Descriptor& fd, std::span<const std::uint8_t> datos, const fs::path& ruta) {
  std::size_t escritos = 0;
  while (escritos < datos.size()) {
    const ssize_t n = ::write(fd.get(), datos.data() + escritos, datos.size() - escritos);
    if (n < 0) {
      if (errno == EINTR) continue;
      fallo_sistema("no se pudo escribir", ruta, errno);
    }
    escritos += static_cast<std::size_t>(n);
  }
}

void forzar_a_disco(const Descriptor& fd, const fs::path& ruta) {
  if (::fsync(fd.get()) != 0) fallo_sistema("no se pudo llevar al disco", ruta, errno);
}

void forzar_directorio(const fs::path& carpeta) {
  const fs::path dir = carpeta.empty() ? fs::path(".") : carpeta;
  Descriptor fd = abrir(dir, O_RDONLY | O_DIRECTORY, "no se pudo abrir la carpeta");
  // Some file systems (and FAT drivers) refuse fsync on a directory; the entry is then
  // as safe as the platform allows, which is not a reason to fail the operation.
  if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EROFS) {
    fallo_sistema("no se pudo llevar al disco la carpeta", dir, errno);
  }
}

std::uintmax_t tamano(const Descriptor& fd, const fs::path& ruta) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) fallo_sistema("no se pudo examinar", ruta, errno);
  return static_cast<std::uintmax_t>(st.st_size);
}

}  // namespace velmora::io
