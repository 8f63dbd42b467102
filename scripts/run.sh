#!/usr/bin/env bash
# The main job: builds KestrinSetup.exe and runs it under Wine in the
# build's own prefix. For now it shows the command-line check: an unknown
# option prints the error and the usage line and ends with exit code 2.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
export BUILD_DIR="$build"

"$here/scripts/build.sh"
"$here/scripts/wine-prefix.sh" "$build/wineprefix"
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all

set +e
wine "$build/bin/KestrinSetup.exe" --bogus
code=$?
set -e
wineserver -k >/dev/null 2>&1 || true
echo "KestrinSetup.exe exited with code $code"
