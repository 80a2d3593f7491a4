#!/usr/bin/env bash
# Fails when a source file includes a folder above its own layer, or a folder its build target does
# not link. The table mirrors the target_link_libraries of Ombrel/CMakeLists.txt and
# Velvane/CMakeLists.txt: change both together.
#
# A file is judged by the longest folder in the table that holds it (or by its own line: the
# program's entry, which only hands over to the user interface). Quoted includes must name a
# folder the file's folder may use (a listed prefix, not also under a "!" prefix). Angle-bracket
# includes are checked against the system headers the folder may not see (Qt, X11, desktop
# libraries), since those only belong above the library and the host logic.
set -uo pipefail
cd "$(dirname "$0")/.."

rules='
Ombrel/coding          Ombrel/coding
Ombrel/runtime         Ombrel/coding Ombrel/runtime
Ombrel/crypto          Ombrel/coding Ombrel/crypto
Ombrel/protocol        Ombrel/coding Ombrel/protocol
Ombrel/control         Ombrel/coding Ombrel/runtime Ombrel/crypto Ombrel/protocol Ombrel/control
Ombrel/media           Ombrel/coding Ombrel/runtime Ombrel/crypto Ombrel/protocol Ombrel/media
Ombrel/audio           Ombrel/coding Ombrel/protocol Ombrel/audio
Ombrel/files           Ombrel/coding Ombrel/runtime Ombrel/crypto Ombrel/protocol Ombrel/files
Ombrel/models          Ombrel/coding Ombrel/protocol Ombrel/models
Ombrel/remote          Ombrel/coding Ombrel/runtime Ombrel/crypto Ombrel/protocol Ombrel/control Ombrel/media Ombrel/remote
Ombrel/phone           Ombrel
Velvane/platform/linux Ombrel Velvane/platform !Velvane/platform/qt
Velvane/platform/qt    Ombrel Velvane/platform !Velvane/platform/linux
Velvane/platform       Ombrel Velvane/platform !Velvane/platform/linux !Velvane/platform/qt
Velvane/ui             Ombrel Velvane
Velvane/main.cpp       Ombrel Velvane
Velvane/app            Ombrel Velvane !Velvane/platform/qt !Velvane/ui
Velvane                Ombrel Velvane !Velvane/platform/linux !Velvane/platform/qt !Velvane/ui
'
# System headers a folder may not include (extended regular expressions on the bracketed name).
desktop='^(Q[A-Za-z]*|Qt[A-Za-z]*/.*|xcb/.*|X11/.*|xkbcommon/.*|pulse/.*|gio/.*|glib.*|libsecret/.*|qrencode\.h|libpq-fe\.h)$'
forbidden_system() { # folder -> regex ("" = anything goes)
  case $1 in
    Velvane/platform/linux) echo '^(Q[A-Za-z]*|Qt[A-Za-z]*/.*)$' ;;
    Velvane/platform/qt|Velvane/ui) echo '' ;;
    *) echo "$desktop" ;;
  esac
}

folder_of() { # file -> longest folder of the table that holds it
  local f=$1 best=""
  while read -r folder _; do
    [ -n "$folder" ] || continue
    case $f in "$folder"|"$folder"/*) [ ${#folder} -gt ${#best} ] && best=$folder ;; esac
  done <<<"$rules"
  echo "$best"
}

allowed() { # folder, included folder -> 0 when allowed
  local line prefix ok=1
  line=$(awk -v f="$1" '$1 == f { $1 = ""; print }' <<<"$rules")
  for prefix in $line; do
    case $prefix in
      !*) case $2/ in "${prefix#!}"/*) return 1 ;; esac ;;
      *) case $2/ in "$prefix"/*) ok=0 ;; esac ;;
    esac
  done
  return $ok
}

failures=0
while IFS= read -r file; do
  folder=$(folder_of "$file")
  [ -n "$folder" ] || continue
  sysrx=$(forbidden_system "$folder")
  while IFS= read -r inc; do
    case $inc in
      \"*) path=${inc#\"}; path=${path%\"}
           case $path in Ombrel/*|Velvane/*) ;; *) continue ;; esac
           if ! allowed "$folder" "$(dirname "$path")"; then
             echo "$file: $folder may not include $path"; failures=$((failures + 1))
           fi ;;
      \<*) path=${inc#<}; path=${path%>}
           if [ -n "$sysrx" ] && [[ $path =~ $sysrx ]]; then
             echo "$file: $folder may not include <$path>"; failures=$((failures + 1))
           fi ;;
    esac
  done < <(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*([<"][^>"]+[>"]).*/\1/p' "$file")
done < <(git ls-files --cached --others --exclude-standard -- 'Ombrel/*' 'Velvane/*' | grep -E '\.(hpp|cpp|h)$')

if [ $failures -gt 0 ]; then
  echo "layer check: $failures include(s) cross a layer"; exit 1
fi
echo "layer check: every include stays within its layer"
