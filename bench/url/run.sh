#!/usr/bin/env bash
# Runs the URL parsing benchmark beside Node.js's built-in URL on the same inputs, one after the
# other in this run, and prints URLs per second and the ratio (ours / Node's); then the seconds
# each takes for one host of many non-ASCII labels, at growing sizes (it must grow linearly).
# Usage: bench/url/run.sh [build folder] [seconds per measurement]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
seconds="${2:-1}"
data="$root/../shared/testdata/wpt-url/urltestdata.json"
bench="$build/bin/url_bench"
if [[ ! -x "$bench" ]]; then
  echo "url_bench not found in $build/bin; build it first (cmake --build $build --target url_bench)" >&2
  exit 1
fi
command -v node >/dev/null || { echo "node is not installed" >&2; exit 1; }

ours="$("$bench" "$data" "$seconds")"
theirs="$(node "$here/node_url_bench.js" "$data" "$seconds")"
echo "node $(node --version)"
printf '%-6s %7s %16s %16s %8s\n' set inputs "orvex URLs/s" "node URLs/s" ratio
for set in all valid; do
  read -r _ count ours_rate <<<"$(grep "^$set " <<<"$ours")"
  read -r _ _ node_rate <<<"$(grep "^$set " <<<"$theirs")"
  ratio="$(awk -v a="$ours_rate" -v b="$node_rate" 'BEGIN { printf "%.2f", a / b }')"
  printf '%-6s %7s %16s %16s %8s\n' "$set" "$count" "$ours_rate" "$node_rate" "${ratio}x"
done
printf '\n%-16s %12s %12s\n' "host labels" "orvex s" "node s"
while read -r _ labels ours_time; do
  read -r _ _ node_time <<<"$(grep "^labels $labels " <<<"$theirs")"
  printf '%-16s %12s %12s\n' "$labels" "$ours_time" "$node_time"
done < <(grep '^labels ' <<<"$ours")
