// Unsigned integers as the program's formats store them: little-endian, whatever the machine.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::le {

template <class B>
concept Byte = sizeof(B) == 1 && std::integral<B>;

// The integer of type T stored in the sizeof(T) bytes at `p`.
template <std::unsigned_integral T, Byte B>
constexpr T leer(const B* p) {
  T v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<std::uint8_t>(p[i])) << (8 * i);
  return v;
}

// Stores `v` in the sizeof(T) bytes at `p`.
template <std::unsigned_integral T, Byte B>
constexpr void poner(B* p, T v) {
  for (std::size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<B>(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Appends the sizeof(T) bytes of `v` to `b`.
template <std::unsigned_integral T>
void anadir(std::string& b, T v) {
  char bytes[sizeof(T)];
  poner(bytes, v);
  b.append(bytes, sizeof(T));
}

// Appends `t` after its length as 4 bytes: how the records store a text.
inline void anadir_texto(std::string& b, std::string_view t) {
  anadir(b, static_cast<std::uint32_t>(t.size()));
  b.append(t);
}

// Reads integers and texts in that form off the front of `datos`, in order. A read that would
// pass the end takes nothing and gives 0 or an empty text, and so does every read after it:
// `bien` is false from the first read that failed, so a caller checks it once, at the end.
struct Lector {
  std::string_view datos;
  bool bien = true;

  // The next `n` bytes as they stand.
  std::string_view bytes(std::size_t n) {
    if (!bien || datos.size() < n) {
      bien = false;
      return {};
    }
    const std::string_view t = datos.substr(0, n);
    datos.remove_prefix(n);
    return t;
  }

  template <std::unsigned_integral T>
  T entero() {
    const std::string_view b = bytes(sizeof(T));
    return bien ? leer<T>(b.data()) : T{0};
  }

  // A text after its length as 4 bytes.
  std::string_view texto() { return bytes(entero<std::uint32_t>()); }
};

}  // namespace velmora::le
