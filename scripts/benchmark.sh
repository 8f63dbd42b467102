#!/usr/bin/env bash
# The setup's whole-process benchmark under Wine, with a realistic payload:
# seven files of real executable bytes (Wine's own PE libraries), 88 MiB in
# all, deflated to about 27 MB, like the shipped setup's payload. It builds
# KestrinSetup.exe with them (a release build in a folder of its own, by
# default build-benchmark/, with its own Wine prefix), then compares, whole
# process against whole process in alternating runs: the quiet sandbox
# install with the serial plain extractor (the yardstick: one entry after
# the other) and with a parallel extractor (each entry on a thread of its
# own), a reinstall with a fresh install, the dry run with a program that
# only checks the archive's digest, an install over a journal of 1,000 and
# of 50,000 lines of a kind the setup does not know with one over 10, and a
# reinstall over 100,000 pending entries with one over 20,000; with each
# process's peak memory and the machine's load average. A sandbox install
# leaves out steps of a real install (closing the running shell, moving the
# previous generation's data folder, fast file search, starting the shell).
# Wine's desktop is kept running during the measurement, as Windows always
# has one. Not a test: it passes or fails nothing.
# Usage: scripts/benchmark.sh [rounds]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BENCHMARK_DIR:-$here/build-benchmark}"
rounds="${1:-11}"

"$here/scripts/deps.sh"
mkdir -p "$build"
programs="$build/payload-programs"
python3 "$here/scripts/benchmark.py" make-payload "$programs"

cmake -S "$here" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DVELTRANE_PAYLOAD_DIR="$programs" >/dev/null
cmake --build "$build" -j "$(nproc)" --target KestrinSetup PlainExtractor ParallelExtractor DigestCheck WindowHost

"$here/scripts/wine-prefix.sh" "$build/wineprefix"
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  trap "wineserver -k >/dev/null 2>&1 || true" EXIT
  wineserver -p </dev/null >/dev/null 2>&1
  wine cmd /c exit </dev/null >/dev/null 2>&1
  python3 "$0/scripts/benchmark.py" measure "$1" "$2"
' "$here" "$build" "$rounds"
