// Running work on every core: a pool of threads that take items one by one,
// watched by the calling thread, which draws the progress bar on standard
// error and notices Ctrl-C.
//
// Ctrl-C (SIGINT, and SIGTERM too) only sets a flag: the workers finish the
// item in hand and take no new one, so the caller can remove what it had not
// finished and leave no partial file behind.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

// Sets the handler; call once before any work starts.
void install_interrupt_handler();
bool interrupted();

struct RunOptions {
  int jobs = 1;            // worker threads
  bool quiet = false;      // no progress bar
  std::string_view label;  // shown before the bar, e.g. "generate"
};

// Calls work(i) for every i from 0 to count - 1, on options.jobs threads, in
// no particular order. Returns false if Ctrl-C stopped it before every item
// was done. The bar appears only on a terminal and only once the work has
// taken more than half a second.
bool run_parallel(uint64_t count, const RunOptions& options,
                  const std::function<void(uint64_t)>& work);

// One line "worldtool: TEXT" on standard error, written whole, from any
// thread; the progress bar is cleared first and drawn again later.
void report_line(std::string_view text);
