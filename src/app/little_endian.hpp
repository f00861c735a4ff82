// Unsigned integers as the program's formats store them: little-endian, whatever the machine.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>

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

}  // namespace velmora::le
