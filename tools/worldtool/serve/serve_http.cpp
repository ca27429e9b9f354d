#include "tools/worldtool/serve/serve_http.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <strings.h>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "game/text/decimal.h"
#include "tools/worldtool/console.h"
#include "tools/worldtool/options.h"
#include "tools/worldtool/serve/serve_json.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto WATCH_PERIOD = 200ms;
// The library's own memory for a connection: its read buffer and header
// table, a little above the header limit so that the limit is ours. The
// library clears it after every request, so it costs time as well as room.
constexpr size_t CONNECTION_MEMORY = HEADER_BYTE_LIMIT + 8 * 1024;
constexpr unsigned MAX_NETWORK_THREADS = 4;

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// One line on standard error at most once a second; the lines left out in
// between are counted in the next.
class RateLimitedLog {
 public:
  void line(std::string text) {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    if (now - last_ < 1s) {
      ++left_out_;
      return;
    }
    if (left_out_ > 0) text += " (and " + std::to_string(left_out_) + " more like it since the last)";
    left_out_ = 0;
    last_ = now;
    report_line(text);
  }

 private:
  std::mutex mutex_;
  Clock::time_point last_ = Clock::now() - 1h;
  uint64_t left_out_ = 0;
};

// A connection as the deadline sees it: between the end of one answer and
// the whole of the next request, its time runs.
struct Connection {
  int fd;
  std::atomic<int64_t> since_ns;
  std::atomic<bool> answering{false};
};

// A request's state across the library's calls for it.
struct RequestState {
  std::atomic<bool> ready{false};  // answer holds the finished render's answer
  HttpAnswer answer;
};

// Decodes %HH in place, except %00: a NUL would cut the text short, so it
// stays as written and the strict parsers refuse it.
size_t unescape(void*, MHD_Connection*, char* s) {
  auto hex = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  char* out = s;
  for (const char* in = s; *in;) {
    int hi = in[0] == '%' ? hex(in[1]) : -1;
    int lo = hi >= 0 ? hex(in[2]) : -1;
    if (lo >= 0 && (hi | lo) != 0) {
      *out++ = static_cast<char>(hi * 16 + lo);
      in += 3;
    } else {
      *out++ = *in++;
    }
  }
  *out = '\0';
  return static_cast<size_t>(out - s);
}

void add_headers(MHD_Response* r, const HttpAnswer& a) {
  if (!a.content_type.empty()) MHD_add_response_header(r, "Content-Type", std::string(a.content_type).c_str());
  for (const auto& [name, value] : a.headers) MHD_add_response_header(r, std::string(name).c_str(), value.c_str());
  for (const auto& [name, value] : SECURITY_HEADERS) {
    // An answer that names its own policy (the game's page) keeps it.
    bool own = std::any_of(a.headers.begin(), a.headers.end(), [&](const auto& h) { return h.first == name; });
    if (!own) MHD_add_response_header(r, name, value);
  }
  // A refused request ends its connection: nothing after it is trusted.
  if (a.close || a.status >= 400) MHD_add_response_header(r, "Connection", "close");
}

void release_shared(void* cls) { delete static_cast<TileCache::Bytes*>(cls); }

MHD_Result send_answer(MHD_Connection* c, const HttpAnswer& a) {
  MHD_Response* r;
  if (a.shared) {
    auto* keep = new TileCache::Bytes(a.shared);
    r = MHD_create_response_from_buffer_with_free_callback_cls(a.shared->size(), const_cast<uint8_t*>(a.shared->data()), release_shared,
                                                                keep);
    if (!r) delete keep;
  } else if (!a.fixed.empty()) {
    r = MHD_create_response_from_buffer(a.fixed.size(), const_cast<unsigned char*>(a.fixed.data()),
                                        MHD_RESPMEM_PERSISTENT);
  } else {
    r = MHD_create_response_from_buffer(a.text.size(), const_cast<char*>(a.text.data()), MHD_RESPMEM_MUST_COPY);
  }
  if (!r) return MHD_NO;
  add_headers(r, a);
  MHD_Result ok = MHD_queue_response(c, static_cast<unsigned>(a.status), r);
  MHD_destroy_response(r);
  return ok;
}

struct Counted {
  size_t fields = 0;
  size_t bytes = 0;
  size_t hosts = 0;
};

MHD_Result count_header(void* cls, MHD_ValueKind, const char* key, size_t key_size, const char*, size_t value_size) {
  auto* n = static_cast<Counted*>(cls);
  ++n->fields;
  n->bytes += key_size + value_size + 4;  // name: value CR LF
  n->hosts += key_size == 4 && strncasecmp(key, "host", 4) == 0;
  return MHD_YES;
}

