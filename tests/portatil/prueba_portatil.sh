#!/usr/bin/env bash
# The portable Linux folder on a host that has neither Qt nor OpenSSL: a bare Debian 12 root
# (debootstrap's minbase, plus the fonts that any desktop has), the folder unpacked on a
# "stick" inside it next to the Windows zip, and from there:
#   - a command-line round trip;
#   - the window, started under a virtual X server, shown on a screenshot;
#   - with wine at hand, velmora.exe from the same folder opens what the Linux program made;
#   - a copy with no execute bits (a FAT32 stick as desktops mount it), started by velmora.sh.
# The root is made once and kept in BUILD_DIR/raiz-bookworm. Without it and without a
# reachable mirror the test is skipped with a line that says so.
#   prueba_portatil.sh TARBALL BUILD_DIR
set -euo pipefail
# The window's title is not ASCII: xwininfo prints it only in a UTF-8 locale, and wine needs
# one for the non-ASCII names. C.UTF-8 is always there on Debian.
export LC_ALL=C.UTF-8
tarball=$1
construccion=$2
repo=$(cd "$(dirname "$0")/../.." && pwd)
zip_windows="$repo/dist/velmora-windows-x86_64.zip"
inicio=$SECONDS

# ---- The bare root ------------------------------------------------------------------------
# The mirror is this machine's own Debian mirror (deb822 or one-line sources), else the
# project's default; VELMORA_ESPEJO overrides both.
espejo_del_sistema() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk '/^URIs:/ { uri = $2 } /^Suites:/ && / bookworm( |$)/ { if (uri != "") { print uri; exit } }
         /^$/ { uri = "" }' "$f"
  done | head -1
  if [ -f /etc/apt/sources.list ]; then
    awk '$1 == "deb" && $3 == "bookworm" { print $2; exit }' /etc/apt/sources.list
  fi
}
espejo=${VELMORA_ESPEJO:-$(espejo_del_sistema | head -1)}
espejo=${espejo:-http://deb.debian.org/debian}

raiz="$construccion/raiz-bookworm"
# Nothing of this machine may be mounted inside the root while files in it are removed.
if grep -qF " $raiz/" /proc/self/mounts; then
  echo "Hay algo montado dentro de $raiz; no se toca"; exit 1
fi

if [ ! -f "$raiz/.velmora-completa" ]; then
  if ! wget -q --spider --timeout=15 --tries=2 "$espejo/dists/bookworm/Release"; then
    echo "OMITIDA: carpeta portatil en un Debian 12 minimo: no se llega al espejo $espejo" \
      "(la raiz se hace con debootstrap y no hay ninguna guardada en $raiz)"
    exit 0
  fi
  echo "Haciendo la raiz de Debian 12 minima en $raiz (una sola vez) desde $espejo..."
  rm -rf "$raiz" "$raiz.tmp"
  debootstrap --variant=minbase --include=fonts-dejavu-core,fontconfig-config bookworm \
    "$raiz.tmp" "$espejo" >"$construccion/debootstrap.log" 2>&1 || {
    tail -20 "$construccion/debootstrap.log"; exit 1
  }
  rm -rf "$raiz.tmp"/var/cache/apt/archives/*.deb
  mv "$raiz.tmp" "$raiz"
  touch "$raiz/.velmora-completa"
  echo "Raiz hecha en $((SECONDS - inicio)) s"
fi

fallos=0
falla() { echo "FALLO: $*" >&2; fallos=$((fallos + 1)); }
# A step's own line, said only when the step added no failure (its count before is $1).
logrado() { [ "$fallos" = "$1" ] && echo "$2" || true; }

# What the folder must bring itself is really absent from the root.
encontrado=$(find "$raiz/usr/lib" "$raiz/lib" -name 'libQt6*' -o -name 'libcrypto.so*' -o -name 'libssl.so*' \
  -o -name 'libxcb.so*' 2>/dev/null | head -5 || true)
[ -z "$encontrado" ] || falla "la raiz no esta desnuda: $encontrado"

# ---- The stick: both archives unpacked into one folder ------------------------------------
usb="$raiz/media/usb"
rm -rf "$usb"
mkdir -p "$usb"
tar -xzf "$tarball" -C "$usb"
[ -x "$usb/velmora/velmora" ] || falla "el archivo no deja velmora/velmora"
if [ -f "$zip_windows" ]; then
  # The two lists of files share nothing but the folder and its mark.
  comunes=$(comm -12 <(tar -tzf "$tarball" | grep -v '/$' | grep -vx 'velmora/.velmora-programa' | sort) \
    <(unzip -Z1 "$zip_windows" | grep -v '/$' | sort))
  [ -z "$comunes" ] || falla "el zip de Windows y la carpeta de Linux comparten archivos: $comunes"
  unzip -q -n "$zip_windows" -d "$usb"
  [ -f "$usb/velmora/velmora.exe" ] || falla "el zip de Windows no deja velmora/velmora.exe"
else
  echo "Sin $zip_windows (scripts/windows.sh lo hace): se prueba solo la parte de Linux"
fi

# Runs a command in the root, as a host without any of our libraries would: a private mount
# namespace (its /proc and /dev vanish with it), the X server's socket folder, an empty
# environment. The abstract X socket is reached from the root as it is.
DENTRO_DE_LA_RAIZ='
  raiz=$1; shift
  mount -t proc proc "$raiz/proc"
  mount --rbind /dev "$raiz/dev"
  if [ -d /tmp/.X11-unix ]; then
    mkdir -p "$raiz/tmp/.X11-unix"
    mount --bind /tmp/.X11-unix "$raiz/tmp/.X11-unix"
  fi
  exec chroot "$raiz" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root "$@"'
en_raiz() { unshare --mount --propagation private bash -c "$DENTRO_DE_LA_RAIZ" _ "$raiz" "$@"; }
# The same, in place of the calling (background) shell: its process becomes the program's.
exec_en_raiz() { exec unshare --mount --propagation private bash -c "$DENTRO_DE_LA_RAIZ" _ "$raiz" "$@"; }

# ---- Command line -------------------------------------------------------------------------
antes=$fallos
datos="$raiz/root/datos"
rm -rf "$datos"
mkdir -p "$datos/salida"
head -c 250000 /dev/urandom >"$datos/año ñandú.bin"
cp "$datos/año ñandú.bin" "$construccion/original-portatil.bin"
clave="clave de la memoria"
version=$(en_raiz /media/usb/velmora/velmora --version 2>&1) || falla "--version en la raiz: $version"
[ "$version" = "velmora 1.0.0" ] || falla "--version en la raiz dijo: $version"
printf '%s\n' "$clave" | en_raiz /media/usb/velmora/velmora -c "/root/datos/año ñandú.bin" --borrar >/dev/null ||
  falla "cifrar en la raiz termino con $?"
[ -f "$datos/año ñandú.bin.k8v" ] && [ ! -e "$datos/año ñandú.bin" ] || falla "cifrar en la raiz no dejo solo el contenedor"
cp "$datos/año ñandú.bin.k8v" "$construccion/contenedor-portatil.k8v"
printf '%s\n' "$clave" | en_raiz /media/usb/velmora/velmora -d "/root/datos/año ñandú.bin.k8v" -o /root/datos/salida \
  >/dev/null || falla "descifrar en la raiz termino con $?"
cmp -s "$construccion/original-portatil.bin" "$datos/salida/año ñandú.bin" || falla "la vuelta por la raiz no da el original"
logrado "$antes" "Linea de ordenes en la raiz minima: cifrar y descifrar"

# ---- The window under a virtual X server --------------------------------------------------
pantalla_fifo=$(mktemp -u)
mkfifo "$pantalla_fifo"
Xvfb -displayfd 9 -screen 0 1024x768x24 -nolisten tcp 9>"$pantalla_fifo" >/dev/null 2>&1 &
pid_x=$!
read -r numero <"$pantalla_fifo"
rm -f "$pantalla_fifo"
pid_ventana=
terminar() {
  [ -n "$pid_ventana" ] && kill "$pid_ventana" 2>/dev/null
  kill "$pid_x" 2>/dev/null
  wait 2>/dev/null || true
}
trap terminar EXIT
export DISPLAY=":$numero"

# The window started by the given command in the root, from the stick folder $1 (as the root
# sees it): it shows, draws itself, has its icon, and has mapped the toolkit, its plugins and
# translations from that folder and nothing from the root but the C library. $2 names the
# outputs kept in the build folder.
probar_ventana() {
  local memoria=$1 nombre=$2
  shift 2
  exec_en_raiz DISPLAY=":$numero" "$@" >"$construccion/$nombre.out" 2>"$construccion/$nombre.err" &
  pid_ventana=$!
  local ventana= captura="$construccion/captura-$nombre.png" fondo=0 geometria colores mapas esperado ajenas icono
  for _ in $(seq 300); do
    ventana=$(xwininfo -root -tree 2>/dev/null | grep -F '"Velmora Portable v' | head -1 | awk '{print $1}') || true
    [ -n "$ventana" ] && break
    kill -0 "$pid_ventana" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$ventana" ]; then
    falla "la ventana ($nombre) no aparecio: $(cat "$construccion/$nombre.out" "$construccion/$nombre.err")"
  else
    # The window has drawn itself once its background colour fills most of it.
    for _ in $(seq 100); do
      xwd -silent -id "$ventana" | convert xwd:- "$captura" 2>/dev/null || true
      fondo=$(convert "$captura" -fill black +opaque '#0d1117' -fill white -opaque '#0d1117' -format '%[fx:mean]' info: 2>/dev/null || echo 0)
      awk -v f="$fondo" 'BEGIN { exit !(f > 0.2) }' && break
      sleep 0.1
    done
    geometria=$(convert "$captura" -format '%wx%h' info:)
    colores=$(convert "$captura" -format '%k' info:)
    echo "Ventana en la raiz minima ($nombre): ${geometria}, ${colores} colores, fondo ${fondo}: $captura"
    awk -v f="$fondo" 'BEGIN { exit !(f > 0.2) }' || falla "la captura ($nombre) no muestra el fondo de la ventana (${fondo})"
    # Text drawn with the fonts leaves many shades; an empty or undrawn window only a few.
    [ "$colores" -gt 200 ] || falla "la captura ($nombre) tiene solo $colores colores: la ventana no se dibujo"
    ! grep -q "Este equipo no tiene" "$construccion/$nombre.out" || falla "aviso de Qt ausente en la raiz ($nombre)"
    # What the running window has mapped: the toolkit, its xcb platform, the SVG icon engine and
    # the Spanish translations all come from the stick; from the root only the C library.
    mapas=$(awk '$6 ~ /\// { print $6 }' "/proc/$pid_ventana/maps" | sort -u)
    for esperado in lib/libQt6Widgets.so.6 lib/libcrypto.so.3 lib/qt6/plugins/platforms/libqxcb.so \
      lib/qt6/plugins/iconengines/libqsvgicon.so lib/qt6/translations/qtbase_es.qm; do
      grep -qx ".*$memoria/velmora/$esperado" <<<"$mapas" || falla "la ventana ($nombre) no tiene cargado $esperado de la memoria"
    done
    ajenas=$(grep '\.so' <<<"$mapas" | grep -v "$memoria/velmora/" |
      grep -Ev '/(ld-linux-x86-64\.so\.2|libc\.so\.6|libm\.so\.6)$' || true)
    [ -z "$ajenas" ] || falla "la ventana ($nombre) cargo bibliotecas de fuera de la memoria: $ajenas"
    # The icon reaches the window a moment after it is shown.
    icono=0
    for _ in $(seq 100); do
      xprop -id "$ventana" _NET_WM_ICON 2>/dev/null | grep -q '=' && { icono=1; break; }
      sleep 0.1
    done
    [ "$icono" = 1 ] || falla "la ventana ($nombre) no tiene icono (el SVG no se cargo)"
    # Unknown plugins or libraries would be reported by Qt on standard error.
    if grep -qi "could not load\|could not find\|cannot load" "$construccion/$nombre.err"; then
      falla "Qt se queja ($nombre): $(cat "$construccion/$nombre.err")"
    fi
  fi
  kill "$pid_ventana" 2>/dev/null || true
  wait "$pid_ventana" 2>/dev/null || true
  pid_ventana=
}
probar_ventana /media/usb ventana-portatil /media/usb/velmora/velmora

# ---- The Windows program of the same folder -----------------------------------------------
if [ -f "$usb/velmora/velmora.exe" ] && command -v wine >/dev/null; then
  export WINEPREFIX="$repo/build-windows/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
  unset WINEPATH
  mkdir -p "$WINEPREFIX"
  parar_wine=false
  wineserver -p >/dev/null 2>&1 && parar_wine=true
  antes=$fallos
  mkdir -p "$construccion/desde-windows"
  rm -f "$construccion/desde-windows/"*
  (cd "$construccion" && printf '%s\n' "$clave" |
    wine "$usb/velmora/velmora.exe" -d contenedor-portatil.k8v -o desde-windows >wine-portatil.log 2>&1) ||
    falla "velmora.exe de la misma carpeta no descifro el contenedor: $(cat "$construccion/wine-portatil.log")"
  cmp -s "$construccion/original-portatil.bin" "$construccion/desde-windows/año ñandú.bin" ||
    falla "velmora.exe de la misma carpeta no devolvio el original"
  if "$parar_wine"; then
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
  fi
  logrado "$antes" "velmora.exe de la misma carpeta abre el contenedor de la version de Linux"
fi

# ---- The whole stick encrypted by the program that travels on it --------------------------
# Either system's program leaves the whole program folder alone (both programs, the window,
# qt.conf, lib/, the guides), known by its mark; everything else on the stick is data, and
# comes back. Afterwards both programs still start from the stick.
con_windows=false
[ -f "$usb/velmora/velmora.exe" ] && command -v wine >/dev/null && con_windows=true
carpeta_intacta() {  # $1: which run, for the failure lines
  tar -dzf "$tarball" -C "$usb" --exclude=velmora/LEEME-linux.txt >"$construccion/carpeta-portatil.dif" 2>&1 ||
    falla "$1 toco la carpeta del programa de Linux: $(head -5 "$construccion/carpeta-portatil.dif")"
  if [ -f "$zip_windows" ]; then
    local f
    while IFS= read -r f; do
      unzip -p "$zip_windows" "$f" | cmp -s - "$usb/$f" || falla "$1 toco $f, del programa de Windows"
    done < <(unzip -Z1 "$zip_windows" | grep -v '/$')
  fi
  local v
  v=$(en_raiz /media/usb/velmora/velmora --version 2>&1) || falla "$1: velmora ya no arranca: $v"
  if "$con_windows"; then
    v=$(wine "$usb/velmora/velmora.exe" --version 2>&1 | tr -d '\r') || falla "$1: velmora.exe ya no arranca: $v"
  fi
}
antes=$fallos
mkdir -p "$usb/fotos"
cp "$construccion/original-portatil.bin" "$usb/fotos/playa.bin"
printf '%s\n' "$clave" | en_raiz /media/usb/velmora/velmora -c /media/usb --carpeta >"$construccion/carpeta-portatil.out" ||
  falla "cifrar la memoria entera termino con $?: $(cat "$construccion/carpeta-portatil.out")"
[ -f "$usb/fotos/playa.bin.k8v" ] && [ ! -e "$usb/fotos/playa.bin" ] || falla "cifrar la memoria entera no cifro sus datos"
grep -qF "Se dejo sin tocar la carpeta del programa: velmora" "$construccion/carpeta-portatil.out" ||
  falla "cifrar la memoria entera no dijo que dejaba la carpeta del programa: $(cat "$construccion/carpeta-portatil.out")"
carpeta_intacta "cifrar la memoria entera desde Linux"
printf '%s\n' "$clave" | en_raiz /media/usb/velmora/velmora -d /media/usb --carpeta >>"$construccion/carpeta-portatil.out" ||
  falla "descifrar la memoria entera termino con $?: $(cat "$construccion/carpeta-portatil.out")"
cmp -s "$construccion/original-portatil.bin" "$usb/fotos/playa.bin" || falla "la memoria entera no volvio a su estado"
carpeta_intacta "descifrar la memoria entera desde Linux"
logrado "$antes" "Memoria entera cifrada y descifrada desde Linux; los dos programas siguen intactos"

if "$con_windows"; then
  antes=$fallos
  (cd "$usb" && printf '%s\n' "$clave" | wine velmora/velmora.exe -c . --carpeta) >"$construccion/carpeta-windows.out" 2>&1 ||
    falla "velmora.exe no cifro la memoria entera: $(cat "$construccion/carpeta-windows.out")"
  [ -f "$usb/fotos/playa.bin.k8v" ] && [ ! -e "$usb/fotos/playa.bin" ] || falla "velmora.exe no cifro los datos de la memoria"
  carpeta_intacta "cifrar la memoria entera desde Windows"
  (cd "$usb" && printf '%s\n' "$clave" | wine velmora/velmora.exe -d . --carpeta) >>"$construccion/carpeta-windows.out" 2>&1 ||
    falla "velmora.exe no descifro la memoria entera: $(cat "$construccion/carpeta-windows.out")"
  cmp -s "$construccion/original-portatil.bin" "$usb/fotos/playa.bin" || falla "la memoria entera no volvio desde Windows"
  carpeta_intacta "descifrar la memoria entera desde Windows"
  wineserver -w >/dev/null 2>&1 || true
  logrado "$antes" "Memoria entera cifrada y descifrada desde Windows; los dos programas siguen intactos"
fi

# ---- A stick mounted without execute bits -------------------------------------------------
# As a desktop mounts FAT32 (showexec): the folder unpacked with no execute bit on any file.
# The program cannot be started itself; velmora.sh, run by sh, starts it through the host's
# loader, and the program still finds its window, qt.conf and lib/ and leaves them alone.
antes=$fallos
fat="$raiz/media/fat"
rm -rf "$fat"
mkdir -p "$fat"
tar -xzf "$tarball" -C "$fat"
find "$fat" -type f -exec chmod a-x {} +
[ -z "$(find "$fat" -type f -perm /111)" ] || falla "quedan archivos ejecutables en la copia sin permisos"
! en_raiz /media/fat/velmora/velmora --version >/dev/null 2>&1 || falla "la copia sin permisos arranco sin velmora.sh"
version=$(en_raiz sh /media/fat/velmora/velmora.sh --version 2>&1) || falla "sh velmora.sh --version: $version"
[ "$version" = "velmora 1.0.0" ] || falla "sh velmora.sh --version dijo: $version"
rm -rf "$datos/salida" "$datos/año ñandú.bin"*
mkdir -p "$datos/salida"
cp "$construccion/original-portatil.bin" "$datos/año ñandú.bin"
printf '%s\n' "$clave" | en_raiz sh /media/fat/velmora/velmora.sh -c "/root/datos/año ñandú.bin" --borrar >/dev/null ||
  falla "cifrar con velmora.sh termino con $?"
printf '%s\n' "$clave" | en_raiz sh /media/fat/velmora/velmora.sh -d "/root/datos/año ñandú.bin.k8v" -o /root/datos/salida \
  >/dev/null || falla "descifrar con velmora.sh termino con $?"
cmp -s "$construccion/original-portatil.bin" "$datos/salida/año ñandú.bin" || falla "la vuelta con velmora.sh no da el original"
probar_ventana /media/fat ventana-sin-permisos sh /media/fat/velmora/velmora.sh
# The whole stick from there: the program's own files, loaded through the loader or not, are
# left as they were; velmora.sh still starts it afterwards; the data comes back.
mkdir -p "$fat/fotos"
cp "$construccion/original-portatil.bin" "$fat/fotos/playa.bin"
huellas() { (cd "$fat/velmora" && find . -type f ! -name 'LEEME-linux.txt*' -print0 | sort -z | xargs -0 sha256sum); }
huellas >"$construccion/huellas-sin-permisos.antes"
printf '%s\n' "$clave" | en_raiz sh /media/fat/velmora/velmora.sh -c /media/fat --carpeta >"$construccion/carpeta-sin-permisos.out" ||
  falla "cifrar la memoria sin permisos termino con $?: $(cat "$construccion/carpeta-sin-permisos.out")"
[ -f "$fat/fotos/playa.bin.k8v" ] && [ ! -e "$fat/fotos/playa.bin" ] || falla "cifrar la memoria sin permisos no cifro sus datos"
huellas | diff "$construccion/huellas-sin-permisos.antes" - >"$construccion/carpeta-sin-permisos.dif" ||
  falla "cifrar la memoria sin permisos toco la carpeta del programa: $(head -5 "$construccion/carpeta-sin-permisos.dif")"
printf '%s\n' "$clave" | en_raiz sh /media/fat/velmora/velmora.sh -d /media/fat --carpeta >>"$construccion/carpeta-sin-permisos.out" ||
  falla "descifrar la memoria sin permisos termino con $?: $(cat "$construccion/carpeta-sin-permisos.out")"
cmp -s "$construccion/original-portatil.bin" "$fat/fotos/playa.bin" || falla "la memoria sin permisos no volvio a su estado"
logrado "$antes" "Copia sin permisos de ejecucion: velmora.sh arranca la linea de ordenes y la ventana, y la memoria entera deja el programa intacto"

echo "Prueba de la carpeta portatil: $((SECONDS - inicio)) s"
[ "$fallos" = 0 ] || exit 1
echo "Carpeta portatil en Debian 12 minimo: OK"
