#!/usr/bin/env bash
# Builds the Debian package into dist/ (velmora_<version>_<arch>.deb) from a release build of
# its own (build-paquete/), without tests or benchmarks. Install it with
#   sudo apt install ./dist/velmora_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
raiz=$PWD
# The package's folders get their modes from the umask: the same for everyone who builds it.
umask 022
scripts/dependencias.sh
source scripts/paquetes-comun.sh

cmake -S . -B build-paquete -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF -DVELMORA_BENCH=OFF \
  -DVELMORA_REPRODUCIBLE=ON >/dev/null
cmake --build build-paquete -j "$(nproc)"
mkdir -p dist
(cd build-paquete && cpack -G DEB -B "$PWD/../dist" >/dev/null)
rm -rf dist/_CPack_Packages
escribir_sumas
ls -1 dist/*.deb
