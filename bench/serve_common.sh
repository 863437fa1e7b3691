# Shared set-up of the dashboard benchmarks: a library with a 42-slot chip, the fake conversion
# service and `pelgrin serve`, all on loopback. Source it; call serve_setup, then serve_cleanup.
set -euo pipefail

BUILD=${BUILD:-build}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PELGRIN="$root/$BUILD/pelgrin"
FAKE_SERVICE="$root/$BUILD/tests/fake-cadmorph-service"

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("0.0.0.0",0)); print(s.getsockname()[1])'
}

# A PNG of width × height with some texture, like a service render.
make_png() {  # path width height
  python3 - "$1" "$2" "$3" <<'PY'
import struct, sys, zlib, random
path, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
random.seed(1)
rows = bytearray()
for y in range(h):
    rows.append(0)
    for x in range(w):
        inside = abs(x - w / 2) < w / 4 and abs(y - h / 2) < h / 4
        v = (60 if inside else 235) + random.randint(0, 12)
        rows += bytes((v, v, v + 3 if v < 250 else v))
def chunk(t, d):
    return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b"")
open(path, "wb").write(png)
PY
}

# A chip directory whose variant files make 18 more slots: 24 + 4 name-lasered + 14 outlines.
make_chip() {  # dir mpn with_step
  local dir=$1 mpn=$2
  mkdir -p "$dir"
  [ "$3" = yes ] && printf 'ISO-10303-21;\nHEADER;\nENDSEC;\nEND-ISO-10303-21;\n' >"$dir/$mpn.step"
  make_png "$dir/$mpn-3d-iso-named.png" 320 240
  for f in named-icon named90 named90-icon; do cp "$dir/$mpn-3d-iso-named.png" "$dir/$mpn-3d-iso-$f.png"; done
  for i in $(seq -w 1 14); do
    printf '<svg viewBox="0 0 40 30"><path stroke="#0d1117" d="M4 4H36V26H4Z"/></svg>' \
      >"$dir/$mpn-3d-outline-view$i.svg"
  done
}

serve_setup() {  # render delay of the fake service in ms
  work=$(mktemp -d)
  make_chip "$work/library/IDLE" IDLE no
  make_chip "$work/library/BUSY" BUSY yes
  make_png "$work/library/IDLE/IDLE-3d-iso-lg.png" 800 600
  service_port=$(free_port)
  "$FAKE_SERVICE" --port "$service_port" --delay-ms "${1:-0}" >/dev/null 2>&1 &
  service_pid=$!
  port=$(free_port)
  FERROW_LIBRARY="$work/library" PELGRIN_SESSIONS="$work/sessions" \
    CADMORPH_SERVICE_API="http://127.0.0.1:$service_port" PATH="$root/tests/support/fakebin:$PATH" \
    "$PELGRIN" serve --port "$port" >"$work/serve.out" 2>&1 &
  serve_pid=$!
  for _ in $(seq 100); do grep -q "or visit" "$work/serve.out" 2>/dev/null && break; sleep 0.05; done
  url="http://127.0.0.1:$port"
}

pick() {  # mpn
  curl -s -o /dev/null -H 'Content-Type: application/json' --data "{\"mpn\":\"$1\"}" "$url/api/generate"
}

serve_cleanup() {
  kill "$serve_pid" "$service_pid" 2>/dev/null || true
  wait "$serve_pid" "$service_pid" 2>/dev/null || true
  rm -rf "$work"
}
