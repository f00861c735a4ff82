#!/usr/bin/env bash
# Builds the portable Linux folder, dist/velmora-linux-x86_64.tar.gz: the program, the window
# module and every library the two need beyond the C library, so it runs from a USB stick on
# a host that has neither Qt nor OpenSSL. It unpacks into velmora/, the same folder as the
# Windows zip:
#
#   velmora/velmora             the program; finds lib/ through its RUNPATH ($ORIGIN/lib)
#   velmora/libvelmora_gui.so   the window, found by the program beside itself
#   velmora/qt.conf             tells Qt that its plugins and translations are in lib/qt6
#   velmora/lib/                Qt 6, its xcb platform, libcrypto, the C++ runtime...; each
#                               library finds its neighbours through RUNPATH $ORIGIN
#   velmora/velmora.sh          starts the program through the host's dynamic loader, for
#                               sticks mounted without execute bits (`sh velmora.sh`)
#   velmora/LEEME-linux.txt     how to start it
#   velmora/.velmora-programa   the mark that keeps folder runs out of this folder
#
# Nothing is found through the environment: no LD_LIBRARY_PATH or QT_PLUGIN_PATH is needed,
# and none leaks into the programs that the window starts (the file manager for a result).
#
# With --probar it then runs tests/portatil/prueba_portatil.sh on what it built.
set -euo pipefail
cd "$(dirname "$0")/.."
raiz=$PWD

scripts/dependencias.sh
source scripts/paquetes-comun.sh
PAQUETES=(patchelf binutils)
if [ "${1:-}" = --probar ]; then
  PAQUETES+=(debootstrap wget unzip xvfb x11-utils x11-apps imagemagick)
fi
scripts/dependencias.sh --paquetes "${PAQUETES[@]}"

# The newest C library the folder may ask for. The program and the module alone need 2.34;
# Debian 12's own builds of the libraries set the floor: Qt 6 and libgcc_s ask for 2.35
# (hypot, _dl_find_object), libstdc++ and libexpat for 2.36 (arc4random). The README and
# LEEME-linux.txt state the same figure.
SUELO_GLIBC=2.36

inicio=$SECONDS
cmake -S . -B build-portatil -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF \
  -DVELMORA_BENCH=OFF -DVELMORA_REPRODUCIBLE=ON >/dev/null
cmake --build build-portatil -j 2 --target velmora velmora_gui

QT_LIB=/usr/lib/x86_64-linux-gnu
QT_PLUGINS=$QT_LIB/qt6/plugins
QT_TRADUCCIONES=/usr/share/qt6/translations
# The platform for X11 (and XWayland), the SVG icon (image format and icon engine), and the
# compose input context that turns dead keys into accented letters.
PLUGINS=(
  platforms/libqxcb.so
  imageformats/libqsvg.so
  iconengines/libqsvgicon.so
  platforminputcontexts/libcomposeplatforminputcontextplugin.so
)
# The C library itself stays the host's: its loader, and the libraries that are part of it.
C_LIBRARY_RE='^(ld-linux-x86-64\.so\.2|libc\.so\.6|libm\.so\.6|libdl\.so\.2|libpthread\.so\.0|librt\.so\.1|libresolv\.so\.2|libutil\.so\.1|libanl\.so\.1|libmvec\.so\.1|linux-vdso\.so\.1)$'

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
carpeta="$tmp/velmora"
mkdir -p "$carpeta/lib/qt6/translations"

cp build-portatil/velmora build-portatil/libvelmora_gui.so "$carpeta/"
strip --strip-unneeded "$carpeta/velmora" "$carpeta/libvelmora_gui.so"
for p in "${PLUGINS[@]}"; do
  mkdir -p "$carpeta/lib/qt6/plugins/$(dirname "$p")"
  cp "$QT_PLUGINS/$p" "$carpeta/lib/qt6/plugins/$p"
done
cp "$QT_TRADUCCIONES/qtbase_es.qm" "$carpeta/lib/qt6/translations/"

# Every library that the program, the module and the plugins load, directly or not, as this
# machine resolves them; the C library's own are left out.
{
  ldd "$carpeta/velmora" "$carpeta/libvelmora_gui.so"
  for p in "${PLUGINS[@]}"; do ldd "$carpeta/lib/qt6/plugins/$p"; done
} | awk '$2 == "=>" && $3 ~ /^\// { print $1, $3 } $2 == "=>" && $3 == "not" { print "FALTA", $1 }' |
  sort -u >"$tmp/dependencias"
