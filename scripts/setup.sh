#!/usr/bin/env bash
# Installs every Debian package this project needs to build, run, test and benchmark.
# Idempotent: on a machine that already has them it only checks, which takes a second or two.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config git
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang-14 libclang-rt-14-dev time strace
  # audio layer
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libsdl2-dev
  # desktop program
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev libgl-dev libgl1-mesa-dri
  libglx-mesa0 libxcb1-dev xvfb xauth libfreeimage3
  # small libraries
  libutfcpp-dev libcli11-dev nlohmann-json3-dev libsimpleini-dev
  # tools the tests use to make recordings and to cross-check what we write
  ffmpeg atomicparsley python3 python3-mutagen libimage-exiftool-perl libtag1-dev flite
  # checking the Debian package, its software-centre metadata and its shell completion
  lintian appstream zsh fish
  # installing and packaging: manual pages, the desktop entry, the Debian package
  man-db desktop-file-utils dpkg-dev file
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${#missing[@]} package(s): ${missing[*]}" >&2
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
if ! $SUDO apt-get install -y --no-install-recommends "${missing[@]}"; then
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
