#!/usr/bin/env bash
# Builds the fuzz targets with clang-14 (AddressSanitizer, UBSan) and runs one of them on a
# single core: fuzz/run.sh TARGET SECONDS [extra libFuzzer flags]. TARGET is LoadTag, SaveTag,
# SampleTables, Chapters, Cutter, Demuxer or SegmentList. Findings land in
# build/fuzz/artifacts-TARGET/; copy each into
# fuzz/regressions/<load|save|sampletables|chapters|cutter|demuxer|segmentlist>/ once fixed, so
# that the replay test keeps running it. SegmentList starts from the lists kept there, not from
# MP4 seeds.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
target=${1:?usage: run.sh TARGET SECONDS}
seconds=${2:?usage: run.sh TARGET SECONDS}
shift 2
build="$top/build/fuzz"
cmake -S "$top" -B "$build" -G Ninja -DZENTOVA_FUZZ=ON -DZENTOVA_BUILD_TESTS=OFF -DZENTOVA_BUILD_BENCH=OFF \
      -DZENTOVA_BUILD_GUI=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
ninja -C "$build" -j1 "fuzz_$target"
corpus="$build/corpus-$target"
kind=$(echo "$target" | sed 's/Tag$//' | tr '[:upper:]' '[:lower:]')
dict=(-dict="$top/fuzz/mp4.dict")
if [ "$kind" = segmentlist ]; then
  mkdir -p "$corpus"
  dict=()
elif [ ! -d "$corpus" ] || [ -z "$(ls -A "$corpus")" ]; then
  "$top/fuzz/make-seeds.sh" "$corpus" >/dev/null
fi
mkdir -p "$build/artifacts-$target" "$top/fuzz/regressions/$kind"
exec "$build/bin/fuzz_$target" "$corpus" "$top/fuzz/regressions/$kind" \
     "${dict[@]}" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
     -max_total_time="$seconds" -print_final_stats=1 \
     -artifact_prefix="$build/artifacts-$target/" "$@"
