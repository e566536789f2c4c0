#!/usr/bin/env bash
# Times loading the one-hour stereo 44.1 kHz AAC talk recording into the window's display (one
# decoding pass, in lanes on every core, for the lanes and the silence index; target: at most
# 0.7 x the wall time of a decode-only pass on one thread), and a scan of it with other
# parameters, in one process; shows the memory each needs and the size of the index.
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