struct QueryCollector {
  QueryParams* query;
  std::optional<std::string>* error;
};

MHD_Result collect_argument(void* cls, MHD_ValueKind, const char* key, size_t key_size, const char* value,
                            size_t value_size) {
  auto* q = static_cast<QueryCollector*>(cls);
  std::string name(key, key_size);
  if (!q->query->emplace(name, value ? std::string(value, value_size) : std::string()).second && !*q->error) {
    *q->error = "query parameter \"" + name.substr(0, 40) + "\" is given more than once";
  }
  return MHD_YES;
}

// The bytes of the request line's target: path and query, as sent (near
// enough: the library has decoded them).
size_t target_bytes(MHD_Connection* c, const char* url) {
  Counted args;
  MHD_get_connection_values_n(c, MHD_GET_ARGUMENT_KIND, count_header, &args);
  return std::strlen(url) + args.bytes;
}

}  // namespace

struct Explorer::Impl {
  ServeSettings settings;
  TileCache cache;
  ExplorerRoutes routes;
  int listen_fd = -1;
  int port = -1;
  unsigned connection_limit = CONNECTION_LIMIT;
  MHD_Daemon* daemon = nullptr;
  RateLimitedLog log;

  std::mutex open_mutex;
  std::unordered_set<Connection*> open;  // guarded by open_mutex
  std::atomic<unsigned> open_count{0};
  std::thread watcher;
  std::mutex watch_mutex;
  std::condition_variable watch_wake;
  bool stopping = false;  // guarded by watch_mutex

  explicit Impl(const ServeSettings& s)
      : settings(s), cache(CACHE_BYTE_BUDGET, s.render_threads, RENDER_QUEUE_LIMIT), routes(s, cache) {}

  // ---- the library's calls ---------------------------------------------------

  static MHD_Result on_accept(void* cls, const sockaddr*, socklen_t) {
    auto* self = static_cast<Impl*>(cls);
    if (self->open_count.load() < self->connection_limit) return MHD_YES;
    self->log.line("refused a connection: " + std::to_string(self->connection_limit) + " connections are open");
    return MHD_NO;
  }

