# The fuzzers of the chunk decoder and of the store's load and save, each for
# a bounded time (Clang, libFuzzer).
stage_fuzz() {
  run_preset fuzz "fuzz_chunk_decode fuzz_store_save" -L fuzz
}
