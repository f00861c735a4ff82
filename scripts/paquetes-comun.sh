# What every script that packs an archive shares (sourced, not run): the same inputs give the
# same bytes wherever and whenever the archive is made, every archive in dist/ has its checksum
# in dist/SHA256SUMS, and each says which libraries it carries and where they came from.
#
# - SOURCE_DATE_EPOCH: the time of the last commit (kept when the caller set one). Every date in
#   an archive is that one, so that two builds of one commit agree.
# - The builds are configured with VELMORA_REPRODUCIBLE (CMakeLists.txt): no build folder in any
#   binary, no link time in a Windows program.
# - Archives list their files in byte order, with fixed owners, modes and dates.

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$raiz" log -1 --format=%ct 2>/dev/null || true)
  # A tree without its history (an unpacked source archive): the newest date among its files.
  [ -n "$SOURCE_DATE_EPOCH" ] ||
    SOURCE_DATE_EPOCH=$(find "$raiz" -path "$raiz/build*" -prune -o -path "$raiz/dist" -prune -o \
      -type f -printf '%T@\n' | sort -n | tail -1 | cut -d. -f1)
fi
export SOURCE_DATE_EPOCH

# Gives every file and folder under $1 the commit's date and plain modes: 0755 for folders and
# for what is executable, 0644 for the rest (the umask of whoever builds plays no part).
normalizar_arbol() {
  find "$1" -type d -exec chmod 0755 {} +
  find "$1" -type f -perm /111 -exec chmod 0755 {} +
  find "$1" -type f ! -perm /111 -exec chmod 0644 {} +
  find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# zip_reproducible SALIDA CARPETA_PADRE NOMBRE: packs CARPETA_PADRE/NOMBRE into SALIDA (an
# absolute path), the entries in byte order, no extra fields (owners, times of this machine),
# times in UTC whatever the builder's time zone.
zip_reproducible() {
  local salida=$1 padre=$2 nombre=$3
  normalizar_arbol "$padre/$nombre"
  rm -f "$salida"
  (cd "$padre" && find "$nombre" -print | LC_ALL=C sort | TZ=UTC zip -q -X -D -@ "$salida")
}

# tar_reproducible SALIDA CARPETA_PADRE NOMBRE: the same as a .tar.gz.
tar_reproducible() {
  local salida=$1 padre=$2 nombre=$3
  normalizar_arbol "$padre/$nombre"
  rm -f "$salida"
  tar -C "$padre" --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" \
    --pax-option=exthdr.name=%d/PaxHeaders/%f,delete=atime,delete=ctime -cf - "$nombre" |
    gzip -9 -n >"$salida"
}

# The checksums of every archive in dist/, written anew beside them.
escribir_sumas() {
  (
    cd "$raiz/dist"
    shopt -s nullglob
    archivos=(*.zip *.tar.gz *.deb)
    if [ ${#archivos[@]} -gt 0 ]; then
      printf '%s\n' "${archivos[@]}" | LC_ALL=C sort | xargs sha256sum >SHA256SUMS.nuevo
      mv SHA256SUMS.nuevo SHA256SUMS
    fi
  )
}

# paquete_debian_de RUTA: "package version" of the Debian package that installed the file, or
# nothing.
paquete_debian_de() {
  local real paquete
  real=$(readlink -f "$1")
  # With /lib merged into /usr/lib, dpkg may know the file by either name.
  paquete=$(dpkg -S "$real" 2>/dev/null | head -1 | cut -d: -f1 || true)
  [ -n "$paquete" ] || paquete=$(dpkg -S "${real/#\/usr\/lib\//\/lib\/}" 2>/dev/null | head -1 | cut -d: -f1 || true)
  [ -n "$paquete" ] || return 0
  printf '%s %s' "$paquete" "$(dpkg-query -W -f='${Version}' "$paquete")"
}
