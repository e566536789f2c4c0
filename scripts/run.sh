#!/usr/bin/env bash
# Sets everything up, builds the programs and runs the main job: with a display, the desktop
# program; without one, the command-line splitter on the given files (or on a demo recording
# it makes when none is given), writing the cuts into build/release/cuts/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" build/release -DCMAKE_BUILD_TYPE=Release -DZENTOVA_BUILD_TESTS=OFF -DZENTOVA_BUILD_BENCH=OFF
bin="$top/build/release/bin"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ $# -eq 0 ]; then
  exec "$bin/zentova"
fi

files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  demo="$top/build/release/demo/demo talk.m4a"
  if [ ! -f "$demo" ]; then
    mkdir -p "$(dirname "$demo")"
    # Four stretches of tone: pauses of 0.3 s (too short to split at), 1.2 s and 1.5 s.
    expr='(between(t,0.5,3.0)+between(t,3.3,6.0)+between(t,7.2,11.0)+between(t,12.5,14.0))*0.4*sin(2*PI*330*t)'
    ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi \
      -i "aevalsrc=exprs='$expr|$expr':s=44100:c=stereo:d=15" -c:a aac -b:a 128k \
      -metadata title="Demo talk" -metadata artist="Zentova" "file:$demo"
  fi
  files=("$demo")
fi
"$bin/zentova-cli" scan "${files[@]}"
"$bin/zentova-cli" split -o "$top/build/release/cuts" "${files[@]}"
