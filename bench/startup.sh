#!/bin/sh
# Start-up cost of the cheap commands: `pelgrin --version` and `pelgrin status {chip}` timed
# against `ls -l` of the same chip directory. Goal: within 3x of ls.
#
#   bench/startup.sh [path/to/pelgrin]     (default: build/pelgrin; use a Release build)
set -eu

here=$(cd "$(dirname "$0")" && pwd)
exe=$(realpath "${1:-$here/../build/pelgrin}")
[ -x "$exe" ] || { echo "no program at $exe (build it first)" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is not installed (apt-get install hyperfine)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The fixture chip when the checkout has it, else a small stand-in with the same files.
fixture="$here/../../shared/fixtures/library/NE555DR"
mkdir -p "$work/lib"
if [ -d "$fixture" ]; then
    cp -r "$fixture" "$work/lib/NE555DR"
else
    mkdir -p "$work/lib/NE555DR"
    for f in NE555DR.kicad_sym NE555DR.kicad_mod NE555DR.step .thumb-pending; do
        : >"$work/lib/NE555DR/$f"
    done
fi
chmod -R u+w "$work/lib"

export FERROW_LIBRARY="$work/lib"
hyperfine -N --warmup 20 --min-runs 200 \
    --export-markdown "$work/startup.md" \
    "ls -l $work/lib/NE555DR" \
    "$exe --version" \
    "$exe status NE555DR"
cat "$work/startup.md"
