#!/usr/bin/env bash
# Runs a test program in a throw-away Wine prefix of its own (made fresh, about
# 10 s), so that a real install lands in that prefix's per-user folders only.
# Usage: rooms-prefix.sh <test program> <wine-prefix.sh> <work folder> [gtest arguments]
set -euo pipefail
program="$1" make_prefix="$2" work="$3"
shift 3

mkdir -p "$work"
run="$(mktemp -d "$work/run.XXXXXX")"
export WINEPREFIX="$run/prefix" WINEDEBUG=-all
unset QVRN_DATA_DIR QVRN_UI_LANGS
status=1
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  if [ "$status" -eq 0 ]; then rm -rf "$run"; else echo "kept for a look: $run"; fi
}
trap cleanup EXIT

"$make_prefix" "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1
set +e
QVRN_UI_LANGS=en wine "$program" "$@" </dev/null
status=$?
set -e
exit "$status"
