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

# measure NAME COMMAND... : the best of 3 runs in CPU time (user + system, which a busy
# machine disturbs less than wall time), that run's wall time, and the peak resident set size.
declare -A seconds rss
measure() {
  local name=$1; shift
  local best="" wall="" peak=0
  for _ in 1 2 3; do
    local out
    /usr/bin/time -o "$media/time.txt" -f '%e %U %S %M' "$@" >/dev/null 2>&1 || true
    out=$(tail -n 1 "$media/time.txt")
    read -r e u s m <<<"$out"
    local t
    t=$(awk "BEGIN{print $u + $s}")
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; wall=$e; fi
    [ "$m" -gt "$peak" ] && peak=$m
  done
  seconds[$name]=$best
  rss[$name]=$peak
  printf '%-28s CPU %8.2f s   wall %8.2f s   peak RSS %7d KiB\n' "$name" "$best" "$wall" "$peak"
}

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
