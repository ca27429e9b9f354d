# The game in the browser: built with Debian's emscripten (make web's build),
# the noise and terrain tests run as WebAssembly under Node, then the game
# played in Debian's headless Chromium (tests/web/play_test.mjs) against the
# desktop game's first frame and worldtool generate's chunk files.
stage_web() {
  local dir=build/web-test
  # shellcheck source=scripts/lib/emscripten.sh
  source scripts/lib/emscripten.sh
  progress "configure web" build/logs/web.configure.log cmake --preset web
  progress "build web" build/logs/web.build.log \
    cmake --build --preset web -j "$jobs" --target web_site noise_tests noise_lanes_tests terrain_tests
  progress "tests web (Node)" build/logs/web.ctest.log \
    ctest --test-dir build/web-build --output-on-failure --no-tests=error -j "$jobs"
  grep -E 'tests passed|tests failed' build/logs/web.ctest.log | sed 's/^/   /'
  # The world tool serves this build at /play/ (scripts/package leaves it out).
  progress "configure release" build/logs/release.configure.log \
    cmake --preset release -DVESK_PLAY_DIR="$PWD/build/web"
  progress "build web_play_plan" build/logs/web.plan-build.log \
    cmake --build --preset release -j "$jobs" --target web_play_plan worldtool vesk
  install_puppeteer "$dir" build/logs/web.npm.log
  cp tests/web/play_test.mjs tests/web/browser_support.mjs "$dir/"
  progress "desktop first frame" build/logs/web.plan.log build/release/tests/web/web_play_plan "$dir/plan"
  progress "browser test" "$dir/log" bash -c 'cd "$1" && node play_test.mjs "$2" plan "$3"' _ \
    "$dir" "$PWD/build/web" "$PWD/build/release/tools/worldtool/worldtool"
}
