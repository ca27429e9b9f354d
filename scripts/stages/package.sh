# The Debian package, built by scripts/package (the package preset, Debian's
# build flags), unpacked into a scratch root and checked, its launcher run on
# a display of its own; the screen is read by the Release build's test helper.
stage_package() {
  local deb
  deb=$(scripts/package | tail -n 1)
  progress "configure release" build/logs/release.configure.log cmake --preset release
  progress "build screen_colours" build/logs/package.build.log \
    cmake --build --preset release -j "$jobs" --target screen_colours
  progress "package checks" build/logs/package.log \
    tests/packaging/check_package "$deb" build/release/tests/packaging/screen_colours
}
