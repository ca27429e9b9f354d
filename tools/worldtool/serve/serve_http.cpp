#include "tools/worldtool/serve/serve_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "game/terrain/biome.h"
#include "tools/png/png_writer.h"
#include "tools/worldtool/map_render.h"
#include "tools/worldtool/probe.h"
#include "tools/worldtool/serve/serve_assets.h"
#include "tools/worldtool/serve/serve_cache.h"
#include "tools/worldtool/serve/serve_find.h"
#include "tools/worldtool/serve/serve_render.h"
#include "tools/worldtool/serve/serve_request.h"
#include "tools/worldtool/serve/serve_world.h"
#include "tools/worldtool/tile_looks.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Bumped whenever a tile's pixels for the same address change, so that
// browsers holding an old image under an immutable ETag ask again.
constexpr std::string_view RENDER_VERSION = "r1";
constexpr auto STOP_CHECK = 100ms;  // how often a waiting connection looks for a stop

// ---- JSON ------------------------------------------------------------------

std::string json_string(std::string_view text) {
  std::string out(1, '"');
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string json_colour(Color c) {
  char text[16];
  std::snprintf(text, sizeof(text), "\"#%02x%02x%02x\"", c.r, c.g, c.b);
  return text;
}

void send_json(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(body + "\n", "application/json");
}

void send_error(httplib::Response& res, int status, std::string_view message) {
  send_json(res, status, "{\"error\":" + json_string(message) + "}");
}

// ---- requests ----------------------------------------------------------------

QueryParams query_of(const httplib::Request& req) {
  QueryParams query;
  for (const auto& [name, value] : req.params) {
    if (!query.emplace(name, value).second) {
      std::string shown = name.substr(0, 40);
      throw BadRequest("query parameter \"" + shown + "\" is given more than once");
    }
  }
  return query;
}

// A strong validator fixed by the address alone.
std::string etag_of(std::string_view text) {
  uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
  for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ull;
  char tag[24];
  std::snprintf(tag, sizeof(tag), "\"%016llx\"", static_cast<unsigned long long>(h));
  return tag;
}

bool matches_etag(const httplib::Request& req, const std::string& etag) {
  if (!req.has_header("If-None-Match")) return false;
  std::string wanted = req.get_header_value("If-None-Match");
  return wanted == etag || wanted == "*" || wanted.find(etag) != std::string::npos;
}

// ---- connections -------------------------------------------------------------

// A connection's socket read under the limits of one request at a time.
class GuardedStream : public httplib::Stream {
 public:
  GuardedStream(int sock, const std::atomic<bool>& stopping) : sock_(sock), stopping_(stopping) {}

  void start_request() {
    deadline_ = Clock::now() + REQUEST_DEADLINE;
    bytes_ = 0;
    answer_started_ = false;
    refused_ = false;
  }

  // The answer was a 4xx or 5xx: a client that sent a bad request is not
  // kept waiting on its connection.
  bool refused() const { return refused_; }

  // Waits until the socket has data, up to `limit` or a stop.
  bool wait_readable(Clock::time_point limit) const {
    for (;;) {
      if (stopping_.load()) return false;
      auto left = limit - Clock::now();
      if (left <= 0ms) return false;
      auto step = std::min<Clock::duration>(left, STOP_CHECK);
      pollfd p{sock_, POLLIN, 0};
      int n = poll(&p, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(step).count()));
      if (n > 0) return true;
      if (n < 0 && errno != EINTR) return false;
    }
  }

  // Bytes already read from the socket: a pipelined next request.
  bool has_buffered() const { return taken_ < buffered_; }

  bool is_readable() const override {
    return taken_ < buffered_ || wait_readable(std::min(deadline_, Clock::now() + READ_TIMEOUT));
  }

  bool is_writable() const override {
    pollfd p{sock_, POLLOUT, 0};
    return poll(&p, 1, static_cast<int>(std::chrono::milliseconds(WRITE_TIMEOUT).count())) > 0;
  }

  // httplib reads request lines a byte at a time: the socket is read in
  // blocks into a buffer, and the limits count what is handed on.
  ssize_t read(char* ptr, size_t size) override {
    if (bytes_ >= REQUEST_BYTE_LIMIT) return -1;
    size = std::min(size, REQUEST_BYTE_LIMIT - bytes_);
    if (buffered_ == taken_) {
      if (!is_readable()) return -1;
      ssize_t n;
      do {
        n = recv(sock_, buffer_, sizeof(buffer_), 0);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return n;
      buffered_ = static_cast<size_t>(n);
      taken_ = 0;
    }
    size = std::min(size, buffered_ - taken_);
    std::memcpy(ptr, buffer_ + taken_, size);
    taken_ += size;
    bytes_ += size;
    return static_cast<ssize_t>(size);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!answer_started_) {
      std::string_view start(ptr, std::min<size_t>(size, 10));
      refused_ = start == "HTTP/1.1 4" || start == "HTTP/1.1 5";
      answer_started_ = true;
    }
    if (!is_writable()) return -1;
    for (;;) {
      ssize_t n = send(sock_, ptr, size, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address_of(getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address_of(getsockname, ip, port);
  }
  socket_t socket() const override { return sock_; }

 private:
  void address_of(int (*get)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_storage a{};
    socklen_t len = sizeof(a);
    ip.clear();
    port = -1;
    if (get(sock_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (a.ss_family == AF_INET) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
      inet_ntop(AF_INET, &v4->sin_addr, text, sizeof(text));
      port = ntohs(v4->sin_port);
    } else if (a.ss_family == AF_INET6) {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
      inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof(text));
      port = ntohs(v6->sin6_port);
    }
    ip = text;
  }

  int sock_;
  const std::atomic<bool>& stopping_;
  Clock::time_point deadline_ = Clock::now();
  size_t bytes_ = 0;
  bool answer_started_ = false;
  bool refused_ = false;
  char buffer_[4096];
  size_t buffered_ = 0;  // bytes in buffer_
  size_t taken_ = 0;     // of which handed on
};

// httplib's server with every connection read through a GuardedStream.
class GuardedServer : public httplib::Server {
 public:
  std::atomic<bool> stopping{false};

 private:
  static constexpr int KEEP_ALIVE_REQUESTS = 1000;

  bool process_and_close_socket(socket_t sock) override {
    // Headers and body go out in separate writes: without this, Nagle's
    // algorithm holds the body back for the client's delayed ack (40 ms).
    int yes = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
    GuardedStream stream(sock, stopping);
    for (int served = 0; served < KEEP_ALIVE_REQUESTS; ++served) {
      if (!stream.has_buffered() && !stream.wait_readable(Clock::now() + KEEP_ALIVE_TIMEOUT)) break;
      stream.start_request();
      bool closed = false;
      bool last = served + 1 == KEEP_ALIVE_REQUESTS || stopping.load();
      bool ok = process_request(stream, last, closed, [](httplib::Request&) {});
      if (!ok || closed || stream.refused()) break;
    }
    shutdown(sock, SHUT_RDWR);
    close(sock);
    return true;
  }
};

// The connection threads: a fixed number, and a bounded line of accepted
// connections before them; when it is full the accepting thread waits, and
// further clients wait in the kernel's backlog.
class ConnectionPool : public httplib::TaskQueue {
 public:
  ConnectionPool(int threads, size_t limit) : limit_(limit) {
    for (int k = 0; k < threads; ++k) threads_.emplace_back([this] { work(); });
  }
  ~ConnectionPool() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return jobs_.size() < limit_ || stopping_; });
    if (stopping_) return;  // the socket closes with the process
    jobs_.push_back(std::move(fn));
    wake_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      if (stopping_ && threads_.empty()) return;
      stopping_ = true;
    }
    wake_.notify_all();
    room_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        fn = std::move(jobs_.front());
        jobs_.pop_front();
        room_.notify_one();
      }
      fn();
    }
  }

  const size_t limit_;
  std::mutex mutex_;
  std::condition_variable wake_, room_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// ---- answers -----------------------------------------------------------------