  static void on_connection(void* cls, MHD_Connection* c, void** socket_context, MHD_ConnectionNotificationCode code) {
    auto* self = static_cast<Impl*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
      auto* conn = new Connection{info ? info->connect_fd : -1, now_ns()};
      *socket_context = conn;
      std::lock_guard lock(self->open_mutex);
      self->open.insert(conn);
      self->open_count.store(static_cast<unsigned>(self->open.size()));
    } else if (auto* conn = static_cast<Connection*>(*socket_context)) {
      // The library closes the socket only after this call.
      std::lock_guard lock(self->open_mutex);
      self->open.erase(conn);
      self->open_count.store(static_cast<unsigned>(self->open.size()));
      delete conn;
      *socket_context = nullptr;
    }
  }

  static Connection* connection_of(MHD_Connection* c) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<Connection*>(info->socket_context) : nullptr;
  }

  static void on_completed(void*, MHD_Connection* c, void** request_context, MHD_RequestTerminationCode) {
    delete static_cast<RequestState*>(*request_context);
    *request_context = nullptr;
    if (Connection* conn = connection_of(c)) {
      conn->since_ns.store(now_ns());
      conn->answering.store(false);
    }
  }

  static void on_log(void* cls, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof(text), format, args);
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // The library says this for its limit per client address too, which is
    // the one it meets: ours in all is checked before it.
    if (line.rfind("Server reached connection limit", 0) == 0) {
      line = "refused a connection: its client address has " + std::to_string(CLIENT_CONNECTION_LIMIT) +
             " connections open";
    }
    static_cast<Impl*>(cls)->log.line(line);
  }

  static MHD_Result on_request(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                               const char*, size_t* upload_size, void** request_context) {
    auto* self = static_cast<Impl*>(cls);
    auto* state = static_cast<RequestState*>(*request_context);
    if (!state) {
      // The header is whole: check its limits and the body's size before
      // any of the body is read.
      state = new RequestState;
      *request_context = state;
      if (auto refusal = self->refusal(c, url)) return send_answer(c, *refusal);
      return MHD_YES;
    }
    if (*upload_size > 0) {  // a body nothing here reads: dropped
      *upload_size = 0;
      return MHD_YES;
    }
    if (state->ready.load()) return send_answer(c, state->answer);
    if (Connection* conn = connection_of(c)) conn->answering.store(true);

    HttpRequest request;
    request.method = method;
    request.path = url;
    QueryCollector collector{&request.query, &request.query_error};
    MHD_get_connection_values_n(c, MHD_GET_ARGUMENT_KIND, collect_argument, &collector);
    request.header = [c](const char* name) { return MHD_lookup_connection_value(c, MHD_HEADER_KIND, name); };
    HttpAnswer answer = self->routes.answer(request);
    if (!answer.later) return send_answer(c, answer);

    // Worked out elsewhere: the connection waits suspended, holding no thread.
    HttpAnswer::Later later = std::move(answer.later);
    MHD_suspend_connection(c);
    later([state, c](HttpAnswer done) {
      state->answer = std::move(done);
      state->ready.store(true);
      MHD_resume_connection(c);
    });
    return MHD_YES;
  }

  // A 4xx for a request past the limits, or nothing.
  std::optional<HttpAnswer> refusal(MHD_Connection* c, const char* url) {
    if (target_bytes(c, url) > URI_BYTE_LIMIT) {
      return error_answer(414, "the address is longer than " + std::to_string(URI_BYTE_LIMIT) + " bytes");
    }
    Counted header;
    MHD_get_connection_values_n(c, MHD_HEADER_KIND, count_header, &header);
    if (header.fields > HEADER_COUNT_LIMIT) {
      return error_answer(431, "more than " + std::to_string(HEADER_COUNT_LIMIT) + " header fields");
    }
    if (header.bytes > HEADER_BYTE_LIMIT) {
      return error_answer(431, "the header fields are longer than " + std::to_string(HEADER_BYTE_LIMIT / 1024) +
                                   " KiB");
    }
    // Two Host fields could name two servers: the request is refused whole.
    if (header.hosts > 1) return error_answer(400, "more than one Host field");
    if (MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Transfer-Encoding")) {
      return error_answer(400, "a request body is not taken here");
    }
    if (const char* length = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Content-Length")) {
      std::optional<int64_t> n = parse_decimal(length);
      if (!n || *n < 0) return error_answer(400, "the Content-Length is not a number of bytes");
      if (static_cast<uint64_t>(*n) > BODY_BYTE_LIMIT) {
        return error_answer(413, "a request body is not taken here beyond " + std::to_string(BODY_BYTE_LIMIT) + " bytes");
      }
    }
    return std::nullopt;
  }

  // ---- the deadline --------------------------------------------------------------

  void watch() {
    const int64_t deadline = std::chrono::duration_cast<std::chrono::nanoseconds>(REQUEST_DEADLINE).count();
    std::unique_lock lock(watch_mutex);
    while (!watch_wake.wait_for(lock, WATCH_PERIOD, [&] { return stopping; })) {
      size_t dropped = 0;
      {
        std::lock_guard open_lock(open_mutex);
        const int64_t now = now_ns();
        for (Connection* conn : open) {
          if (conn->answering.load() || now - conn->since_ns.load() <= deadline) continue;
          // The library sees the end of the stream and closes the connection.
          shutdown(conn->fd, SHUT_RDWR);
          conn->since_ns.store(INT64_MAX / 2);
          ++dropped;
        }
      }
      if (dropped > 0) {
        log.line("closed " + std::to_string(dropped) + " connection(s) whose request took longer than " +
                 std::to_string(REQUEST_DEADLINE.count()) + " s");
      }
    }
  }
};

Explorer::Explorer(const ServeSettings& settings) : impl_(std::make_unique<Impl>(settings)) {}

Explorer::~Explorer() {
  if (impl_->daemon) stop(std::chrono::milliseconds::max());
  if (impl_->listen_fd >= 0) close(impl_->listen_fd);
}

