#!/usr/bin/env bash
# Start-up, memory and idle CPU of orvex-desktop against a bare WebKitGTK window showing the same
# page. usage: bench/startup/run.sh BUILD_DIR (about four minutes; see measure.py)
set -euo pipefail
exec /usr/bin/python3 "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/measure.py" "$@"
