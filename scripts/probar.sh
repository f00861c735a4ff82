#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine, then builds and runs every test twice:
# an ordinary build (build/) and one under AddressSanitizer and UndefinedBehaviorSanitizer
# with warnings as errors (build-asan/); in between, the tests that run the program as another
# user once more, from a copy of the tree that user cannot reach; then every fuzz target, built
# with clang and fuzzed for 30 s from its seeds (scripts/fuzz.sh); then the Windows command
# line, cross-built and tested under wine (scripts/windows.sh); then the check that the Linux
# folder and the Windows zip come out byte for byte the same from two other clones
# (scripts/reproducible.sh); then the portable Linux folder, tested on a bare Debian 12 root
# beside the Windows zip (scripts/portatil.sh --probar).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/dependencias.sh

export QT_QPA_PLATFORM=offscreen
trabajos=$(nproc)

# Everything on, whatever an earlier scripts/ejecutar.sh left in the build's settings.
todo=(-DVELMORA_GUI=ON -DVELMORA_TESTS=ON)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${todo[@]}" -DVELMORA_BENCH=ON >/dev/null
cmake --build build -j "$trabajos"
ctest --test-dir build --output-on-failure -j "$trabajos"

# The tests that run the program as another user (nobody, when run as root) pass wherever the
# checkout lives: here from a copy of the tree in a fresh folder of mode 0700, which that user
# cannot enter, as a clone under /root is.
if [ "$(id -u)" -eq 0 ]; then
  aparte=$(mktemp -d)
  trap 'rm -rf "$aparte"' EXIT
  mkdir "$aparte/fuentes"
  tar -C . --exclude='./build*' --exclude=./dist --exclude=./.git -cf - . | tar -C "$aparte/fuentes" -xf -
  cmake -S "$aparte/fuentes" -B "$aparte/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_GUI=OFF \
    -DVELMORA_BENCH=OFF >/dev/null
  cmake --build "$aparte/build" -j "$trabajos" --target test_cli_volcados >/dev/null
  ctest --test-dir "$aparte/build" --output-on-failure --no-tests=error -R '^SecretosFueraDeVolcados\.'
  rm -rf "$aparte"
  trap - EXIT
fi

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON "${todo[@]}" \
  -DVELMORA_WERROR=ON -DVELMORA_BENCH=OFF >/dev/null
cmake --build build-asan -j "$trabajos"
ctest --test-dir build-asan --output-on-failure -j "$trabajos"

# A crash or a broken oracle fails here; longer runs: docs/fuzz.md.
scripts/fuzz.sh -t 30 -j "$trabajos"

scripts/windows.sh
# The Linux folder and the Windows zip, built again from two clones elsewhere: the same bytes.
scripts/reproducible.sh linux windows
exec scripts/portatil.sh --probar
