#!/usr/bin/env bash
# The seed explorer under load: 16 connections for 10 s fetching uncached
# tiles (zoom 0, 64 chunks each, and zoom 2), then cached ones, measured with
# wrk; then the server's resident memory once its cache is full.
#   bench/worldtool/serve_load.sh build/release/tools/worldtool/worldtool
set -euo pipefail
tool=${1:?usage: serve_load.sh WORLDTOOL}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
"$tool" serve --port 0 >"$work/out" 2>"$work/err" &
pid=$!
until grep -q Serving "$work/out"; do sleep 0.05; done
url=$(sed -n "s/.* at \(http:[^ ]*\)\/$/\1/p" "$work/out")
for zoom in 0 2; do
  echo "== uncached tiles, zoom $zoom"
  ZOOM=$zoom wrk -t4 -c16 -d10s --latency -s "$here/serve_uncached.lua" "$url" | grep -E 'Requests/sec|50%|90%|99%|Non-2xx'
done
echo "== cached tiles"
wrk -t4 -c16 -d3s -s "$here/serve_cached.lua" "$url" >/dev/null
wrk -t4 -c16 -d10s --latency -s "$here/serve_cached.lua" "$url" | grep -E 'Requests/sec|50%|99%|Non-2xx'
echo "== memory with the cache full"
ZOOM=-3 wrk -t4 -c16 -d40s -s "$here/serve_uncached.lua" "$url" | grep -E 'Requests/sec'
grep -E 'VmRSS|VmHWM' "/proc/$pid/status"
curl -s "$url/api/info" | grep -o '"cache":{[^}]*}'
