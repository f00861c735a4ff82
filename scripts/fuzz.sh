#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs every one of them (each
# fuzz/fuzz_<name>.cpp, so targets added later are run too) for a bounded time, several at
# once, each on one core under nice. Then prints one line per target: executions, crashes
# and oracle failures. Exits non-zero when any target crashed, broke its oracle or did not
# build.
#
#   scripts/fuzz.sh [-t SECONDS] [-j AT_ONCE] [TARGET...]
#
# -t is the time per target (60 s unless given), -j how many run at the same time (the number
# of cores, at most 4, unless given); TARGET names pick some targets ('abridor', 'meta', ...).
# Each run starts from a scratch copy of the target's seeds in build-fuzz/corrida/<target>/,
# so the corpus kept in the repository only changes by hand. What a run found stays there:
# corpus/ holds the new inputs, fallos/ the input that crashed or broke the oracle, and
# registro.txt libFuzzer's output. An input worth keeping is copied into fuzz/corpus/<target>/,
# where every build's tests replay it (docs/fuzz.md).
set -euo pipefail
cd "$(dirname "$0")/.."

segundos=60
nucleos=$(nproc)
a_la_vez=$(( nucleos < 4 ? nucleos : 4 ))
while getopts 't:j:' opcion; do
  case $opcion in
    t) segundos=$OPTARG ;;
    j) a_la_vez=$OPTARG ;;
    *) echo "uso: $0 [-t SEGUNDOS] [-j A_LA_VEZ] [OBJETIVO...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

scripts/dependencias.sh --fuzz

objetivos=("$@")
if [ ${#objetivos[@]} -eq 0 ]; then
  for fuente in fuzz/fuzz_*.cpp; do
    nombre=$(basename "$fuente" .cpp)
    objetivos+=("${nombre#fuzz_}")
  done
fi

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELMORA_FUZZ=ON -DVELMORA_TESTS=OFF -DVELMORA_BENCH=OFF -DVELMORA_GUI=OFF >/dev/null
cmake --build build-fuzz -j "$nucleos" --target fuzz_todos

# One target's run, in the background; its exit status is left in estado (0: it ran its
# time without a finding).
correr() {
  local objetivo=$1 trabajo=build-fuzz/corrida/$1
  rm -rf "$trabajo"
  mkdir -p "$trabajo/corpus" "$trabajo/fallos"
  if [ -d "fuzz/corpus/$objetivo" ]; then cp -r "fuzz/corpus/$objetivo/." "$trabajo/corpus/"; fi
  # -timeout: an input that takes this long counts as a finding (a loop or a pathological
  # case); -rss_limit_mb bounds memory, which must not grow with the input.
  # The targets that write files do so in a temporary folder of the run's own, in memory where
  # the system has /dev/shm (forcing a file to the device then costs nothing), removed after
  # the run: libFuzzer ends without the targets' own clean-up.
  local temporal rc=0
  temporal=$(mktemp -d /dev/shm/velmora-fuzz-"$objetivo".XXXXXX 2>/dev/null || mktemp -d)
  TMPDIR=$temporal nice -n 10 "build-fuzz/fuzz/fuzz_$objetivo" -max_total_time="$segundos" -timeout=20 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$trabajo/fallos/" \
    "$trabajo/corpus" >"$trabajo/registro.txt" 2>&1 || rc=$?
  rm -rf "$temporal"
  echo "$rc" >"$trabajo/estado"
}

estado=0
for objetivo in "${objetivos[@]}"; do
  if [ ! -x "build-fuzz/fuzz/fuzz_$objetivo" ]; then
    echo "fuzz_$objetivo no se construyo (ver fuzz/CMakeLists.txt)" >&2
    estado=1
  fi
done
[ "$estado" -eq 0 ] || exit 1

echo "== ${#objetivos[@]} objetivos, $segundos s cada uno, $a_la_vez a la vez"
en_curso=0
for objetivo in "${objetivos[@]}"; do
  if [ "$en_curso" -ge "$a_la_vez" ]; then
    wait -n || true
    en_curso=$((en_curso - 1))
  fi
  correr "$objetivo" &
  en_curso=$((en_curso + 1))
done

wait
printf '%-14s %14s %10s %8s %9s  %s\n' objetivo ejecuciones 'ejec/s' fallos oraculo resultado
for objetivo in "${objetivos[@]}"; do
  trabajo=build-fuzz/corrida/$objetivo
  rc=$(cat "$trabajo/estado" 2>/dev/null || echo 1)
  registro=$trabajo/registro.txt
  ejecuciones=$(sed -n 's/^stat::number_of_executed_units: *//p' "$registro" | tail -1)
  por_segundo=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$registro" | tail -1)
  if [ -z "$ejecuciones" ]; then  # stopped by a finding: the last status line has the count
    ejecuciones=$(grep -oE '^#[0-9]+' "$registro" | tail -1 | tr -d '#')
  fi
  oraculo=$(grep -c 'no se cumple' "$registro" || true)
  hallazgos=$(find "$trabajo/fallos" -type f | wc -l)
  crashes=$(( hallazgos > oraculo ? hallazgos - oraculo : 0 ))
  if [ "$rc" -eq 0 ] && [ "$hallazgos" -eq 0 ]; then
    resultado=bien
  else
    estado=1
    resultado="FALLO: $registro, $trabajo/fallos/"
    [ "$hallazgos" -eq 0 ] && [ "$oraculo" -eq 0 ] && crashes=1  # died without an artifact
  fi
  printf '%-14s %14s %10s %8s %9s  %s\n' "$objetivo" "${ejecuciones:-0}" "${por_segundo:-0}" \
    "$crashes" "$oraculo" "$resultado"
  if [ "$resultado" != bien ]; then
    grep -E 'no se cumple|==[0-9]+==ERROR|SUMMARY|runtime error|excepcion inesperada' "$registro" |
      head -5 | sed 's/^/    /'
  fi
done
exit "$estado"
