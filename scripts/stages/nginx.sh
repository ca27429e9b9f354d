# The explorer's nginx site (packaging/nginx) in front of two replicas, on
# loopback: tiles equal to the direct ones, cache hits, failover.
stage_nginx() {
  progress "configure release" build/logs/nginx.configure.log cmake --preset release
  progress "build worldtool" build/logs/nginx.build.log \
    cmake --build --preset release -j "$jobs" --target worldtool
  progress "nginx test" build/logs/nginx.log \
    tests/explorer/nginx/nginx_test.sh build/release/tools/worldtool/worldtool
}
