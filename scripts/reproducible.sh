#!/usr/bin/env bash
# Builds the release archives twice, from two clones of the last commit in two different
# folders, at two different times, with another umask and time zone, and checks that they come
# out byte for byte the same. Anyone can run it to check that an archive they were given is the
# one its sources make: compare its SHA-256 with the ones printed here (or in dist/SHA256SUMS).
#
#   scripts/reproducible.sh [linux] [windows] [deb] [macos]      (none given: linux windows deb)
#
# Where two builds differ, diffoscope (installed here when missing) says where and how. Only
# committed work is built: changes not yet committed play no part.
set -euo pipefail
cd "$(dirname "$0")/.."
raiz=$PWD

objetivos=("$@")
[ ${#objetivos[@]} -gt 0 ] || objetivos=(linux windows deb)
declare -A ORDEN=([linux]="scripts/portatil.sh" [windows]="scripts/windows.sh --solo-paquete"
  [deb]="scripts/paquete.sh" [macos]="scripts/macos.sh")
declare -A ARCHIVO=([linux]="velmora-linux-x86_64.tar.gz" [windows]="velmora-windows-x86_64.zip"
  [deb]="velmora_*.deb" [macos]="velmora-macos.zip")
for o in "${objetivos[@]}"; do
  [ -n "${ORDEN[$o]:-}" ] || { echo "uso: scripts/reproducible.sh [linux] [windows] [deb] [macos]" >&2; exit 2; }
done
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "Aviso: hay cambios sin commit; se construye el ultimo commit, $(git rev-parse --short HEAD)"
fi

base=$(mktemp -d "${TMPDIR:-/tmp}/velmora-reproducible.XXXXXX")
trap 'rm -rf "$base"' EXIT
uno="$base/uno"
dos="$base/otra-carpeta/mas-adentro/dos"
mkdir -p "$(dirname "$dos")"
git clone -q --no-hardlinks "$raiz" "$uno"
git clone -q --no-hardlinks "$raiz" "$dos"

construir() {  # $1: clone, $2: target; the rest: the environment to build it in
  local clon=$1 objetivo=$2
  shift 2
  (cd "$clon" && env "$@" bash -c "${ORDEN[$objetivo]} >'$clon/$objetivo.log' 2>&1") ||
    { tail -30 "$clon/$objetivo.log"; echo "La construccion de $objetivo fallo en $clon" >&2; exit 1; }
}

distintos=()
for o in "${objetivos[@]}"; do
  inicio=$SECONDS
  construir "$uno" "$o" TZ=UTC
  sleep 1  # another second: any date taken from the clock would show
  (umask 0002 && construir "$dos" "$o" TZ=America/Bogota LC_ALL=C.UTF-8)
  for a in $(cd "$uno/dist" && ls ${ARCHIVO[$o]}); do
    s1=$(sha256sum "$uno/dist/$a" | cut -d' ' -f1)
    s2=$(sha256sum "$dos/dist/$a" 2>/dev/null | cut -d' ' -f1 || true)
    printf '%-32s %s\n%-32s %s\n' "$a" "$s1" "" "${s2:-(no se construyo)}"
    if [ "$s1" != "$s2" ]; then distintos+=("$a"); fi
  done
  echo "  ($o: $((SECONDS - inicio)) s las dos construcciones)"
done

if [ ${#distintos[@]} -eq 0 ]; then
  echo "Reproducible: los dos clones dan los mismos bytes (${objetivos[*]})"
  exit 0
fi
echo "No reproducible: ${distintos[*]}"
command -v diffoscope >/dev/null || scripts/dependencias.sh --paquetes diffoscope-minimal >/dev/null || true
for a in "${distintos[@]}"; do
  if command -v diffoscope >/dev/null; then
    diffoscope --text - "$uno/dist/$a" "$dos/dist/$a" | head -200 || true
  else
    cmp -l "$uno/dist/$a" "$dos/dist/$a" | head -20 || true
  fi
done
exit 1
