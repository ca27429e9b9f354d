// Shared by the worldtool tests: the real binary run in a fresh temporary
// folder with its standard streams captured, and a reader for the PNG files
// the tool writes.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "game/math/coords.h"
#include "game/tiles/chunk.h"
#include "tests/support/process.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

struct RunResult {
  int status;  // the exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
  std::vector<std::string> err_lines() const;
};

// How the tool is started, where a test needs more than captured streams.
struct ChildSetup {
  int stdout_fd = -1;  // standard output to this descriptor instead of captured
  // No thread can start: RLIMIT_NPROC of 1, as the unprivileged user nobody
  // when run as root (the limit does not bind root).
  bool no_threads = false;
};

// How to start worldtool with args in folder cwd (streams to /dev/null).
SpawnOptions worldtool_spawn(const std::vector<std::string>& args, const fs::path& cwd);

// Runs worldtool with args in folder cwd, giving it input on standard input.
RunResult run_worldtool(const std::vector<std::string>& args, const fs::path& cwd,
                        const std::string& input = "", const ChildSetup& setup = {});

// Standard streams of a tool run in the background.
struct BackgroundStreams {
  fs::path input = "/dev/null";
  // Into a pipe that nobody reads, so that writing blocks once it is full;
  // else into a file.
  bool stdout_unread = false;
  bool stderr_unread = false;
};

// worldtool started in the background; ended (and waited for) when it goes
// out of scope.
class RunningWorldtool {
 public:
  RunningWorldtool(const std::vector<std::string>& args, const fs::path& cwd,
                   const BackgroundStreams& streams = {});
  ~RunningWorldtool();
  RunningWorldtool(const RunningWorldtool&) = delete;
  RunningWorldtool& operator=(const RunningWorldtool&) = delete;
  void send(int signal);
  RunResult wait();  // out and err as far as they were written to files
  // Waits for the end for at most `seconds`; false if the tool still runs.
  bool wait_for_end(double seconds, RunResult& result);
  // Waits (at most a minute) until a thread of the tool is blocked writing
  // into a full unread pipe.
  bool wait_until_output_blocks();

 private:
  RunResult collect(int status);
  std::optional<Child> child_;
  fs::path out_, err_;
  int unread_[2] = {-1, -1};  // the read ends of the unread stdout and stderr pipes
};

// Each test runs in a new empty folder, removed afterwards.
class ToolTest : public ::testing::Test {
 protected:
  RunResult run(const std::vector<std::string>& args, const std::string& input = "") {
    return run_worldtool(args, dir_, input);
  }
  void SetUp() override { dir_ = temp_.emplace("vesk-worldtool").path(); }
  void TearDown() override { temp_.reset(); }
  fs::path dir_;

 private:
  std::optional<TempDir> temp_;
};

// Every file and folder below dir, relative, sorted.
std::vector<std::string> list_tree(const fs::path& dir);

// An RGBA picture read from a PNG by libpng; empty (and a failure) if it is
// none.
struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
  Color at(uint32_t x, uint32_t y) const;
};
Picture read_png(const fs::path& path);

// Color comparison with a readable message.
::testing::AssertionResult same_color(Color actual, Color expected);
