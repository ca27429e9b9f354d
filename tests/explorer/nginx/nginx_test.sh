#!/usr/bin/env bash
# packaging/nginx/vesk-explorer.conf as shipped, run by Debian's nginx on
# loopback in front of two `worldtool serve` replicas: tiles through nginx
# are the direct ones, the second fetch of a tile is a cache hit, and when one
# replica is killed the other serves. Every process started here is ended by
# its PID, and the scratch folder removed.
#
#   tests/explorer/nginx/nginx_test.sh build/release/tools/worldtool/worldtool
set -euo pipefail
tool=$(realpath "${1:?usage: nginx_test.sh WORLDTOOL}")
conf_src="$(cd "$(dirname "$0")/../../.." && pwd)/packaging/nginx/vesk-explorer.conf"
work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
check() {  # description, then the command that must succeed
  local what=$1; shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}
site=map.example.test

# --- two replicas on free ports -----------------------------------------------
start_replica() {  # name
  "$tool" serve --port 0 --jobs 1 --host "$site" >"$work/$1.out" 2>"$work/$1.err" &
  pids+=($!)
  eval "${1}_pid=$!"
  local waited=0
  until grep -q Serving "$work/$1.out"; do
    sleep 0.05
    waited=$((waited + 1))
    if ((waited > 200)); then echo "replica $1 did not start: $(cat "$work/$1.err")" >&2; exit 1; fi
  done
  eval "${1}_port=$(sed -n 's/.*:\([0-9]*\)\/$/\1/p' "$work/$1.out")"
}
start_replica one
start_replica two

# --- nginx with the shipped site, its addresses and folders made local -------
mkdir -p "$work/cache" "$work/logs" "$work/tmp"
# A root master runs its workers as nobody, who must be able to write here.
if [ "$(id -u)" = 0 ]; then chown -R nobody "$work/cache" "$work/tmp" "$work/logs"; chmod 755 "$work"; fi
start_nginx() {  # port
  sed -e "s|/var/cache/nginx/vesk-explorer|$work/cache|" \
      -e "s|127.0.0.1:8765|127.0.0.1:$one_port|" \
      -e "s|127.0.0.1:8766|127.0.0.1:$two_port|" \
      -e "s|listen 80;|listen 127.0.0.1:$1;|" \
      -e "s|server_name map.example.org;|server_name $site;|" \
      "$conf_src" >"$work/site.conf"
  cat >"$work/nginx.conf" <<CONF
$( [ "$(id -u)" = 0 ] && echo "user nobody nogroup;" )
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 256; }
http {
  access_log $work/logs/access.log;
  client_body_temp_path $work/tmp/body;
  proxy_temp_path $work/tmp/proxy;
  fastcgi_temp_path $work/tmp/fastcgi;
  uwsgi_temp_path $work/tmp/uwsgi;
  scgi_temp_path $work/tmp/scgi;
  include $work/site.conf;
}
CONF
  nginx -p "$work" -c "$work/nginx.conf" 2>"$work/nginx.err" &
  nginx_pid=$!
}
nginx_port=
for attempt in 1 2 3 4 5 6 7 8; do
  port=$((20000 + RANDOM % 40000))
  start_nginx "$port"
  for _ in $(seq 100); do
    if curl -s -o /dev/null "http://127.0.0.1:$port/" 2>/dev/null; then nginx_port=$port; break; fi
    kill -0 "$nginx_pid" 2>/dev/null || break
    sleep 0.05
  done
  if [ -n "$nginx_port" ]; then pids+=("$nginx_pid"); break; fi
  kill "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
done
if [ -z "$nginx_port" ]; then echo "nginx did not start: $(cat "$work/nginx.err" "$work/logs/error.log" 2>/dev/null)" >&2; exit 1; fi

via() {  # path, output file; prints the cache status
  curl -s -H "Host: $site" -D "$work/headers" -o "$2" "http://127.0.0.1:$nginx_port$1"
  tr -d '\r' <"$work/headers" | sed -n 's/^X-Cache-Status: //Ip'
}
direct() {  # port, path, output file
  curl -s -H "Host: $site" -o "$3" "http://127.0.0.1:$1$2"
}
status_via() {  # path
  curl -s -H "Host: $site" -o /dev/null -w '%{http_code}' "http://127.0.0.1:$nginx_port$1"
}

# --- tiles through nginx are the direct ones; the second is a hit -------------
seed=10172020
same=1
for t in 0/0/0 2/1/-3 -4/2/2 4/-7/5; do
  first=$(via "/tiles/$seed/$t.png" "$work/via.png")
  direct "$one_port" "/tiles/$seed/$t.png" "$work/direct.png"
  cmp -s "$work/via.png" "$work/direct.png" || same=0
  [ "$first" = MISS ] || same=0
  second=$(via "/tiles/$seed/$t.png" "$work/again.png")
  [ "$second" = HIT ] && cmp -s "$work/again.png" "$work/direct.png" || same=0
done
check "tiles through nginx equal the direct ones; the first fetch a miss, the second a hit" [ "$same" = 1 ]
check "the page comes through, and a foreign name does not" \
  [ "$(status_via /)" = 200 -a "$(curl -s -o /dev/null -w '%{http_code}' -H 'Host: attacker.example' "http://127.0.0.1:$nginx_port/api/info")" = 421 ]
via /leaflet/leaflet.js "$work/l1" >/dev/null
check "the static files are cached too" [ "$(via /leaflet/leaflet.js "$work/l2")" = HIT ]
check "the API is never cached" [ -z "$(via /api/info "$work/info")" ]

# --- one replica killed: the other serves -------------------------------------
kill "$one_pid"
wait "$one_pid" 2>/dev/null || true
served=1
for k in 1 2 3 4 5 6 7 8 9 10; do
  [ "$(status_via "/tiles/$seed/0/$k/9.png")" = 200 ] || served=0
  [ "$(status_via "/api/tile?seed=$seed&x=$k&y=1")" = 200 ] || served=0
done
check "with one replica killed, every request is served by the other" [ "$served" = 1 ]

if ((failures > 0)); then
  echo "$failures check(s) failed; nginx's log:"
  tail -n 20 "$work/logs/error.log" || true
  exit 1
fi
echo "all nginx checks passed"
