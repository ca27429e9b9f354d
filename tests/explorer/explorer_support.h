// Shared by the explorer tests: `worldtool serve` started in the background
// on a free port, requests to it (whole, or as raw bytes for hostile ones),
// PNG decoding, and files for a world folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "game/tiles/chunk.h"
#include "tests/worldtool/support.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

// worldtool serve --port 0 with extra args, in cwd; ready once it printed
// its line. Killed (if still running) when it goes out of scope.
class ExplorerServer {
 public:
  ExplorerServer(const std::vector<std::string>& args, const fs::path& cwd);
  ExplorerServer(const ExplorerServer&) = delete;
  ExplorerServer& operator=(const ExplorerServer&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return child_->pid(); }
  const std::string& first_line() const { return line_; }
  void send(int signal);
  // Waits for the exit; the status, or 128 + the signal that ended it.
  int wait();
  std::string err() const;  // standard error so far

 private:
  std::optional<Child> child_;  // killed, if still running, with the object
  int port_ = -1;
  std::string line_;
  fs::path err_;
};

struct Answer {
  int status = 0;  // 0: no answer (connection closed or timed out)
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// A new connection to the loopback port, or -1; from the loopback address
// `from` (such as "127.0.3.1": every 127.x.y.z is this machine) if given, so
// that a test can be many clients.
int connect_to(int port, const char* from = nullptr);

// "Host: 127.0.0.1:PORT", the field a client of the loopback port sends.
std::string host_field(int port);

// GET path over a new connection, with extra header lines (a Host line among
// them replaces host_field's).
Answer http_get(int port, const std::string& path, const std::vector<std::string>& headers = {});

// Sends raw bytes on a new connection and reads the answer until the server
// closes it or `patience` passes. closed tells whether the server closed it.
struct RawAnswer {
  std::string text;
  bool closed = false;
  int status() const;  // the status of the first answer, 0 if none
};
RawAnswer raw_exchange(int port, const std::string& bytes, std::chrono::milliseconds patience);

struct Rgba {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;  // 4 bytes a pixel, rows top to bottom
  const uint8_t* at(uint32_t x, uint32_t y) const { return &pixels[(size_t{y} * width + x) * 4]; }
};
Rgba decode_png(const std::string& bytes);
Rgba read_png_file(const fs::path& path);

// Writes a chunk file into world/chunks as the game does (temporary file,
// renamed over the name).
void save_chunk(const fs::path& world, const Chunk& chunk);

// The JSON value of a string field, or the "name":"value" pairs of the
// object "tile", in order.
std::string json_field(const std::string& json, const std::string& name);
std::vector<std::pair<std::string, std::string>> json_pairs(const std::string& json);

// The bytes of a gzip or brotli ("br") body, through the command-line tools,
// with a scratch file in dir.
std::string decompressed(const std::string& bytes, const std::string& encoding, const fs::path& dir);

// Polls until done() or the deadline; false on the deadline.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds deadline);
