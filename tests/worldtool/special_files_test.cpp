// map reads a world folder without ever waiting on what it finds there: a
// FIFO named like a chunk file is reported and its chunk generated.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support.h"

namespace {

using SpecialFiles = ToolTest;

TEST_F(SpecialFiles, MapReportsAFifoChunkFileAndGeneratesTheChunk) {
  fs::create_directories(dir_ / "world/chunks");
  const fs::path fifo = dir_ / "world/chunks/0_0.chunk";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);

  // A tool that waits in open() for a writer would hang the suite: after a
  // minute, be that writer (then close, so it reads an empty file) and fail.
  std::mutex m;
  std::condition_variable done_cv;
  bool done = false;
  std::atomic<bool> rescued{false};
  std::thread watchdog([&] {
    std::unique_lock lock(m);
    if (done_cv.wait_for(lock, std::chrono::seconds(60), [&] { return done; })) return;
    while (!done) {
      int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        rescued = true;
        close(fd);
      }
      done_cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; });
    }
  });
  RunResult result = run({"map", "--world", "world", "--chunks", "0:0,0:0", "--out", "m.png"});
  {
    std::lock_guard lock(m);
    done = true;
  }
  done_cv.notify_all();
  watchdog.join();

  EXPECT_FALSE(rescued) << "map waited for a writer on the FIFO";
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err_lines(),
            (std::vector<std::string>{"worldtool: chunk file world/chunks/0_0.chunk is not a regular file; "
                                      "generated instead"}));
  EXPECT_EQ(result.out, "m.png: 32 x 32 pixels, 1 chunks (0 from the world folder, 1 generated)\n");
  struct stat st {};
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the world folder is only read";
}

}  // namespace
