#!/usr/bin/env bash
# The whole fault-injection table: every kind of system call failing with each of ENOSPC, EIO
# and EROFS (the ordinary test run tries ENOSPC for every kind and EROFS for forcing only).
#   scripts/fallos.sh [filtro de gtest]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target test_fallos_inyectados velmora velmora_inyector
VELMORA_FALLOS_COMPLETO=1 build/tests/test_fallos_inyectados --gtest_filter="${1:-*}"
