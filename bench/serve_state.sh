#!/usr/bin/env bash
# GET /api/state of a 42-slot session with wrk, 4 connections: idle, then while a generation runs.
# Goal: at least 5,000 requests/s with p99 under 10 ms in both cases.
source "$(dirname "$0")/serve_common.sh"
serve_setup 1500
trap serve_cleanup EXIT
duration=${DURATION:-10s}

pick IDLE
echo "== /api/state, idle session ($(curl -s "$url/api/state" | grep -o '"id"' | wc -l) slots)"
wrk -t2 -c4 -d"$duration" --latency "$url/api/state"

pick BUSY
echo "== /api/state while a generation runs ($(curl -s "$url/api/state" | grep -o '"id"' | wc -l) slots)"
wrk -t2 -c4 -d"$duration" --latency "$url/api/state"
curl -s "$url/api/state" | grep -o '"running":[a-z]*'
