#!/usr/bin/env bash
# How late the window's thread answers while the window adds, loads, scans and cuts the one-hour
# stereo 44.1 kHz AAC talk recording and runs a batch over it (target: at most 50 ms).
#
# Usage: bench/app/ui_latency_bench.sh [BUILD_DIR]   (default: build/release; needs
#        zentova-ui-latency-bench and zentova_mp4box built there). Recordings are kept in
#        BUILD_DIR/bench-media.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build/release}
media="$build/bench-media"
"$top/bench/common/talk_recordings.sh" "$media"
"$build/bin/zentova-ui-latency-bench" "$media/one-hour.m4a"
