#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each for a bounded time
# (seconds per target, 60 unless given). Each starts from a scratch copy of its seed corpus
# in build-fuzz/, so the corpus kept in the repository only changes by hand; crashes and
# the new inputs found stay in build-fuzz/. An input worth keeping is copied into
# fuzz/corpus/<target>/, where every build's tests replay it.
set -euo pipefail
cd "$(dirname "$0")/.."
segundos=${1:-60}
scripts/dependencias.sh --fuzz

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELMORA_FUZZ=ON -DVELMORA_TESTS=OFF -DVELMORA_BENCH=OFF -DVELMORA_GUI=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target fuzz_abridor fuzz_meta fuzz_nombres

estado=0
for objetivo in abridor meta nombres; do
  trabajo=build-fuzz/corrida/$objetivo
  rm -rf "$trabajo/corpus"
  mkdir -p "$trabajo/corpus" "$trabajo/fallos"
  cp fuzz/corpus/"$objetivo"/* "$trabajo/corpus/"
  echo "== fuzz_$objetivo: $segundos s"
  if ! build-fuzz/fuzz/fuzz_"$objetivo" -max_total_time="$segundos" -print_final_stats=1 \
      -artifact_prefix="$trabajo/fallos/" "$trabajo/corpus" 2>"$trabajo/registro.txt"; then
    estado=1
    echo "fuzz_$objetivo fallo: ver $trabajo/registro.txt y $trabajo/fallos/"
  fi
  grep -E '^(stat::|Done|==[0-9]+==ERROR|SUMMARY)' "$trabajo/registro.txt" || true
done
exit "$estado"
