// Ctrl-C stops the work and leaves no partial file: generate keeps only whole
// chunk files, map writes no picture and keeps an older one.
#include <signal.h>

#include <chrono>
#include <thread>

#include "game/terrain/generation.h"
#include "support.h"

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

class InterruptTest : public ToolTest {};

TEST_F(InterruptTest, GenerateKeepsOnlyWholeChunkFiles) {
  RunningWorldtool tool({"generate", "--world", "w", "--chunks", "0:99,0:99", "--jobs", "2"}, dir_);
  ASSERT_TRUE(wait_for_file(dir_ / "w/chunks", [](const fs::path& p) {
    return p.extension() == ".chunk" && p.filename().string()[0] != '.';
  }));
  tool.send(SIGINT);
  RunResult result = tool.wait();
  EXPECT_EQ(result.status, 130);
  ASSERT_EQ(result.err_lines().size(), 1u) << result.err;
  EXPECT_TRUE(result.err.starts_with("worldtool: interrupted; ")) << result.err;

  std::vector<std::string> names = list_tree(dir_ / "w/chunks");
  EXPECT_GE(names.size(), 1u);
  EXPECT_LT(names.size(), 10000u);
  for (const std::string& name : names) {
    ASSERT_NE(name[0], '.') << "a temporary file is left: " << name;
    long long x = 0, y = 0;
    ASSERT_EQ(std::sscanf(name.c_str(), "%lld_%lld.chunk", &x, &y), 2) << name;
    EXPECT_EQ(read_file(dir_ / "w/chunks" / name), chunk_file_bytes(generate_chunk(x, y, 10172020)))
        << name;
  }
}

TEST_F(InterruptTest, MapWritesNothingAndKeepsAnOlderMap) {
  write_file(dir_ / "m.png", {9, 9, 9});
  RunningWorldtool tool({"map", "--chunks", "0:99,0:99", "--out", "m.png", "--jobs", "2"}, dir_);
  ASSERT_TRUE(wait_for_file(dir_, [](const fs::path& p) { return p.extension() == ".tmp"; }));
  tool.send(SIGINT);
  RunResult result = tool.wait();
  EXPECT_EQ(result.status, 130);
  EXPECT_EQ(result.err, "worldtool: interrupted; no map written\n");
  EXPECT_EQ(list_tree(dir_), std::vector<std::string>{"m.png"});
  EXPECT_EQ(read_file(dir_ / "m.png"), (std::vector<uint8_t>{9, 9, 9}));
}

}  // namespace
