// Running work on every core: a pool of threads that take items one by one,
// watched by the calling thread, which draws the progress bar on standard
// error (console.h) and notices Ctrl-C (interrupts.h): after an interrupt the
// workers finish the item in hand and take no new one.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>

struct RunOptions {
  int jobs = 1;            // worker threads
  bool quiet = false;      // no progress bar
  std::string_view label;  // shown before the bar, e.g. "generate"
  // Set by the work (from any thread) to stop the run early, as Ctrl-C does.
  const std::atomic<bool>* stop = nullptr;
};

// Calls work(i) for every i from 0 to count - 1, on options.jobs threads, in
// no particular order. Returns false if Ctrl-C or options.stop ended it before
// every item was done. Where fewer threads can be started (a process limit),
// the ones that started do the work, and the calling thread alone if none did.
// The bar appears only on a terminal and only once the work has taken more
// than half a second.
bool run_parallel(uint64_t count, const RunOptions& options,
                  const std::function<void(uint64_t)>& work);
