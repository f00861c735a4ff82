// A few threads for the steps that wait on the device and touch nothing but their own file or
// folder (syncs, read-back, zeros): concurrent syncs share the file system's journal commits.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace velmora::io {

inline constexpr std::size_t HILOS_DE_DISCO = 8;

// Runs `tarea(i)` for every i below `cuantos`, on up to HILOS_DE_DISCO threads; `tarea` must
// not throw. A thread that cannot be had only makes it slower.
template <class Tarea>
void a_la_vez(std::size_t cuantos, Tarea&& tarea) {
  std::atomic<std::size_t> siguiente{0};
  const auto trabajar = [&] {
    for (std::size_t i = siguiente++; i < cuantos; i = siguiente++) tarea(i);
  };
  std::vector<std::thread> hilos;
  for (std::size_t h = 1; h < std::min(HILOS_DE_DISCO, cuantos); ++h) {
    try {
      hilos.emplace_back(trabajar);
    } catch (const std::system_error&) {
      break;
    }
  }
  trabajar();
  for (std::thread& h : hilos) h.join();
}

}  // namespace velmora::io
