#!/usr/bin/env bash
# Cross-builds the Windows program (build-windows/), runs its tests under wine (the window's
# under a virtual X server),
# checks that containers travel both ways between the Windows and the Linux program, and
# packs dist/velmora-windows-x86_64.zip.
#
# With --solo-paquete it only builds the program and packs the zip, without wine: what the
# reproducibility check (scripts/reproducible.sh) compares.
set -euo pipefail
cd "$(dirname "$0")/.."
raiz=$PWD
solo_paquete=false
case "${1:-}" in
  --solo-paquete) solo_paquete=true ;;
  "") ;;
  *) echo "uso: scripts/windows.sh [--solo-paquete]" >&2; exit 2 ;;
esac

PAQUETES=(
  g++-mingw-w64-x86-64-posix libgcrypt-mingw-w64-dev googletest
  wine wine64 zip tmux cmake ninja-build xvfb librsvg2-bin icoutils
)
scripts/dependencias.sh --paquetes "${PAQUETES[@]}"

source scripts/paquetes-comun.sh
source scripts/fuentes-debian.sh
SYSROOT=/usr/x86_64-w64-mingw32
DLLS=("$SYSROOT/bin/libgcrypt-20.dll" "$SYSROOT/bin/libgpg-error-0.dll")
trabajos=2

# Wine turns Windows names into Unix ones through the locale's character set: without a
# UTF-8 locale (a bare container sets no LANG at all) no name outside ASCII can be created.
# C.UTF-8 is always there on Debian; the tmux server below inherits it too.
export LC_ALL=C.UTF-8

if ! $solo_paquete; then
# One wine prefix of our own, one wineserver kept alive for every test (starting one per
# program would cost seconds each), no debug chatter, no offer to install Mono or Gecko, and
# the crypto DLLs found where Debian puts them.
export WINEPREFIX="$raiz/build-windows/wine"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPATH='Z:\usr\x86_64-w64-mingw32\bin'
mkdir -p "$WINEPREFIX"
# A server already running for this prefix is used as it is and left running.
parar_wine=:
if wineserver -p >/dev/null 2>&1; then
  parar_wine='wineserver -k >/dev/null 2>&1 || true'
