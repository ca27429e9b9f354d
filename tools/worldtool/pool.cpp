/*
 * Shares out numbered work items among threads through one atomic counter, while the calling
 * thread waits, redraws the progress bar and finally joins the workers. Interruption and the
 * caller's stop flag are looked at only between items.
 */
#include "game/platform/platform.h"
#include "tools/worldtool/pool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "tools/worldtool/console.h"
#include "tools/worldtool/interrupts.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto BAR_DELAY = 500ms;
constexpr auto BAR_PERIOD = 100ms;

}  // namespace

bool run_parallel(uint64_t count, const RunOptions& options,
                  const std::function<void(uint64_t)>& work) {
  // Claims, not completions: it can run past count, so the result is judged by done.
  std::atomic<uint64_t> next{0};
  std::atomic<uint64_t> done{0};
  auto stopped = [&] { return interrupted() || (options.stop != nullptr && options.stop->load()); };
  auto take_items = [&] {
    // The stop test comes before the claim, so a claimed index is not dropped.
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
    // The workers never take SIGINT, so it reaches the watching thread.
    platform::InterruptsHeld held;
    for (int k = 0; k < options.jobs; ++k) {
      {
        std::lock_guard lock(mutex);
        // Counted before the thread starts, since a quick worker may decrement it at once.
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

  const bool may_draw = !options.quiet && platform::is_terminal(2);
  const auto start = Clock::now();
  {
    std::unique_lock lock(mutex);
    // The predicate is tested before sleeping, so workers that finished earlier are not missed.
    while (!finished.wait_for(lock, BAR_PERIOD, [&] { return running == 0; })) {
      if (may_draw && Clock::now() - start > BAR_DELAY) {
        // Workers need this mutex to sign off; a slow terminal must not hold them up.
        lock.unlock();
        draw_progress_bar(options.label, done.load(), count);
        lock.lock();
      }
    }
  }
  for (std::thread& t : threads) t.join();
  clear_progress_bar();
  return done.load() == count;
}
