#!/usr/bin/env bash
# A long kill campaign: folder encryption and decryption killed with SIGKILL at VECES moments
# each (default 200), then recovered; the tree must come back exactly. The seed changes the
# moments (default: a new one each time, printed so a failure can be replayed). Then an
# encryption and an --anadir run each killed before every one of their system calls in the
# folder, each finished by --anadir (the test run of CI kills at 8 calls of each kind).
#   scripts/matar.sh [VECES] [SEMILLA]
set -euo pipefail
cd "$(dirname "$0")/.."
veces="${1:-200}"
semilla="${2:-$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target test_muerte_abrupta test_cli_anadir velmora
echo "Campana de ${veces} muertes por sentido, semilla ${semilla}"
VELMORA_MATAR_VECES="$veces" VELMORA_MATAR_SEMILLA="$semilla" build/tests/test_muerte_abrupta
echo "Una muerte antes de cada llamada de --anadir"
VELMORA_ANADIR_MUERTES=1000000 build/tests/test_cli_anadir --gtest_filter='AnadirMatado.*'
