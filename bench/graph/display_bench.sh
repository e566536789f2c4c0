#!/usr/bin/env bash
# Runs the graph display benchmark under a private Xvfb, whose OpenGL is Mesa's software
# renderer (llvmpipe), as on a machine without a GPU.
#
# Usage: bench/graph/display_bench.sh [BUILD_DIR] [--quick]   (default: build/release; needs
#        zentova_graph_bench built there)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build/release}
shift || true
exec xvfb-run -a -s "-screen 0 1920x1200x24 -nolisten tcp" "$build/bin/zentova_graph_bench" "$@"
