#!/bin/bash
# Sets up everything on a fresh Debian 12 machine, builds, and runs every test.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${WEXO_BUILD:-$ROOT/build}"
bash "$ROOT/tools/build.sh" "$BUILD"
cd "$BUILD"
ctest --output-on-failure -j"$(nproc)"
