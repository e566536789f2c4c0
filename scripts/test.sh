#!/usr/bin/env bash
# Sets everything up, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test. Tests that need a display start their own Xvfb.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZENTOVA_SANITIZE=ON
cd "$top/build/test"
# Leaks inside system libraries (fontconfig, Mesa, X, SDL back ends) are suppressed; ours are not.
export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1
export LSAN_OPTIONS="suppressions=$top/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --output-on-failure -j "$(nproc)" "$@"
