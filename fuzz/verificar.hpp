// What the fuzz targets share: a broken property stops the process at once with a message,
// so that libFuzzer keeps the input as a crash and the corpus replay fails as a test.
#pragma once

#include <cstdio>
#include <cstdlib>

#define VERIFICAR(condicion, que)                                                        \
  do {                                                                                   \
    if (!(condicion)) {                                                                  \
      std::fprintf(stderr, "%s:%d: no se cumple: %s (%s)\n", __FILE__, __LINE__, (que),  \
                   #condicion);                                                          \
      std::abort();                                                                      \
    }                                                                                    \
  } while (false)
