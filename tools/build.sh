#!/bin/bash
# Sets up what the build needs on a Debian 12 machine (cmake/setup-deps.sh)
# and cross-builds everything into the build folder.
#   build.sh [BUILD_DIR]   (default: build/ in the checkout)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
PROTOBUF_PREFIX="$(bash "$ROOT/cmake/setup-deps.sh" | tail -n 1)"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" \
    -DWEXO_PROTOBUF_PREFIX="$PROTOBUF_PREFIX" --no-warn-unused-cli >/dev/null
cmake --build "$BUILD"
