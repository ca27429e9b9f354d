# The noise and terrain tests again with Clang Debug, Clang Release and GCC
# -march=native, which must all give the same pinned terrain digests.
stage_terrain_compilers() {
  local preset
  for preset in clang-debug clang-release native; do
    run_preset "$preset" "noise_tests terrain_tests noise_lanes_tests" -L terrain
  done
}
