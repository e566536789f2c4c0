#!/usr/bin/env bash
# Makes a seed corpus for the fuzzers in the given folder: short files made by ffmpeg (plain,
# fragmented, with video, with chapters) and tagged by AtomicParsley, mutagen and exiftool (a few kilobytes
# each).
set -euo pipefail
out=${1:?usage: make-seeds.sh FOLDER}
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

ff -f lavfi -i "sine=d=0.3:r=22050" -c:a aac -b:a 16k -metadata title=Title -metadata artist=Artist \
   -metadata track=3/9 -movflags +faststart "file:$out/aac-faststart.m4a"
ff -f lavfi -i "sine=d=0.2:r=22050" -c:a aac -b:a 16k -metadata album=Album "file:$out/aac-moov-last.m4a"
ff -f lavfi -i "sine=d=0.1:r=8000" -c:a alac -movflags +faststart "file:$out/alac.m4a"
ff -f lavfi -i "sine=d=0.2:r=8000" -f lavfi -i "testsrc=size=32x24:rate=5:d=0.2" -map 1:v -map 0:a \
   -c:v mpeg4 -q:v 31 -c:a aac -b:a 8k -movflags +faststart "file:$out/video.mp4"
# Fragmented files: one fragment (absolute base offsets), several counted from their moof, and
# audio with video.
ff -f lavfi -i "sine=d=0.2:r=22050" -c:a aac -b:a 16k -movflags +frag_keyframe+empty_moov "file:$out/fragmented.m4a"
ff -f lavfi -i "sine=d=0.3:r=8000" -c:a aac -b:a 8k -movflags +empty_moov+default_base_moof -frag_duration 60000 \
   "file:$out/fragments.m4a"
ff -f lavfi -i "sine=d=0.2:r=8000" -f lavfi -i "testsrc=size=32x24:rate=5:d=0.2" -map 1:v -map 0:a \
   -c:v mpeg4 -q:v 31 -c:a aac -b:a 8k -movflags +frag_keyframe+empty_moov "file:$out/fragmented-video.mp4"
# A book with chapters (ffmpeg writes a chapter track).
printf ';FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=100\ntitle=One\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=100\nEND=200\ntitle=Two\n' \
   > "$tmp/chapters.txt"
ff -f lavfi -i "sine=d=0.2:r=8000" -i "$tmp/chapters.txt" -map 0:a -map_chapters 1 -c:a aac -b:a 8k \
   -movflags +faststart "file:$out/chapters.m4b"
ff -f lavfi -i "color=c=red:s=4x4" -frames:v 1 "file:$tmp/p.png"

cp "$out/aac-faststart.m4a" "$tmp/ap.m4a"
AtomicParsley "$tmp/ap.m4a" --genre Rock --disk 1/2 --compilation true --artwork "$tmp/p.png" \
   --overWrite >/dev/null
cp "$tmp/ap.m4a" "$out/atomicparsley.m4a"

cp "$out/aac-faststart.m4a" "$out/mutagen.m4a"
/usr/bin/python3 - "$out/mutagen.m4a" <<'PY'
import sys
from mutagen.mp4 import MP4, MP4FreeForm
f = MP4(sys.argv[1])
f['----:com.apple.iTunes:MOOD'] = [MP4FreeForm(b'calm')]
f['stik'] = [1]
f['tmpo'] = [90]
f['disk'] = [(1, 2)]
f.save()
PY

cp "$out/aac-faststart.m4a" "$out/exiftool.m4a"
exiftool -q -overwrite_original -Microsoft:Publisher=P -Microsoft:SharedUserRating=50 \
   -Microsoft:Category=A -Microsoft:Category=B -- "$out/exiftool.m4a"
ls -l "$out"
