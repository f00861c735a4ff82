# Debian's own source of a library that Debian builds for Linux only, for the builds that carry
# it inside the program (Windows, macOS): sourced, not run.
#
#   fuente_debian PAQUETE    prints the folder of PAQUETE's newest source in Debian 12 and its
#                            security updates, unpacked with Debian's patches applied
#
# A deb-src list of its own, with its own index folder under the cache (~/.cache/velmora-fuentes,
# or $VELMORA_CACHE_FUENTES): the system's apt setup is left as it is, and apt checks the
# indexes against Debian's signing keys. Each version is fetched once.

fuente_debian() {
  local paquete=$1 casa cache apt_dir version destino descarga
  casa=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}
  cache=${VELMORA_CACHE_FUENTES:-${XDG_CACHE_HOME:-$casa/.cache}/velmora-fuentes}
  apt_dir="$cache/apt"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  local llavero=/usr/share/keyrings/debian-archive-keyring.gpg
  printf '%s\n' "deb-src [signed-by=$llavero] http://deb.debian.org/debian bookworm main" \
    "deb-src [signed-by=$llavero] http://deb.debian.org/debian-security bookworm-security main" \
    >"$apt_dir/sources.list"
  local apt_op=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/nonexistent
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache")
  [ "$(id -u)" -eq 0 ] && apt_op+=(-o APT::Sandbox::User=root)
  if apt-get "${apt_op[@]}" update -qq >"$cache/apt-update.log" 2>&1; then
    version=$(apt-cache "${apt_op[@]}" showsrc "$paquete" 2>/dev/null | awk '/^Version:/ {print $2}' |
      while read -r v; do echo "$v"; done | sort -u | {
        mejor=
        while read -r v; do
          if [ -z "$mejor" ] || dpkg --compare-versions "$v" gt "$mejor"; then mejor=$v; fi
        done
        printf '%s' "$mejor"
      })
  fi
  if [ -z "${version:-}" ]; then
    # No lists (no network): the newest source already here.
    destino=$(ls -d "$cache/$paquete"-*/ 2>/dev/null | sort -V | tail -1)
    [ -n "$destino" ] && [ -f "$destino/.completa" ] || {
      cat "$cache/apt-update.log" >&2; echo "No se pudo obtener la fuente de $paquete" >&2; return 1; }
    printf '%s' "${destino%/}"
    return 0
  fi
  destino="$cache/$paquete-$version"
  if [ ! -f "$destino/.completa" ]; then
    descarga="$cache/descarga-$paquete"
    rm -rf "$descarga" "$destino"
    mkdir -p "$descarga"
    (cd "$descarga" && apt-get "${apt_op[@]}" source -qq --download-only "$paquete=$version") >&2
    dpkg-source --no-copy -x "$descarga/${paquete}_${version#*:}.dsc" "$destino" >"$cache/dpkg-source.log" 2>&1 ||
      { cat "$cache/dpkg-source.log" >&2; return 1; }
    rm -rf "$descarga"
    touch "$destino/.completa"
  fi
  printf '%s' "$destino"
}

# zxcvbn_diccionario FUENTE CARPETA: the dictionary header (dict-src.h) that the library builds
# in, generated into CARPETA by the source's own dictgen, compiled for this machine, from the
# word lists of the source. Prints CARPETA.
zxcvbn_diccionario() {
  local fuente=$1 carpeta=$2
  mkdir -p "$carpeta"
  # Its source includes a precompiled-header file of Visual Studio's under _WIN32, which it does
  # not ship: an empty one stands for it.
  : >"$carpeta/stdafx.h"
  if [ ! -f "$carpeta/dict-src.h" ] || [ "$fuente/dict-generate.cpp" -nt "$carpeta/dict-src.h" ]; then
    g++ -O2 -o "$carpeta/dictgen" "$fuente/dict-generate.cpp"
    (cd "$fuente" && "$carpeta/dictgen" -o "$carpeta/dict-src.h.nuevo" \
      words-eng_wiki.txt words-female.txt words-male.txt words-10k-pass.txt words-surname.txt words-tv_film.txt)
    mv "$carpeta/dict-src.h.nuevo" "$carpeta/dict-src.h"
  fi
  printf '%s' "$carpeta"
}
