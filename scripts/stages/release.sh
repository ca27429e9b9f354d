# GCC Release: every test but the end-to-end and power-cut ones.
stage_release() {
  run_preset release all -LE 'e2e|power-cut'
}
