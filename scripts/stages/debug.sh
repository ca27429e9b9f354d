# GCC Debug with AddressSanitizer and UndefinedBehaviorSanitizer: every test,
# the end-to-end tests of the real game included, but the power-cut tests,
# which are a stage of their own.
stage_debug() {
  run_preset debug all -LE power-cut
}