fi
# The window's tests need an X display: a virtual one of this script's own, gone at the end.
pantalla="$WINEPREFIX/pantalla"
rm -f "$pantalla"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$pantalla" 2>/dev/null &
pid_xvfb=$!
for _ in $(seq 100); do [ -s "$pantalla" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$pantalla")"
parar_wine="$parar_wine; kill $pid_xvfb 2>/dev/null || true"
trap "$parar_wine" EXIT
wineboot -i >/dev/null 2>&1
fi

inicio=$SECONDS
# The password-strength estimator has no Windows build in Debian: its Debian source, built in.
zxcvbn=$(fuente_debian zxcvbn-c)
diccionario=$(zxcvbn_diccionario "$zxcvbn" "$raiz/build-windows/zxcvbn")
cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_GUI=OFF -DVELMORA_BENCH=OFF -DVELMORA_REPRODUCIBLE=ON \
  -DVELMORA_ZXCVBN_FUENTE="$zxcvbn" -DVELMORA_ZXCVBN_DICCIONARIO="$diccionario" \
  "-DVELMORA_PREFIJOS_AJENOS=$zxcvbn=/zxcvbn;$diccionario=/zxcvbn-diccionario" >/dev/null
exe="$raiz/build-windows/velmora.exe"
tmp=$(mktemp -d)
if $solo_paquete; then
  trap "rm -rf '$tmp'" EXIT
  cmake --build build-windows -j "$trabajos" --target velmora
else
cmake --build build-windows -j "$trabajos"
ctest --test-dir build-windows --output-on-failure -j "$trabajos"
# The window once more on a denser screen (144 dots per inch, 150 %): its sizes, fonts and
# drawing scale with it. The prefix goes back to its default whatever the result.
escala='HKCU\Control Panel\Desktop'
wine reg add "$escala" /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
a_escala=0
VELMORA_PPP=144 ctest --test-dir build-windows --output-on-failure -R '^test_ventana_windows$' || a_escala=$?
wine reg delete "$escala" /v LogPixels /f >/dev/null 2>&1 || true
[ "$a_escala" -eq 0 ] || { echo "La ventana falla a 144 ppp" >&2; exit "$a_escala"; }
echo "Compilacion y pruebas bajo wine: $((SECONDS - inicio)) s"


# ---- Containers travel both ways ----------------------------------------------------------
if [ ! -x build/velmora ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j "$trabajos" --target velmora
fi
linux="$raiz/build/velmora"
trap "$parar_wine; rm -rf '$tmp'" EXIT
clave="una clave larga"
mkdir -p "$tmp/de_windows" "$tmp/de_linux"
head -c 300000 /dev/urandom >"$tmp/de_windows/año ñandú.bin"
cp "$tmp/de_windows/año ñandú.bin" "$tmp/original_w"
head -c 200001 /dev/urandom >"$tmp/de_linux/日本 €.bin"
cp "$tmp/de_linux/日本 €.bin" "$tmp/original_l"

(cd "$tmp/de_windows" && printf '%s\n' "$clave" | wine "$exe" -c "año ñandú.bin" --borrar >/dev/null)
(cd "$tmp/de_windows" && printf '%s\n' "$clave" | "$linux" -d "año ñandú.bin.k8v" >/dev/null)
cmp "$tmp/original_w" "$tmp/de_windows/año ñandú.bin"
(cd "$tmp/de_linux" && printf '%s\n' "$clave" | "$linux" -c "日本 €.bin" --borrar >/dev/null)
(cd "$tmp/de_linux" && printf '%s\n' "$clave" | wine "$exe" -d "日本 €.bin.k8v" >/dev/null)
cmp "$tmp/original_l" "$tmp/de_linux/日本 €.bin"
echo "Contenedores de Windows abiertos en Linux y de Linux en Windows: OK"

# ---- Names ending in a dot or a blank, made on Linux --------------------------------------
# A stick written on Linux may hold them; the ordinary Win32 path rules drop that dot or blank.
# Windows encrypts and destroys each under its own name and Linux restores it as it was; the
# other way, Windows restores it under the name its programs can open (without the dot or
# blank). Single files and a folder (a subfolder whose name ends in a dot included), each way.
nombres=("abc." "notas " "x..")
sin_final=("abc" "notas" "x")
puntos="$tmp/puntos"
mkdir -p "$puntos/orig" "$puntos/suelto_w" "$puntos/suelto_l" "$puntos/carpeta_w/sub." "$puntos/carpeta_l/sub."
for n in "${nombres[@]}"; do
  head -c 5000 /dev/urandom >"$puntos/orig/$n"
  head -c 7000 /dev/urandom >"$puntos/orig/sub $n"
  for d in suelto_w suelto_l carpeta_w carpeta_l; do cp "$puntos/orig/$n" "$puntos/$d/$n"; done
  for d in carpeta_w carpeta_l; do cp "$puntos/orig/sub $n" "$puntos/$d/sub./$n"; done
done
for n in "${nombres[@]}"; do
  (cd "$puntos/suelto_w" && printf '%s\n' "$clave" | wine "$exe" -c "$n" --borrar >/dev/null)
  [ ! -e "$puntos/suelto_w/$n" ]
  (cd "$puntos/suelto_w" && printf '%s\n' "$clave" | "$linux" -d "$n.k8v" --borrar >/dev/null)
  cmp "$puntos/orig/$n" "$puntos/suelto_w/$n"
  (cd "$puntos/suelto_l" && printf '%s\n' "$clave" | "$linux" -c "$n" --borrar >/dev/null)
  (cd "$puntos/suelto_l" && printf '%s\n' "$clave" | wine "$exe" -d "$n.k8v" --borrar >/dev/null)
  [ ! -e "$puntos/suelto_l/$n.k8v" ]
done
(cd "$puntos" && printf '%s\n' "$clave" | wine "$exe" -c carpeta_w --carpeta >/dev/null)
(cd "$puntos" && printf '%s\n' "$clave" | "$linux" -c carpeta_l --carpeta >/dev/null)
for n in "${nombres[@]}"; do
  [ ! -e "$puntos/carpeta_w/$n" ] && [ ! -e "$puntos/carpeta_w/sub./$n" ]
  [ -f "$puntos/carpeta_w/$n.k8v" ] && [ -f "$puntos/carpeta_w/sub./$n.k8v" ]
done
(cd "$puntos" && printf '%s\n' "$clave" | "$linux" -d carpeta_w >/dev/null)
(cd "$puntos" && printf '%s\n' "$clave" | wine "$exe" -d carpeta_l >/dev/null)
for i in "${!nombres[@]}"; do
  n=${nombres[$i]} s=${sin_final[$i]}
  cmp "$puntos/orig/$n" "$puntos/carpeta_w/$n"
  cmp "$puntos/orig/sub $n" "$puntos/carpeta_w/sub./$n"
  cmp "$puntos/orig/$n" "$puntos/suelto_l/$s"
  cmp "$puntos/orig/$n" "$puntos/carpeta_l/$s"
  cmp "$puntos/orig/sub $n" "$puntos/carpeta_l/sub./$s"
done
# Nothing else stayed behind: no container, no hidden leftover, no metadata file.
for d in suelto_w suelto_l carpeta_w carpeta_l carpeta_w/sub. carpeta_l/sub.; do
  [ "$(find "$puntos/$d" -maxdepth 1 -type f | wc -l)" -eq 3 ] || { ls -la "$puntos/$d"; exit 1; }
done
echo "Nombres con punto o blanco al final, de Linux a Windows y de vuelta: OK"

# ---- The console prompt, typed into a terminal --------------------------------------------
# tmux gives wine a real terminal: the password is typed twice, must not show on the screen,
# and the container must open with it.
mkdir -p "$tmp/consola"
echo "hola" >"$tmp/consola/nota.txt"
# A tmux server of its own, which takes this script's environment (wine's variables).
# Named after this checkout, so that two checkouts can run their tests at the same time.
tm() { tmux -L "velmora-windows-$(printf %s "$raiz" | cksum | cut -d" " -f1)" "$@"; }
tm kill-server 2>/dev/null || true
tm new-session -d -s velmora-win -x 120 -y 30 -c "$tmp/consola" \
  "wine '$exe' -c nota.txt; echo \"estado=\$?\" >'$tmp/consola/estado'; sleep 30"
esperar() {  # waits until the screen shows $1 (at most about 60 s)
  for _ in $(seq 600); do
    tm capture-pane -p -t velmora-win | grep -qF "$1" && return 0
    sleep 0.1
  done
  tm capture-pane -p -t velmora-win
  return 1
}
esperar "Contrasena:"
tm send-keys -t velmora-win "secreto de prueba" Enter
esperar "Repite la contrasena:"
tm send-keys -t velmora-win "secreto de prueba" Enter
for _ in $(seq 600); do [ -s "$tmp/consola/estado" ] && break; sleep 0.1; done
pantalla=$(tm capture-pane -p -t velmora-win)
tm kill-server
grep -qx "estado=0" "$tmp/consola/estado"
if grep -qF "secreto de prueba" <<<"$pantalla"; then
  echo "La contrasena se vio en la pantalla:"; echo "$pantalla"; exit 1
fi
(cd "$tmp/consola" && printf 'secreto de prueba\n' | "$linux" -d nota.txt.k8v -o "$tmp" >/dev/null)
cmp "$tmp/consola/nota.txt" "$tmp/nota.txt"
echo "Contrasena por la consola de wine, sin eco: OK"
fi

# ---- The package --------------------------------------------------------------------------
# The zip unpacks into velmora/, the same folder as the Linux one (scripts/portatil.sh):
# both side by side on one stick, no file in common but the folder's mark.
paquete="$tmp/velmora"
mkdir -p "$paquete" dist
cp "$exe" "${DLLS[@]}" "$paquete/"
# The program and the DLLs (Debian ships them with their debug sections) without symbols.
x86_64-w64-mingw32-strip "$paquete/velmora.exe"
x86_64-w64-mingw32-strip --strip-unneeded "$paquete/libgcrypt-20.dll" "$paquete/libgpg-error-0.dll"
cp scripts/windows-LEEME.txt "$paquete/LEEME.txt"
sed -i 's/$/\r/' "$paquete/LEEME.txt"
# The same mark as in the Linux folder, byte for byte (no CRLF): it keeps folder runs out of
# the program's folder.
cp scripts/velmora-programa "$paquete/.velmora-programa"
# What the program carries, inside it or beside it, and from which Debian package.
{
  printf 'Bibliotecas que lleva este programa, y de donde vienen: paquetes de Debian 12 (bookworm),\r\n'
  printf 'cuyas fuentes estan en https://sources.debian.org.\r\n\r\n'
  for dll in "${DLLS[@]}"; do
    printf '  %-26s %s\r\n' "$(basename "$dll")" "$(paquete_debian_de "$dll")"
  done
  printf '  %-26s %s\r\n' "velmora.exe (dentro)" \
    "$(paquete_debian_de "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++.a)") (C++ y GCC)"
  printf '  %-26s %s\r\n' "velmora.exe (dentro)" "$(paquete_debian_de "$SYSROOT/lib/libwinpthread.a") (hilos)"
  printf '  %-26s %s\r\n' "velmora.exe (dentro)" "fuente de Debian $(basename "$zxcvbn" | sed 's/-\([0-9]\)/ \1/') (fuerza de contrasenas)"
} >"$paquete/BIBLIOTECAS-windows.txt"
if ! $solo_paquete; then
  # The packed program on its own, with the stripped DLLs beside it and none from this machine.
  cp "$tmp/original_l" "$tmp/suelto.bin"
  (cd "$tmp" && printf '%s\n' "$clave" | "$linux" -c suelto.bin --borrar >/dev/null)
  (cd "$tmp" && printf '%s\n' "$clave" | WINEPATH= wine "$paquete/velmora.exe" -d suelto.bin.k8v >/dev/null)
  cmp "$tmp/original_l" "$tmp/suelto.bin"
fi
zip_reproducible "$raiz/dist/velmora-windows-x86_64.zip" "$tmp" velmora
escribir_sumas
echo "Paquete: dist/velmora-windows-x86_64.zip"
echo "Total: $((SECONDS - inicio)) s"
