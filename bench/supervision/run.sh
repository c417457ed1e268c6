#!/usr/bin/env bash
# Supervision costs: probe latency beside curl, CPU of the 3-s refresh loop.
# Usage: bench/supervision/run.sh [build-dir] [refresh-seconds]
set -euo pipefail
build="${1:-$(dirname "$0")/../../build}"
seconds="${2:-60}"
bin="$build/bin"
"$bin/supervision_bench" probe "$bin/orvex-worker-sidecar" 2000
"$bin/supervision_bench" refresh "$bin/orvex-worker-sidecar" "$seconds"