std::string legend_json() {
  std::string out = "{\"biomes\":[";
  for (size_t id = 0; id < biome_list.size(); ++id) {
    if (id > 0) out += ',';
    out += "{\"id\":" + std::to_string(id) + ",\"name\":" + json_string(biome_list[id].name) +
           ",\"colour\":" + json_colour(biome_list[id].color) +
           ",\"ground\":" + json_colour(map_palette.ground[id].color) + "}";
  }
  out += "],\"tiles\":[";
  for (size_t k = 0; k < tile_templates.size(); ++k) {
    if (k > 0) out += ',';
    out += "{\"name\":" + json_string(tile_templates[k].name) +
           ",\"colour\":" + json_colour(map_palette.tiles[k].color) +
           ",\"meaning\":" + json_string(map_palette.tiles[k].meaning) + "}";
  }
  out += "]}";
  return out;
}

}  // namespace

const StaticFile* find_static_file(std::string_view path) {
  for (const StaticFile& f : static_files()) {
    if (f.path == path) return &f;
  }
  return nullptr;
}

struct Explorer::Impl {
  ServeSettings settings;
  GuardedServer server;
  TileCache cache;
  FindGate finds;
  std::unique_ptr<WorldWatcher> world;
  std::thread listener;
  int port = -1;
  std::mutex done_mutex;
  std::condition_variable done_wake;
  bool done = false;

