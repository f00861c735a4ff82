#!/usr/bin/env bash
# A long kill campaign: folder encryption and decryption killed with SIGKILL at VECES moments
# each (default 200), then recovered; the tree must come back exactly. The seed changes the
# moments (default: a new one each time, printed so a failure can be replayed).
#   scripts/matar.sh [VECES] [SEMILLA]
set -euo pipefail
cd "$(dirname "$0")/.."
veces="${1:-200}"
semilla="${2:-$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target test_muerte_abrupta velmora
echo "Campana de ${veces} muertes por sentido, semilla ${semilla}"
VELMORA_MATAR_VECES="$veces" VELMORA_MATAR_SEMILLA="$semilla" build/tests/test_muerte_abrupta
