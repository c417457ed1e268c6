#!/usr/bin/env bash
# The daemon log's path under a flood: lines/s from a worker's pipe into the log files beside cat
# of the same input into a file, and how many lines a worker printing flat out keeps in the log.
# Usage: bench/log/run.sh [build-dir] [lines] [flood-seconds]
set -euo pipefail
build="${1:-$(dirname "$0")/../../build}"
bin="$build/bin"
"$bin/log_bench" throughput "${2:-2000000}"
"$bin/log_bench" flood "$bin/orvex-test-worker" "${3:-10}"
