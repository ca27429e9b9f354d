// The process helper: what a child writes on both streams arrives whole even
// past a pipe's buffer, input reaches it, a child past its deadline is
// killed, and one left running when its object goes is killed and reaped.
#include "tests/support/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

namespace {

using namespace std::chrono_literals;

SpawnOptions shell(const std::string& script) { return {.argv = {"/bin/sh", "-c", script}}; }

TEST(RunCaptured, BothStreamsAndTheInputWhole) {
  // 200 000 bytes on each stream, interleaved: more than a pipe holds, so a
  // reader that drained one stream before the other would hang.
  const std::string input(100000, 'i');
  Captured c = run_captured(
      shell("for n in 1 2; do cat; done; i=0; while [ $i -lt 2000 ]; do "
            "printf '%0100d' 0; printf '%0100d' 1 >&2; i=$((i+1)); done; exit 3"),
      input);
  EXPECT_EQ(c.status, 3);
  EXPECT_EQ(c.out.size(), input.size() + 200000);
  EXPECT_EQ(c.out.substr(0, input.size()), input);
  EXPECT_EQ(c.err.size(), 200000u);
  EXPECT_EQ(c.err.find_first_not_of("01"), std::string::npos);
}

TEST(RunCaptured, AChildPastItsDeadlineIsKilled) {
  Captured c = run_captured(shell("echo started; exec sleep 60"), "", 300ms);
  EXPECT_EQ(c.status, 128 + SIGKILL);
  EXPECT_EQ(c.out, "started\n");
}

TEST(Child, StatusesAsTheShellShowsThem) {
  struct Case {
    const char* script;
    int status;
  };
  for (const Case& c : {Case{"exit 0", 0}, Case{"exit 7", 7}, Case{"kill -TERM $$", 143},
                        Case{"cd /nonexistent-folder-of-vesk", 2}}) {
    Child child(shell(c.script));
    EXPECT_EQ(child.wait(), c.status) << c.script;
  }
  Child missing(SpawnOptions{.argv = {"/nonexistent/program"}});
  EXPECT_EQ(missing.wait(), 127);
  Child refused(SpawnOptions{.argv = {"/bin/true"}, .before_exec = [] { return false; }});
  EXPECT_EQ(refused.wait(), 126);
  Child body([] { return 5; });
  EXPECT_EQ(body.wait(), 5);
}

TEST(Child, OneLeftRunningIsKilledAndReapedWithItsObject) {
  pid_t pid = -1;
  {
    Child child(shell("exec sleep 60"));
    pid = child.pid();
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(child.wait_for(50ms).has_value());
    EXPECT_TRUE(child.running());
  }
  // Reaped: the pid names no process of ours any more, not even a zombie.
  EXPECT_EQ(kill(pid, 0), -1);
}

}  // namespace
