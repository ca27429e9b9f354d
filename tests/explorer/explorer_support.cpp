/*
 * Runs the explorer as a child process and talks to it over loopback sockets. The constructor of
 * ExplorerServer takes the port from the child's first output line; tests pass that port to
 * http_get or raw_exchange, which open a new connection for each call. The received text goes
 * through parse_answer, and bodies can go on to the PNG, JSON and decompression helpers. A failed
 * exchange comes back as a value, such as status 0 or an empty text, so the calling test decides
 * what it means.
 */
#include "tests/explorer/explorer_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

#include "game/world/chunk_file.h"
#include "tools/png/png_writer.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto START_PATIENCE = 30s;  // a sanitizer build on a busy machine

std::string read_all(const fs::path& path) {
  std::vector<uint8_t> bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

// One answer parsed from raw text: status line, headers, body by
// Content-Length.
Answer parse_answer(const std::string& text) {
  Answer a;
  size_t end = text.find("\r\n\r\n");
  // Text without a complete header block keeps status 0, which callers read as no answer.
  if (text.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) return a;
  a.status = std::atoi(text.c_str() + 9);
  std::istringstream lines(text.substr(0, end));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    // getline splits at the line feed and leaves the carriage return. The last header has none,
    // because the text was cut before the blank line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    // The cast matters: tolower is undefined for negative char values.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    a.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
  }
  a.body = text.substr(end + 4);
  if (auto it = a.headers.find("content-length"); it != a.headers.end()) {
    // Cuts off what follows the body, such as the next pipelined answer. min keeps a truncated
    // body as it came: 10 bytes received of 20 declared stay 10, with no zeros added.
    a.body.resize(std::min(a.body.size(), static_cast<size_t>(std::stoull(it->second))));
  }
  return a;
}

}  // namespace

// Blocks until the child prints a full line, closes its output or runs out of patience. Without a
// colon in what was read, port_ stays -1, so tests check port() first.
ExplorerServer::ExplorerServer(const std::vector<std::string>& args, const fs::path& cwd)
    : err_(cwd / "explorer.err") {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // Two render threads: enough to test with, and light on a machine that
  // runs the other tests beside these.
  std::vector<std::string> all{"serve", "--port", "0", "--jobs", "2"};
  all.insert(all.end(), args.begin(), args.end());
  SpawnOptions options = worldtool_spawn(all, cwd);
  options.out = out[1];
  // Standard error goes to a file, not a pipe: it cannot fill up and block the child, and err()
  // can read it while the child runs.
  options.err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  child_.emplace(options);
  // The parent must drop its write end, or read would never report the end of output if the child
  // exits early.
  close(out[1]);
  if (options.err >= 0) close(options.err);
  const auto deadline = Clock::now() + START_PATIENCE;
  while (line_.find('\n') == std::string::npos && Clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    // Waits in slices of 100 ms so that the deadline is checked even while the child is silent.
    if (poll(&p, 1, 100) <= 0) continue;
    char c[256];
    ssize_t n = read(out[0], c, sizeof(c));
    if (n <= 0) break;
    line_.append(c, static_cast<size_t>(n));
  }
  close(out[0]);
  size_t colon = line_.rfind(':');
  if (colon != std::string::npos) port_ = std::atoi(line_.c_str() + colon + 1);
  if (!line_.empty() && line_.back() == '\n') line_.pop_back();
}

void ExplorerServer::send(int signal) { child_->send(signal); }

int ExplorerServer::wait() { return child_->wait(); }

std::string ExplorerServer::err() const { return read_all(err_); }

int connect_to(int port, const char* from) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (from) {
    // The port stays zero, so the kernel picks a free source port and only the address is fixed.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
      close(fd);
      return -1;
    }
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

Answer http_get(int port, const std::string& path, const std::vector<std::string>& headers) {
  // Asking the server to close ends raw_exchange's read loop at once; on a connection kept open it
  // would wait out its 30 seconds.
  std::string request = "GET " + path + " HTTP/1.1\r\nConnection: close\r\n";
  bool named = false;
  for (const std::string& h : headers) {
    request += h + "\r\n";
    named = named || h.rfind("Host:", 0) == 0;
  }
  if (!named) request += host_field(port) + "\r\n";
  request += "\r\n";
  return parse_answer(raw_exchange(port, request, 30s).text);
}

std::string host_field(int port) { return "Host: 127.0.0.1:" + std::to_string(port); }

