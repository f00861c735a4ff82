// How a running operation is asked to stop. The front end supplies a test; the operations
// call it at their safe points (before each file, and between writing an output and
// destroying its source) and throw OperacionCancelada when it answers true.
#pragma once

#include <functional>

namespace velmora {

using Parada = std::function<bool()>;

// Deliberately not a std::exception: the per-file handlers of the folder operations catch
// every ordinary failure, and a request to stop must pass through them.
struct OperacionCancelada {};

inline void comprobar_parada(const Parada& parar) {
  if (parar && parar()) throw OperacionCancelada{};
}

}  // namespace velmora
