#!/usr/bin/env bash
# Fails when a source file includes a folder above its own layer, or a folder its build target does
# not link. The table mirrors the target_link_libraries of Ombrel/CMakeLists.txt and
# Velvane/CMakeLists.txt: change both together.
#
# A file is judged by the longest folder in the table that holds it (or by a line of its own: the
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
Ombrel/rendezvous      Ombrel/coding Ombrel/runtime Ombrel/crypto Ombrel/protocol Ombrel/control Ombrel/media Ombrel/remote Ombrel/rendezvous
Ombrel/phone           Ombrel/coding Ombrel/runtime Ombrel/crypto Ombrel/protocol Ombrel/control Ombrel/models Ombrel/phone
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
# One pass over every include of the tracked and new sources: awk judges each line.
failures=$(git ls-files -z --cached --others --exclude-standard -- 'Ombrel/*' 'Velvane/*' |
  grep -zE '\.(hpp|cpp|h)$' | xargs -0 -r grep -HE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' |
  awk -v rules="$rules" -v desktop="$desktop" '
    BEGIN {
      n = split(rules, lines, "\n")
      for (i = 1; i <= n; i++) {
        if (split(lines[i], w, " ") < 1) continue
        folders[w[1]] = 1
        allow[w[1]] = lines[i]
      }
      qt = "^(Q[A-Za-z]*|Qt[A-Za-z]*/.*)$"
    }
    function folderOf(file,   best, f) {
      best = ""
      for (f in folders) if ((file == f || index(file, f "/") == 1) && length(f) > length(best)) best = f
      return best
    }
    function allowed(folder, dir,   k, m, w, ok, p) {
      m = split(allow[folder], w, " ")
      ok = 0
      for (k = 2; k <= m; k++) {
        p = w[k]
        if (substr(p, 1, 1) == "!") { if (index(dir "/", substr(p, 2) "/") == 1) return 0 }
        else if (index(dir "/", p "/") == 1) ok = 1
      }
      return ok
    }
    {
      colon = index($0, ":"); file = substr($0, 1, colon - 1); line = substr($0, colon + 1)
      if (!(file in folderCache)) folderCache[file] = folderOf(file)
      folder = folderCache[file]
      if (folder == "") next
      if (match(line, /"[^"]+"/)) {
        path = substr(line, RSTART + 1, RLENGTH - 2)
        if (path !~ /^(Ombrel|Velvane)\//) next
        dir = path; sub(/\/[^\/]*$/, "", dir)
        if (!allowed(folder, dir)) { print file ": " folder " may not include " path > "/dev/stderr"; bad++ }
      } else if (match(line, /<[^>]+>/)) {
        path = substr(line, RSTART + 1, RLENGTH - 2)
        rx = desktop
        if (folder == "Velvane/platform/linux") rx = qt
        # The rendezvous store links libpq inside the library, since the phone side reaches it too.
        if (folder == "Ombrel/rendezvous" && path == "libpq-fe.h") rx = ""
        if (folder == "Velvane/platform/qt" || folder == "Velvane/ui") rx = ""
        if (rx != "" && path ~ rx) { print file ": " folder " may not include <" path ">" > "/dev/stderr"; bad++ }
      }
    }
    END { print bad + 0 }')

if [ $failures -gt 0 ]; then
  echo "layer check: $failures include(s) cross a layer"; exit 1
fi
echo "layer check: every include stays within its layer"
