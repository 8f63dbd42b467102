#!/usr/bin/env bash
# Builds everything and runs the whole test suite under Wine and Xvfb.
# Extra arguments go to ctest (for example: -R Journal).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
export BUILD_DIR="$build"

"$here/scripts/build.sh"
"$here/scripts/wine-prefix.sh" "$build/wineprefix"

export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all
# A persistent wineserver makes each test start fast; its streams are
# redirected so it cannot hold the caller's pipes open, and the trap always
# stops it, also when a test fails.
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  trap "wineserver -k >/dev/null 2>&1 || true" EXIT
  cd "$0"
  wineserver -p </dev/null >/dev/null 2>&1
  # Wine starts its own background programs with the first process; start
  # them here with null streams, or they would hold a test'"'"'s output pipe open.
  wine cmd /c exit </dev/null >/dev/null 2>&1
  wine bin/KestrinSetup.exe --bogus </dev/null >/dev/null 2>&1 || true
  # A test is run a second time only when it fails: under load a Wine
  # process now and then fails to start at all, which says nothing of the code.
  ctest --output-on-failure -j "${CTEST_JOBS:-8}" --timeout 600 --repeat until-pass:2 "$@"
' "$build" "$@"
