#!/usr/bin/env bash
# Our MPEG-4 demuxer against libavformat's in one run: the decode-only pass over the
# one-hour and the ten-hour stereo 44.1 kHz AAC recordings with each, in CPU time (best of
# 3) and peak resident memory, which with our demuxer must not grow with the file's length.
# (The scan of the same files is measured by bench/scan/scan_bench.sh.)
#
# Usage: bench/audio/demux_bench.sh [BUILD_DIR]   (default: build/release; needs
#        zentova-decode-pass built there). Recordings are kept in BUILD_DIR/bench-media.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build/release}
bin="$build/bin"
media="$build/bench-media"
"$top/bench/common/talk_recordings.sh" "$media"
. "$top/bench/common/measure.sh"

for f in one-hour ten-hours; do
  measure "decode $f, our demuxer" "$bin/zentova-decode-pass" --demuxer=mp4 "$media/$f.m4a"
  measure "decode $f, libavformat" "$bin/zentova-decode-pass" --demuxer=ffmpeg "$media/$f.m4a"
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
echo "peak RSS ten hours / one hour:  our demuxer $(ratio "${rss[decode ten-hours, our demuxer]}" "${rss[decode one-hour, our demuxer]}")" \
  "  libavformat $(ratio "${rss[decode ten-hours, libavformat]}" "${rss[decode one-hour, libavformat]}")  (target: 1.000)"
echo "CPU our demuxer / libavformat:  one hour $(ratio "${seconds[decode one-hour, our demuxer]}" "${seconds[decode one-hour, libavformat]}")" \
  "  ten hours $(ratio "${seconds[decode ten-hours, our demuxer]}" "${seconds[decode ten-hours, libavformat]}")  (target: <= 1.000)"
