#!/usr/bin/env bash
# The one decoding pass of a loaded file (peak lanes and silence index) and the scans the index
# answers, against a single-threaded decode-only pass and a scan, in one process, on the one-hour
# talk-like tones, an hour of read speech and an hour of synthetic music; prints the ratios with
# their targets and the index's memory per hour. The machine is best left quiet meanwhile: the
# load average is printed with the figures.
#
# Usage: bench/scan/index_bench.sh [BUILD_DIR] [RUNS]   (default: build/release, 3; needs
#        zentova-index-bench built there). Recordings are kept in BUILD_DIR/bench-media.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build/release}
runs=${2:-3}
media="$build/bench-media"
"$top/bench/common/talk_recordings.sh" "$media"
"$top/bench/scan/index_recordings.sh" "$media"
for file in one-hour speech-hour music-hour; do
  "$build/bin/zentova-index-bench" "$media/$file.m4a" "$runs"
  echo
done
