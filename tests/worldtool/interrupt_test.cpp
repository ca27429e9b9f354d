// SIGINT and SIGTERM stop the work and leave no partial file: generate keeps
// only whole chunk files, map writes no picture and keeps an older one. Even
// a tool stuck in a write that never returns ends, with 128 + the signal.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "game/terrain/generation.h"
#include "support.h"
#include "tools/worldtool/interrupts.h"
#include "tools/worldtool/temporaries.h"

namespace {

using namespace std::chrono_literals;

// Waits until some file in dir satisfies found, for at most a minute.
template <class Found>
bool wait_for_file(const fs::path& dir, Found found) {
  for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(5ms)) {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(dir, ignored)) {
      if (found(entry.path())) return true;
    }
  }
  return false;
}

bool is_temporary(const std::string& name) {
  return fs::path(name).filename().string()[0] == '.';
}

struct SignalCase {
  int signal;
  int status;
};
const SignalCase SIGNALS[] = {{SIGINT, 130}, {SIGTERM, 143}};

// A tool that does not end is a failure, not a hung test; the bound is far
// above the second it may take.
constexpr double END_BOUND_SECONDS = 20;

class InterruptTest : public ToolTest {};

TEST_F(InterruptTest, GenerateKeepsOnlyWholeChunkFiles) {
  for (const SignalCase& s : SIGNALS) {
    SCOPED_TRACE("signal " + std::to_string(s.signal));
    fs::remove_all(dir_ / "w");
    RunningWorldtool tool({"generate", "--world", "w", "--chunks", "0:99,0:99", "--jobs", "2"},
                          dir_);
    ASSERT_TRUE(wait_for_file(dir_ / "w/chunks", [](const fs::path& p) {
      return p.extension() == ".chunk" && p.filename().string()[0] != '.';
    }));
    tool.send(s.signal);
    RunResult result = tool.wait();
    EXPECT_EQ(result.status, s.status);
    ASSERT_EQ(result.err_lines().size(), 1u) << result.err;
    EXPECT_TRUE(result.err.starts_with("worldtool: interrupted; ")) << result.err;

    std::vector<std::string> names = list_tree(dir_ / "w/chunks");
    EXPECT_GE(names.size(), 1u);
    EXPECT_LT(names.size(), 10000u);
    for (const std::string& name : names) {
      ASSERT_FALSE(is_temporary(name)) << "a temporary file is left: " << name;
      long long x = 0, y = 0;
      ASSERT_EQ(std::sscanf(name.c_str(), "%lld_%lld.chunk", &x, &y), 2) << name;
      EXPECT_EQ(read_file(dir_ / "w/chunks" / name),
                chunk_file_bytes(generate_chunk(x, y, 10172020)))
          << name;
    }
  }
}

TEST_F(InterruptTest, MapWritesNothingAndKeepsAnOlderMap) {
  for (const SignalCase& s : SIGNALS) {
    SCOPED_TRACE("signal " + std::to_string(s.signal));
    write_file(dir_ / "m.png", {9, 9, 9});
    RunningWorldtool tool({"map", "--chunks", "0:99,0:99", "--out", "m.png", "--jobs", "2"}, dir_);
    ASSERT_TRUE(wait_for_file(dir_, [](const fs::path& p) { return p.extension() == ".tmp"; }));
    tool.send(s.signal);
    RunResult result = tool.wait();
    EXPECT_EQ(result.status, s.status);
    EXPECT_EQ(result.err, "worldtool: interrupted; no map written\n");
    EXPECT_EQ(list_tree(dir_), std::vector<std::string>{"m.png"});
    EXPECT_EQ(read_file(dir_ / "m.png"), (std::vector<uint8_t>{9, 9, 9}));
  }
}

// Every worker reports a bad chunk file into a standard error that nobody
// reads, so each is stuck in write() once the pipe is full, and so would be
// the line about the interrupt.
TEST_F(InterruptTest, WorkersStuckInAWriteDoNotHoldTheEndBack) {
  fs::create_directories(dir_ / "w/chunks");
  for (int x = 0; x < 50; ++x) {
    for (int y = 0; y < 50; ++y) {
      write_file(dir_ / "w/chunks" / (std::to_string(x) + "_" + std::to_string(y) + ".chunk"), {});
    }
  }
  for (const SignalCase& s : SIGNALS) {
    SCOPED_TRACE("signal " + std::to_string(s.signal));
    RunningWorldtool tool(
        {"map", "--world", "w", "--chunks", "0:49,0:49", "--out", "m.png", "--jobs", "4"}, dir_,
        {.stderr_unread = true});
    ASSERT_TRUE(tool.wait_until_output_blocks());
    ASSERT_TRUE(wait_for_file(dir_, [](const fs::path& p) { return p.extension() == ".tmp"; }));
    tool.send(s.signal);
    RunResult result;
    ASSERT_TRUE(tool.wait_for_end(END_BOUND_SECONDS, result)) << "still running";
    EXPECT_EQ(result.status, s.status);
    for (const std::string& name : list_tree(dir_)) EXPECT_FALSE(is_temporary(name)) << name;
  }
}

// probe answers a long input into a standard output that nobody reads: the
// main thread waits in write() for a reader that never comes.
TEST_F(InterruptTest, ProbeStuckWritingItsAnswersEnds) {
  std::string input;
  for (int i = 0; i < 100000; ++i) input += "5 " + std::to_string(i) + " 7\n";
  write_file(dir_ / "queries", std::vector<uint8_t>(input.begin(), input.end()));
  for (const SignalCase& s : SIGNALS) {
    SCOPED_TRACE("signal " + std::to_string(s.signal));
    RunningWorldtool tool({"probe", "tile", "-"}, dir_,
                          {.input = dir_ / "queries", .stdout_unread = true});
    ASSERT_TRUE(tool.wait_until_output_blocks());
    tool.send(s.signal);
    RunResult result;
    ASSERT_TRUE(tool.wait_for_end(END_BOUND_SECONDS, result)) << "still running";
    EXPECT_EQ(result.status, s.status);
    EXPECT_EQ(result.err, "worldtool: interrupted\n");
  }
}

// The deadline itself, in a child that never looks at the flag: it ends with
// 128 + the signal and removes the temporaries registered at that moment, and
// no file whose registration had ended.
TEST(InterruptDeadlineTest, EndsAStuckProcessAndRemovesItsTemporaries) {
  TempDir dir("vesk-deadline");
  const fs::path held = dir.path() / ".held.tmp";
  const fs::path released = dir.path() / ".released.tmp";
  for (const SignalCase& s : SIGNALS) {
    SCOPED_TRACE("signal " + std::to_string(s.signal));
    write_file(held, {1});
    write_file(released, {2});
    EXPECT_EXIT(
        {
          install_interrupt_handler();
          TemporaryName still_held(held.string());
          { TemporaryName done_with(released.string()); }
          kill(getpid(), s.signal);
          // Stuck for far longer than the deadline, but not for ever.
          std::this_thread::sleep_for(std::chrono::seconds(20));
          _exit(99);
        },
        ::testing::ExitedWithCode(s.status), "worldtool: interrupted; ended without waiting");
    EXPECT_FALSE(fs::exists(held));
    EXPECT_EQ(read_file(released), std::vector<uint8_t>{2});
  }
}

}  // namespace
