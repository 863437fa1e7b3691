#!/usr/bin/env bash
# One 800x600 image of each fixture chip, whole process, model loading included:
# norv-cadmorph's own renderer against F3D (apt-get install f3d xvfb) on a virtual X display.
# Usage: bench/cadmorph_vs_f3d.sh BUILD_DIR   (a Release build with norv-cadmorph)
set -euo pipefail
build=${1:?usage: cadmorph_vs_f3d.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
library=${FIXTURE_LIBRARY:-$here/../../shared/fixtures/library}
cadmorph=$build/cadmorph/norv-cadmorph
out=$(mktemp -d)
trap 'kill "$xvfb_pid" 2>/dev/null || true; rm -rf "$out"' EXIT

# One display for every F3D run, so its start-up is not counted.
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x768x24 >/dev/null 2>&1 &
xvfb_pid=$!
sleep 1

for mpn in NE555DR ESP32-WROOM-32; do
    step=$library/$mpn/$mpn.step
    [[ -f $step ]] || { echo "skip $mpn: no $step"; continue; }
    hyperfine --warmup 1 --runs "${RUNS:-5}" --export-markdown "$out/$mpn.md" \
        -n "norv-cadmorph $mpn" "$cadmorph render '$step' --out $out/ours.png --width 800 --height 600" \
        -n "f3d $mpn" "DISPLAY=$display f3d --output $out/f3d.png --resolution 800,600 '$step'"
    cat "$out/$mpn.md"
done
