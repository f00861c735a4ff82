#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine, then builds and runs every test twice:
# an ordinary build (build/) and one under AddressSanitizer and UndefinedBehaviorSanitizer
# with warnings as errors (build-asan/); then every fuzz target, built with clang and fuzzed
# for 30 s from its seeds (scripts/fuzz.sh); then the Windows command line, cross-built and
# tested under wine (scripts/windows.sh); then the portable Linux folder, tested on a bare
# Debian 12 root beside the Windows zip (scripts/portatil.sh --probar).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/dependencias.sh

export QT_QPA_PLATFORM=offscreen
trabajos=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$trabajos"
ctest --test-dir build --output-on-failure -j "$trabajos"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON \
  -DVELMORA_WERROR=ON -DVELMORA_BENCH=OFF >/dev/null
cmake --build build-asan -j "$trabajos"
ctest --test-dir build-asan --output-on-failure -j "$trabajos"

# A crash or a broken oracle fails here; longer runs: docs/fuzz.md.
scripts/fuzz.sh -t 30 -j "$trabajos"

scripts/windows.sh
exec scripts/portatil.sh --probar
