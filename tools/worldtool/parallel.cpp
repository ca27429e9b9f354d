#include "tools/worldtool/parallel.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tools/worldtool/options.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto BAR_DELAY = 500ms;
constexpr auto BAR_PERIOD = 100ms;
constexpr int BAR_WIDTH = 30;

// From the first signal to the forced end: long enough for the workers to
// finish a chunk and the caller to clean up, short enough to end within a
// second.
constexpr long DEADLINE_NS = 500'000'000;

// 128 + the first signal, 0 before one came.
std::atomic<int> interrupt_code{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

timer_t deadline_timer;
bool have_deadline_timer = false;

// The registered temporaries: each slot holds a path of its own (new[]) or
// null. The deadline handler only reads the slots; a path whose slot was
// cleared after the deadline began is never freed, as the handler may still
// be reading it.
constexpr int TEMPORARY_SLOTS = 2048;  // more than the most worker threads
std::atomic<char*> temporaries[TEMPORARY_SLOTS];
std::atomic<unsigned> next_temporary_slot{0};
std::atomic<bool> deadline_reached{false};
static_assert(std::atomic<char*>::is_always_lock_free, "read from a signal handler");

// Standard error is shared by the bar (watching thread) and reported lines
// (any thread).
std::mutex console_mutex;
std::atomic<bool> bar_shown{false};  // changed under console_mutex

void write_stderr(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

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

// Only async-signal-safe calls: unlink, poll, write, _exit. The line is
// written only if standard error takes it without waiting (a full pipe may be
// what holds the work up).
extern "C" void on_deadline(int) {
  int code = interrupt_code.load();
  if (code == 0) return;  // a stray SIGALRM
  deadline_reached.store(true);
  for (std::atomic<char*>& slot : temporaries) {
    if (char* path = slot.load()) unlink(path);
  }
  static constexpr char clear[] = "\r\033[K";
  static constexpr char line[] =
      "worldtool: interrupted; ended without waiting for the work in hand\n";
  pollfd p{STDERR_FILENO, POLLOUT, 0};
  if (poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0) {
    if (bar_shown.load()) (void)!write(STDERR_FILENO, clear, sizeof(clear) - 1);
    (void)!write(STDERR_FILENO, line, sizeof(line) - 1);
  }
  _exit(code);
}

// Caller holds console_mutex.
void clear_bar() {
  if (bar_shown.load()) write_stderr("\r\033[K");
  bar_shown.store(false);
}

void draw_bar(std::string_view label, uint64_t done, uint64_t total) {
  int filled = total == 0 ? BAR_WIDTH : static_cast<int>(done * BAR_WIDTH / total);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.resize(BAR_WIDTH, '.');
  char line[160];
  std::snprintf(line, sizeof(line), "\r%.*s [%s] %llu/%llu %3d%%\033[K",
                static_cast<int>(label.size()), label.data(), bar.c_str(),
                static_cast<unsigned long long>(done), static_cast<unsigned long long>(total),
                total == 0 ? 100 : static_cast<int>(done * 100 / total));
  std::lock_guard lock(console_mutex);
  write_stderr(line);
  bar_shown.store(true);
}

// The workers never take SIGINT, so the signal reaches the watching thread
// and interrupts whatever system call it waits in.
class BlockedInterrupts {
 public:
  BlockedInterrupts() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~BlockedInterrupts() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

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

TemporaryName::TemporaryName(const std::string& path) : slot_(-1) {
  char* copy = new char[path.size() + 1];
  std::memcpy(copy, path.c_str(), path.size() + 1);
  unsigned start = next_temporary_slot.fetch_add(1);
  for (unsigned k = 0; k < TEMPORARY_SLOTS; ++k) {
    int slot = static_cast<int>((start + k) % TEMPORARY_SLOTS);
    char* empty = nullptr;
    if (temporaries[slot].compare_exchange_strong(empty, copy)) {
      slot_ = slot;
      return;
    }
  }
  delete[] copy;
}

TemporaryName::~TemporaryName() {
  if (slot_ < 0) return;
  char* path = temporaries[slot_].exchange(nullptr);
  // Both sequentially consistent: if the deadline had not begun at the load,
  // its handler will find the slot empty; if it had, it may be reading the
  // path, which is then left to the ending process.
  if (!deadline_reached.load()) delete[] path;
}

bool run_parallel(uint64_t count, const RunOptions& options,
                  const std::function<void(uint64_t)>& work) {
  std::atomic<uint64_t> next{0};
  std::atomic<uint64_t> done{0};
  auto stopped = [&] { return interrupted() || (options.stop != nullptr && options.stop->load()); };
  auto take_items = [&] {
    for (uint64_t i; !stopped() && (i = next.fetch_add(1)) < count;) {
      work(i);
      done.fetch_add(1);
    }
  };

  std::mutex mutex;
  std::condition_variable finished;
  int running = 0;  // guarded by mutex
  auto worker = [&] {
    take_items();
    std::lock_guard lock(mutex);
    if (--running == 0) finished.notify_one();
  };

  // A thread that cannot be started (EAGAIN under a process limit) leaves the
  // work to those that could.
  std::vector<std::thread> threads;
  {
    BlockedInterrupts blocked;
    for (int k = 0; k < options.jobs; ++k) {
      {
        std::lock_guard lock(mutex);
        ++running;
      }
      try {
        threads.emplace_back(worker);
      } catch (const std::system_error&) {
        std::lock_guard lock(mutex);
        --running;
        break;
      }
    }
  }
  if (threads.empty()) {
    take_items();
    return done.load() == count;
  }

  const bool may_draw = !options.quiet && isatty(STDERR_FILENO);
  const auto start = Clock::now();
  {
    std::unique_lock lock(mutex);
    while (!finished.wait_for(lock, BAR_PERIOD, [&] { return running == 0; })) {
      if (may_draw && Clock::now() - start > BAR_DELAY) {
        lock.unlock();
        draw_bar(options.label, done.load(), count);
        lock.lock();
      }
    }
  }
  for (std::thread& t : threads) t.join();
  {
    std::lock_guard lock(console_mutex);
    clear_bar();
  }
  return done.load() == count;
}

void report_line(std::string_view text) {
  std::string line = "worldtool: ";
  for (char c : text) append_shown(line, c);
  line += '\n';
  std::lock_guard lock(console_mutex);
  clear_bar();
  write_stderr(line);
}
