// Running work on every core: a pool of threads that take items one by one,
// watched by the calling thread, which draws the progress bar on standard
// error and notices Ctrl-C.
//
// SIGINT and SIGTERM only set a flag: the workers finish the item in hand and
// take no new one, so the caller can remove what it had not finished and leave
// no partial file behind. A worker (or the calling thread) can be stuck where
// no flag is seen (a write to a full pipe, a hung file system), so the first
// signal also starts a deadline: half a second later the temporary files
// registered below are removed and the process ends with 128 + the signal.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Sets the handlers; call once before any work starts.
void install_interrupt_handler();
bool interrupted();
// 130 after SIGINT, 143 after SIGTERM, 0 before either.
int interrupt_status();
// Called when the interrupted command has cleaned up and is about to end, so
// that the deadline no longer fires.
void cancel_interrupt_deadline();

// A temporary file that the deadline removes if the process is ended while the
// file may exist. Registered for the object's lifetime, from any thread.
class TemporaryName {
 public:
  explicit TemporaryName(const std::string& path);
  ~TemporaryName();
  TemporaryName(const TemporaryName&) = delete;
  TemporaryName& operator=(const TemporaryName&) = delete;

 private:
  int slot_;  // -1 if every slot was taken
};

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

// One line "worldtool: TEXT" on standard error, written whole, from any
// thread; the progress bar is cleared first and drawn again later. Control
// characters in text are escaped, so the line stays one line.
void report_line(std::string_view text);
