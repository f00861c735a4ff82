# Completion of velmora's options for bash; paths after -d, -c and -o, folders after -o.
_velmora() {
  local actual previa
  actual="${COMP_WORDS[COMP_CWORD]}"
  previa="${COMP_WORDS[COMP_CWORD-1]}"
  case "$previa" in
    -o|--salida)
      COMPREPLY=($(compgen -d -- "$actual"))
      return 0
      ;;
    -d|--descifrar|-c|--cifrar)
      COMPREPLY=($(compgen -f -- "$actual"))
      return 0
      ;;
  esac
  if [[ "$actual" == -* ]]; then
    COMPREPLY=($(compgen -W "-h --help --version -d --descifrar -c --cifrar --carpeta -o --salida --borrar --gui" -- "$actual"))
    return 0
  fi
  COMPREPLY=($(compgen -f -- "$actual"))
}
complete -o filenames -F _velmora velmora