if grep -q '^FALTA' "$tmp/dependencias"; then
  echo "Bibliotecas que esta maquina no tiene:"; grep '^FALTA' "$tmp/dependencias"; exit 1
fi
{
  echo "Bibliotecas que lleva esta carpeta, y de donde vienen: paquetes de Debian 12 (bookworm),"
  echo "cuyas fuentes estan en https://sources.debian.org. La biblioteca C es la del equipo."
  echo
} >"$carpeta/BIBLIOTECAS-linux.txt"
while read -r nombre ruta; do
  [[ "$nombre" =~ $C_LIBRARY_RE ]] && continue
  cp -L "$ruta" "$carpeta/lib/$nombre"
  printf '  %-36s %s\n' "lib/$nombre" "$(paquete_debian_de "$ruta")" >>"$carpeta/BIBLIOTECAS-linux.txt"
done <"$tmp/dependencias"
for p in "${PLUGINS[@]}"; do
  printf '  %-36s %s\n' "lib/qt6/plugins/$p" "$(paquete_debian_de "$QT_PLUGINS/$p")" >>"$carpeta/BIBLIOTECAS-linux.txt"
done
printf '  %-36s %s\n' "lib/qt6/translations/qtbase_es.qm" \
  "$(paquete_debian_de "$QT_TRADUCCIONES/qtbase_es.qm")" >>"$carpeta/BIBLIOTECAS-linux.txt"

# Each file finds its libraries relative to where it lies, wherever the folder is mounted.
patchelf --set-rpath '$ORIGIN/lib' "$carpeta/velmora" "$carpeta/libvelmora_gui.so"
for f in "$carpeta"/lib/*.so*; do patchelf --set-rpath '$ORIGIN' "$f"; done
for p in "${PLUGINS[@]}"; do patchelf --set-rpath '$ORIGIN/../../..' "$carpeta/lib/qt6/plugins/$p"; done
chmod 0644 "$carpeta"/lib/*.so* "$carpeta"/lib/qt6/plugins/*/*.so "$carpeta/libvelmora_gui.so"

cat >"$carpeta/qt.conf" <<'EOF'
[Paths]
Prefix = lib/qt6
Plugins = plugins
Translations = translations
EOF
cp scripts/linux-LEEME.txt "$carpeta/LEEME-linux.txt"
cp scripts/velmora.sh "$carpeta/velmora.sh"
chmod 0755 "$carpeta/velmora.sh"
# The mark by which a folder run knows the program's folder, whatever it is called; the Windows
# zip carries the same file, byte for byte.
cp scripts/velmora-programa "$carpeta/.velmora-programa"

# The C-library floor: the newest GLIBC_x.y symbol version that any file of the folder asks
# for. Above the stated floor the folder would no longer start where the README says it does.
mapfile -t elfs < <(find "$carpeta" -type f -name '*.so*' -o -type f -name velmora)
suelo=$(objdump -T "${elfs[@]}" | grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/GLIBC_//' | sort -uV | tail -1)
echo "Biblioteca C que pide la carpeta: glibc $suelo o posterior"
if [ "$(printf '%s\n%s\n' "$suelo" "$SUELO_GLIBC" | sort -V | tail -1)" != "$SUELO_GLIBC" ]; then
  echo "La carpeta pide glibc $suelo, por encima de $SUELO_GLIBC:"
  for f in "${elfs[@]}"; do
    objdump -T "$f" | grep -q "GLIBC_$suelo" && echo "  ${f#"$carpeta"/}"
  done
  exit 1
fi

mkdir -p dist
tar_reproducible "$raiz/dist/velmora-linux-x86_64.tar.gz" "$tmp" velmora
escribir_sumas
echo "Carpeta portatil: dist/velmora-linux-x86_64.tar.gz ($(du -h dist/velmora-linux-x86_64.tar.gz | cut -f1)," \
  "$(find "$carpeta" -type f | wc -l) archivos, $(du -sh "$carpeta" | cut -f1) descomprimida) en $((SECONDS - inicio)) s"

if [ "${1:-}" = --probar ]; then
  exec bash tests/portatil/prueba_portatil.sh "$raiz/dist/velmora-linux-x86_64.tar.gz" "$raiz/build-portatil"
fi
