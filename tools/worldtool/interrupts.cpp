#include "tools/worldtool/interrupts.h"

#include <atomic>
#include <cstdlib>

#include "game/platform/platform.h"
#include "tools/worldtool/console.h"
#include "tools/worldtool/temporaries.h"

namespace {

// From the first signal to the forced end: long enough for the workers to
// finish a chunk and the caller to clean up, short enough to end within a
// second.
constexpr long DEADLINE_MS = 500;

// 128 + the first signal, 0 before one came.
std::atomic<int> interrupt_code{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

void on_interrupt(int status) {
  int none = 0;
  if (interrupt_code.compare_exchange_strong(none, status)) platform::start_deadline(DEADLINE_MS);
}

// Only async-signal-safe calls, down to _Exit.
void on_deadline() {
  int code = interrupt_code.load();
  if (code == 0) return;  // a stray SIGALRM
  remove_temporaries_before_exit();
  report_line_before_exit("worldtool: interrupted; ended without waiting for the work in hand\n");
  std::_Exit(code);
}

}  // namespace

void install_interrupt_handler() {
  platform::prepare_deadline(on_deadline);
  platform::handle_interrupts(on_interrupt);
}

bool interrupted() { return interrupt_code.load() != 0; }

int interrupt_status() { return interrupt_code.load(); }

void cancel_interrupt_deadline() { platform::cancel_deadline(); }