  explicit Impl(const ServeSettings& s)
      : settings(s), cache(CACHE_BYTE_BUDGET, s.render_threads, RENDER_QUEUE_LIMIT) {
    if (s.world) world = std::make_unique<WorldWatcher>(*s.world, s.seed, WORLD_SCAN_MS);
    server.new_task_queue = [] { return new ConnectionPool(CONNECTION_THREADS, CONNECTION_THREADS); };
    // SO_REUSEADDR alone: httplib's default adds SO_REUSEPORT, with which a
    // second server could bind the same port and take half the requests.
    server.set_socket_options([](socket_t sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    server.set_payload_max_length(4096);
    server.set_read_timeout(std::chrono::duration_cast<std::chrono::seconds>(READ_TIMEOUT).count());
    server.set_write_timeout(std::chrono::duration_cast<std::chrono::seconds>(WRITE_TIMEOUT).count());
    routes();
  }

  void routes() {
    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
      if (req.headers.size() > HEADER_COUNT_LIMIT) {
        send_error(res, 431, "more than " + std::to_string(HEADER_COUNT_LIMIT) + " header fields");
        return httplib::Server::HandlerResponse::Handled;
      }
      if (req.method != "GET" && req.method != "HEAD") {
        send_error(res, 405, "only GET and HEAD are served");
        res.set_header("Allow", "GET, HEAD");
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
      try {
        std::rethrow_exception(ep);
      } catch (const BadRequest& e) {
        send_error(res, 400, e.what());
      } catch (const std::exception& e) {
        send_error(res, 500, std::string("internal error: ") + e.what());
      } catch (...) {
        send_error(res, 500, "internal error");
      }
    });
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
      if (!res.body.empty()) return;
      const char* what = res.status == 404   ? "no such page"
                         : res.status == 414 ? "the address is too long"
                         : res.status == 413 ? "the request body is too large"
                         : res.status == 400 ? "malformed request"
                                             : "request refused";
      send_error(res, res.status, what);
    });

