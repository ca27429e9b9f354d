#!/usr/bin/env bash
# Cached tiles from the explorer against nginx serving the same bytes from
# files, side by side on the same server cores, at 16 and 64 connections;
# wrk runs on other cores. Each pair of runs alternates, three times.
#   bench/worldtool/serve_vs_nginx.sh build/release/tools/worldtool/worldtool [SERVER_CORES [WRK_CORES]]
set -euo pipefail
tool=$(realpath "${1:?usage: serve_vs_nginx.sh WORLDTOOL [SERVER_CORES [WRK_CORES]]}")
server_cores=${2:-2,3}
wrk_cores=${3:-4-7}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null; rm -rf "$work"' EXIT

taskset -c "$server_cores" "$tool" serve --port 0 --jobs 2 >"$work/out" 2>"$work/err" &
pids+=($!)
until grep -q Serving "$work/out"; do sleep 0.05; done
url=$(sed -n "s/.* at \(http:[^ ]*\)\/$/\1/p" "$work/out")

# The same 64 tiles as files, for nginx.
mkdir -p "$work/root" "$work/logs" "$work/tmp"
for k in $(seq 0 63); do
  path=/tiles/10172020/2/$((k % 8))/$((k / 8)).png
  mkdir -p "$work/root$(dirname "$path")"
  curl -s -o "$work/root$path" "$url$path"
done
port=$((20000 + RANDOM % 40000))
cat >"$work/nginx.conf" <<CONF
worker_processes 2;
daemon off;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  client_body_temp_path $work/tmp/body;
  proxy_temp_path $work/tmp/proxy;
  fastcgi_temp_path $work/tmp/fastcgi;
  uwsgi_temp_path $work/tmp/uwsgi;
  scgi_temp_path $work/tmp/scgi;
  open_file_cache max=1000;
  types { image/png png; }
  server { listen 127.0.0.1:$port; root $work/root; }
}
CONF
[ "$(id -u)" = 0 ] && sed -i "1i user root;" "$work/nginx.conf"
taskset -c "$server_cores" nginx -p "$work" -c "$work/nginx.conf" &
pids+=($!)
until curl -s -o /dev/null "http://127.0.0.1:$port/tiles/10172020/2/0/0.png"; do sleep 0.05; done

run() {  # label, url, connections
  local line
  line=$(taskset -c "$wrk_cores" wrk -t4 -c"$3" -d8s --latency -s "$here/serve_cached.lua" "$2" |
         awk '/Requests\/sec/ {r=$2} / 99%/ {p=$2} /Non-2xx/ {e=$0} END {print r " req/s, p99 " p (e ? ", " e : "")}')
  echo "$1 c$3: $line"
}
for c in 16 64; do
  taskset -c "$wrk_cores" wrk -t4 -c"$c" -d2s -s "$here/serve_cached.lua" "$url" >/dev/null
  for round in 1 2 3; do
    run "explorer" "$url" "$c"
    run "nginx   " "http://127.0.0.1:$port" "$c"
  done
done
