# puppeteer-core for the browser tests, installed by npm ci from the explorer's
# committed lock file into a build folder (never a browser download; Debian's
# Chromium is used); again only when the lock file changes.
#
# install_puppeteer DIR LOG
install_puppeteer() {
  local dir=$1 log=$2 src=tests/explorer/browser
  # The lock file names packages and versions only, never where they came from.
  if grep -qE '"resolved"|registry' "$src/package-lock.json"; then
    echo "$src/package-lock.json names a registry; keep .npmrc's omit-lockfile-registry-resolved" >&2
    return 1
  fi
  mkdir -p "$dir"
  cp "$src/package.json" "$src/package-lock.json" "$src/.npmrc" "$dir/"
  if ! cmp -s "$src/package-lock.json" "$dir/node_modules/.installed-lock"; then
    PUPPETEER_SKIP_DOWNLOAD=1 progress "npm ci" "$log" \
      bash -c 'cd "$1" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error' _ "$dir"
    cp "$src/package-lock.json" "$dir/node_modules/.installed-lock"
  fi
}
