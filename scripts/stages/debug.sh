# GCC Debug with AddressSanitizer and UndefinedBehaviorSanitizer: every test,
# the end-to-end tests of the real game included.
stage_debug() {
  run_preset debug all
}
