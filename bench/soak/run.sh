#!/usr/bin/env bash
# Memory of orvex-desktop under a long soak of page commands and callback links.
# usage: bench/soak/run.sh BUILD_DIR [--commands N] [--links M] [--every K] [--csv FILE]
# (the full soak takes a while; see soak.py)
set -euo pipefail
exec /usr/bin/python3 "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/soak.py" "$@"
