/*
 * Writes the tool's messages, progress bar and answers to the standard streams. Ordinary writers
 * to standard error build their text first, then take one mutex to write it, and a flag records
 * whether a bar has to be erased before the next line. The exit path runs in a signal handler, so
 * it reads that flag without the mutex and skips output that would block.
 */
#include "tools/worldtool/console.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "game/io/write_all.h"
#include "tools/worldtool/interrupts.h"
#include "game/platform/platform.h"
#include "tools/worldtool/options.h"
#include "tools/worldtool/worldtool.h"

namespace {

constexpr int BAR_WIDTH = 30;
// Back to the first column, then the terminal's erase to the end of the line.
constexpr std::string_view CLEAR_LINE = "\r\033[K";

// Standard error is shared by the bar (the pool's watching thread) and
// reported lines (any thread).
std::mutex console_mutex;
// Atomic because the signal handler reads it without the mutex.
std::atomic<bool> bar_shown{false};  // changed under console_mutex
static_assert(std::atomic<bool>::is_always_lock_free, "read from a signal handler");

// A line that cannot be written is dropped: there is nobody else to tell.
void write_stderr(std::string_view text) { (void)write_all(2, text.data(), text.size()); }

// Caller holds console_mutex.
void clear_bar_locked() {
  if (bar_shown.load()) write_stderr(CLEAR_LINE);
  bar_shown.store(false);
}

}  // namespace

void report_line(std::string_view text) {
  std::string line = "worldtool: ";
  // Only the caller's text is escaped; the newline that ends the line is added afterwards.
  for (char c : text) append_shown(line, c);
  line += '\n';
  std::lock_guard lock(console_mutex);
  clear_bar_locked();
  write_stderr(line);
}

void draw_progress_bar(std::string_view label, uint64_t done, uint64_t total) {
  // Multiplied before dividing, to keep the fraction: 5 of 20 gives 150 / 20 = 7 marks and 25%. A
  // total of 0 counts as finished and fills the bar.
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

void clear_progress_bar() {
  std::lock_guard lock(console_mutex);
  clear_bar_locked();
}

// Only async-signal-safe calls: poll and write.
void report_line_before_exit(std::string_view line) {
  // console_mutex is not taken: the interrupted thread may be holding it, and the handler would
  // then wait for ever.
  if (platform::error_output_ready()) {
    if (bar_shown.load()) (void)platform::write_some(2, CLEAR_LINE.data(), CLEAR_LINE.size());
    (void)platform::write_some(2, line.data(), line.size());
  }
}

int write_stdout(std::string_view text) {
  return write_all(1, text.data(), text.size(), interrupted);
}

int output_failed(std::string_view command, int error) {
  // Tested before report_line, so a closed pipe prints nothing.
  if (error == EPIPE) return EXIT_BROKEN_PIPE;
  report_line(std::string(command) + ": cannot write standard output: " + std::strerror(error));
  return EXIT_FAILED;
}
