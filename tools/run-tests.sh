#!/bin/bash
# Sets up everything on a fresh Debian 12 machine, builds, and runs every test.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${WEXO_BUILD:-$ROOT/build}"
PROTOBUF_PREFIX="$(bash "$ROOT/cmake/setup-deps.sh" | tail -n 1)"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" \
    -DWEXO_PROTOBUF_PREFIX="$PROTOBUF_PREFIX" --no-warn-unused-cli >/dev/null
cmake --build "$BUILD"
cd "$BUILD"
ctest --output-on-failure -j"$(nproc)"
