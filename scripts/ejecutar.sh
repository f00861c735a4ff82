#!/usr/bin/env bash
# Sets up, on a fresh Debian 12 machine, only what building and running the program need,
# builds it to build/velmora with its window and runs it with the given arguments (none: the
# window). A window that does not build stops here with the build's own error.
#
#   scripts/ejecutar.sh [ARGUMENTOS]                  the program with its window
#   scripts/ejecutar.sh --sin-ventana [ARGUMENTOS]    the command line alone, without Qt
set -euo pipefail
cd "$(dirname "$0")/.."
ventana=ON
if [ "${1:-}" = --sin-ventana ]; then
  ventana=OFF
  shift
fi
if [ "$ventana" = ON ]; then scripts/dependencias.sh --programa; else scripts/dependencias.sh --sin-ventana; fi

instalado() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
opciones=(-DVELMORA_GUI="$ventana")
# The tests and benchmarks are configured only where their libraries are (scripts/probar.sh
# installs them and turns them on again).
instalado libgtest-dev || opciones+=(-DVELMORA_TESTS=OFF)
instalado libbenchmark-dev || opciones+=(-DVELMORA_BENCH=OFF)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${opciones[@]}" >/dev/null
objetivos=(velmora)
[ "$ventana" = ON ] && objetivos+=(velmora_gui)
cmake --build build --target "${objetivos[@]}"
exec build/velmora "$@"
