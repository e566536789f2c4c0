#!/usr/bin/env bash
# What --max-volume auto costs against a fixed threshold, from a decode and from an index, on an
# hour of read speech and an hour of synthetic music (bench/scan/index_recordings.sh), then the
# table of cuts on read speech at every level and noise floor (auto_table.sh). The machine is best
# left quiet meanwhile: the load average is printed with the figures.
#
# Usage: bench/auto/auto_bench.sh [BUILD_DIR] [RUNS]   (default: build/release, 3; needs
#        zentova-auto-bench and zentova-cli built there). Recordings are kept in
#        BUILD_DIR/bench-media.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build/release}
runs=${2:-3}
media="$build/bench-media"
"$top/bench/scan/index_recordings.sh" "$media"
for file in speech-hour music-hour; do
  "$build/bin/zentova-auto-bench" "$media/$file.m4a" "$runs"
  echo
done
"$top/bench/auto/auto_table.sh" "$build"
