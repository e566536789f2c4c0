#!/usr/bin/env bash
# Times loading the one-hour stereo 44.1 kHz AAC talk recording into the window's display
# against the decode-only pass of the same file, in one process, and compares the memory each
# needs with the size of the display's lanes plus one read buffer.
#
# Usage: bench/app/load_bench.sh [BUILD_DIR] [RUNS]   (default: build/release; needs
#        zentova-load-bench built there). Recordings are kept in BUILD_DIR/bench-media.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build/release}
runs=${2:-3}
media="$build/bench-media"
"$top/bench/common/talk_recordings.sh" "$media"
"$build/bin/zentova-load-bench" "$media/one-hour.m4a" "$runs"