int RawAnswer::status() const { return parse_answer(text).status; }

// One deadline covers sending and receiving together. Whatever arrived before it is returned, with
// closed left false if time ran out.
RawAnswer raw_exchange(int port, const std::string& bytes, std::chrono::milliseconds patience) {
  RawAnswer answer;
  int fd = connect_to(port);
  if (fd < 0) return answer;
  const auto deadline = Clock::now() + patience;
  size_t sent = 0;
  while (sent < bytes.size() && Clock::now() < deadline) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would end
    // the test program. After a failed send the answer is still read, since the server may have
    // refused early.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may close early on a hostile request
    sent += static_cast<size_t>(n);
  }
  for (;;) {
    // Recomputed on each round, so a server that trickles bytes cannot stretch the total wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[65536];
    ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    // 0 is an orderly close and a negative result an error such as a reset; both count as closed.
    if (n <= 0) {
      answer.closed = true;
      break;
    }
    answer.text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return answer;
}

Rgba decode_png(const std::string& bytes) {
  Rgba out;
  int width = 0, height = 0;
  if (!decode_png_rgba(std::vector<uint8_t>(bytes.begin(), bytes.end()), &width, &height, &out.pixels)) {
    // A fresh value, so a failed decode gives 0 by 0 with no pixels left over.
    return Rgba{};
  }
  out.width = static_cast<uint32_t>(width);
  out.height = static_cast<uint32_t>(height);
  return out;
}

Rgba read_png_file(const fs::path& path) { return decode_png(read_all(path)); }

void save_chunk(const fs::path& world, const Chunk& chunk) {
  ChunkBytes bytes;
  encode_chunk(chunk, bytes);
  std::string dir = world.string();
  // ASSERT leaves only this function; the calling test carries on after a failure.
  ASSERT_EQ(replace_chunk_file(chunk_file_path(dir, chunk.pos.x, chunk.pos.y),
                               chunk_temp_path(dir, chunk.pos.x, chunk.pos.y), bytes,
                               Durability::CRASH_SAFE),
            0);
}

// A text search, not a parser: it takes the first match at any depth. A string comes back without
// its quotes, another value as the text up to the next comma or closing brace, and a missing field
// as an empty string.
std::string json_field(const std::string& json, const std::string& name) {
  std::string key = "\"" + name + "\":";
  size_t at = json.find(key);
  if (at == std::string::npos) return {};
  at += key.size();
  if (json[at] == '"') {
    size_t end = json.find('"', at + 1);
    return json.substr(at + 1, end - at - 1);
  }
  size_t end = json.find_first_of(",}", at);
  return json.substr(at, end - at);
}

// The fields hold no escaped characters: names and numbers only.
std::vector<std::pair<std::string, std::string>> json_pairs(const std::string& json) {
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t at = json.find("\"tile\":{");
  if (at == std::string::npos) return pairs;
  // Steps over the 8 characters of the match, to the quote of the first name.
  at += 8;
  while (json.compare(at, 1, "\"") == 0) {
    size_t name_end = json.find('"', at + 1);
    if (json.compare(name_end, 3, "\":\"") != 0) break;  // a value that is no string
    size_t value_start = name_end + 3;
    size_t value_end = json.find('"', value_start);
    pairs.emplace_back(json.substr(at + 1, name_end - at - 1), json.substr(value_start, value_end - value_start));
    at = value_end + 1;
    // After the last pair this is the closing brace, which ends the loop.
    if (json[at] == ',') ++at;
  }
  return pairs;
}

std::string decompressed(const std::string& bytes, const std::string& encoding, const fs::path& dir) {
  const fs::path packed = dir / "packed.bin";
  write_file(packed, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  // Every encoding other than "br" is unpacked with gzip.
  const std::string tool = encoding == "br" ? "brotli" : "gzip";
  FILE* pipe = popen((tool + " -dc '" + packed.string() + "' 2>/dev/null").c_str(), "r");
  std::string out;
  if (!pipe) return out;
  char buffer[65536];
  for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) out.append(buffer, n);
  // A failed tool replaces any partial output with a message, so a comparison with the expected
  // body fails and shows why.
  if (pclose(pipe) != 0) out = "(" + tool + " -d failed)";
  fs::remove(packed);
  return out;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  const auto end = Clock::now() + deadline;
  // The condition is tested before the clock, so it runs at least once, and once more after the
  // last sleep. The call can therefore outlast the deadline by one sleep and one test.
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}
