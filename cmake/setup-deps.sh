#!/bin/bash
# Installs what the build needs on a Debian 12 machine and cross-builds
# protobuf for i686 mingw into a cache folder outside the checkout.
# Safe to run again: each step is skipped when its result is present.
set -euo pipefail

PROTOBUF_VERSION=3.21.12
HOME="${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}"
CACHE_ROOT="${WEXO_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/wexo}"
PROTOBUF_PREFIX="$CACHE_ROOT/protobuf-$PROTOBUF_VERSION-i686-w64-mingw32"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi

PACKAGES=(wine wine32:i386 wine64 g++-mingw-w64-i686 cmake protobuf-compiler
          googletest ninja-build dpkg-dev python3-olefile python3-protobuf
          python3-pefile osslsigncode openssl)

need_packages() {
    local p
    for p in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || return 0
    done
    return 1
}

if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
fi

# A deb-src entry mirroring the machine's own deb entries, so that
# apt-get source can fetch Debian's protobuf.
SRC_LIST=/etc/apt/sources.list.d/wexo-deb-src.sources
if [ ! -f "$SRC_LIST" ]; then
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sed -e 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
            | $SUDO tee "$SRC_LIST" >/dev/null
    elif [ -f /etc/apt/sources.list ]; then
        grep -E '^deb ' /etc/apt/sources.list | sed -e 's/^deb /deb-src /' \
            | $SUDO tee /etc/apt/sources.list.d/wexo-deb-src.list >/dev/null
        $SUDO touch "$SRC_LIST"
    fi
    NEED_UPDATE=1
fi

if need_packages || [ -n "${NEED_UPDATE:-}" ]; then
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${PACKAGES[@]}" >/dev/null
fi

if [ ! -f "$PROTOBUF_PREFIX/lib/libprotobuf.a" ]; then
    WORK="$CACHE_ROOT/protobuf-src"
    rm -rf "$WORK"
    mkdir -p "$WORK"
    (cd "$WORK" && apt-get source --download-only protobuf >/dev/null 2>&1)
    tar -C "$WORK" -xf "$WORK"/protobuf_"$PROTOBUF_VERSION".orig.tar.*
    SRC="$WORK/protobuf-$PROTOBUF_VERSION"
    cmake -S "$SRC" -B "$WORK/build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$HERE/mingw-i686.cmake" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$PROTOBUF_PREFIX" \
        -Dprotobuf_BUILD_TESTS=OFF -Dprotobuf_BUILD_PROTOC_BINARIES=OFF \
        -Dprotobuf_BUILD_SHARED_LIBS=OFF -Dprotobuf_WITH_ZLIB=OFF \
        -Dprotobuf_BUILD_LIBPROTOC=OFF >/dev/null
    cmake --build "$WORK/build" --target libprotobuf >/dev/null
    # Only the library is built, so place it and the headers ourselves.
    mkdir -p "$PROTOBUF_PREFIX/lib" "$PROTOBUF_PREFIX/include"
    (cd "$SRC/src" && find google \( -name '*.h' -o -name '*.inc' \) -print0 \
        | tar --null -cf - -T - | tar -C "$PROTOBUF_PREFIX/include" -xf -)
    cp "$WORK/build/libprotobuf.a" "$PROTOBUF_PREFIX/lib/"
    rm -rf "$WORK"
fi

echo "$PROTOBUF_PREFIX"
