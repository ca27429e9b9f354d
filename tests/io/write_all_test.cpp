// write_all: every byte arrives through a pipe smaller than the buffer, a
// failure comes back as its errno, and a caller told to stop gives up
// before the next write instead of waiting on a reader that takes nothing.
#include "game/io/write_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    read_end = fds[0];
    write_end = fds[1];
  }
  ~Pipe() {
    if (read_end >= 0) close(read_end);
    if (write_end >= 0) close(write_end);
  }
};

TEST(WriteAllTest, EveryByteArrivesInOrder) {
  Pipe p;
  // Several pipe buffers: the reader takes small pieces, so the writer sees
  // partial writes.
  std::vector<uint8_t> bytes(1 << 20);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31 + i / 251);
  std::vector<uint8_t> got;
  std::thread reader([&] {
    uint8_t buffer[1000];
    for (ssize_t n; (n = read(p.read_end, buffer, sizeof(buffer))) > 0;) got.insert(got.end(), buffer, buffer + n);
  });
  EXPECT_EQ(write_all(p.write_end, bytes.data(), bytes.size()), 0);
  close(p.write_end);
  p.write_end = -1;
  reader.join();
  EXPECT_EQ(got, bytes);
}

TEST(WriteAllTest, AFailureIsItsErrno) {
  const char text[] = "x";
  EXPECT_EQ(write_all(-1, text, 1), EBADF);

  Pipe p;
  close(p.read_end);
  p.read_end = -1;
  struct sigaction ignore = {}, old = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  EXPECT_EQ(write_all(p.write_end, text, 1), EPIPE);
  sigaction(SIGPIPE, &old, nullptr);

  EXPECT_EQ(write_all(-1, text, 0), 0) << "nothing to write touches nothing";
}

TEST(WriteAllTest, GivesUpWhenTold) {
  Pipe p;
  ASSERT_EQ(fcntl(p.write_end, F_SETFL, O_NONBLOCK), 0);
  // Asked before every write: yes from the second time on, so the first
  // write fills the pipe and the loop ends there, not in the next write.
  static int asked;
  asked = 0;
  std::string big(1 << 20, 'x');
  EXPECT_EQ(write_all(p.write_end, big.data(), big.size(), [] { return ++asked > 1; }), EINTR);
  EXPECT_EQ(asked, 2);
  char buffer[1 << 16];
  const ssize_t held = read(p.read_end, buffer, sizeof(buffer));
  EXPECT_GT(held, 0);
  EXPECT_LT(held, static_cast<ssize_t>(big.size()));
}

}  // namespace
