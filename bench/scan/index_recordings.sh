#!/usr/bin/env bash
# Makes (once) in the folder given the recordings the silence index is measured on, besides the
# talk-like tones of bench/common/talk_recordings.sh: speech-hour.m4a, an hour of read speech
# (flite) with quiet room noise, and music-hour.m4a, an hour of synthetic music (chords with a
# moving level, a bass line and noise bursts like drums); both 44.1 kHz stereo AAC at 128 kb/s,
# joined without re-encoding from a piece of a minute or two.
set -euo pipefail
media=$1
mkdir -p "$media"
q=(-nostdin -hide_banner -loglevel error -y)
if [ ! -f "$media/speech-hour.m4a" ]; then
  cat > "$media/speech.txt" <<'TEXT'
It was the best of times, it was the worst of times, it was the age of wisdom, it was the age of
foolishness, it was the epoch of belief, it was the epoch of incredulity, it was the season of
Light, it was the season of Darkness, it was the spring of hope, it was the winter of despair.
We had everything before us, we had nothing before us, we were all going direct to Heaven, we
were all going direct the other way. In short, the period was so far like the present period,
that some of its noisiest authorities insisted on its being received, for good or for evil, in
the superlative degree of comparison only. There were a king with a large jaw and a queen with a
plain face, on the throne of England; there were a king with a large jaw and a queen with a fair
face, on the throne of France. In both countries it was clearer than crystal to the lords of the
State preserves of loaves and fishes, that things in general were settled for ever.
TEXT
  flite -f "$media/speech.txt" -o "$media/speech.wav"
  ffmpeg "${q[@]}" -i "$media/speech.wav" -f lavfi -i "anoisesrc=c=pink:a=0.003:r=44100:d=120" -filter_complex \
    "[0]aresample=44100,volume=0.8,pan=stereo|c0=c0|c1=0.9*c0[s];[1]pan=stereo|c0=c0|c1=c0[n];[s][n]amix=inputs=2:duration=first:normalize=0" \
    -c:a aac -b:a 128k "file:$media/speech-piece.m4a"
  : > "$media/speech-list.txt"
  for _ in $(seq 64); do echo "file 'speech-piece.m4a'" >> "$media/speech-list.txt"; done
  ffmpeg "${q[@]}" -f concat -safe 0 -i "$media/speech-list.txt" -c copy "file:$media/speech-hour.m4a"
fi
if [ ! -f "$media/music-hour.m4a" ]; then
  chords='0.2*sin(2*PI*110*t)*(1+0.5*sin(2*PI*0.5*t))+0.15*sin(2*PI*330*t+sin(2*PI*2*t))+0.1*sin(2*PI*55*t)'
  ffmpeg "${q[@]}" -f lavfi -i "aevalsrc=exprs='$chords|0.2*sin(2*PI*165*t)+0.15*sin(2*PI*440*t)*(0.5+0.5*sin(2*PI*0.25*t))':s=44100:d=120" \
    -f lavfi -i "anoisesrc=c=white:a=0.3:r=44100:d=120" -filter_complex \
    "[1]highpass=f=3000,volume='0.3*lt(mod(t,0.5),0.06)':eval=frame,pan=stereo|c0=c0|c1=c0[n];[0][n]amix=inputs=2:normalize=0" \
    -c:a aac -b:a 128k "file:$media/music-piece.m4a"
  : > "$media/music-list.txt"
  for _ in $(seq 30); do echo "file 'music-piece.m4a'" >> "$media/music-list.txt"; done
  ffmpeg "${q[@]}" -f concat -safe 0 -i "$media/music-list.txt" -c copy "file:$media/music-hour.m4a"
fi
