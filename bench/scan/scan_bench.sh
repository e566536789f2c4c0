#!/usr/bin/env bash
# Times the silence scan against our decode-only pass and against ffmpeg's silencedetect on
# the same one-hour stereo 44.1 kHz AAC recording, in one run, and compares peak memory on a
# one-hour and a ten-hour file.
#
# Usage: bench/scan/scan_bench.sh [BUILD_DIR]   (default: build/release; needs zentova-cli and
#        zentova-decode-pass built there). Recordings are kept in BUILD_DIR/bench-media.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build/release}
bin="$build/bin"
media="$build/bench-media"
mkdir -p "$media"

"$top/bench/common/talk_recordings.sh" "$media"
one="$media/one-hour.m4a"
ten="$media/ten-hours.m4a"

. "$top/bench/common/measure.sh"

echo "one-hour stereo 44.1 kHz AAC: $one"
measure decode-only "$bin/zentova-decode-pass" "$one"
measure zentova-scan "$bin/zentova-cli" scan --format json "$one"
measure ffmpeg-silencedetect ffmpeg -nostdin -hide_banner -loglevel info -i "file:$one" \
  -af silencedetect=noise=0.1:d=0.5 -f null -
measure zentova-scan-ten-hours "$bin/zentova-cli" scan --format json "$ten"

awk -v s="${seconds[zentova-scan]}" -v d="${seconds[decode-only]}" -v f="${seconds[ffmpeg-silencedetect]}" \
    -v m1="${rss[zentova-scan]}" -v m10="${rss[zentova-scan-ten-hours]}" 'BEGIN {
  printf "scan / decode-only        %.3f  (target <= 1.10)\n", s / d
  printf "scan / ffmpeg silencedetect %.3f  (target <= 1.00)\n", s / f
  printf "peak RSS ten hours / one hour %.3f  (target: no growth)\n", m10 / m1
}'
