#!/usr/bin/env bash
# The main job: builds KestrinSetup.exe and runs a sandboxed install under
# Wine, in the build's own prefix, into a throw-away folder: first the dry
# run's listing, then the quiet run with its outcome lines, then where the
# install landed. Nothing outside the sandbox folder is installed.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
export BUILD_DIR="$build"

"$here/scripts/build.sh"
"$here/scripts/wine-prefix.sh" "$build/wineprefix"
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

sandbox="$(mktemp -d "${TMPDIR:-/tmp}/kestrin-sandbox.XXXXXX")"
winsandbox="$(winepath -w "$sandbox" 2>/dev/null)"
setup="$build/bin/KestrinSetup.exe"

echo "== dry run: KestrinSetup.exe --sandbox $winsandbox --dry-run"
set +e
wine "$setup" --sandbox "$winsandbox" --dry-run
code=$?
echo "(exit code $code)"
echo
echo "== quiet run: KestrinSetup.exe --sandbox $winsandbox --quiet"
wine "$setup" --sandbox "$winsandbox" --quiet 2> >(grep -v "^wine: Read access denied for device" >&2)
code=$?
set -e
echo "(exit code $code)"
echo
echo "== the install landed in the sandbox $sandbox ($winsandbox):"
find "$sandbox" -maxdepth 4 | sed "s|^$sandbox|  .|" | sort
key="HKCU\\Software\\Kestrin-sandbox\\$(basename "$sandbox")"
echo "Its Apps entry and Run value are under $key in the"
echo "prefix $WINEPREFIX; the program's log is data/setup.log in the sandbox."
echo "Remove the folder and the key with:"
echo "  rm -rf '$sandbox'"
echo "  WINEPREFIX='$WINEPREFIX' wine reg delete '$key' /f"
exit "$code"
