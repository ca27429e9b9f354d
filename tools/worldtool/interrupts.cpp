#include "tools/worldtool/interrupts.h"

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "tools/worldtool/console.h"
#include "tools/worldtool/temporaries.h"

namespace {

// From the first signal to the forced end: long enough for the workers to
// finish a chunk and the caller to clean up, short enough to end within a
// second.
constexpr long DEADLINE_NS = 500'000'000;

// 128 + the first signal, 0 before one came.
std::atomic<int> interrupt_code{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

timer_t deadline_timer;
bool have_deadline_timer = false;

void arm_deadline() {
  if (have_deadline_timer) {
    itimerspec when = {};
    when.it_value.tv_nsec = DEADLINE_NS;
    timer_settime(deadline_timer, 0, &when, nullptr);
  } else {
    alarm(1);
  }
}

extern "C" void on_interrupt(int signal) {
  int none = 0;
  if (interrupt_code.compare_exchange_strong(none, 128 + signal)) arm_deadline();
}

// Only async-signal-safe calls, down to _exit.
extern "C" void on_deadline(int) {
  int code = interrupt_code.load();
  if (code == 0) return;  // a stray SIGALRM
  remove_temporaries_before_exit();
  report_line_before_exit("worldtool: interrupted; ended without waiting for the work in hand\n");
  _exit(code);
}

}  // namespace

void install_interrupt_handler() {
  struct sigaction action = {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a blocking read of standard input returns, and the flag is
  // seen at once.
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  struct sigaction deadline = {};
  deadline.sa_handler = on_deadline;
  sigemptyset(&deadline.sa_mask);
  sigaction(SIGALRM, &deadline, nullptr);
  sigevent event = {};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = SIGALRM;
  have_deadline_timer = timer_create(CLOCK_MONOTONIC, &event, &deadline_timer) == 0;
}

bool interrupted() { return interrupt_code.load() != 0; }

int interrupt_status() { return interrupt_code.load(); }

void cancel_interrupt_deadline() {
  if (have_deadline_timer) {
    itimerspec never = {};
    timer_settime(deadline_timer, 0, &never, nullptr);
  } else {
    alarm(0);
  }
}

BlockedInterrupts::BlockedInterrupts() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, &old_);
}

BlockedInterrupts::~BlockedInterrupts() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
