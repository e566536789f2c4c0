#!/usr/bin/env bash
# Splits a one-hour talk-like recording (hundreds of loud stretches) end to end with
# zentova-cli split, and in the same run the way a user would script it with ffmpeg alone:
# silencedetect, then one `ffmpeg -ss … -to … -c copy` per stretch. Also breaks our time
# down into the scan, the cutter runs and the rest (tags, process start-up).
#
# Usage: bench/split/split_bench.sh [BUILD_DIR]   (default: build/release; needs zentova-cli
#        and GPAC/mp4box there; its recording comes from bench/common/talk_recordings.sh).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build/release}
bin="$build/bin"
media="$build/bench-media"
work=$(mktemp -d "${TMPDIR:-/tmp}/zentova-split-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$media"

"$top/bench/common/talk_recordings.sh" "$media"
source="$work/book.m4a"
ffmpeg -nostdin -hide_banner -loglevel error -y -i "file:$media/one-hour.m4a" -c copy \
  -metadata title="A book" -metadata artist="A reader" -metadata album="Chapters" "file:$source"

# timed NAME COMMAND...: wall and CPU seconds (children included) of one run.
timed() {
  local name=$1; shift
  local out
  /usr/bin/time -o "$work/time.txt" -f '%e %U %S' "$@" >/dev/null 2>&1 || true
  out=$(tail -n 1 "$work/time.txt")
  read -r e u s <<<"$out"
  printf '%-34s wall %8.2f s   CPU %8.2f s\n' "$name" "$e" "$(awk "BEGIN{print $u + $s}")"
  eval "wall_$name=$e"
}

# Our scan alone, and the plan it gives.
"$bin/zentova-cli" split --dry-run --format json -o "$work/plan" "$source" > "$work/plan.json"
count=$(/usr/bin/python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["files"][0]["outputs"]))' "$work/plan.json")
echo "loud stretches: $count"

timed zentova_split "$bin/zentova-cli" split --format json -o "$work/ours" "$source"
timed zentova_scan "$bin/zentova-cli" scan --format json "$source"

# The cutter alone, once per stretch, with the same ranges.
/usr/bin/python3 - "$work/plan.json" > "$work/ranges.txt" <<'PY'
import json, sys
for o in json.load(open(sys.argv[1]))["files"][0]["outputs"]:
    print("%.3f:%.3f" % (o["start"], o["start"] + o["duration"]))
PY
cat > "$work/cut_only.sh" <<SH
#!/usr/bin/env bash
set -e
n=0
while read -r range; do
  n=\$((n + 1))
  "$bin/GPAC/mp4box" -splitx "\$range" -v "$source" -out "$work/cutonly/\$n.m4a" 2>/dev/null
done < "$work/ranges.txt"
SH
mkdir -p "$work/cutonly"
timed cutter_runs_only bash "$work/cut_only.sh"

# The ffmpeg-only way.
cat > "$work/ffmpeg_way.sh" <<SH
#!/usr/bin/env bash
set -e
ffmpeg -nostdin -hide_banner -i "file:$source" -af silencedetect=noise=0.1:d=0.5 -f null - 2> "$work/detect.txt"
/usr/bin/python3 - "$work/detect.txt" > "$work/ff_ranges.txt" <<'PY'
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
mkdir -p "$work/theirs"
n=0
while read -r s e; do
  n=\$((n + 1))
  ffmpeg -nostdin -hide_banner -loglevel error -y -ss "\$s" -to "\$e" -i "file:$source" -c copy "file:$work/theirs/\$n.m4a"
done < "$work/ff_ranges.txt"
SH
timed ffmpeg_silencedetect_and_copy bash "$work/ffmpeg_way.sh"

awk -v ours="$wall_zentova_split" -v theirs="$wall_ffmpeg_silencedetect_and_copy" -v scan="$wall_zentova_scan" \
    -v cut="$wall_cutter_runs_only" 'BEGIN {
  printf "ours / ffmpeg way                 %.3f  (target <= 0.5)\n", ours / theirs
  printf "our time: scan %.2f s, cutter runs %.2f s, the rest (tags, start-up) %.2f s\n", scan, cut, ours - scan - cut
}'
echo "outputs: ours $(ls "$work/ours" | wc -l), ffmpeg way $(ls "$work/theirs" | wc -l)"
