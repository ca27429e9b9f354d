/*
 * Answers the explorer's requests: checks the Host and the method, matches the path against the
 * route table, and falls back to the static files. Pictures take one path that tries the client's
 * ETag, then the cache, then a render; searches go to a few threads behind a gate. Both kinds of
 * slow work return an answer whose later function the caller starts and which reports through a
 * done callback. set_port has to run before requests are answered, since the Host check reads the
 * list it fills without a lock.
 */
#include "tools/worldtool/serve/serve_routes.h"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "game/terrain/biome.h"
#include "tools/png/png_writer.h"
#include "tools/worldtool/map_render.h"
#include "tools/worldtool/probe.h"
#include "tools/worldtool/serve/serve_json.h"
#include "tools/worldtool/serve/serve_render.h"
#include "tools/worldtool/serve/serve_world.h"
#include "tools/worldtool/tile_looks.h"

namespace {

// Bumped whenever a tile's pixels for the same address change, so that
// browsers holding an old image under an immutable ETag ask again.
constexpr std::string_view RENDER_VERSION = "r1";
constexpr std::string_view JSON = "application/json";
constexpr std::string_view PNG = "image/png";
constexpr std::string_view IMMUTABLE = "public, max-age=31536000, immutable";

HttpAnswer json_answer(std::string body) {
  HttpAnswer a;
  a.content_type = JSON;
  a.headers.emplace_back("Cache-Control", "no-store");
  a.text = std::move(body) + "\n";
  return a;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool matches_etag(const HttpRequest& r, std::string_view etag) {
  const char* wanted = r.header("If-None-Match");
  if (!wanted) return false;
  std::string_view w(wanted);
  // The tag is looked for anywhere in the header, which covers a comma-separated list and a tag
  // with the W/ prefix.
  return w == "*" || w.find(etag) != std::string_view::npos;
}

void no_query(const HttpRequest& r) {
  if (!r.query.empty() || r.query_error) throw BadRequest("this address takes no query parameters");
}

const QueryParams& query_of(const HttpRequest& r) {
  if (r.query_error) throw BadRequest(*r.query_error);
  return r.query;
}

std::string legend_json() {
  std::string out = "{\"biomes\":[";
  // Ids are positions: biome_list and map_palette.ground are read with the same index, and so are
  // tile_templates and map_palette.tiles below. Each pair must keep the same order and length.
  for (size_t id = 0; id < biome_list.size(); ++id) {
    if (id > 0) out += ',';
    out += JsonObject()
               .number("id", static_cast<int64_t>(id))
               .string("name", biome_list[id].name)
               .raw("colour", json_colour(biome_list[id].color))
               .raw("ground", json_colour(map_palette.ground[id].color))
               .done();
  }
  out += "],\"tiles\":[";
  for (size_t k = 0; k < tile_templates.size(); ++k) {
    if (k > 0) out += ',';
    out += JsonObject()
               .string("name", tile_templates[k].name)
               .raw("colour", json_colour(map_palette.tiles[k].color))
               .string("meaning", map_palette.tiles[k].meaning)
               .done();
  }
  out += "]}";
  return out;
}

// The folder's own name: its path tells a page more than it needs.
std::string folder_name(const std::string& dir) {
  std::filesystem::path p = std::filesystem::path(dir).lexically_normal();
  // A trailing slash leaves an empty file name: saves/w1/ steps up to saves/w1 and gives w1. A dir
  // of "." has no name to show and becomes world.
  if (p.filename().empty()) p = p.parent_path();
  std::string name = p.filename().string();
  return name.empty() || name == "." || name == ".." ? "world" : name;
}

}  // namespace

const std::pair<const char*, const char*> SECURITY_HEADERS[3] = {
    {"Content-Security-Policy", "default-src 'self'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
};

HttpAnswer error_answer(int status, std::string_view message) {
  HttpAnswer a = json_answer(json_error(message));
  a.status = status;
  return a;
}

// Tried from top to bottom; the first full match wins. The word count includes the word that
// carries the suffix, so /tiles/7/0/-1/2.png has four words: 7, 0, -1 and 2.
const ExplorerRoutes::Route ExplorerRoutes::ROUTES[] = {
    {"/tiles/", 4, ".png", &ExplorerRoutes::tile},
    {"/world/", 3, ".png", &ExplorerRoutes::world_tile},
    {"/api/tile", 0, "", &ExplorerRoutes::api_tile},
    {"/api/world", 0, "", &ExplorerRoutes::api_world},
    {"/api/find", 0, "", &ExplorerRoutes::api_find},
    {"/api/info", 0, "", &ExplorerRoutes::api_info},
};

// The searches' threads, one per search that may run at once, taking the
// searches in order.
class ExplorerRoutes::SearchThreads {
 public:
  SearchThreads() {
    for (int k = 0; k < FIND_CONCURRENCY; ++k) threads_.emplace_back([this] { work(); });
  }
  ~SearchThreads() { stop(); }
  void run(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      if (!stopping_) {
        jobs_.push_back(std::move(job));
        wake_.notify_one();
        return;
      }
    }
    job();  // stopped: the job answers on the caller's thread
  }
  void stop() {
    {
      std::lock_guard lock(mutex_);
      // Set under the mutex, so that a worker cannot test the flag and then fall asleep past the
      // notification. The joins below run without the lock, which the workers need in order to
      // finish.
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // stopping, and every job done
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

ExplorerRoutes::ExplorerRoutes(const ServeSettings& settings, TileCache& cache)
    : settings_(settings), cache_(cache), searches_(std::make_unique<SearchThreads>()) {
  if (settings.world) world_ = std::make_unique<WorldWatcher>(*settings.world, settings.seed, WORLD_SCAN_MS);
  for (const std::string& h : settings.hosts) names_.push_back(lower(h));
}

// Defined here, where WorldWatcher and SearchThreads are complete types, as unique_ptr needs to
// delete them. Members are destroyed in reverse order, so searches_ joins its threads while the
// gates and settings their jobs use still exist.
ExplorerRoutes::~ExplorerRoutes() = default;

void ExplorerRoutes::stop() { searches_->stop(); }

void ExplorerRoutes::set_port(int port) {
  // Appended piece by piece: GCC 12 warns (-Wrestrict) about a false
  // overlap in "literal" + std::string when it is inlined.
  std::string p(1, ':');
  p += std::to_string(port);
  std::string bound = lower(settings_.bind);
  // An IPv6 address needs brackets before a port: ::1 on port 8080 becomes [::1]:8080.
  if (bound.find(':') != std::string::npos) bound = std::string(1, '[').append(bound).append("]");
  hosts_.clear();
  for (std::string name : {std::string("localhost"), std::string("127.0.0.1"), std::string("[::1]"), bound}) {
    hosts_.push_back(name.append(p));
  }
}

// The entries in hosts_ must match in full, port included; those in names_ match with no port or
// with a port of digits. For the name box, box and box:8080 pass, while box:, box:80a and boxer:80
// do not.
bool ExplorerRoutes::host_allowed(std::string_view host) const {
  const std::string h = lower(host);
  if (std::find(hosts_.begin(), hosts_.end(), h) != hosts_.end()) return true;
  for (const std::string& name : names_) {
    if (h == name) return true;
    if (h.size() > name.size() + 1 && h.compare(0, name.size(), name) == 0 && h[name.size()] == ':' &&
        h.find_first_not_of("0123456789", name.size() + 1) == std::string::npos) {
      return true;
    }
  }
  return false;
}

HttpAnswer ExplorerRoutes::answer(const HttpRequest& r) const {
  const char* host = r.header("Host");
  if (!host || !host_allowed(host)) {
    std::string message = "this server does not answer for the host ";
    if (host) {
      message.append(1, '"').append(std::string_view(host).substr(0, 100)).append(1, '"');
    } else {
      message += "(none given)";
    }
    return error_answer(421, message);
  }
  if (r.method != "GET" && r.method != "HEAD") {
    HttpAnswer a = error_answer(405, "only GET and HEAD are served");
    a.headers.emplace_back("Allow", "GET, HEAD");
    return a;
  }
  try {
    for (const Route& route : ROUTES) {
      if (r.path.substr(0, route.prefix.size()) != route.prefix) continue;
      std::string_view rest = r.path.substr(route.prefix.size());
      Words words;
      if (route.words == 0) {
        if (!rest.empty()) continue;
      } else {
        // Takes one word per turn and leaves in rest what follows its slash. /tiles/7/0/1.png runs
        // out after three words, and a fifth word would stay behind in rest; neither matches, and
        // the path goes on to the static files.
        while (words.size() < route.words) {
          size_t slash = rest.find('/');
          words.push_back(rest.substr(0, slash));
          rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
          if (slash == std::string_view::npos) break;
        }
        std::string_view& last = words.back();
        if (words.size() != route.words || !rest.empty() || !last.ends_with(route.suffix)) continue;
        // The words are views into the request's path, so a handler that defers work must turn
        // them into values first.
        last.remove_suffix(route.suffix.size());
      }
      return (this->*route.handle)(r, words);
    }
    return static_file(r);
  } catch (const BadRequest& e) {
    // BadRequest derives from std::runtime_error, so its clause has to come before the general
    // one, which would make it a 500. An answer's later runs after this function has returned, so
    // what it throws is not caught here.
    return error_answer(400, e.what());
  } catch (const std::exception& e) {
    return error_answer(500, std::string("internal error: ") + e.what());
  }
}

HttpAnswer ExplorerRoutes::static_file(const HttpRequest& r) const {
  const bool game = r.path == "/play" || r.path.starts_with("/play/");
  if (r.path == "/play") {  // the game's page names its files relative to /play/
    HttpAnswer moved = error_answer(301, "the game is at /play/");
    moved.headers.emplace_back("Location", "/play/");
    return moved;
  }
  const StaticFile* file =
      find_static_file(r.path == "/" ? "/index.html" : r.path == "/play/" ? "/play/index.html" : r.path);
  if (!file) {
    if (game && !find_static_file("/play/index.html"))
      return error_answer(404, "the game is not built into this world tool: run make web, then build the world tool again");
    return error_answer(404, "no such page");
  }
  // Comes after the lookup, so an unknown page with a query is a 404, not a 400.
  no_query(r);
  const Encoding e = file->choose(r.header("Accept-Encoding"));
  const std::string& etag = file->etag[static_cast<int>(e)];
  HttpAnswer a;
  // The game compiles its WebAssembly, which the explorer's policy forbids.
  if (game) a.headers.emplace_back("Content-Security-Policy", "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'");
  a.headers.emplace_back("ETag", etag);
  a.headers.emplace_back("Cache-Control", "no-cache");
  // Set before the 304 test, so that both answers carry it and a cache keeps the copies for
  // different Accept-Encoding values apart.
  if (!file->file->gzip.empty()) a.headers.emplace_back("Vary", "Accept-Encoding");
  if (matches_etag(r, etag)) {
    a.status = 304;
    return a;
  }
  if (e != Encoding::IDENTITY) a.headers.emplace_back("Content-Encoding", e == Encoding::BROTLI ? "br" : "gzip");
  a.content_type = file->file->content_type;
  a.fixed = file->bytes(e);
  return a;
}

// A picture whose bytes the key fixes: 304 for a client that has it, the
// cache's copy, or a render on the pool.
HttpAnswer ExplorerRoutes::picture(const HttpRequest& r, std::string key, std::string_view cache_control,
                                   TileCache::Render render) const {
  std::string etag = etag_of(key);
  std::string control(cache_control);
  // finish holds copies of the tag and the cache rule because it may run on another thread after
  // picture has returned. A null png means the cache gave no picture, which becomes a 503 asking
  // for a retry after one second.
  auto finish = [etag, control](TileCache::Bytes png) {
    if (!png) {
      HttpAnswer busy = error_answer(503, "busy rendering other tiles; try again");
      busy.headers.emplace_back("Retry-After", "1");
      return busy;
    }
    HttpAnswer a;
    a.headers.emplace_back("ETag", etag);
    a.headers.emplace_back("Cache-Control", control);
    a.content_type = PNG;
    a.shared = std::move(png);
    return a;
  };
  // The tag comes from the key alone, so a client that already has the picture is answered without
  // a cache lookup or a render.
  if (matches_etag(r, etag)) {
    HttpAnswer a;
    a.status = 304;
    a.headers.emplace_back("ETag", etag);
    a.headers.emplace_back("Cache-Control", control);
    return a;
  }
  if (TileCache::Bytes kept = cache_.find(key)) return finish(std::move(kept));
  HttpAnswer a;
  // The routes and the cache are reached through this, so they must outlive the work; the rest is
  // captured by value. The request is left out, since its views may be gone by then.
  a.later = [this, key = std::move(key), render = std::move(render), finish](HttpAnswer::Done done) {
    cache_.fetch(key, render, [finish, done](TileCache::Bytes png) { done(finish(std::move(png))); });
  };
  return a;
}

HttpAnswer ExplorerRoutes::tile(const HttpRequest& r, const Words& w) const {
  const TileAddress address = parse_tile_address(w[0], w[1], w[2], w[3], query_of(r));
  // Equivalent spellings share one cache entry through the canonical path. The version is appended
  // to it, as in /tiles/7/-5/3/-2.png?biomes=1r1, so a new version changes the key and the ETag
  // made from it.
  return picture(r, canonical_path(address) + std::string(RENDER_VERSION), IMMUTABLE,
                 [address] { return render_tile_png(address); });
}

HttpAnswer ExplorerRoutes::world_tile(const HttpRequest& r, const Words& w) const {
  const WorldTileAddress t = parse_world_tile_address(w[0], w[1], w[2], query_of(r));
  if (!world_) return error_answer(404, "no world folder is shown (start the server with --world DIR)");
  // Holding the snapshot keeps its data alive and ties the picture to the version in the key, even
  // if the watcher has moved on when the render starts.
  std::shared_ptr<const WorldSnapshot> snapshot = world_->snapshot();
  // A version's picture never changes, but the version does: revalidated.
  std::string key(1, 'w');
  // Gives w3/0/-1/2 for version 3, zoom 0, TX -1, TY 2. The cache also holds the seed's tiles,
  // whose keys start with a slash, so the leading w keeps the two apart.
  for (int64_t n : {static_cast<int64_t>(snapshot->version), int64_t{t.zoom}, t.tx, t.ty}) {
    if (key.size() > 1) key += '/';
    key += std::to_string(n);
  }
  return picture(r, std::move(key), "no-cache", [snapshot, t] {
    std::vector<uint8_t> rgba(static_cast<size_t>(TILE_PIXELS) * TILE_PIXELS * 4);
    render_world_tile(*snapshot, t.zoom, t.tx, t.ty, rgba.data());
    return encode_tile_png(rgba.data(), false, PngFilter::UP);
  });
}

HttpAnswer ExplorerRoutes::api_tile(const HttpRequest& r, const Words&) const {
  const TileQuery q = parse_tile_query(query_of(r));
  JsonObject tile;
  for (const ProbeField& f : probe_tile_fields(q.seed, q.x, q.y)) tile.string(f.name, f.value);
  JsonObject body;
  // 64-bit values go out as strings, because JavaScript numbers hold every integer exactly only up
  // to 2^53.
  body.string("seed", std::to_string(q.seed))
      .string("x", std::to_string(q.x))
      .string("y", std::to_string(q.y))
      .raw("tile", tile.done());
  std::string text = body.done();
  // The saved part begins with a comma and goes in just before the closing brace. It is added only
  // for the world's own seed, since the folder says nothing about another seed's terrain.
  if (world_ && q.seed == settings_.seed) text.insert(text.size() - 1, saved_json(q));
  return json_answer(std::move(text));
}

// What the world folder holds at the tile: "saved" is "no file", "as
// generated", "changed" or "unusable file"; a changed tile's file tile and
// its class follow, as the game, playing that folder, would show them.
std::string ExplorerRoutes::saved_json(const TileQuery& q) const {
  std::shared_ptr<const WorldSnapshot> snapshot = world_->snapshot();
  auto it = snapshot->chunks.find(Vec2i{grid_to_chunk(q.x), grid_to_chunk(q.y)});
  if (it == snapshot->chunks.end()) return ",\"saved\":\"no file\"";
  const WorldChunkMark& mark = it->second;
  if (!mark.usable) return ",\"saved\":\"unusable file\"";
  const Vec2i local = get_local_chunk_pos(q.x, q.y);
  // With 32 tiles to a chunk's side, local (3, 5) is bit 3 * 32 + 5 = 101, and the highest bit is
  // 1023. The changed set and saved_tiles are both looked up by this number.
  const auto bit = static_cast<uint16_t>(local.x * CHUNK_SIZE + local.y);
  if (!mark.changed.test(bit)) return ",\"saved\":\"as generated\"";
  std::string out = ",\"saved\":\"changed\"";
  // saved_tiles must be sorted. Pairing the bit with the lowest int8_t finds the first entry for
  // that bit, whatever its tile; a missing entry or a negative tile leaves the answer at "changed"
  // with no name.
  auto saved = std::lower_bound(mark.saved_tiles.begin(), mark.saved_tiles.end(),
                                std::make_pair(bit, int8_t{INT8_MIN}));
  if (saved != mark.saved_tiles.end() && saved->first == bit && saved->second >= 0) {
    const Tile& t = *tile_templates[static_cast<size_t>(saved->second)].tile;
    out += ",\"saved_tile\":" + json_string(tile_templates[static_cast<size_t>(saved->second)].name);
    out += ",\"saved_type\":" + json_string(enum_name(t.type));
  }
  return out;
}

HttpAnswer ExplorerRoutes::api_world(const HttpRequest& r, const Words&) const {
  no_query(r);
  if (!world_) return json_answer("{\"world\":false}");
  std::shared_ptr<const WorldSnapshot> s = world_->snapshot();
  return json_answer(JsonObject()
                         .boolean("world", true)
                         .string("folder", folder_name(world_->dir()))
                         .string("seed", std::to_string(settings_.seed))
                         .number("version", static_cast<int64_t>(s->version))
                         .number("chunks", static_cast<int64_t>(s->chunks.size()))
                         .number("changed_tiles", static_cast<int64_t>(s->changed_tiles))
                         .done());
}

// A search takes up to about a second: it runs on a search thread. Past
// FIND_CONCURRENCY searches the search's own 503 answers at once.
HttpAnswer ExplorerRoutes::api_find(const HttpRequest& r, const Words&) const {
  const QueryParams& query = query_of(r);
  // Called only for the BadRequest it may throw: here answer can still make it a 400, while the
  // same fault inside the job would come out as a 500.
  parse_find_query(query);  // a bad query is a 400 at once
  auto answered = [](const FindAnswer& found) {
    HttpAnswer a = json_answer(found.json);
    a.status = found.status;
    if (found.status == 503) a.headers.emplace_back("Retry-After", "1");
    return a;
  };
  // The place taken here is given back at the end of the job, so the caller must start later or
  // the place stays taken.
  if (!launch_.try_enter()) {
    FindGate full;  // a gate with no room gives the search's own refusal
    while (full.try_enter()) {
    }
    return answered(answer_find(full, query, settings_.render_threads));
  }
  HttpAnswer a;
  a.later = [this, query, answered](HttpAnswer::Done done) {
    searches_->run([this, query, answered, done] {
      HttpAnswer found = error_answer(500, "internal error: the search failed");
      // Nothing further up on a search thread turns an exception into an answer, so it is done
      // here, and leave and done still run after a failed search.
      try {
        found = answered(answer_find(finds_, query, settings_.render_threads));
      } catch (const std::exception& e) {
        found = error_answer(500, std::string("internal error: ") + e.what());
      }
      // The place is freed before the answer goes out, so a client that searches again at once is
      // not refused because of the search it just finished.
      launch_.leave();
      done(std::move(found));
    });
  };
  return a;
}

HttpAnswer ExplorerRoutes::api_info(const HttpRequest& r, const Words&) const {
  no_query(r);
  TileCache::Stats s = cache_.stats();
  const std::string cache = JsonObject()
                                .number("bytes", static_cast<int64_t>(s.bytes))
                                .number("budget", static_cast<int64_t>(CACHE_BYTE_BUDGET))
                                .number("tiles", static_cast<int64_t>(s.entries))
                                .number("hits", static_cast<int64_t>(s.hits))
                                .number("renders", static_cast<int64_t>(s.renders))
                                .number("refused", static_cast<int64_t>(s.refused))
                                .done();
  // The zoom and grid limits sent here are the constants the address parser checks against, so the
  // page and the server agree on them.
  return json_answer(JsonObject()
                         .string("seed", std::to_string(settings_.seed))
                         .boolean("world", world_ != nullptr)
                         .number("min_zoom", MIN_ZOOM)
                         .number("max_zoom", MAX_ZOOM)
                         .number("sampled_min_zoom", SAMPLED_TILES_MIN_ZOOM)
                         .number("grid_limit", GRID_LIMIT)
                         .raw("cache", cache)
                         .raw("legend", legend_json())
                         .done());
}
