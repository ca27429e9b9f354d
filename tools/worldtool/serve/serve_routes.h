// The explorer's addresses and their answers, apart from the connections
// that carry them: a request in, an answer out. A tile that must be rendered
// first, or a search, comes back as work to start elsewhere, so that the
// connection can wait for it without holding a thread.
//
// Every answer carries the security headers; a request whose Host names
// neither this server nor one of the names it was told to answer to gets
// 421 (a page on another site reaching a loopback server through DNS
// rebinding sends its own site's name).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/worldtool/serve/serve_assets.h"
#include "tools/worldtool/serve/serve_cache.h"
#include "tools/worldtool/serve/serve_find.h"
#include "tools/worldtool/serve/serve_request.h"

class WorldWatcher;

struct ServeSettings {
  int64_t seed;
  std::optional<std::string> world;
  std::string bind;
  int port;          // 0: any free port
  int render_threads;
  std::vector<std::string> hosts;  // further names the server answers to (--host)
};

constexpr size_t CACHE_BYTE_BUDGET = size_t{256} << 20;
constexpr size_t RENDER_QUEUE_LIMIT = 512;
constexpr int WORLD_SCAN_MS = 500;
constexpr size_t HEADER_COUNT_LIMIT = 64;
constexpr size_t HEADER_BYTE_LIMIT = 16 * 1024;  // the header fields
constexpr size_t BODY_BYTE_LIMIT = 4096;         // read and dropped; more is refused

struct HttpRequest {
  std::string_view method;
  std::string_view path;  // percent-decoded, without the query
  QueryParams query;
  std::optional<std::string> query_error;  // a repeated parameter
  // A header's value by its name (any case), or null.
  std::function<const char*(const char*)> header;
};

struct HttpAnswer {
  int status = 200;
  std::string_view content_type;
  std::vector<std::pair<std::string_view, std::string>> headers;
  // The body: one of text, bytes kept elsewhere for good (the static table),
  // or bytes shared with the tile cache.
  std::string text;
  FileBytes fixed;
  TileCache::Bytes shared;
  bool close = false;  // the connection ends after this answer

  // An answer that takes work off the connections' threads (a tile to
  // render, a search): start does the work elsewhere and calls done with
  // the answer, once, on whatever thread it finished on.
  using Done = std::function<void(HttpAnswer)>;
  using Later = std::function<void(Done done)>;
  Later later;
};

// Headers every answer carries.
extern const std::pair<const char*, const char*> SECURITY_HEADERS[3];

// A JSON refusal: {"error":"..."} on one line.
HttpAnswer error_answer(int status, std::string_view message);

class ExplorerRoutes {
 public:
  ExplorerRoutes(const ServeSettings& settings, TileCache& cache);
  ~ExplorerRoutes();
  ExplorerRoutes(const ExplorerRoutes&) = delete;
  ExplorerRoutes& operator=(const ExplorerRoutes&) = delete;

  // The port the server listens on, once bound, for the Host check.
  void set_port(int port);
  // Whether a Host value names this server.
  bool host_allowed(std::string_view host) const;

  HttpAnswer answer(const HttpRequest& request) const;
  // Ends the searches' threads, once the searches under way have answered.
  void stop();

 private:
  using Words = std::vector<std::string_view>;
  struct Route {
    std::string_view prefix;  // the path starts with it
    size_t words;             // then this many words, split at '/' (0: the path is the prefix)
    std::string_view suffix;  // the last word ends with it
    HttpAnswer (ExplorerRoutes::*handle)(const HttpRequest&, const Words&) const;
  };
  static const Route ROUTES[];

  HttpAnswer tile(const HttpRequest& r, const Words& w) const;
  HttpAnswer world_tile(const HttpRequest& r, const Words& w) const;
  HttpAnswer api_tile(const HttpRequest& r, const Words& w) const;
  HttpAnswer api_world(const HttpRequest& r, const Words& w) const;
  HttpAnswer api_find(const HttpRequest& r, const Words& w) const;
  HttpAnswer api_info(const HttpRequest& r, const Words& w) const;
  HttpAnswer static_file(const HttpRequest& r) const;
  HttpAnswer picture(const HttpRequest& r, std::string key, std::string_view cache_control,
                     TileCache::Render render) const;
  std::string saved_json(const TileQuery& q) const;

  ServeSettings settings_;
  TileCache& cache_;
  std::unique_ptr<WorldWatcher> world_;
  // Searches run on threads of their own, at most FIND_CONCURRENCY at once
  // (launch_); finds_ is the search's own gate, never full behind launch_.
  mutable FindGate launch_;
  mutable FindGate finds_;
  class SearchThreads;
  std::unique_ptr<SearchThreads> searches_;
  std::vector<std::string> hosts_;  // allowed Host values, lower case
  std::vector<std::string> names_;  // allowed with any port or none (--host)
};