bool Explorer::bind(std::string* error) {
  const ServeSettings& s = impl_->settings;
  sockaddr_storage address{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (inet_pton(AF_INET, s.bind.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(s.port));
    length = sizeof(*v4);
  } else if (inet_pton(AF_INET6, s.bind.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(s.port));
    length = sizeof(*v6);
  }
  auto fail = [&](const char* what) {
    if (error) {
      *error = "cannot listen on " + s.bind + " port " + std::to_string(s.port) + ": " + what;
    }
    if (impl_->listen_fd >= 0) close(impl_->listen_fd);
    impl_->listen_fd = -1;
    return false;
  };
  if (length == 0) return fail("not a numeric address");
  impl_->listen_fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl_->listen_fd < 0) return fail(std::strerror(errno));
  // SO_REUSEADDR alone: with SO_REUSEPORT a second server could bind the
  // same port and take half the requests.
  int yes = 1;
  setsockopt(impl_->listen_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  if (address.ss_family == AF_INET6) setsockopt(impl_->listen_fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof(yes));
  if (::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(impl_->listen_fd, SOMAXCONN) != 0) {
    if (errno == EADDRINUSE) {
      int other = s.port < 65535 ? s.port + 1 : s.port - 1;
      return fail((std::string(std::strerror(EADDRINUSE)) + "; try another port, such as --port " +
                   std::to_string(other) + ", or --port 0 for any free one")
                      .c_str());
    }
    return fail(std::strerror(errno));
  }
  sockaddr_storage bound{};
  socklen_t bound_length = sizeof(bound);
  getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&bound), &bound_length);
  impl_->port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                  : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  impl_->routes.set_port(impl_->port);
  return true;
}

int Explorer::port() const { return impl_->port; }

bool Explorer::start(std::string* error) {
  Impl& m = *impl_;
  // Each connection is a descriptor: take what the system allows, and leave
  // room for the world folder's reads and the library's own.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 2 * CONNECTION_LIMIT + 256);
    setrlimit(RLIMIT_NOFILE, &files);
    getrlimit(RLIMIT_NOFILE, &files);
  }
  const rlim_t usable = files.rlim_cur > 512 ? files.rlim_cur - 256 : 256;
  m.connection_limit = static_cast<unsigned>(std::min<rlim_t>(CONNECTION_LIMIT, usable / 2));
  // One event loop a core it may run on, up to a few: more only switch.
  const unsigned threads = std::clamp(static_cast<unsigned>(available_cores()), 1u, MAX_NETWORK_THREADS);

  m.watcher = std::thread([&m] { m.watch(); });
  // The library's own limit lies above ours, so it never stops accepting:
  // past ours, the accept check closes the newest connection.
  m.daemon = MHD_start_daemon(
      MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_SUSPEND_RESUME | MHD_USE_ERROR_LOG, 0, &Impl::on_accept, &m,
      &Impl::on_request, &m,
      MHD_OPTION_EXTERNAL_LOGGER, &Impl::on_log, &m,  // first, or the library's own logs the rest
      MHD_OPTION_LISTEN_SOCKET, m.listen_fd,
      MHD_OPTION_THREAD_POOL_SIZE, threads,
      MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(std::min<rlim_t>(2 * m.connection_limit, usable)),
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, CLIENT_CONNECTION_LIMIT,
      MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(IDLE_TIMEOUT.count()),
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, CONNECTION_MEMORY,
      MHD_OPTION_STRICT_FOR_CLIENT, 1,
      MHD_OPTION_UNESCAPE_CALLBACK, &unescape, nullptr,
      MHD_OPTION_NOTIFY_COMPLETED, &Impl::on_completed, &m,
      MHD_OPTION_NOTIFY_CONNECTION, &Impl::on_connection, &m,
      MHD_OPTION_END);
  if (!m.daemon) {
    if (error) *error = "cannot start the server on " + m.settings.bind + " port " + std::to_string(m.port);
    stop(std::chrono::milliseconds::max());
    return false;
  }
  m.listen_fd = -1;  // the library's now
  return true;
}

bool Explorer::stop(std::chrono::milliseconds patience) {
  Impl& m = *impl_;
  {
    std::lock_guard lock(m.watch_mutex);
    m.stopping = true;
  }
  m.watch_wake.notify_all();
  // Queued renders end and searches finish, resuming their connections;
  // then the library ends every connection and its threads. Waited for on a
  // thread of its own, so that a stuck connection cannot hold the caller
  // past its patience.
  auto done = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  auto ended = std::make_shared<bool>(false);
  std::thread stopper([&m, done, ended] {
    m.cache.stop();
    m.routes.stop();
    if (m.daemon) MHD_stop_daemon(m.daemon);
    m.daemon = nullptr;
    if (m.watcher.joinable()) m.watcher.join();
    std::lock_guard lock(done->first);
    *ended = true;
    done->second.notify_all();
  });
  std::unique_lock lock(done->first);
  bool in_time = patience == std::chrono::milliseconds::max()
                     ? (done->second.wait(lock, [&] { return *ended; }), true)
                     : done->second.wait_for(lock, patience, [&] { return *ended; });
  lock.unlock();
  if (in_time) {
    stopper.join();
  } else {
    stopper.detach();  // the process ends without it
  }
  return in_time;
}
