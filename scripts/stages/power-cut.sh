# The power-cut tests: the real game under the sanitizers on a file system of
# the tests' own that forgets, at a cut, everything not synced. They need
# /dev/fuse and the right to mount; without them the stage says so in one
# line and passes.
stage_power_cut() {
  # A device that opens for reading and writing (<> alone would make a file).
  if ! [ -c /dev/fuse ] || ! (exec 3<>/dev/fuse) 2>/dev/null; then
    echo "   power-cut: skipped, /dev/fuse cannot be used on this machine"
    return 0
  fi
  # Verbose, so a test that skips leaves its reason in the log.
  run_preset debug "e2e_power_cut_tests vesk" -L power-cut -V
  grep -m 1 -o 'power-cut test skipped.*' build/logs/debug.ctest.log | sed 's/^/   /' || true
}
