#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, only those missing.
# With --fuzz, also what fuzzing needs: clang, its libFuzzer runtime (libclang-rt-14-dev
# ships libclang_rt.fuzzer for clang 14) and openssl, which fuzz/hacer_corpus.sh uses.
set -euo pipefail

PAQUETES=(
  g++ cmake ninja-build pkg-config
  libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libicu-dev  # the reference that the UTF-8 and name-composition fuzz targets check against
  qt6-base-dev libgl-dev fonts-dejavu-core
  qt6-translations-l10n libqt6svg6
  lintian shared-mime-info
  exfatprogs exfat-fuse dosfstools fusefat
)
if [ "${1:-}" = --fuzz ]; then
  PAQUETES+=(clang libclang-rt-14-dev openssl)
fi

faltan=()
for p in "${PAQUETES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || faltan+=("$p")
done
[ ${#faltan[@]} -eq 0 ] && exit 0

echo "Instalando: ${faltan[*]}"
sudo_si_hace_falta=()
[ "$(id -u)" -ne 0 ] && sudo_si_hace_falta=(sudo)
"${sudo_si_hace_falta[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_si_hace_falta[@]}" apt-get install -y -qq --no-install-recommends "${faltan[@]}"
