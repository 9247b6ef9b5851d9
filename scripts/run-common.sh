# What scripts/run.sh and scripts/install.sh share: the locale Wine runs with and the
# remembered game folder. Sourced, not run.

# The locale Wine runs with: the user's (LC_ALL, else LC_CTYPE, else LANG) when it is UTF-8
# and installed, else C.UTF-8. Wine names files on the Linux side in the locale's character
# set, and only UTF-8 has the stage folders' Japanese names: under C, POSIX or EUC-JP every
# stage's path is unreachable and every click gives the error box.
utf8_locale() {
  local want=${LC_ALL:-${LC_CTYPE:-${LANG:-}}}
  local name=${want%%[.@]*} codeset="" modifier=""
  case $want in *.*) codeset=${want#*.}; codeset=${codeset%%@*} ;; esac
  case $want in *@*) modifier=@${want#*@} ;; esac
  case ${codeset,,} in
    utf-8 | utf8)
      # `locale -a` lists an installed locale with its codeset as "utf8".
      if [ -n "$name" ] && locale -a 2>/dev/null | grep -qxF "$name.utf8$modifier"; then
        echo "$want"
        return
      fi ;;
  esac
  echo C.UTF-8
}

game_folder_file() {
  echo "${XDG_CONFIG_HOME:-$HOME/.config}/stagemenu/game-folder"
}

# The game folder given last with --game, or nothing.
remembered_game() {
  local file folder=""
  file=$(game_folder_file)
  [ -f "$file" ] && IFS= read -r folder <"$file"
  printf '%s' "$folder"
}

# Checks DIR as a game folder and remembers it, by its absolute path; prints that path.
remember_game() {
  local dir=$1 file
  [ -e "$dir" ] || { echo "${0##*/}: --game $dir: no such folder" >&2; return 2; }
  [ -d "$dir" ] || { echo "${0##*/}: --game $dir: not a folder" >&2; return 2; }
  dir=$(cd "$dir" && pwd)
  case $dir in *$'\n'*) echo "${0##*/}: --game: a folder name with a line break cannot be remembered" >&2; return 2 ;; esac
  file=$(game_folder_file)
  mkdir -p "$(dirname "$file")"
  printf '%s\n' "$dir" >"$file.tmp" && mv "$file.tmp" "$file"
  printf '%s' "$dir"
}
