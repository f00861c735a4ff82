# Completion of velmora's options for bash: files after -d, -c, --comprobar, --nueva-contrasena
# and --extraer (and for any other word that is not an option), folders after -o and --copia.
#
# The word is read from $2, which bash hands over without an opening quote, and each match
# goes into COMPREPLY whole (mapfile, one match a line): split on blanks or globbed, a name
# such as "informe anual.pdf" or "[borrador] *.txt" would come back in pieces. readline then
# quotes what it inserts, since the matches are marked as file names.
_velmora() {
  local actual=${2-} previa=${3-}
  # "--salida=docs": bash splits the word at '=' and the option is two words back.
  if [[ $previa == = && $COMP_CWORD -ge 2 ]]; then
    previa=${COMP_WORDS[COMP_CWORD - 2]}
  fi
  COMPREPLY=()
  case $previa in
    -o | --salida | --copia)
      mapfile -t COMPREPLY < <(compgen -d -- "$actual")
      return 0
      ;;
    -d | --descifrar | -c | --cifrar | --comprobar | --nueva-contrasena | --extraer)
      mapfile -t COMPREPLY < <(compgen -f -- "$actual")
      return 0
      ;;
  esac
  if [[ $actual == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "-h --help --version -d --descifrar -c --cifrar --carpeta
      -o --salida --borrar --copia --anadir --comprobar --nueva-contrasena --extraer --gui" -- "$actual")
    return 0
  fi
  mapfile -t COMPREPLY < <(compgen -f -- "$actual")
}
complete -o filenames -F _velmora velmora
