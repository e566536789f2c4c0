#!/usr/bin/env bash
# Builds the Debian package: a release build for /usr, packed by cpack into build/package/.
# Install it with: sudo apt install ./build/package/zentova_*.deb
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" build/package -DCMAKE_BUILD_TYPE=Release -DZENTOVA_BUILD_TESTS=OFF \
  -DZENTOVA_BUILD_BENCH=OFF -DCMAKE_INSTALL_PREFIX=/usr
cd "$top/build/package"
cpack -G DEB >/dev/null
ls "$top"/build/package/zentova_*.deb
