#!/usr/bin/env bash
# Builds the Debian package: a release build for /usr, packed by cpack into FOLDER.
# Usage: scripts/package.sh [FOLDER]        (default: build/package)
# Install it with: sudo apt install ./build/package/zentova_*.deb
# Check it with:   lintian build/package/zentova_*.deb
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
folder=${1:-build/package}
case $folder in /*) ;; *) folder=$top/$folder ;; esac
# Where ccache is installed it serves the release builds too; the package is the same.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
"$top/scripts/setup.sh"
"$top/scripts/build.sh" "$folder" -DCMAKE_BUILD_TYPE=Release -DZENTOVA_BUILD_TESTS=OFF \
  -DZENTOVA_BUILD_BENCH=OFF -DCMAKE_INSTALL_PREFIX=/usr "${launcher[@]}"
cd "$folder"
rm -f zentova_*.deb
cpack -G DEB >/dev/null
ls "$PWD"/zentova_*.deb
