#!/usr/bin/env bash
# Resident memory of an idle `pelgrin serve`, right after start and after some requests.
# Goal: under 20 MB.
source "$(dirname "$0")/serve_common.sh"
serve_setup 0
trap serve_cleanup EXIT
sleep 0.5
echo "idle after start: $(grep VmRSS /proc/$serve_pid/status)"
pick IDLE
for _ in $(seq 200); do curl -s -o /dev/null "$url/api/state"; done
curl -s -o /dev/null "$url/"
sleep 0.5
echo "idle after 200 state requests and the page: $(grep VmRSS /proc/$serve_pid/status)"