    server.Get(R"(/tiles/([^/]*)/([^/]*)/([^/]*)/([^/]*)\.png)",
               [this](const httplib::Request& req, httplib::Response& res) { tile(req, res); });
    server.Get(R"(/world/([^/]*)/([^/]*)/([^/]*)\.png)",
               [this](const httplib::Request& req, httplib::Response& res) { world_tile(req, res); });
    server.Get("/api/tile", [this](const httplib::Request& req, httplib::Response& res) { api_tile(req, res); });
    server.Get("/api/find", [this](const httplib::Request& req, httplib::Response& res) {
      const FindAnswer answer = answer_find(finds, query_of(req), settings.render_threads);
      if (answer.status == 503) res.set_header("Retry-After", "1");
      send_json(res, answer.status, answer.json);
    });
    server.Get("/api/world", [this](const httplib::Request& req, httplib::Response& res) { api_world(req, res); });
    server.Get("/api/info", [this](const httplib::Request& req, httplib::Response& res) { api_info(req, res); });
    server.Get(R"(/.*)", [](const httplib::Request& req, httplib::Response& res) { static_file(req, res); });
  }

  static void no_query(const httplib::Request& req) {
    if (!req.params.empty()) throw BadRequest("this address takes no query parameters");
  }

  static void static_file(const httplib::Request& req, httplib::Response& res) {
    const StaticFile* file = find_static_file(req.path == "/" ? "/index.html" : req.path);
    if (!file) {
      send_error(res, 404, "no such page");
      return;
    }
    no_query(req);
    const std::string etag = etag_of(std::string_view(reinterpret_cast<const char*>(file->bytes.data()),
                                                      file->bytes.size()));
    res.set_header("ETag", etag);
    res.set_header("Cache-Control", "no-cache");
    res.set_header("X-Content-Type-Options", "nosniff");
    if (matches_etag(req, etag)) {
      res.status = 304;
      return;
    }
    res.set_content(reinterpret_cast<const char*>(file->bytes.data()), file->bytes.size(),
                    std::string(file->content_type).c_str());
  }

  void tile(const httplib::Request& req, httplib::Response& res) {
    const TileAddress address = parse_tile_address(req.matches[1].str(), req.matches[2].str(),
                                                   req.matches[3].str(), req.matches[4].str(),
                                                   query_of(req));
    const std::string key = canonical_path(address);
    const std::string etag = etag_of(key + std::string(RENDER_VERSION));
    auto validators = [&] {
      res.set_header("ETag", etag);
      res.set_header("Cache-Control", "public, max-age=31536000, immutable");
    };
    if (matches_etag(req, etag)) {
      validators();
      res.status = 304;
      return;
    }
    TileCache::Bytes png = cache.get(key, [address] { return render_tile_png(address); });
    if (!png) {
      res.set_header("Retry-After", "1");
      send_error(res, 503, "busy rendering other tiles; try again");
      return;
    }
    validators();
    res.set_content(reinterpret_cast<const char*>(png->data()), png->size(), "image/png");
  }

  void world_tile(const httplib::Request& req, httplib::Response& res) {
    const WorldTileAddress a = parse_world_tile_address(req.matches[1].str(), req.matches[2].str(),
                                                        req.matches[3].str(), query_of(req));
    if (!world) {
      send_error(res, 404, "no world folder is shown (start the server with --world DIR)");
      return;
    }
    std::shared_ptr<const WorldSnapshot> snapshot = world->snapshot();
    const std::string etag = etag_of("w" + std::to_string(snapshot->version) + "/" +
                                     std::to_string(a.zoom) + "/" + std::to_string(a.tx) + "/" +
                                     std::to_string(a.ty));
    res.set_header("ETag", etag);
    res.set_header("Cache-Control", "no-cache");
    if (matches_etag(req, etag)) {
      res.status = 304;
      return;
    }
    std::vector<uint8_t> rgba(static_cast<size_t>(TILE_PIXELS) * TILE_PIXELS * 4);
    render_world_tile(*snapshot, a.zoom, a.tx, a.ty, rgba.data());
    std::vector<uint8_t> png = encode_tile_png(rgba.data(), false, PngFilter::UP);
    res.set_content(reinterpret_cast<const char*>(png.data()), png.size(), "image/png");
  }

  void api_tile(const httplib::Request& req, httplib::Response& res) {
    const TileQuery q = parse_tile_query(query_of(req));
    std::string body = "{\"seed\":" + json_string(std::to_string(q.seed)) +
                       ",\"x\":" + json_string(std::to_string(q.x)) +
                       ",\"y\":" + json_string(std::to_string(q.y));
    body += ",\"fields\":[";
    bool first = true;
    for (const ProbeField& f : probe_tile_fields(q.seed, q.x, q.y)) {
      if (!first) body += ',';
      first = false;
      // Appended piece by piece: GCC 12 warns (-Wrestrict) about a false
      // overlap in "[" + std::string when it is inlined.
      body += '[';
      body += json_string(f.name);
      body += ',';
      body += json_string(f.value);
      body += ']';
    }
    body += "]";
    if (world && q.seed == settings.seed) body += saved_json(q);
    body += "}";
    send_json(res, 200, body);
  }

  // What the world folder holds at the tile: "saved" is "no file", "as
  // generated", "changed" or "unusable file"; a changed tile's file tile and
  // its class follow, as the game, playing that folder, would show them.
  std::string saved_json(const TileQuery& q) const {
    std::shared_ptr<const WorldSnapshot> snapshot = world->snapshot();
    auto it = snapshot->chunks.find(Vec2i{grid_to_chunk(q.x), grid_to_chunk(q.y)});
    if (it == snapshot->chunks.end()) return ",\"saved\":\"no file\"";
    const WorldChunkMark& mark = it->second;
    if (!mark.usable) return ",\"saved\":\"unusable file\"";
    const Vec2i local = get_local_chunk_pos(q.x, q.y);
    const auto bit = static_cast<uint16_t>(local.x * CHUNK_SIZE + local.y);
    if (!mark.changed.test(bit)) return ",\"saved\":\"as generated\"";
    std::string out = ",\"saved\":\"changed\"";
    auto saved = std::lower_bound(mark.saved_tiles.begin(), mark.saved_tiles.end(),
                                  std::make_pair(bit, int8_t{INT8_MIN}));
    if (saved != mark.saved_tiles.end() && saved->first == bit && saved->second >= 0) {
      const Tile& tile = *tile_templates[static_cast<size_t>(saved->second)].tile;
      out += ",\"saved_tile\":" + json_string(tile_templates[static_cast<size_t>(saved->second)].name);
      out += ",\"saved_type\":" + json_string(enum_name(tile.type));
    }
    return out;
  }

  void api_world(const httplib::Request& req, httplib::Response& res) {
    no_query(req);
    if (!world) {
      send_json(res, 200, "{\"world\":false}");
      return;
    }
    std::shared_ptr<const WorldSnapshot> s = world->snapshot();
    send_json(res, 200,
              "{\"world\":true,\"folder\":" + json_string(world->dir()) +
                  ",\"seed\":" + json_string(std::to_string(settings.seed)) +
                  ",\"version\":" + std::to_string(s->version) +
                  ",\"chunks\":" + std::to_string(s->chunks.size()) +
                  ",\"changed_tiles\":" + std::to_string(s->changed_tiles) + "}");
  }

  std::string cache_json() const {
    TileCache::Stats s = cache.stats();
    return ",\"cache\":{\"bytes\":" + std::to_string(s.bytes) + ",\"budget\":" + std::to_string(CACHE_BYTE_BUDGET) +
           ",\"tiles\":" + std::to_string(s.entries) + ",\"hits\":" + std::to_string(s.hits) +
           ",\"renders\":" + std::to_string(s.renders) + ",\"refused\":" + std::to_string(s.refused) + "}";
  }

  void api_info(const httplib::Request& req, httplib::Response& res) {
    no_query(req);
    send_json(res, 200,
              "{\"seed\":" + json_string(std::to_string(settings.seed)) +
                  ",\"world\":" + (world ? "true" : "false") +
                  ",\"min_zoom\":" + std::to_string(MIN_ZOOM) +
                  ",\"max_zoom\":" + std::to_string(MAX_ZOOM) +
                  ",\"sampled_min_zoom\":" + std::to_string(SAMPLED_TILES_MIN_ZOOM) +
                  ",\"grid_limit\":" + std::to_string(GRID_LIMIT) + cache_json() +
                  ",\"legend\":" + legend_json() + "}");
  }
};

