#!/usr/bin/env bash
# Builds the test programs whose code runs on several threads with ThreadSanitizer (build/tsan)
# and runs them: the audio layer (playback callback, decoding), the scan's parallel lanes, the
# batch core and `zentova-cli split --jobs`, the graph display (its render thread) and the window.
# Usage: scripts/tsan.sh [test program names...]; the default is all of them.
#
# Libraries built without ThreadSanitizer (Qt, D-Bus, GLib, Mesa's software renderer) synchronise
# in ways it cannot see, so their own memory would show as races; `ignore_noninstrumented_modules`
# leaves out what they do through the intercepted calls, while every access of our code is
# checked. Any report fails the run; so does a failing test.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
programs=("$@")
if [ ${#programs[@]} -eq 0 ]; then
  programs=(zentova_audio_tests zentova_analysis_tests zentova_mp4cut_tests zentova_cli_split_tests
            zentova_graph_tests zentova_graph_gl_tests zentova_app_gui_tests)
fi
cmake -S "$top" -B "$top/build/tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZENTOVA_TSAN=ON >/dev/null
ninja -C "$top/build/tsan" "${programs[@]}" zentova-cli zentova_mp4box zentova-fake-cutter
export TSAN_OPTIONS="ignore_noninstrumented_modules=1 halt_on_error=0 exitcode=66 second_deadlock_stack=1"
failed=()
for program in "${programs[@]}"; do
  log="$top/build/tsan/$program.log"
  echo "== $program (log: $log)"
  if (cd "$top/build/tsan" && "./bin/$program") >"$log" 2>&1; then
    grep -E '^\[  (PASSED|SKIPPED) ' "$log" || true
  else
    echo "   FAILED: $(grep -c 'WARNING: ThreadSanitizer' "$log") ThreadSanitizer reports;" \
         "$(grep -m1 -oE '[0-9]+ FAILED TESTS?' "$log" || echo 'no failed test')"
    failed+=("$program")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "ThreadSanitizer run failed: ${failed[*]}"
  exit 1
fi
echo "ThreadSanitizer run clean."
