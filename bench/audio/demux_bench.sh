#!/usr/bin/env bash
# Our MPEG-4 demuxer against libavformat's in one run: the decode-only pass over the
# one-hour and the ten-hour stereo 44.1 kHz AAC recordings with each, in CPU time (best of
# 3) and peak resident memory, and the silence scan of both files, whose peak memory must not
# grow with the file's length.
#
# Usage: bench/audio/demux_bench.sh [BUILD_DIR]   (default: build/release; needs
#        zentova-decode-pass and zentova-cli built there, and the recordings that
#        bench/scan/scan_bench.sh makes in BUILD_DIR/bench-media).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build/release}
bin="$build/bin"
media="$build/bench-media"
for f in one-hour ten-hours; do
  if [ ! -f "$media/$f.m4a" ]; then
    echo "missing $media/$f.m4a: run bench/scan/scan_bench.sh $build first" >&2
    exit 1
  fi
done

# run NAME COMMAND... : best CPU time (user + system) of 3 runs and the largest peak RSS.
declare -A cpu peak
run() {
  local name=$1; shift
  local best="" most=0
  for _ in 1 2 3; do
    /usr/bin/time -o "$media/demux-time.txt" -f '%U %S %M' "$@" >/dev/null 2>&1 || true
    read -r u s m < <(tail -n 1 "$media/demux-time.txt")
    local t
    t=$(awk "BEGIN{print $u + $s}")
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
    [ "$m" -gt "$most" ] && most=$m
  done
  cpu[$name]=$best
  peak[$name]=$most
  printf '%-34s CPU %7.2f s   peak RSS %7d KiB\n' "$name" "$best" "$most"
}

for f in one-hour ten-hours; do
  run "decode $f, our demuxer" "$bin/zentova-decode-pass" --demuxer=mp4 "$media/$f.m4a"
  run "decode $f, libavformat" "$bin/zentova-decode-pass" --demuxer=ffmpeg "$media/$f.m4a"
  run "scan $f" "$bin/zentova-cli" scan --format json "$media/$f.m4a"
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
echo "peak RSS ten hours / one hour:  our demuxer $(ratio "${peak[decode ten-hours, our demuxer]}" "${peak[decode one-hour, our demuxer]}")" \
  "  libavformat $(ratio "${peak[decode ten-hours, libavformat]}" "${peak[decode one-hour, libavformat]}")" \
  "  scan $(ratio "${peak[scan ten-hours]}" "${peak[scan one-hour]}")  (target: 1.000)"
echo "CPU our demuxer / libavformat:  one hour $(ratio "${cpu[decode one-hour, our demuxer]}" "${cpu[decode one-hour, libavformat]}")" \
  "  ten hours $(ratio "${cpu[decode ten-hours, our demuxer]}" "${cpu[decode ten-hours, libavformat]}")  (target: <= 1.000)"
