#!/usr/bin/env bash
# Makes (once) the benchmark recordings in the folder given: one-hour.m4a, a one-hour stereo
# 44.1 kHz AAC recording of talk-like stretches of 1.5 to 6 s with pauses of 0.3 to 1.6 s, and
# ten-hours.m4a, ten of it in a row; both joined without re-encoding from a minute of audio.
set -euo pipefail
media=$1
mkdir -p "$media"
if [ ! -f "$media/one-hour.m4a" ]; then
  expr='0.4*sin(2*PI*220*t)*(0.6+0.4*sin(2*PI*3*t))*(lt(mod(t,7.3),5.7)*gt(mod(t,2.9),0.3))'
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi \
    -i "aevalsrc=exprs='$expr|$expr*0.8':s=44100:c=stereo:d=60" -c:a aac -b:a 128k "file:$media/minute.m4a"
  : > "$media/list.txt"
  for _ in $(seq 60); do echo "file 'minute.m4a'" >> "$media/list.txt"; done
  ffmpeg -nostdin -hide_banner -loglevel error -y -f concat -safe 0 -i "$media/list.txt" -c copy "file:$media/one-hour.m4a"
fi
if [ ! -f "$media/ten-hours.m4a" ]; then
  : > "$media/list10.txt"
  for _ in $(seq 10); do echo "file 'one-hour.m4a'" >> "$media/list10.txt"; done
  ffmpeg -nostdin -hide_banner -loglevel error -y -f concat -safe 0 -i "$media/list10.txt" -c copy "file:$media/ten-hours.m4a"
fi
