#!/usr/bin/env bash
# Installs the Debian packages that a job needs, only those missing. A package manager that is
# already running (a desktop's own updater, on a fresh machine) is waited for, not failed on.
#
#   scripts/dependencias.sh                  building the program, its window and every test
#   scripts/dependencias.sh --programa       building and running the program and its window
#   scripts/dependencias.sh --sin-ventana    building and running the program without a window
#   scripts/dependencias.sh --fuzz           everything, and what fuzzing needs: clang, its
#                                            libFuzzer runtime (libclang-rt-14-dev ships
#                                            libclang_rt.fuzzer for clang 14) and openssl,
#                                            which fuzz/hacer_corpus.sh uses
#   scripts/dependencias.sh --paquetes P...  exactly these (the other scripts' own tools)
set -euo pipefail

# The program: the compiler and build tools, OpenSSL, and the password-strength estimator.
PROGRAMA=(g++ cmake ninja-build pkg-config libssl-dev libzxcvbn-dev)
# The window: Qt 6 Widgets, its Spanish dialogs, the SVG support that draws its icon, a font.
VENTANA=(qt6-base-dev libgl-dev fonts-dejavu-core qt6-translations-l10n libqt6svg6)
# The tests and benchmarks: GoogleTest, Google Benchmark, the package checks, the FAT, exFAT
# and NTFS drives that the USB tests mount, ICU, the reference that the UTF-8 and
# name-composition fuzz targets (replayed as tests) check against, and the window on a live
# accessibility bus: an X server, a session bus, the desktop's accessibility bus and its
# Python library.
PRUEBAS=(libgtest-dev libgmock-dev libbenchmark-dev lintian shared-mime-info
  exfatprogs exfat-fuse dosfstools fusefat ntfs-3g libicu-dev
  xvfb dbus-daemon at-spi2-core python3-pyatspi)

case "${1:-}" in
  "") PAQUETES=("${PROGRAMA[@]}" "${VENTANA[@]}" "${PRUEBAS[@]}") ;;
  --programa) PAQUETES=("${PROGRAMA[@]}" "${VENTANA[@]}") ;;
  --sin-ventana) PAQUETES=("${PROGRAMA[@]}") ;;
  --fuzz) PAQUETES=("${PROGRAMA[@]}" "${VENTANA[@]}" "${PRUEBAS[@]}" clang libclang-rt-14-dev openssl) ;;
  --paquetes)
    shift
    PAQUETES=("$@")
    ;;
  *)
    echo "uso: scripts/dependencias.sh [--programa | --sin-ventana | --fuzz | --paquetes PAQUETE...]" >&2
    exit 2
    ;;
esac

faltan=()
for p in "${PAQUETES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || faltan+=("$p")
done
[ ${#faltan[@]} -eq 0 ] && exit 0

echo "Instalando: ${faltan[*]}"
sudo_si_hace_falta=()
[ "$(id -u)" -ne 0 ] && sudo_si_hace_falta=(sudo)
# Up to ten minutes for another package manager to let go of its lock.
espera=(-o DPkg::Lock::Timeout=600)
"${sudo_si_hace_falta[@]}" apt-get "${espera[@]}" update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_si_hace_falta[@]}" apt-get "${espera[@]}" install -y -qq --no-install-recommends "${faltan[@]}"
