// The seed explorer's HTTP server: the routes, their answers and the limits
// every connection works under, on cpp-httplib.
//
// Each connection is read through a guarded stream: a request must arrive
// whole within REQUEST_DEADLINE and in at most REQUEST_BYTE_LIMIT bytes, a
// silent client is dropped after READ_TIMEOUT, and an idle keep-alive
// connection after KEEP_ALIVE_TIMEOUT. Connections are served by a fixed set
// of threads; tiles are rendered on the tile cache's own pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

constexpr auto REQUEST_DEADLINE = std::chrono::seconds(10);
constexpr auto READ_TIMEOUT = std::chrono::seconds(3);
constexpr auto WRITE_TIMEOUT = std::chrono::seconds(5);
constexpr auto KEEP_ALIVE_TIMEOUT = std::chrono::seconds(5);
constexpr size_t REQUEST_BYTE_LIMIT = 256 * 1024;
constexpr size_t HEADER_COUNT_LIMIT = 64;
constexpr int CONNECTION_THREADS = 64;
constexpr size_t CACHE_BYTE_BUDGET = size_t{256} << 20;
constexpr size_t RENDER_QUEUE_LIMIT = 512;
constexpr int WORLD_SCAN_MS = 500;

struct ServeSettings {
  int64_t seed;
  std::optional<std::string> world;
  std::string bind;
  int port;          // 0: any free port
  int render_threads;
};

class Explorer {
 public:
  explicit Explorer(const ServeSettings& settings);
  ~Explorer();
  Explorer(const Explorer&) = delete;
  Explorer& operator=(const Explorer&) = delete;

  // Binds the address; false with a one-line reason if it cannot.
  bool bind(std::string* error);
  int port() const;
  // Serves on a thread of its own until stop().
  void start();
  // Stops accepting and ends the connections; waits at most `patience` for
  // them. False if some did not end in time.
  bool stop(std::chrono::milliseconds patience);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};
