#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine, builds the program to build/velmora and
# runs it with the given arguments (none: the window).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/dependencias.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target velmora velmora_gui 2>/dev/null || cmake --build build --target velmora
exec build/velmora "$@"
