#!/usr/bin/env bash
# Benchmark of the cutter (GPAC/mp4box) on a one-hour recording, against copying the file once
# with cp in the same run.
#
#   bench/cutter/cut_vs_cp.sh [BUILD_FOLDER] [aac|alac]
#
# BUILD_FOLDER defaults to build/dev; the recording (one hour, stereo, 44.1 kHz, a 4 s tone every
# 6 s: 600 loud stretches) is made once with ffmpeg and kept in BUILD_FOLDER/bench-media.
# Measured: one 5-second cut from the middle (median of 21 runs), all 600 loud stretches cut one
# process at a time (as the batch does), and `cp` of the whole file. The file is in the page
# cache for all of them (it was just made or just read), so the figures compare work, not disks.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-build/dev}
codec=${2:-aac}
case $build in /*) ;; *) build=$top/$build ;; esac
cutter=$build/bin/GPAC/mp4box
[ -x "$cutter" ] || { echo "no cutter at $cutter (build the zentova_mp4box target)" >&2; exit 1; }

media=$build/bench-media
mkdir -p "$media"
source=$media/hour-$codec.m4a
if [ ! -f "$source" ]; then
  echo "making a one-hour $codec recording (once)..." >&2
  codec_args=(-c:a aac -b:a 128k)
  [ "$codec" = alac ] && codec_args=(-c:a alac)
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi \
    -i "aevalsrc=exprs='lt(mod(t\,6)\,4)*0.5*sin(2*PI*440*t)|lt(mod(t\,6)\,4)*0.5*sin(2*PI*550*t)':s=44100:c=stereo:d=3600" \
    "${codec_args[@]}" -metadata title="Benchmark hour" "$media/partial-$$.m4a"
  mv "$media/partial-$$.m4a" "$source"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
now() { date +%s%N; }
ms() { awk -v ns="$1" 'BEGIN { printf "%.2f", ns / 1e6 }'; }

# One 5-second range from the middle, 21 times; the median.
times=()
for i in $(seq 21); do
  t0=$(now)
  "$cutter" -splitx 1800.000:1805.000 "$source" -out "$work/one.m4a"
  t1=$(now)
  times+=($((t1 - t0)))
done
median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n 11p)

# Every loud stretch (4 s from every 6th second, with 100 ms before and after), one process each.
# The command lines are made first, so that the timed loop runs nothing but the cutter.
seconds() { printf '%d.%03d' $(($1 / 1000)) $(($1 % 1000)); }
ranges=()
names=()
for k in $(seq 0 599); do
  from=$((6000 * k - 100)) to=$((6000 * k + 4100))
  [ $from -lt 0 ] && from=0
  ranges+=("$(seconds $from):$(seconds $to)")
  names+=("$work/$(printf 'part - %03d' $((k + 1))).m4a")
done
cut_all() {
  for k in "${!ranges[@]}"; do
    "$cutter" -splitx "${ranges[$k]}" "$source" -out "${names[$k]}"
  done
}
TIMEFORMAT='%R %U %S'
t0=$(now)
cpu=$( { time cut_all; } 2>&1 )
t1=$(now)
all=$((t1 - t0))
out_bytes=$(du -cb "$work"/part*.m4a | tail -1 | cut -f1)
rm -f "$work"/part*.m4a

t0=$(now)
cp "$source" "$work/copy.m4a"
t1=$(now)
copy=$((t1 - t0))

size=$(stat -c %s "$source")
echo "source: $codec, one hour, $((size / 1048576)) MiB"
echo "one 5-second cut (median of 21 runs, process start included): $(ms "$median") ms"
read -r _ user sys <<<"$cpu"
echo "600 loud stretches, one process each: $(ms "$all") ms in all, $(ms $((all / 600))) ms a cut" \
     "(CPU: ${user} s user, ${sys} s system), $((out_bytes / 1048576)) MiB written"
echo "cp of the whole file once: $(ms "$copy") ms"
