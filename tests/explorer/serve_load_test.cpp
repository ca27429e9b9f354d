// The explorer under attack while it serves: 2 000 idle connections and 200
// slowloris clients (a header byte every half second, never finished) from
// many loopback addresses, while an ordinary client fetches tiles and
// /api/tile on new connections. Its requests must keep a p99 of 100 ms and
// the server's resident memory must stay within 512 MiB.
//
// Bounded in time (about 15 s): three windows of 4 s, long enough for the
// server to drop the idle connections (5 s) and the slow ones (10 s) and for
// the attack to make them again. The latency bound is 100 times what the
// requests take on a quiet machine, and a server that lets the attack starve
// it takes seconds; still, on a loaded machine one window can be unlucky, so
// two of the three windows must keep the p99.
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "tests/explorer/explorer_support.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int IDLE = 2000;
constexpr int SLOW = 200;
constexpr int PER_ADDRESS = 100;  // below the server's limit per client address

struct Attacker {
  int fd = -1;
  std::string from;
  bool slow = false;
  size_t sent = 0;
};

// The attack, on a thread of its own: every socket held open, and
// reconnected when the server closes it; the slow ones fed a byte at a time.
class Attack {
 public:
  explicit Attack(int port) : port_(port) {
    for (int k = 0; k < IDLE + SLOW; ++k) {
      Attacker a;
      a.slow = k >= IDLE;
      const int group = a.slow ? 200 + (k - IDLE) / PER_ADDRESS : k / PER_ADDRESS;
      a.from = "127.0." + std::to_string(10 + group / 200) + "." + std::to_string(1 + group % 200);
      attackers_.push_back(a);
    }
    thread_ = std::thread([this] { run(); });
  }
  ~Attack() {
    stop_.store(true);
    thread_.join();
    for (Attacker& a : attackers_) {
      if (a.fd >= 0) close(a.fd);
    }
  }
  int open() const { return open_.load(); }
  int reconnects() const { return reconnects_.load(); }

 private:
  void run() {
    const std::string request = "GET /api/info HTTP/1.1\r\n" + host_field(port_) + "\r\nX-Slow: ";
    auto last_trickle = Clock::now();
    std::vector<pollfd> polled;
    while (!stop_.load()) {
      int connected = 0;
      for (Attacker& a : attackers_) {
        if (a.fd < 0) {
          a.fd = connect_to(port_, a.from.c_str());
          a.sent = 0;
          reconnects_.fetch_add(1);
        }
        connected += a.fd >= 0;
      }
      open_.store(connected);
      if (Clock::now() - last_trickle >= 500ms) {
        last_trickle = Clock::now();
        for (Attacker& a : attackers_) {
          if (!a.slow || a.fd < 0) continue;
          const char c = a.sent < request.size() ? request[a.sent] : 's';
          if (::send(a.fd, &c, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) ++a.sent;
        }
      }
      polled.clear();
      for (const Attacker& a : attackers_) polled.push_back(pollfd{a.fd, POLLIN, 0});
      if (poll(polled.data(), polled.size(), 100) <= 0) continue;
      for (size_t k = 0; k < polled.size(); ++k) {
        if (polled[k].fd < 0 || !(polled[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[4096];
        if (recv(polled[k].fd, buffer, sizeof(buffer), MSG_DONTWAIT) <= 0) {  // closed by the server
          close(attackers_[k].fd);
          attackers_[k].fd = -1;
        }
      }
    }
  }

  const int port_;
  std::vector<Attacker> attackers_;
  std::atomic<bool> stop_{false};
  std::atomic<int> open_{0};
  std::atomic<int> reconnects_{0};
  std::thread thread_;
};

size_t resident_peak_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
  }
  return 0;
}

TEST(ServeLoad, OrdinaryRequestsKeepTheirPaceUnderIdleAndSlowlorisClients) {
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  ASSERT_GE(files.rlim_cur, rlim_t{IDLE + SLOW + 256}) << "the test needs that many descriptors";

  TempDir folder("explorer-load");
  ExplorerServer server({}, folder.path());
  ASSERT_GT(server.port(), 0) << server.err();
  const int port = server.port();
  // The tiles asked for below, rendered once before the attack.
  auto path = [](int k) {
    return k % 2 == 0 ? "/tiles/10172020/2/" + std::to_string(k / 2 % 8) + "/" + std::to_string(k / 16 % 8) + ".png"
                      : "/api/tile?seed=10172020&x=" + std::to_string(k) + "&y=-" + std::to_string(k);
  };
  for (int k = 0; k < 128; k += 2) ASSERT_EQ(http_get(port, path(k)).status, 200);

  Attack attack(port);
  ASSERT_TRUE(wait_until([&] { return attack.open() >= IDLE + SLOW - 10; }, 30s))
      << "the attack holds " << attack.open() << " connections";

  int kept = 0;
  int failed = 0;
  for (int window = 0; window < 3; ++window) {
    std::vector<double> ms;
    const auto end = Clock::now() + 4s;
    for (int k = 0; Clock::now() < end; ++k) {
      const auto start = Clock::now();
      const Answer a = http_get(port, path(k % 128));
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      failed += a.status != 200;
    }
    std::sort(ms.begin(), ms.end());
    const double p99 = ms[ms.size() * 99 / 100];
    kept += p99 <= 100;
    std::printf("window %d: %zu requests, median %.2f ms, p99 %.2f ms; the attack holds %d connections, %d made\n",
                window, ms.size(), ms[ms.size() / 2], p99, attack.open(), attack.reconnects());
  }
  EXPECT_EQ(failed, 0) << "every ordinary request is answered 200";
  EXPECT_GE(kept, 2) << "windows whose p99 was within 100 ms";
  EXPECT_GE(attack.open(), IDLE + SLOW - 50) << "the attack still holds its connections";
  EXPECT_GE(attack.reconnects(), 2 * IDLE + SLOW) << "the server dropped the idle connections, and they came back";
  const size_t peak = resident_peak_kib(server.pid());
  std::printf("the server's resident peak: %zu MiB\n", peak / 1024);
  EXPECT_LE(peak, size_t{512} * 1024);
}

}  // namespace
