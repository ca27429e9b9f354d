// The seed explorer's HTTP server: connections on libmicrohttpd, event-driven
// (epoll), so a slow, idle or flooding client costs a connection slot, not a
// thread. The library parses every request; the routes (serve_routes.h) make
// the answers; tiles are rendered on the tile cache's own pool while their
// connection waits suspended.
//
// Limits: CLIENT_CONNECTION_LIMIT connections per client address and
// CONNECTION_LIMIT in all (past either the newest connection is closed); a
// request's line and header fields must arrive within REQUEST_DEADLINE of the
// connection's start or its previous answer, its body too; a connection
// silent for IDLE_TIMEOUT is closed. Refusals are logged at most once a second.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "tools/worldtool/serve/serve_routes.h"

constexpr auto REQUEST_DEADLINE = std::chrono::seconds(10);
constexpr auto IDLE_TIMEOUT = std::chrono::seconds(5);
constexpr unsigned CONNECTION_LIMIT = 4096;
constexpr unsigned CLIENT_CONNECTION_LIMIT = 128;
constexpr size_t URI_BYTE_LIMIT = 8192;

class Explorer {
 public:
  explicit Explorer(const ServeSettings& settings);
  ~Explorer();
  Explorer(const Explorer&) = delete;
  Explorer& operator=(const Explorer&) = delete;

  // Binds the address; false with a one-line reason if it cannot.
  bool bind(std::string* error);
  int port() const;
  // Serves on threads of its own until stop(); false with a one-line reason
  // if the server cannot start.
  bool start(std::string* error);
  // Stops accepting and ends the connections; waits at most `patience` for
  // them. False if some did not end in time.
  bool stop(std::chrono::milliseconds patience);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};
