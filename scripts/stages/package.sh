# The Debian package, built from the Release build, unpacked into a scratch
# root and checked, its launcher run on a display of its own.
stage_package() {
  local deb
  deb=$(scripts/package | tail -n 1)
  progress "package checks" build/logs/package.log \
    tests/packaging/check_package "$deb" build/release/tests/packaging/screen_colours
}
