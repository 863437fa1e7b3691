#!/usr/bin/env bash
# `pelgrin scan` of the sample library through a real `norv-cadmorph serve`: seconds per chip
# with a cold model cache (fresh service) and a warm one (same service, every chip marked again),
# and how much of that time is spent outside the service.
#
# usage: bench/cadmorph_scan.sh [BUILD_DIR]   (default: build; a Release build is the fair one)
#        JOB_THRESHOLD_MS=N bench/cadmorph_scan.sh ...   passes --job-threshold-ms N to the service
#        (a large N shows the scan without pelgrin's 2-second pauses between job polls)
#
# "Outside the service" is the CPU time of pelgrin and its children (the local features
# converter included) as a share of that plus the service's own CPU time (all its threads):
# a CPU split, which stays meaningful on a busy machine where wall time is mostly waiting.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
pelgrin=$build/pelgrin
cadmorph=$build/cadmorph/norv-cadmorph
for exe in "$pelgrin" "$cadmorph"; do
  [ -x "$exe" ] || { echo "missing $exe (build it first)" >&2; exit 1; }
done

work=$(mktemp -d)
service_pid=
cleanup() {
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

"$cadmorph" sample-library "$work/lib" >/dev/null
chips=$(find "$work/lib" -mindepth 1 -maxdepth 1 -type d | wc -l)

"$cadmorph" serve --port 0 ${JOB_THRESHOLD_MS:+--job-threshold-ms "$JOB_THRESHOLD_MS"} \
  >"$work/serve.log" 2>&1 &
service_pid=$!
url=
for _ in $(seq 200); do
  url=$(grep -o 'http://127\.0\.0\.1:[0-9]*' "$work/serve.log" || true)
  [ -n "$url" ] && break
  sleep 0.05
done
[ -n "$url" ] || { echo "norv-cadmorph serve did not start" >&2; cat "$work/serve.log" >&2; exit 1; }

service_cpu() {  # user + system clock ticks of the service process, all threads
  awk '{print $14 + $15}' "/proc/$service_pid/stat"
}
ticks=$(getconf CLK_TCK)

run_scan() {  # label
  local label=$1 before after start end t_out
  before=$(service_cpu)
  start=$(date +%s.%N)
  t_out=$( { TIMEFORMAT='%U %S'; time env FERROW_LIBRARY="$work/lib" CADMORPH_SERVICE_API="$url" \
             PATH="$(dirname "$cadmorph"):$PATH" "$pelgrin" scan >"$work/scan-$label.log" 2>&1; } 2>&1 )
  end=$(date +%s.%N)
  after=$(service_cpu)
  awk -v label="$label" -v chips="$chips" -v start="$start" -v end="$end" -v t="$t_out" \
      -v svc=$(( after - before )) -v hz="$ticks" 'BEGIN {
    split(t, a, " "); wall = end - start; outside = a[1] + a[2]; inside = svc / hz;
    printf "%-5s %d chips  %6.2f s  %5.2f s/chip  outside the service %5.1f %% of CPU  (pelgrin+children %.2f s, service %.2f s)\n",
      label, chips, wall, wall / chips, 100 * outside / (outside + inside), outside, inside }'
}

run_scan cold
grep -c '^OK:' "$work/scan-cold.log" >/dev/null || { cat "$work/scan-cold.log" >&2; exit 1; }
for dir in "$work"/lib/*/; do : >"$dir/.thumb-pending"; done
run_scan warm
