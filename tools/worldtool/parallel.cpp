#include "tools/worldtool/parallel.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto BAR_DELAY = 500ms;
constexpr auto BAR_PERIOD = 100ms;
constexpr int BAR_WIDTH = 30;

std::atomic<bool> interrupt_flag{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void on_interrupt(int) { interrupt_flag.store(true); }

// Standard error is shared by the bar (watching thread) and reported lines
// (any thread).
std::mutex console_mutex;
bool bar_shown = false;  // guarded by console_mutex

void write_stderr(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// Caller holds console_mutex.
void clear_bar() {
  if (bar_shown) write_stderr("\r\033[K");
  bar_shown = false;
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
  bar_shown = true;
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
}

bool interrupted() { return interrupt_flag.load(); }

bool run_parallel(uint64_t count, const RunOptions& options,
                  const std::function<void(uint64_t)>& work) {
  std::atomic<uint64_t> next{0};
  std::atomic<uint64_t> done{0};
  std::mutex mutex;
  std::condition_variable finished;
  int running = options.jobs;

  auto worker = [&] {
    for (uint64_t i; !interrupted() && (i = next.fetch_add(1)) < count;) {
      work(i);
      done.fetch_add(1);
    }
    std::lock_guard lock(mutex);
    if (--running == 0) finished.notify_one();
  };

  std::vector<std::thread> threads;
  {
    BlockedInterrupts blocked;
    for (int k = 0; k < options.jobs; ++k) threads.emplace_back(worker);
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
  line += text;
  line += '\n';
  std::lock_guard lock(console_mutex);
  clear_bar();
  write_stderr(line);
}
