#!/usr/bin/env bash
# Sets everything up, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test. Tests that need a display start their own Xvfb.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZENTOVA_SANITIZE=ON
cd "$top/build/test"
ctest --output-on-failure -j "$(nproc)" "$@"
