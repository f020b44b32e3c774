#!/usr/bin/env bash
# One script, named steps: scripts/qlx.sh <step> [...]
#   deps            install the Debian packages the build, tests and demo need
#   build <preset>  configure and build one preset (dev, asan, tsan, lint)
#   test <preset>   build and run that preset's tests
#   fuzz            build the libFuzzer targets with clang and give each a short run
#   test-all        deps, format and layers, then the tests under dev, asan and tsan, and the fuzz
#                   runs (what CI runs)
#   lint            clang-tidy over the project's code (the lint preset)
#   format          check that the code is formatted as .clang-format says (seconds)
#   layers          check that includes run only downwards (scripts/check-layers.sh)
#   demo            deps, build the programs and libraries the demo runs (dev), run the demo
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=$(nproc)

step_deps() { bash "$ROOT/scripts/install-deps.sh"; }

step_build() {
  local preset=${1:?preset}
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$JOBS"
}

# The test programs that a preset's test filter selects (each ctest entry is named after its
# program), so a sanitizer preset that runs a few tests builds only those.
selected_test_targets() {
  ctest --preset "$1" -N | sed -n 's/^ *Test *#[0-9]*: *//p'
}

step_test() {
  local preset=${1:?preset}
  if [ "$preset" = tsan ]; then
    cmake --preset "$preset" >/dev/null
    # shellcheck disable=SC2046
    cmake --build --preset "$preset" -j "$JOBS" --target qlx_test_prerequisites \
      $(selected_test_targets "$preset")
  else
    step_build "$preset"
  fi
  # Parallel by test case; every test cleans up after itself and uses its own names.
  ctest --preset "$preset" -j "$JOBS" --no-tests=error
}

step_fuzz() {
  step_build fuzz
  ctest --preset fuzz -j "$JOBS" --no-tests=error
}

step_format() {
  git ls-files -z '*.h' '*.cpp' | xargs -0 clang-format --dry-run --Werror
  echo "format: clean"
}

step_layers() {
  bash "$ROOT/scripts/check-layers.sh" "$@"
}

step_test_all() {
  step_deps
  step_format
  step_test dev
  step_layers "$ROOT/build/dev"
  step_test asan
  step_test tsan
  step_fuzz
}

step_lint() {
  step_build lint
}

step_demo() {
  step_deps
  cmake --preset dev >/dev/null
  cmake --build --preset dev -j "$JOBS" --target qlx_demo
  bash "$ROOT/scripts/demo.sh" "$ROOT/build/dev"
}

cmd=${1:-}
shift || true
case "$cmd" in
  deps) step_deps ;;
  build) step_build "$@" ;;
  test) step_test "$@" ;;
  fuzz) step_fuzz ;;
  test-all) step_test_all ;;
  lint) step_lint ;;
  format) step_format ;;
  layers) step_layers "$@" ;;
  demo) step_demo ;;
  *) sed -n '2,14p' "$0"; exit 2 ;;
esac
