#!/usr/bin/env bash
# GET /thumb/ of an 800 × 600 PNG with wrk, 4 connections. Goal: at least 50 MB/s.
source "$(dirname "$0")/serve_common.sh"
serve_setup 0
trap serve_cleanup EXIT
pick IDLE
echo "== /thumb/IDLE-3d-iso-lg.png ($(stat -c %s "$work/library/IDLE/IDLE-3d-iso-lg.png") bytes)"
wrk -t2 -c4 -d"${DURATION:-10s}" --latency "$url/thumb/IDLE-3d-iso-lg.png"
