#!/usr/bin/env bash
# Read speech (flite) in five paragraphs joined by pauses of known length, at speech levels of
# 0 to -30 dB (the loudest sample, dBFS) over pink room noise of -70 to -40 dBFS (RMS), as
# 44.1 kHz mono AAC. Each recording is scanned once with --min-silence 1000 and a sweep of
# --max-volume auto and fixed thresholds (one decode), and the table says, per threshold and
# recording, whether the cuts are right: one stretch per paragraph, each cut inside the pause
# between two paragraphs, none elsewhere (ok), or how many stretches were found instead. A last
# row asks whether any fixed threshold at all, from -60 to -10 dBFS in steps of 0.25 dB, does it
# on each recording: the peaks of 10 ms blocks of ffmpeg's decode, a silence being a run of whole
# blocks below the threshold (close to the scan, not the scan itself).
#
# Usage: bench/auto/auto_table.sh [BUILD_DIR]   (default: build/release; needs zentova-cli built
#        there). Recordings are kept in BUILD_DIR/bench-media/auto.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build/release}
media="$build/bench-media/auto"
mkdir -p "$media"
q=(-nostdin -hide_banner -loglevel error -y)
levels=(0 -10 -20 -30)
noises=(-70 -60 -50 -40)
pauses=(1.6 2.2 1.8 2.5)

paragraphs=(
  "It was the best of times, it was the worst of times. It was the age of wisdom, it was the age of foolishness."
  "We had everything before us, we had nothing before us. We were all going direct to Heaven, we were all going direct the other way."
  "There were a king with a large jaw and a queen with a plain face, on the throne of England."
  "In both countries it was clearer than crystal to the lords of the State preserves of loaves and fishes, that things in general were settled for ever."
  "It was the year of Our Lord one thousand seven hundred and seventy five. Spiritual revelations were conceded to England at that favoured period."
)

# The paragraphs, each trimmed to its first and last sound, at 44.1 kHz.
speech="$media/speech.wav"
spans="$media/spans.txt"
if [ ! -f "$speech" ] || [ ! -f "$spans" ]; then
  inputs=() filter="" at=1.0
  : > "$spans"
  for i in "${!paragraphs[@]}"; do
    flite -t "${paragraphs[$i]}" -o "$media/p$i-raw.wav"
    ffmpeg "${q[@]}" -i "$media/p$i-raw.wav" -af \
      "aresample=44100,silenceremove=start_periods=1:start_threshold=-70dB:stop_periods=-1:stop_threshold=-70dB:stop_duration=0.3,areverse,silenceremove=start_periods=1:start_threshold=-70dB,areverse" \
      -c:a pcm_f32le "file:$media/p$i.wav"
    length=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "file:$media/p$i.wav")
    echo "$at $(awk "BEGIN{print $at + $length}")" >> "$spans"
    pause=${pauses[$i]:-1.0}
    at=$(awk "BEGIN{print $at + $length + $pause}")
    inputs+=(-i "file:$media/p$i.wav")
    filter+="[$i]apad=pad_dur=$pause[p$i];"
  done
  n=${#paragraphs[@]}
  list=""
  for i in $(seq 0 $((n - 1))); do list+="[p$i]"; done
  ffmpeg "${q[@]}" "${inputs[@]}" -filter_complex \
    "${filter}${list}concat=n=$n:v=0:a=1,adelay=1000:all=1[s]" -map "[s]" -c:a pcm_f32le "file:$speech.tmp.wav"
  # Peak-normalised to 0 dBFS.
  peak=$(ffmpeg -nostdin -hide_banner -i "file:$speech.tmp.wav" -af volumedetect -f null - 2>&1 |
    sed -n 's/.*max_volume: \(-\?[0-9.]*\) dB.*/\1/p')
  ffmpeg "${q[@]}" -i "file:$speech.tmp.wav" -af "volume=$(awk "BEGIN{print -($peak)}")dB" -c:a pcm_f32le "file:$speech"
  rm -f "$speech.tmp.wav"
fi
length=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "file:$speech")

# Pink noise of the speech's length at an RMS of 0 dBFS.
noise="$media/noise.wav"
if [ ! -f "$noise" ]; then
  ffmpeg "${q[@]}" -f lavfi -i "anoisesrc=c=pink:a=0.1:r=44100:d=$length:s=7" -c:a pcm_f32le "file:$noise.tmp.wav"
  rms=$(ffmpeg -nostdin -hide_banner -i "file:$noise.tmp.wav" -af volumedetect -f null - 2>&1 |
    sed -n 's/.*mean_volume: \(-\?[0-9.]*\) dB.*/\1/p')
  ffmpeg "${q[@]}" -i "file:$noise.tmp.wav" -af "volume=$(awk "BEGIN{print -($rms)}")dB" -c:a pcm_f32le "file:$noise"
  rm -f "$noise.tmp.wav"
fi