Explorer::Explorer(const ServeSettings& settings) : impl_(std::make_unique<Impl>(settings)) {}

Explorer::~Explorer() {
  if (impl_->listener.joinable()) stop(std::chrono::milliseconds::max());
}

bool Explorer::bind(std::string* error) {
  const ServeSettings& s = impl_->settings;
  errno = 0;
  if (s.port == 0) {
    impl_->port = impl_->server.bind_to_any_port(s.bind);
  } else if (impl_->server.bind_to_port(s.bind, s.port)) {
    impl_->port = s.port;
  }
  if (impl_->port > 0) return true;
  if (error) {
    *error = "cannot listen on " + s.bind + " port " + std::to_string(s.port) +
             (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string());
  }
  return false;
}

int Explorer::port() const { return impl_->port; }

void Explorer::start() {
  impl_->listener = std::thread([impl = impl_.get()] {
    impl->server.listen_after_bind();
    std::lock_guard lock(impl->done_mutex);
    impl->done = true;
    impl->done_wake.notify_all();
  });
}

bool Explorer::stop(std::chrono::milliseconds patience) {
  impl_->server.stopping.store(true);
  impl_->server.stop();
  std::unique_lock lock(impl_->done_mutex);
  bool ended = patience == std::chrono::milliseconds::max()
                   ? (impl_->done_wake.wait(lock, [&] { return impl_->done; }), true)
                   : impl_->done_wake.wait_for(lock, patience, [&] { return impl_->done; });
  lock.unlock();
  if (ended && impl_->listener.joinable()) impl_->listener.join();
  return ended;
}
