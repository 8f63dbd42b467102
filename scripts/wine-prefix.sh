#!/usr/bin/env bash
# Creates the build's own Wine prefix (never ~/.wine), reporting Windows 11
# build 22631, which the setup needs. Usage: wine-prefix.sh PREFIX [BUILD]
set -euo pipefail
prefix="$(realpath -m "$1")"
build_number="${2:-22631}"
export WINEPREFIX="$prefix" WINEDEBUG=-all

stamp="$prefix/.kestrin-prefix-v2-$build_number"
[ -f "$stamp" ] && exit 0

# Runs a reg command, retrying while the prefix is still settling.
reg() {
  for _ in 1 2 3 4 5; do
    wine reg "$@" >/dev/null 2>&1 && return 0
    wineserver -w || true
    sleep 1
  done
  echo "wine reg $* failed" >&2
  return 1
}

mkdir -p "$prefix"
wineboot -i >/dev/null 2>&1 || true
wine winecfg /v win10 >/dev/null 2>&1 || true
wineserver -w || true
key='HKLM\Software\Microsoft\Windows NT\CurrentVersion'
reg add "$key" /v CurrentBuildNumber /t REG_SZ /d "$build_number" /f
reg add "$key" /v CurrentBuild /t REG_SZ /d "$build_number" /f
# A crashing test program must end at once, not wait in Wine's crash debugger.
reg add "$key\\AeDebug" /v Debugger /t REG_SZ /d "" /f
reg add "$key\\AeDebug" /v Auto /t REG_SZ /d 1 /f
reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f
wineserver -w || true
rm -f "$prefix"/.kestrin-*
touch "$stamp"