files=()
for level in "${levels[@]}"; do
  for floor in "${noises[@]}"; do
    out="$media/talk_${level}_${floor}.m4a"
    if [ ! -f "$out" ]; then
      ffmpeg "${q[@]}" -i "file:$speech" -i "file:$noise" -filter_complex \
        "[0]volume=${level}dB[s];[1]volume=${floor}dB[n];[s][n]amix=inputs=2:duration=first:normalize=0" \
        -ac 1 -c:a aac -b:a 128k "file:$out"
    fi
    files+=("$out")
  done
done

"$build/bin/zentova-cli" scan --format json --min-silence 1000 --prepend 0 --append 0 \
  --max-volume auto,1,3,5,10,20,30 "${files[@]}" > "$media/scans.json"

/usr/bin/python3 - "$media/scans.json" "$spans" "${files[@]}" <<'PY'
import array, json, re, subprocess, sys
scans = json.load(open(sys.argv[1]))["files"]
spans = [tuple(map(float, line.split())) for line in open(sys.argv[2]) if line.strip()]

def verdict(stretches):
    """ok: one stretch per paragraph, each cut inside the pause between two paragraphs, each
    paragraph whole within 0.3 s at either end; cuts: the same, but a soft word end of some
    paragraph more than 0.3 s under the threshold (lost under the noise); off: a cut in the wrong
    place; else the number of stretches."""
    if len(stretches) != len(spans):
        return str(len(stretches))
    whole = True
    for i, ((start, end), (a, b)) in enumerate(zip(stretches, spans)):
        before = spans[i - 1][1] if i > 0 else 0.0
        after = spans[i + 1][0] if i + 1 < len(spans) else 1e9
        if not (before < start < b and a < end < after):
            return "off"
        whole = whole and start <= a + 0.3 and end >= b - 0.3
    return "ok" if whole else "cuts"

def fixed_best(path):
    """The best verdict of any fixed threshold: ok, else cuts, else none."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", "file:" + path, "-f", "f32le", "-ac", "1", "-"],
                         capture_output=True, check=True).stdout
    pcm = array.array("f")
    pcm.frombytes(raw)
    peaks = [max(map(abs, pcm[i:i + 441])) for i in range(0, len(pcm), 441)]
    best = "none"
    for step in range(0, 201):
        threshold = 10 ** ((-60 + step * 0.25) / 20)
        loud = [i for i, v in enumerate(peaks) if v >= threshold]
        if not loud:
            break
        stretches, start, prev = [], loud[0], loud[0]
        for i in loud[1:]:
            if i - prev - 1 >= 100:
                stretches.append((start / 100, (prev + 1) / 100))
                start = i
            prev = i
        stretches.append((start / 100, (prev + 1) / 100))
        v = verdict(stretches)
        if v == "ok":
            return "ok"
        if v == "cuts":
            best = "cuts"
    return best

names = []
rows = {}
for f in scans:
    m = re.search(r"talk_(-?\d+)_(-?\d+)\.m4a$", f["file"])
    name = f"{m.group(1)}/{m.group(2)}"
    names.append(name)
    for s in f["scans"]:
        key = "auto" if "max_volume_auto" in s else f'{s["max_volume_percent"]:g} %'
        chosen = s.get("max_volume_auto", {})
        floor = "fallback" if chosen.get("fallback") else f'{chosen.get("noise_floor_dbfs", 0):g}'
        stretches = [(x["start"], x["start"] + x["duration"]) for x in s["segments"]]
        rows.setdefault(key, []).append((verdict(stretches), s["max_volume_percent"], floor,
                                         chosen.get("window_seconds", 0)))
best = [fixed_best(path) for path in sys.argv[3:]]

print(f"{len(spans)} paragraphs, {len(spans) - 1} pauses; --min-silence 1000; columns: speech peak dBFS / noise RMS dBFS")
print("cell: ok = every pause found, no other cut, every paragraph whole (within 0.3 s); cuts = the same, but")
print("      soft word ends lost under the noise; a number = stretches found; off = a cut in the wrong place")
print(f'{"threshold":>10} ' + " ".join(f"{n:>8}" for n in names) + "   all ok   cuts right")
for key, cells in rows.items():
    verdicts = [c[0] for c in cells]
    print(f"{key:>10} " + " ".join(f"{v:>8}" for v in verdicts) +
          f'   {"yes" if all(v == "ok" for v in verdicts) else "no":>6}   {sum(v in ("ok", "cuts") for v in verdicts):>4}/{len(verdicts)}')
print(f'{"any fixed":>10} ' + " ".join(f"{b:>8}" for b in best) +
      f'   {"yes" if all(b == "ok" for b in best) else "no":>6}   {sum(b in ("ok", "cuts") for b in best):>4}/{len(best)}'
      "   (the best any fixed threshold does)")
print(f'{"auto chose":>10} ' + " ".join(f'{c[1]:>7g}%' for c in rows["auto"]))
print(f'{"floor seen":>10} ' + " ".join(f'{c[2]:>8}' for c in rows["auto"]) + "   (the noise floor auto found: window peaks, dBFS)")
print(f'{"windows":>10} ' + " ".join(f'{c[3] * 1000:>6.0f}ms' for c in rows["auto"]) + "   (the windows it read the levels from)")
PY
