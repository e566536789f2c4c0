#!/usr/bin/env bash
# Splits talk-like recordings of one, three and ten hours (hundreds to thousands of loud
# stretches) and a batch of 200 short files with zentova-cli, in one run, and prints the
# figures as ratios:
#   - the split of the one-hour recording against our single-threaded decode-only pass of it;
#   - the scan of it on two threads against the same pass;
#   - the three- and ten-hour splits against the one-hour split (time linear in the length);
#   - peak memory of the ten-hour split against the one-hour one, and of the 200-file batch
#     against one of its files, with text and with JSON output (sources named by relative
#     paths, as a shell user types them), and of the three-hour split and the batch named by
#     relative against absolute paths;
#   - the one-hour split against the way a user would script it with ffmpeg alone:
#     silencedetect, then one `ffmpeg -ss ... -to ... -c copy` per stretch.
# Times are wall-clock, best of a few runs (the machine may be shared); split and scan run
# with --jobs 2.
#
# Usage: bench/split/split_bench.sh [BUILD_DIR]   (default: build/release; needs zentova-cli,
#        GPAC/mp4box and zentova-decode-pass there; the recordings come from
#        bench/common/talk_recordings.sh and are kept in BUILD_DIR/bench-media).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build/release}
bin="$build/bin"
media="$build/bench-media"
work=$(mktemp -d "${TMPDIR:-/tmp}/zentova-split-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$media"

"$top/bench/common/talk_recordings.sh" "$media"
if [ ! -f "$media/three-hours.m4a" ]; then
  : > "$media/list3.txt"
  for _ in 1 2 3; do echo "file 'one-hour.m4a'" >> "$media/list3.txt"; done
  ffmpeg -nostdin -hide_banner -loglevel error -y -f concat -safe 0 -i "$media/list3.txt" -c copy \
    "file:$media/three-hours.m4a"
fi
# The sources carry tags, as books do; they are named relative to the working folder.
cd "$work"
mkdir -p media in
for length in one-hour three-hours ten-hours; do
  ffmpeg -nostdin -hide_banner -loglevel error -y -i "file:$media/$length.m4a" -c copy \
    -metadata title="A book" -metadata artist="A reader" -metadata album="Chapters" "file:media/$length.m4a"
done
ffmpeg -nostdin -hide_banner -loglevel error -y -i "file:media/one-hour.m4a" -t 21 -c copy "file:in/part-000.m4a"
for i in $(seq 1 199); do cp in/part-000.m4a "in/part-$(printf %03d "$i").m4a"; done

declare -A wall rss
# timed NAME RUNS COMMAND...: the best wall time of RUNS runs and the largest peak resident
# set size, with the outputs removed before every run. A run that fails is said, so that its
# figures are not taken for the work's.
timed() {
  local name=$1 runs=$2; shift 2
  local best="" peak=0 e m status
  for _ in $(seq "$runs"); do
    rm -rf out
    status=0
    /usr/bin/time -o time.txt -f '%e %M' "$@" >/dev/null 2>&1 || status=$?
    [ "$status" -eq 0 ] || echo "$name: exit status $status" >&2
    read -r e m < <(tail -n 1 time.txt)
    if [ -z "$best" ] || awk "BEGIN{exit !($e < $best)}"; then best=$e; fi
    [ "$m" -gt "$peak" ] && peak=$m
  done
  wall[$name]=$best
  rss[$name]=$peak
  printf '%-28s wall %8.2f s   peak RSS %8d KiB\n' "$name" "$best" "$peak"
}
# An array, not a shell function: /usr/bin/time runs a program, and a function named `split`
# would leave it running coreutils' split instead.
split=("$bin/zentova-cli" split --jobs 2 -o out)

count=$("$bin/zentova-cli" split --dry-run --format json -o out media/one-hour.m4a |
  /usr/bin/python3 -c 'import json,sys; print(len(json.load(sys.stdin)["files"][0]["outputs"]))')
echo "one-hour recording: $count loud stretches"

timed decode-only 3 "$bin/zentova-decode-pass" media/one-hour.m4a
timed scan-1h 3 "$bin/zentova-cli" scan --jobs 2 --format json media/one-hour.m4a
timed split-1h 3 "${split[@]}" media/one-hour.m4a
timed split-1h-json 2 "${split[@]}" --format json media/one-hour.m4a
timed split-3h 2 "${split[@]}" media/three-hours.m4a
timed split-10h 1 "${split[@]}" media/ten-hours.m4a
timed split-10h-json 1 "${split[@]}" --format json media/ten-hours.m4a
timed one-file 3 "${split[@]}" in/part-000.m4a
timed one-file-json 3 "${split[@]}" --format json in/part-000.m4a
timed batch-200 1 "${split[@]}" in/*.m4a
timed batch-200-json 1 "${split[@]}" --format json in/*.m4a
# The same sources named by absolute paths: what a cut costs must not depend on how its
# source is written.
timed split-3h-absolute 1 "${split[@]}" "$work/media/three-hours.m4a"
timed batch-200-absolute 1 "${split[@]}" "$work"/in/*.m4a

# The ffmpeg-only way.
cat > ffmpeg_way.sh <<'SH'
#!/usr/bin/env bash
set -e
source=$1
ffmpeg -nostdin -hide_banner -i "file:$source" -af silencedetect=noise=0.1:d=0.5 -f null - 2> detect.txt
/usr/bin/python3 - detect.txt > ff_ranges.txt <<'PY'
import re, sys
text = open(sys.argv[1]).read()
starts = [float(x) for x in re.findall(r"silence_start: ([0-9.]+)", text)]
ends = [float(x) for x in re.findall(r"silence_end: ([0-9.]+)", text)]
loud_from = 0.0
for s, e in zip(starts, ends):
    if s > loud_from:
        print("%.3f %.3f" % (max(0.0, loud_from - 0.1), s + 0.4))
    loud_from = e
PY
mkdir -p out
n=0
while read -r s e; do
  n=$((n + 1))
  ffmpeg -nostdin -hide_banner -loglevel error -y -ss "$s" -to "$e" -i "file:$source" -c copy "file:out/$n.m4a"
done < ff_ranges.txt
SH
timed ffmpeg-way 1 bash ffmpeg_way.sh media/one-hour.m4a

ratio() { awk -v a="$2" -v b="$3" -v t="$4" 'BEGIN { printf "%-44s %7.3f  (target %s)\n", "'"$1"'", a / b, t }'; }
echo
ratio "split 1 h / decode-only pass (1 thread)" "${wall[split-1h]}" "${wall[decode-only]}" "<= 1.5"
ratio "scan 1 h, 2 threads / decode-only pass" "${wall[scan-1h]}" "${wall[decode-only]}" "<= 0.6"
ratio "split 3 h / split 1 h (time)" "${wall[split-3h]}" "${wall[split-1h]}" "<= 3.3"
ratio "split 10 h / split 1 h (time)" "${wall[split-10h]}" "${wall[split-1h]}" "<= 11"
ratio "split 10 h / split 1 h (peak memory, text)" "${rss[split-10h]}" "${rss[split-1h]}" "<= 1.2"
ratio "split 10 h / split 1 h (peak memory, JSON)" "${rss[split-10h-json]}" "${rss[split-1h-json]}" "<= 1.2"
ratio "200 files / one file (peak memory, text)" "${rss[batch-200]}" "${rss[one-file]}" "<= 1.2"
ratio "200 files / one file (peak memory, JSON)" "${rss[batch-200-json]}" "${rss[one-file-json]}" "<= 1.2"
ratio "split 3 h, relative / absolute path (peak memory)" "${rss[split-3h]}" "${rss[split-3h-absolute]}" "~ 1"
ratio "200 files, relative / absolute paths (peak memory)" "${rss[batch-200]}" "${rss[batch-200-absolute]}" "~ 1"
ratio "split 1 h / ffmpeg silencedetect + copies" "${wall[split-1h]}" "${wall[ffmpeg-way]}" "as small as it gets"
