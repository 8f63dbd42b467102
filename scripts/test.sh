#!/usr/bin/env bash
# Builds everything and runs the whole test suite under Wine and Xvfb.
# Extra arguments go to ctest (for example: -R Journal).
# A test that fails because Wine itself could not start a process (under
# load it now and then fails to) runs once more; any other failure stands.
# KESTRIN_TEST_RETRY=0 switches that second run off.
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
  build="$0" here="$1"
  shift
  cd "$build"
  wineserver -p </dev/null >/dev/null 2>&1
  # Wine starts its own background programs with the first process; start
  # them here with null streams, or they would hold a test'"'"'s output pipe open.
  wine cmd /c exit </dev/null >/dev/null 2>&1
  wine bin/KestrinSetup.exe --bogus </dev/null >/dev/null 2>&1 || true
  run="$build/Testing/last-run.xml"
  rm -f "$run"
  ctest --output-on-failure -j "${CTEST_JOBS:-8}" --timeout 600 --output-junit "$run" "$@" && exit 0
  [ "${KESTRIN_TEST_RETRY:-1}" = 0 ] && exit 1
  again="$(python3 "$here/scripts/wine-start-failures.py" "$run")" || exit 1
  ctest --output-on-failure -j "${CTEST_JOBS:-8}" --timeout 600 -R "$again"
' "$build" "$here" "$@"
