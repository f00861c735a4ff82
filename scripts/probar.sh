#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine, then builds and runs every test twice:
# an ordinary build (build/) and one under AddressSanitizer and UndefinedBehaviorSanitizer
# with warnings as errors (build-asan/); then the Windows command line, cross-built and tested
# under wine (scripts/windows.sh); then the check that the Linux folder and the Windows zip come
# out byte for byte the same from two other clones (scripts/reproducible.sh); then the portable
# Linux folder, tested on a bare Debian 12 root beside the Windows zip (scripts/portatil.sh --probar).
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

scripts/windows.sh
# The Linux folder and the Windows zip, built again from two clones elsewhere: the same bytes.
scripts/reproducible.sh linux windows
exec scripts/portatil.sh --probar
