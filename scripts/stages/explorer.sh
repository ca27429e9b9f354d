# The seed explorer in Debian's Chromium, driven by puppeteer-core from the
# committed lock file, installed into the build folder (never a browser
# download); again only when the lock file changes.
stage_explorer() {
  local dir=build/explorer-browser src=tests/explorer/browser
  local tool="$PWD/build/release/tools/worldtool/worldtool"
  progress "configure release" build/logs/explorer.configure.log cmake --preset release
  progress "build worldtool" build/logs/explorer.build.log \
    cmake --build --preset release -j "$jobs" --target worldtool
  install_puppeteer "$dir" build/logs/explorer.npm.log
  cp "$src/browser_test.mjs" "$dir/"
  progress "browser test" "$dir/log" bash -c 'cd "$1" && node browser_test.mjs "$2"' _ "$dir" "$tool"
}
