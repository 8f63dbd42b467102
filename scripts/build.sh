#!/usr/bin/env bash
# Configures and builds the project into BUILD_DIR (default: build), a release
# build unless BUILD_TYPE says otherwise (RelWithDebInfo keeps debug information).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"

"$here/scripts/deps.sh"
# Of configure's output only what the build holds is shown ("Payload: ...",
# "Voice rooms pins: ..."); its errors reach stderr whole.
cmake -S "$here" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" | { grep -E '^-- (Payload|Voice rooms pins): ' || true; }
cmake --build "$build" -j "$(nproc)"
