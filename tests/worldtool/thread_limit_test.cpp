// Under a process limit that lets no thread start, every command still does
// all its work on the calling thread, with the same results as on many.
#include <unistd.h>

#include "support.h"

namespace {

class ThreadLimitTest : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    // The limited run is the user nobody's when the tests run as root.
    if (geteuid() == 0) {
      ASSERT_EQ(chown(dir_.c_str(), 65534, 65534), 0);
    }
  }
  RunResult run_without_threads(const std::vector<std::string>& args,
                                const std::string& input = "") {
    return run_worldtool(args, dir_, input, {.no_threads = true});
  }
};

TEST_F(ThreadLimitTest, EveryCommandFinishesOnTheCallingThread) {
  const std::string region[] = {"--chunks", "-2:2,-1:1", "--jobs", "8"};
  auto with_region = [&](std::vector<std::string> args) {
    args.insert(args.end(), std::begin(region), std::end(region));
    return args;
  };

  RunResult map = run_without_threads(with_region({"map", "--out", "limited.png"}));
  ASSERT_EQ(map.status, 0) << map.err;
  ASSERT_EQ(run(with_region({"map", "--out", "free.png"})).status, 0);
  EXPECT_EQ(read_file(dir_ / "limited.png"), read_file(dir_ / "free.png"));

  RunResult generate = run_without_threads(with_region({"generate", "--world", "w"}));
  ASSERT_EQ(generate.status, 0) << generate.err;
  EXPECT_EQ(generate.out,
            "w/chunks: 15 chunk files written, 0 skipped (already there), 0 failed\n");
  EXPECT_EQ(list_tree(dir_ / "w/chunks").size(), 15u);

  std::string queries;  // enough to be answered on the workers
  for (int i = 0; i < 3000; ++i) queries += "9 " + std::to_string(i) + " -4\n";
  RunResult probe = run_without_threads({"probe", "tile", "-", "--jobs", "8"}, queries);
  ASSERT_EQ(probe.status, 0) << probe.err;
  EXPECT_EQ(probe.out, run({"probe", "tile", "-", "--jobs", "8"}, queries).out);
  for (const std::string& name : list_tree(dir_)) {
    EXPECT_NE(fs::path(name).filename().string()[0], '.') << "a temporary is left: " << name;
  }
}

}  // namespace
