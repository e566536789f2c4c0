#!/usr/bin/env bash
# Saving a tag into a 1 GB MP4 file, against copying the file with cp and against mutagen and
# exiftool writing the same tag into copies of the same file, in one run.
#
#   bench/mp4tag/save_vs_peers.sh [BUILD_FOLDER] [RUNS]
#
# BUILD_FOLDER (default build/dev) must hold bin/zentova-cli and bin/zentova-bigfile. The
# 1 GB file is a 20 s ffmpeg recording (moov first, no room for more metadata) whose media
# data is grown with filler bytes; the tag (title, artist, album, track, a freeform item and a
# 200 kB picture) is written by mutagen into a small source file first. Every run works on a
# fresh copy (made outside the timing) and starts after a sync; the files are in the page cache
# throughout, so the figures compare work, not disks. Reported: median wall time and peak memory per tool, and
# each time as a multiple of cp's. cp+replace copies the file beside the target and renames the
# copy over it, as a save that never touches the original before the new file is complete must:
# the kernel's freeing of the replaced gigabyte is part of that price, and of ours. Everything is made in a temporary folder, removed at the end.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-build/dev}
runs=${2:-3}
case $build in /*) ;; *) build=$top/$build ;; esac
cli=$build/bin/zentova-cli
bigfile=$build/bin/zentova-bigfile
for p in "$cli" "$bigfile"; do [ -x "$p" ] || { echo "missing $p (build it first)" >&2; exit 1; }; done
py=/usr/bin/python3

work=$(mktemp -d "${TMPDIR:-/tmp}/zentova-tag-peers-XXXXXX")
trap 'rm -rf "$work"' EXIT
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

ff -f lavfi -i "sine=d=20" -c:a aac -b:a 128k -movflags +faststart "file:$work/plain.m4a"
cp "$work/plain.m4a" "$work/source.m4a"
"$py" - "$work/source.m4a" <<'PY'
import sys
from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm
f = MP4(sys.argv[1])
f['\xa9nam'] = ['Benchmark title']
f['\xa9ART'] = ['Benchmark artist']
f['\xa9alb'] = ['Benchmark album']
f['trkn'] = [(3, 12)]
f['----:com.apple.iTunes:MOOD'] = [MP4FreeForm(b'calm')]
f['covr'] = [MP4Cover(b'\xff\xd8\xff\xe0' + bytes(200000), imageformat=MP4Cover.FORMAT_JPEG)]
f.save()
PY
"$bigfile" "$work/plain.m4a" "$work/big.m4a" $((1024 * 1024 * 1024))
"$bigfile" "$work/plain.m4a" "$work/small.m4a" $((1024 * 1024))

mutagen_copy='import sys
from mutagen.mp4 import MP4
s = MP4(sys.argv[1]); t = MP4(sys.argv[2])
t.tags.clear(); t.tags.update(s.tags); t.save()'

# time_run NAME COMMAND...: appends "seconds kilobytes" of one run to $work/NAME.times. Dirty
# pages are written out first, so that no run pays for the write-back of the one before.
time_run() {
  local name=$1; shift
  sync
  /usr/bin/time -f "%e %M" -o "$work/last.time" "$@" >/dev/null
  cat "$work/last.time" >> "$work/$name.times"
}

for ((i = 0; i < runs; i++)); do
  time_run cp cp "$work/big.m4a" "$work/copy.m4a"
  rm -f "$work/copy.m4a"
  time_run cp+sync sh -c 'cp "$1" "$2" && sync "$2"' sh "$work/big.m4a" "$work/copy.m4a"
  rm -f "$work/copy.m4a"

  # What any save that never touches the original until the new file is complete pays at
  # least: a copy beside the target, renamed over it (the kernel then frees the old file).
  cp "$work/big.m4a" "$work/t.m4a"
  time_run cp+replace sh -c 'cp "$1" "$2.new" && mv "$2.new" "$2"' sh "$work/big.m4a" "$work/t.m4a"
  rm -f "$work/t.m4a"

  cp "$work/big.m4a" "$work/t.m4a"
  time_run zentova-rewrite "$cli" copy-tags "$work/source.m4a" "$work/t.m4a"
  time_run zentova-in-place-1GB "$cli" copy-tags "$work/source.m4a" "$work/t.m4a"
  rm -f "$work/t.m4a"

  cp "$work/small.m4a" "$work/s.m4a"
  "$cli" copy-tags "$work/source.m4a" "$work/s.m4a" >/dev/null
  time_run zentova-in-place-1MB "$cli" copy-tags "$work/source.m4a" "$work/s.m4a"
  rm -f "$work/s.m4a"

  cp "$work/big.m4a" "$work/t.m4a"
  time_run mutagen "$py" -c "$mutagen_copy" "$work/source.m4a" "$work/t.m4a"
  rm -f "$work/t.m4a"

  cp "$work/big.m4a" "$work/t.m4a"
  time_run exiftool exiftool -q -overwrite_original -TagsFromFile "$work/source.m4a" '-ItemList:all' "$work/t.m4a"
  rm -f "$work/t.m4a"
done

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
cp_time=$(cut -d' ' -f1 "$work/cp.times" | median)
printf '%-22s %10s %12s %10s\n' tool seconds "peak MB" "x cp"
for name in cp cp+sync cp+replace zentova-rewrite zentova-in-place-1GB zentova-in-place-1MB mutagen exiftool; do
  t=$(cut -d' ' -f1 "$work/$name.times" | median)
  m=$(cut -d' ' -f2 "$work/$name.times" | median)
  awk -v n="$name" -v t="$t" -v m="$m" -v c="$cp_time" 'BEGIN { printf "%-22s %10.3f %12.1f %10.2f\n", n, t, m / 1024, t / c }' 
done
