#!/bin/sh
# Starts Velmora from a stick that Linux mounted without execute bits (FAT32 sticks usually
# are): `sh velmora.sh` for the window, `sh velmora.sh -c informe.pdf` and the rest for the
# command line. The host's dynamic loader then starts the program, which needs only to be
# readable; the program finds its own folder (the window, qt.conf, lib/) by itself.
carpeta=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd) || exit 1
# Where the stick does allow it, the program is started as it is.
if [ -x "$carpeta/velmora" ]; then
  exec "$carpeta/velmora" "$@"
fi
for cargador in /lib64/ld-linux-x86-64.so.2 /lib/x86_64-linux-gnu/ld-linux-x86-64.so.2; do
  if [ -x "$cargador" ]; then
    exec "$cargador" "$carpeta/velmora" "$@"
  fi
done
echo "velmora: este equipo no tiene el cargador de programas de Linux de 64 bits (ld-linux-x86-64.so.2)" >&2
exit 1
