#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks for building and testing voksfx.
# Does nothing when everything is already there.
set -euo pipefail

need=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
for p in cmake make g++ clang libclang-rt-14-dev libgtest-dev googletest nlohmann-json3-dev libbenchmark-dev zlib1g-dev libz-mingw-w64-dev liblzma-dev libzstd-dev pkg-config \
         g++-mingw-w64-i686 mingw-w64-tools wine wine32:i386 wine64 xvfb xdotool imagemagick x11-utils \
         icoutils osslsigncode openssl man-db; do
  have "$p" || need+=("$p")
done
[ ${#need[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "setup: installing ${need[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}" >/dev/null
