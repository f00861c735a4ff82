#!/usr/bin/env bash
# The Debian package as a user gets it: built from this build tree with CPack, checked by
# lintian (any error fails), its declared dependencies read back with dpkg-deb, unpacked into
# a temporary root, and the installed program run from there. Last, `cmake --install` of the
# same tree into a prefix of its own.
#   prueba_paquete.sh BUILD_DIR CON_VENTANA(0|1)
set -euo pipefail
construccion=$1
con_ventana=$2

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fallos=0
falla() { echo "FALLO: $*" >&2; fallos=$((fallos + 1)); }

cpack -G DEB --config "$construccion/CPackConfig.cmake" -B "$tmp/paquete" >"$tmp/cpack.log" 2>&1 || {
  cat "$tmp/cpack.log" >&2
  exit 1
}
deb=$(ls "$tmp"/paquete/velmora_*.deb)

# Errors fail; warnings are shown (the notes say which ones remain and why).
command -v lintian >/dev/null || { echo "FALLO: lintian no esta instalado (scripts/dependencias.sh)" >&2; exit 1; }
lintian --pedantic --allow-root "$deb" >"$tmp/lintian.log" 2>&1 || true
cat "$tmp/lintian.log"
! grep -q '^E: ' "$tmp/lintian.log" || falla "lintian da errores"

# Dependencies: the command line needs only the C and C++ runtimes and OpenSSL; Qt is only
# recommended, so the package installs without it.
depende=$(dpkg-deb -f "$deb" Depends)
recomienda=$(dpkg-deb -f "$deb" Recommends)
echo "Depends: $depende"
echo "Recommends: $recomienda"
[[ "$depende" == *libssl3* && "$depende" == *libc6* ]] || falla "Depends sin libc6 o libssl3: $depende"
[[ "${depende,,}" != *qt* ]] || falla "Depends arrastra Qt: $depende"
if [ "$con_ventana" = 1 ]; then
  [[ "$recomienda" == *libqt6widgets6* ]] || falla "Recommends sin libqt6widgets6: $recomienda"
fi

raiz="$tmp/raiz"
dpkg-deb -x "$deb" "$raiz"
for f in usr/bin/velmora usr/share/man/man1/velmora.1.gz usr/share/applications/velmora.desktop \
  usr/share/icons/hicolor/scalable/apps/velmora.svg usr/share/bash-completion/completions/velmora \
  usr/share/mime/packages/velmora.xml usr/share/doc/velmora/changelog.gz usr/share/doc/velmora/copyright; do
  [ -f "$raiz/$f" ] || falla "falta $f en el paquete"
done

# A double-clicked container opens the window with its path: the desktop entry takes the
# type that the MIME entry gives to *.k8v, and passes the file on.
escritorio="$raiz/usr/share/applications/velmora.desktop"
grep -qx 'MimeType=application/x-velmora;' "$escritorio" || falla "la entrada de escritorio no declara application/x-velmora"
grep -qx 'Exec=velmora --gui %f' "$escritorio" || falla "la entrada de escritorio no pasa el archivo: $(grep Exec "$escritorio")"
mkdir -p "$tmp/mime/packages"
cp "$raiz/usr/share/mime/packages/velmora.xml" "$tmp/mime/packages/"
update-mime-database "$tmp/mime" || falla "update-mime-database rechazo velmora.xml"
grep -q ':application/x-velmora:\*\.k8v$' "$tmp/mime/globs2" || falla "el tipo MIME no asocia *.k8v"
gzip -t "$raiz/usr/share/man/man1/velmora.1.gz" || falla "la pagina de manual no es un gzip valido"
[ -x "$raiz/usr/bin/velmora" ] || falla "usr/bin/velmora no es ejecutable"
if readelf -d "$raiz/usr/bin/velmora" | grep NEEDED | grep -qi qt; then
  falla "el programa enlaza Qt directamente"
fi

velmora="$raiz/usr/bin/velmora"
salida=$("$velmora" -h) || falla "velmora -h termino con $?"
[[ "$salida" == "uso: velmora "* ]] || falla "velmora -h no empieza por el uso: $salida"
salida=$("$velmora" --version) || falla "velmora --version termino con $?"
[ "$salida" = "velmora 1.0.0" ] || falla "velmora --version dijo: $salida"

# The completion offers the options.
opciones=$(bash -c 'source "$1"; COMP_WORDS=(velmora --ver); COMP_CWORD=1; _velmora velmora --ver velmora; echo "${COMPREPLY[*]}"' _ \
  "$raiz/usr/share/bash-completion/completions/velmora")
[ "$opciones" = "--version" ] || falla "la completacion de --ver dio: $opciones"

# The window module is found in its installed place: with no display at all, a program that
# loaded it reports the missing display, while one that did not find it prints the
# missing-toolkit notice. A copy of the program alone in a folder is the counter-check.
if [ "$con_ventana" = 1 ]; then
  [ -f "$raiz/usr/lib/velmora/libvelmora_gui.so" ] || falla "falta usr/lib/velmora/libvelmora_gui.so"
  sin_pantalla=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
  estado=0
  (cd "$tmp" && "${sin_pantalla[@]}" "$velmora" >"$tmp/sal" 2>"$tmp/err") || estado=$?
  [ "$estado" = 1 ] || falla "velmora sin pantalla termino con $estado"
  grep -q "no hay ninguna pantalla grafica" "$tmp/err" || falla "el modulo instalado no se cargo: $(cat "$tmp/sal" "$tmp/err")"
  ! grep -q "Este equipo no tiene" "$tmp/sal" || falla "aviso de libreria ausente con el modulo instalado"

  mkdir "$tmp/suelto"
  cp "$velmora" "$tmp/suelto/velmora"
  estado=0
  (cd "$raiz/usr/lib/velmora" && "${sin_pantalla[@]}" "$tmp/suelto/velmora" >"$tmp/sal" 2>"$tmp/err") || estado=$?
  [ "$estado" = 1 ] || falla "la copia suelta termino con $estado"
  grep -q "Este equipo no tiene" "$tmp/sal" || falla "la copia suelta encontro un modulo: $(cat "$tmp/sal" "$tmp/err")"
fi

# An install straight from the build tree puts the same files in place, stripped on request.
cmake --install "$construccion" --prefix "$tmp/prefijo" --strip >"$tmp/install.log" 2>&1 ||
  falla "cmake --install fallo: $(tail -3 "$tmp/install.log")"
for f in bin/velmora share/man/man1/velmora.1.gz share/mime/packages/velmora.xml share/doc/velmora/copyright; do
  [ -f "$tmp/prefijo/$f" ] || falla "cmake --install no dejo $f"
done

[ "$fallos" = 0 ] || exit 1
echo "paquete correcto: $(basename "$deb")"
