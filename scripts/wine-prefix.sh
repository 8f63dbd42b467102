#!/usr/bin/env bash
# Creates the build's own Wine prefix (never ~/.wine), reporting Windows 11
# build 22631, which the setup needs. Usage: wine-prefix.sh PREFIX [BUILD]
set -euo pipefail
prefix="$1"
build_number="${2:-22631}"
export WINEPREFIX="$prefix" WINEDEBUG=-all

stamp="$prefix/.kestrin-build-$build_number"
[ -f "$stamp" ] && exit 0

mkdir -p "$prefix"
wineboot -i >/dev/null 2>&1 || true
wine winecfg /v win10 >/dev/null 2>&1 || true
key='HKLM\Software\Microsoft\Windows NT\CurrentVersion'
wine reg add "$key" /v CurrentBuildNumber /t REG_SZ /d "$build_number" /f >/dev/null 2>&1
wine reg add "$key" /v CurrentBuild /t REG_SZ /d "$build_number" /f >/dev/null 2>&1
wineserver -w
rm -f "$prefix"/.kestrin-build-*
touch "$stamp"
