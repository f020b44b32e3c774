#!/usr/bin/env bash
# Checks that includes run only downwards:
#   platform/ <- common/ <- sigcond/ <- the other deliverables (server/, nio/, ...) <- tools/, bench/
# (the signal-conditioning library is a deliverable that the server and the NIO library load, so
# they may include its export header), and inside server/: frames <- log <- engine <- automation <- files <- program <- window.
# Tests (anything under a tests/ folder) may include across folders.
# With a build folder as argument, also checks that no source file is compiled into two
# targets (the fuzzers, which compile their parsers in on purpose, and the host stand-ins,
# which share their call record, aside).
set -euo pipefail
cd "$(dirname "$0")/.."

# The layer of a path: a number, higher layers may include lower and equal ones.
layer_of() {
  case "$1" in
    platform/*) echo 0 ;;
    common/*) echo 1 ;;
    sigcond/*) echo 10 ;;
    server/frames/*) echo 20 ;;
    server/log/*) echo 21 ;;
    server/engine/*) echo 22 ;;
    server/automation/*) echo 23 ;;
    server/files/*) echo 24 ;;
    server/program/*) echo 25 ;;
    server/window/*) echo 26 ;;
    server/*) echo 29 ;;
    nio/* | Opc/* | diriduviv/* | pollstub/* | install/*) echo 30 ;;
    tools/* | bench/*) echo 40 ;;
    *) echo 99 ;;
  esac
}

# Two deliverables are separate: neither includes the other (layer 30 holds several).
deliverable_of() {
  case "$1" in
    server/*) echo server ;;
    nio/* | Opc/* | diriduviv/* | pollstub/* | install/*) echo "${1%%/*}" ;;
    *) echo "" ;;
  esac
}

failures=0
while IFS= read -r file; do
  case "/$file" in */tests/*) continue ;; esac
  from=$(layer_of "$file")
  from_deliverable=$(deliverable_of "$file")
  while IFS= read -r included; do
    [ -e "$included" ] || continue
    to=$(layer_of "$included")
    to_deliverable=$(deliverable_of "$included")
    if [ "$to" -gt "$from" ] ||
       { [ -n "$to_deliverable" ] && [ -n "$from_deliverable" ] &&
         [ "$to_deliverable" != "$from_deliverable" ]; }; then
      echo "upward include: $file includes $included"
      failures=$((failures + 1))
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(git ls-files '*.h' '*.cpp' '*.hpp' '*.c')

if [ $# -ge 1 ]; then
  commands="$1/compile_commands.json"
  [ -f "$commands" ] || { echo "no $commands" >&2; exit 2; }
  # Each entry's source file; sources compiled more than once (outside the allowed ones).
  twice=$(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$commands" | sed "s#^$PWD/##" |
          grep -v -e '/tests/' -e '^tools/fuzz/' -e '^platform/host/host_call_record\.cpp$' |
          sort | uniq -d || true)
  for source in $twice; do
    echo "compiled into more than one target: $source"
    failures=$((failures + 1))
  done
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures layering problem(s)" >&2
  exit 1
fi
echo "layers: includes run downwards"
