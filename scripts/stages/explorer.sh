# The seed explorer in Debian's Chromium, driven by puppeteer-core from the
# committed lock file, installed into the build folder (never a browser
# download); again only when the lock file changes.
stage_explorer() {
  local dir=build/explorer-browser src=tests/explorer/browser
  local tool="$PWD/build/release/tools/worldtool/worldtool"
  progress "build worldtool" build/logs/explorer.build.log \
    cmake --build --preset release -j "$jobs" --target worldtool
  # The lock file names packages and versions only, never where they came from.
  if grep -qE '"resolved"|registry' "$src/package-lock.json"; then
    echo "explorer: $src/package-lock.json names a registry; keep .npmrc's omit-lockfile-registry-resolved" >&2
    return 1
  fi
  mkdir -p "$dir"
  cp "$src/package.json" "$src/package-lock.json" "$src/.npmrc" "$src/browser_test.mjs" "$dir/"
  if ! cmp -s "$src/package-lock.json" "$dir/node_modules/.installed-lock"; then
    PUPPETEER_SKIP_DOWNLOAD=1 progress "npm ci" build/logs/explorer.npm.log \
      bash -c 'cd "$1" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error' _ "$dir"
    cp "$src/package-lock.json" "$dir/node_modules/.installed-lock"
  fi
  progress "browser test" "$dir/log" bash -c 'cd "$1" && node browser_test.mjs "$2"' _ "$dir" "$tool"
}
