// The explorer served by the real binary: what each address answers, tiles
// against `worldtool map`, /api/tile against `probe tile`, hostile requests,
// the saved world following its folder, and Ctrl-C.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "game/terrain/generation.h"
#include "game/tiles/tile.h"
#include "tools/atlas/atlas_art.h"
#include "tools/atlas/icon.h"
#include "tests/explorer/explorer_support.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int64_t SEED = 10172020;

// One server for the suite, on a world folder that starts empty.
class Served : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempDir("explorer");
    fs::create_directories(world() / "chunks");
    server_ = new ExplorerServer({"--world", world().string(), "--host", "map.example"}, folder_->path());
    ASSERT_GT(server_->port(), 0) << server_->first_line() << server_->err();
  }
  static void TearDownTestSuite() {
    delete server_;
    delete folder_;
  }
  static fs::path world() { return folder_->path() / "world"; }
  static int port() { return server_->port(); }
  static Answer get(const std::string& path, const std::vector<std::string>& headers = {}) {
    return http_get(port(), path, headers);
  }
  static ExplorerServer* server_;
  static TempDir* folder_;
};
ExplorerServer* Served::server_ = nullptr;
TempDir* Served::folder_ = nullptr;

bool still_serving(int port) { return http_get(port, "/api/info").status == 200; }

// A request with the fields given (a Host field among them) and no others.
std::string request_with(const std::string& target, const std::string& fields) {
  return "GET " + target + " HTTP/1.1\r\n" + fields + "\r\n";
}

TEST_F(Served, EachAddressAnswersWithItsStatusAndType) {
  struct Case {
    std::string path;
    int status;
    std::string type;
  };
  const Case cases[] = {
      {"/", 200, "text/html; charset=utf-8"},
      {"/explorer.js", 200, "text/javascript; charset=utf-8"},
      {"/leaflet/leaflet.js", 200, "text/javascript; charset=utf-8"},
      {"/leaflet/leaflet.css", 200, "text/css; charset=utf-8"},
      {"/leaflet/images/layers.png", 200, "image/png"},
      {"/favicon.png", 200, "image/png"},  // the player's sprite
      {"/api/info", 200, "application/json"},
      {"/api/world", 200, "application/json"},
      {"/api/tile?seed=1&x=-5&y=7", 200, "application/json"},
      {"/tiles/10172020/0/0/0.png", 200, "image/png"},
      {"/tiles/-9223372036854775808/-8/-32768/32767.png", 200, "image/png"},
      {"/tiles/1/2/-3/4.png?look=game&grid=1&biomes=1", 200, "image/png"},
      {"/world/0/0/0.png", 200, "image/png"},
      {"/world/-8/0/0.png?v=12", 200, "image/png"},
      {"/leaflet/", 404, "application/json"},  // no listing
      {"/index.html/", 404, "application/json"},
      {"/nothing-here", 404, "application/json"},
      {"/?seed=1", 400, "application/json"},  // the page keeps its state after #
      {"/tiles/10172020/0/0.png", 404, "application/json"},
      {"/api/tile?seed=1&x=2", 400, "application/json"},
      {"/api/tile?seed=1&x=2&y=3&z=4", 400, "application/json"},
  };
  for (const Case& c : cases) {
    Answer a = get(c.path);
    EXPECT_EQ(a.status, c.status) << c.path << ": " << a.body;
    EXPECT_EQ(a.headers["content-type"], c.type) << c.path;
    EXPECT_EQ(a.headers["content-security-policy"], "default-src 'self'") << c.path;
    EXPECT_EQ(a.headers["x-content-type-options"], "nosniff") << c.path;
    EXPECT_EQ(a.headers["referrer-policy"], "no-referrer") << c.path;
    if (c.status >= 400) {
      EXPECT_EQ(a.body.rfind("{\"error\":\"", 0), 0u) << c.path << ": " << a.body;
      EXPECT_EQ(a.body.find('\n'), a.body.size() - 1) << "one line: " << a.body;
    }
  }
}

// The page's icon is the player's sprite, as the desktop icons draw it.
TEST_F(Served, TheFaviconIsThePlayersSprite) {
  Answer a = get("/favicon.png");
  ASSERT_EQ(a.status, 200);
  Rgba icon = decode_png(a.body);
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  EXPECT_EQ(icon.pixels, draw_icon(draw_atlas(), 32));
}

TEST_F(Served, TilesCarryStrongValidatorsAndAreNotSentTwice) {
  Answer first = get("/tiles/77/1/2/-3.png");
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.headers["cache-control"], "public, max-age=31536000, immutable");
  const std::string etag = first.headers["etag"];
  ASSERT_EQ(etag.front(), '"') << "a strong ETag";
  // The same tile spelled otherwise has the same validator and bytes.
  Answer same = get("/tiles/77/1/2/-3.png?look=map&biomes=0");
  EXPECT_EQ(same.headers["etag"], etag);
  EXPECT_EQ(same.body, first.body);
  Answer again = get("/tiles/77/1/2/-3.png", {"If-None-Match: " + etag});
  EXPECT_EQ(again.status, 304);
  EXPECT_TRUE(again.body.empty());
  EXPECT_NE(get("/tiles/78/1/2/-3.png").headers["etag"], etag);
}

// Only a Host that names this server is answered: a page on another site
// that reached the loopback port through DNS rebinding sends its own name.
TEST_F(Served, OnlyItsOwnHostNamesAreAnswered) {
  const std::string p = std::to_string(port());
  struct Case {
    std::string host;
    int status;
  };
  const Case cases[] = {
      {"127.0.0.1:" + p, 200},
      {"localhost:" + p, 200},
      {"LocalHost:" + p, 200},
      {"map.example", 200},  // --host: behind a proxy, with or without a port
      {"map.example:8443", 200},
      {"MAP.example:" + p, 200},
      {"localhost", 421},  // a loopback name is ours only with our port
      {"localhost:1" + p, 421},
      {"127.0.0.1:" + p + "0", 421},
      {"attacker.example:" + p, 421},
      {"127.0.0.1.attacker.example:" + p, 421},
      {"map.example.attacker.example", 421},
      {"xmap.example", 421},
      {"map.example:80x", 421},
      {"[::1]:" + p + ".attacker.example", 421},
  };
  for (const Case& c : cases) {
    Answer a = get("/api/info", {"Host: " + c.host});
    EXPECT_EQ(a.status, c.status) << c.host << ": " << a.body;
    if (c.status == 421) {
      EXPECT_EQ(a.body.rfind("{\"error\":\"", 0), 0u) << a.body;
      EXPECT_EQ(a.body.find('\n'), a.body.size() - 1) << "one line: " << a.body;
      EXPECT_EQ(a.body.find("legend"), std::string::npos);
    }
  }
  // HTTP/1.0 may leave Host out; nothing is answered without one.
  RawAnswer none = raw_exchange(port(), "GET /api/info HTTP/1.0\r\n\r\n", 20s);
  EXPECT_EQ(none.status(), 421);
  // The world folder is shown by its name, not where it lies.
  const std::string w = get("/api/world").body;
  EXPECT_EQ(json_field(w, "folder"), "world");
  EXPECT_EQ(w.find(folder_->path().string()), std::string::npos) << w;
}

// The page's text files go out compressed as the client accepts, in forms
// made once at build time; images as they are.
TEST_F(Served, StaticFilesAreSentInTheEncodingTheClientAccepts) {
  const Answer plain = get("/leaflet/leaflet.js");
  ASSERT_EQ(plain.status, 200);
  struct Case {
    std::string path;
    std::string accept;
    std::string encoding;  // "" for none
  };
  const Case cases[] = {
      {"/leaflet/leaflet.js", "gzip, deflate, br", "br"},
      {"/leaflet/leaflet.js", "gzip", "gzip"},
      {"/leaflet/leaflet.js", "br;q=0, gzip;q=0.5", "gzip"},
      {"/leaflet/leaflet.js", "GZIP;q=1.0", "gzip"},
      {"/leaflet/leaflet.js", "*", "br"},
      {"/leaflet/leaflet.js", "gzip;q=0, br;q=0.000", ""},
      {"/leaflet/leaflet.js", "identity", ""},
      {"/leaflet/leaflet.js", "", ""},
      {"/index.html", "br", "br"},
      {"/leaflet/images/layers.png", "gzip, br", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> headers;
    if (!c.accept.empty()) headers.push_back("Accept-Encoding: " + c.accept);
    Answer a = get(c.path, headers);
    ASSERT_EQ(a.status, 200) << c.path;
    const auto has = a.headers.find("content-encoding");
    EXPECT_EQ(has == a.headers.end() ? "" : has->second, c.encoding) << c.path << " with " << c.accept;
    if (c.path.ends_with(".js")) {
      EXPECT_EQ(a.headers["vary"], "Accept-Encoding");
    }
    if (c.encoding.empty() && c.path == "/leaflet/leaflet.js") {
      EXPECT_EQ(a.body, plain.body);
    }
    if (!c.encoding.empty()) {
      EXPECT_LT(a.body.size(), plain.body.size() / 2) << c.encoding;
      EXPECT_EQ(decompressed(a.body, c.encoding, folder_->path()), get(c.path).body) << c.path << " " << c.encoding;
      // A validator per form, so a cache never mixes them.
      EXPECT_NE(a.headers["etag"], get(c.path).headers["etag"]);
      EXPECT_EQ(get(c.path, {"Accept-Encoding: " + c.accept, "If-None-Match: " + a.headers["etag"]}).status, 304);
    }
  }
}

// Every zoom from 1 to 16 pixels per tile, looks and options, on tiles across
// the origin: the tile is the crop of the map of the chunks it covers.
TEST_F(Served, TilesArePixelForPixelCropsOfTheMap) {
  struct Case {
    int zoom;
    int64_t tx, ty;
    std::string query;
    std::vector<std::string> map_options;
  };
  const Case cases[] = {
      {0, -1, 0, "", {}},
      {1, 0, -1, "", {}},
      {2, -1, -1, "?grid=1", {"--grid"}},
      {3, 3, -2, "?biomes=1", {"--biomes"}},
      {4, -1, 1, "", {}},
      {4, 2, -3, "?look=map", {"--look", "map"}},
      {2, 1, 1, "?look=game", {"--look", "game"}},
  };
  for (const Case& c : cases) {
    const int scale = 1 << c.zoom;
    const int64_t span = 256 / scale;
    const int64_t gx = c.tx * span, gy = c.ty * span;
    const int64_t cx0 = grid_to_chunk(gx), cy0 = grid_to_chunk(gy);
    const int64_t cx1 = grid_to_chunk(gx + span - 1), cy1 = grid_to_chunk(gy + span - 1);
    std::vector<std::string> args{"map", "--seed", std::to_string(SEED), "--quiet", "--jobs", "2", "--scale",
                                  std::to_string(scale), "--chunks",
                                  std::to_string(cx0) + ":" + std::to_string(cx1) + "," +
                                      std::to_string(cy0) + ":" + std::to_string(cy1),
                                  "--out", "crop.png"};
    args.insert(args.end(), c.map_options.begin(), c.map_options.end());
    RunResult run = run_worldtool(args, folder_->path());
    ASSERT_EQ(run.status, 0) << run.err;
    Rgba map = read_png_file(folder_->path() / "crop.png");
    const std::string path = "/tiles/" + std::to_string(SEED) + "/" + std::to_string(c.zoom) + "/" +
                             std::to_string(c.tx) + "/" + std::to_string(c.ty) + ".png" + c.query;
    Answer a = get(path);
    ASSERT_EQ(a.status, 200) << path;
    Rgba tile = decode_png(a.body);
    ASSERT_EQ(tile.width, 256u) << path;
    const uint32_t left = static_cast<uint32_t>((gx - cx0 * 32) * scale);
    const uint32_t top = static_cast<uint32_t>((gy - cy0 * 32) * scale);
    ASSERT_GE(map.width, left + 256) << path;
    int differ = 0;
    for (uint32_t y = 0; y < 256; ++y) {
      for (uint32_t x = 0; x < 256; ++x) {
        differ += std::memcmp(tile.at(x, y), map.at(left + x, top + y), 4) != 0;
      }
    }
    EXPECT_EQ(differ, 0) << path << " against the map of " << args[9];
  }
}

TEST_F(Served, ApiTileGivesTheFieldsOfProbeTile) {
  const std::pair<int64_t, int64_t> where[] = {
      {0, 0}, {-1, -1}, {31, 32}, {-33, 70}, {80, 16}, {INT64_MAX, INT64_MIN}, {123456789, -987654321}};
  for (int64_t seed : {SEED, int64_t{-42}}) {
    for (auto [x, y] : where) {
      RunResult probe = run_worldtool({"probe", "tile", std::to_string(seed), std::to_string(x), std::to_string(y)},
                               folder_->path());
      ASSERT_EQ(probe.status, 0) << probe.err;
      std::vector<std::pair<std::string, std::string>> expected;
      std::istringstream words(probe.out);
      for (std::string word; words >> word;) {
        size_t eq = word.find('=');
        expected.emplace_back(word.substr(0, eq), word.substr(eq + 1));
      }
      Answer a = get("/api/tile?seed=" + std::to_string(seed) + "&x=" + std::to_string(x) +
                     "&y=" + std::to_string(y));
      ASSERT_EQ(a.status, 200) << a.body;
      EXPECT_EQ(json_pairs(a.body), expected) << x << "," << y;
      EXPECT_EQ(json_field(a.body, "x"), std::to_string(x));
    }
  }
}

// Each request is answered with a 4xx, or the connection is closed; and
// afterwards the server answers as before.
TEST_F(Served, HostileRequestsGetAClearRefusalAndTheServerStaysUp) {
  const std::string long_url = "/tiles/1/0/0/0.png?look=" + std::string(100 * 1024, 'a');
  std::string many_headers;
  for (int k = 0; k < 1000; ++k) many_headers += "X-Filler-" + std::to_string(k) + ": " + std::to_string(k) + "\r\n";
  std::string header_flood;
  for (int k = 0; k < 40000; ++k) header_flood += "X-Flood: " + std::string(50, 'f') + "\r\n";
  const std::string host = host_field(port()) + "\r\n";
  auto get_line = [&](const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
  };
  const std::string p = std::to_string(port());
  struct Case {
    std::string name;
    std::string bytes;
    int status;  // 0: closed without an answer is fine too
  };
  const Case cases[] = {
      {"letters for a number", get_line("/tiles/1/0/abc/0.png"), 400},
      {"exponent", get_line("/tiles/1e3/0/0/0.png"), 400},
      {"hexadecimal", get_line("/tiles/1/0/0x10/0.png"), 400},
      {"plus sign", get_line("/tiles/%2B1/0/0/0.png"), 400},
      {"negative zero", get_line("/tiles/-0/0/0/0.png"), 400},
      {"leading zero", get_line("/api/tile?seed=1&x=007&y=0"), 400},
      {"fraction", get_line("/api/tile?seed=1&x=0.5&y=0"), 400},
      {"empty value", get_line("/api/tile?seed=&x=0&y=0"), 400},
      {"encoded NUL", get_line("/tiles/1%00/0/0/0.png"), 400},
      {"seed past 2^63", get_line("/tiles/9223372036854775808/0/0/0.png"), 400},
      {"seed below -2^63", get_line("/api/tile?seed=-9223372036854775809&x=0&y=0"), 400},
      {"zoom far out of range", get_line("/tiles/1/99999999999999999999/0/0.png"), 400},
      {"zoom too fine", get_line("/tiles/1/5/0/0.png"), 400},
      {"tile past the grid", get_line("/tiles/1/0/8388608/0.png"), 400},
      {"tile far past the grid", get_line("/tiles/1/4/-9223372036854775808/0.png"), 400},
      {"repeated parameter", get_line("/api/tile?seed=1&x=1&x=2&y=0"), 400},
      {"unknown parameter", get_line("/tiles/1/0/0/0.png?callback=alert"), 400},
      {"encoded dots", get_line("/%2e%2e/%2e%2e/etc/passwd"), 404},
      {"encoded slash", get_line("/leaflet%2f..%2f..%2fetc%2fpasswd"), 404},
      {"dots past the table", get_line("/leaflet/../../../etc/passwd"), 404},
      {"backslashes", get_line("/..%5c..%5cetc%5cpasswd"), 404},
      {"a 100 KB address", get_line(long_url), 414},
      {"1000 header fields", "GET /api/info HTTP/1.1\r\n" + host + many_headers + "\r\n", 431},
      {"2 MB of header fields", "GET /api/info HTTP/1.1\r\n" + host + header_flood + "\r\n", 0},
      {"a method not served", "DELETE / HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 405},
      {"a body too large", "POST / HTTP/1.1\r\n" + host + "Content-Length: 100000000\r\n\r\n", 0},
      {"a 1 GB Content-Length", "GET /api/info HTTP/1.1\r\n" + host + "Content-Length: 1000000000\r\n\r\nxx", 413},
      {"a Content-Length past 64 bits", "GET /api/info HTTP/1.1\r\n" + host + "Content-Length: 99999999999999999999\r\n\r\n", 0},
      {"a chunked body", "GET /api/info HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 0},
      {"a foreign Host", request_with("/api/info", "Host: attacker.example\r\n"), 421},
      {"a rebinding name with the server's port", request_with("/tiles/1/0/0/0.png", "Host: rebind.attacker.example:" + p + "\r\n"), 421},
      {"two Host fields", request_with("/api/info", host + "Host: attacker.example\r\n"), 0},
      {"no HTTP at all", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + "\r\n\r\n", 0},
      {"a bare line", "GET\r\n\r\n", 0},
  };
  for (const Case& c : cases) {
    RawAnswer a = raw_exchange(port(), c.bytes, 20s);
    if (c.status != 0) {
      EXPECT_EQ(a.status(), c.status) << c.name << ": " << a.text.substr(0, 200);
    } else {
      EXPECT_TRUE(a.closed) << c.name;
      EXPECT_TRUE(a.status() == 0 || (a.status() >= 400 && a.status() < 500)) << c.name << ": " << a.status();
    }
    EXPECT_EQ(a.text.find("root:"), std::string::npos) << c.name;
    ASSERT_TRUE(still_serving(port())) << "after " << c.name;
  }
}

// The limits are those the README gives: 64 header fields and 16 KiB of
// them; past either, 431.
TEST_F(Served, HeaderLimitsAreTheDocumentedOnes) {
  struct Case {
    size_t fields;      // besides Host
    size_t line_bytes;  // the length of one more field's value
    int status;
  };
  const Case cases[] = {
      {63, 0, 200},
      {64, 0, 431},  // 65 with Host
      {0, 8 * 1024, 200},
      {0, 15 * 1024, 200},
      {0, 17 * 1024, 431},
      {0, 200 * 1024, 431},  // past the library's own buffer: its 431
  };
  for (const Case& c : cases) {
    std::string fields = host_field(port()) + "\r\nConnection: close\r\n";
    for (size_t k = 1; k < c.fields; ++k) fields += "X-F" + std::to_string(k) + ": " + std::to_string(k) + "\r\n";
    if (c.line_bytes > 0) fields += "X-Long: " + std::string(c.line_bytes, 'v') + "\r\n";
    RawAnswer a = raw_exchange(port(), request_with("/api/info", fields), 20s);
    EXPECT_EQ(a.status(), c.status) << c.fields << " fields, a line of " << c.line_bytes;
  }
}

// A GET's body is read and dropped: the bytes after it are the next request,
// and each request gets exactly one answer.
TEST_F(Served, ARequestBodyIsDroppedNeverTakenAsARequest) {
  const std::string host = host_field(port()) + "\r\n";
  const std::string inner = "GET /api/info HTTP/1.1\r\n" + host + "\r\n";
  const std::string bytes = "GET /api/world HTTP/1.1\r\n" + host + "Content-Length: " +
                            std::to_string(inner.size()) + "\r\n\r\n" + inner +
                            "GET /api/world HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
  RawAnswer a = raw_exchange(port(), bytes, 20s);
  EXPECT_TRUE(a.closed);
  size_t answers = 0;
  for (size_t at = a.text.find("HTTP/1.1 "); at != std::string::npos; at = a.text.find("HTTP/1.1 ", at + 1)) ++answers;
  EXPECT_EQ(answers, 2u) << a.text;
  EXPECT_EQ(a.text.find("legend"), std::string::npos) << "the body was answered";
}

// Pipelined requests are each answered, in order, on one connection that
// stays open as long as its client wants; no Keep-Alive field promises a
// limit the server does not keep.
TEST_F(Served, PipelinedRequestsAreEachAnsweredInOrder) {
  const std::string host = host_field(port()) + "\r\n";
  std::string bytes;
  constexpr int COUNT = 1100;
  for (int k = 0; k < COUNT; ++k) {
    bytes += "GET /api/tile?seed=1&x=" + std::to_string(k) + "&y=0 HTTP/1.1\r\n" + host +
             (k + 1 == COUNT ? "Connection: close\r\n" : "") + "\r\n";
  }
  RawAnswer a = raw_exchange(port(), bytes, 60s);
  EXPECT_TRUE(a.closed) << "closed after the last answer";
  int next = 0;
  for (size_t at = a.text.find("HTTP/1.1 "); at != std::string::npos; at = a.text.find("HTTP/1.1 ", at + 1)) {
    ASSERT_EQ(a.text.compare(at, 12, "HTTP/1.1 200"), 0) << "answer " << next;
    const size_t x = a.text.find("\"x\":\"", at);
    ASSERT_EQ(a.text.compare(x + 5, std::to_string(next).size() + 1, std::to_string(next) + "\""), 0) << "in order";
    ++next;
  }
  EXPECT_EQ(next, COUNT);
  EXPECT_EQ(a.text.find("Keep-Alive:"), std::string::npos);
}

// One client address holds at most 128 connections: past that its newest
// are closed at once, and every other client is served as before.
TEST_F(Served, OneAddressCannotTakeEveryConnection) {
  std::vector<int> fds;
  for (int k = 0; k < 140; ++k) {
    int fd = connect_to(port(), "127.0.3.1");
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
    // Accepted in order: the server has seen this one before the next.
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, k < 128 ? 0 : 2000);
  }
  int closed = 0;
  for (int fd : fds) {
    pollfd p{fd, POLLIN, 0};
    char c;
    closed += poll(&p, 1, 0) > 0 && recv(fd, &c, 1, MSG_DONTWAIT) == 0;
  }
  EXPECT_EQ(closed, 12);
  EXPECT_TRUE(still_serving(port()));
  const std::string request = "GET /api/info HTTP/1.1\r\n" + host_field(port()) + "\r\n\r\n";
  EXPECT_EQ(::send(fds[0], request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  pollfd p{fds[0], POLLIN, 0};
  EXPECT_GT(poll(&p, 1, 10000), 0) << "a connection within the limit is served";
  for (int fd : fds) close(fd);
  // Freed, the address may connect again.
  EXPECT_TRUE(wait_until([&] {
    int fd = connect_to(port(), "127.0.3.1");
    const std::string get = "GET /api/info HTTP/1.1\r\n" + host_field(port()) + "\r\nConnection: close\r\n\r\n";
    ::send(fd, get.data(), get.size(), MSG_NOSIGNAL);
    pollfd q{fd, POLLIN, 0};
    char head[12] = {};
    bool ok = poll(&q, 1, 2000) > 0 && recv(fd, head, sizeof(head), 0) == 12 && std::string(head, 12) == "HTTP/1.1 200";
    close(fd);
    return ok;
  }, 10s));
}

// A client that sends half a request and waits is dropped, and others are
// served meanwhile.
TEST_F(Served, AHalfSentRequestTimesOutWithoutHoldingOthersUp) {
  std::thread slow([&] {
    RawAnswer a = raw_exchange(port(), "GET /api/info HTTP/1.1\r\n" + host_field(port()) + "\r\nX-Partial: ", 60s);
    EXPECT_TRUE(a.closed) << "the server drops it";
    EXPECT_EQ(a.text.find("HTTP/1.1 200"), std::string::npos);
  });
  for (int k = 0; k < 5; ++k) EXPECT_TRUE(still_serving(port()));
  slow.join();
}

// A client that keeps sending, a byte at a time, but never finishes its
// request is dropped when the request's time is up.
TEST_F(Served, ATricklingClientIsDroppedWhenItsRequestTimeIsUp) {
  int fd = connect_to(port());
  ASSERT_GE(fd, 0);
  const std::string request = "GET /api/info HTTP/1.1\r\n" + host_field(port()) + "\r\nX-Slow: " + std::string(1000, 's');
  const auto start = Clock::now();
  bool dropped = false;
  for (size_t k = 0; k < request.size() && Clock::now() - start < 40s; ++k) {
    if (send(fd, &request[k], 1, MSG_NOSIGNAL) != 1) {
      dropped = true;
      break;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 500) > 0) {  // the server answered or closed: either ends it
      dropped = true;
      break;
    }
  }
  close(fd);
  EXPECT_TRUE(dropped);
  EXPECT_LT(Clock::now() - start, 30s);
  EXPECT_TRUE(still_serving(port()));
}

TEST_F(Served, TheSavedWorldFollowsItsFolder) {
  auto version = [] { return std::stoll(json_field(get("/api/world").body, "version")); };
  const int64_t before = version();
  // Chunk (2, -1) with its first tree collected, as the game saves it.
  Chunk chunk = generate_chunk(2, -1, SEED);
  int ti = -1, tj = -1;
  for (int i = 0; i < CHUNK_SIZE && ti < 0; ++i) {
    for (int j = 0; j < CHUNK_SIZE && ti < 0; ++j) {
      if (chunk.tiles[i][j].interaction == TREE) ti = i, tj = j;
    }
  }
  ASSERT_GE(ti, 0) << "chunk (2,-1) has a tree";
  chunk.tiles[ti][tj] = nothing_tile;
  save_chunk(world(), chunk);
  ASSERT_TRUE(wait_until([&] { return version() > before; }, 20s));
  Answer w = get("/api/world");
  EXPECT_EQ(json_field(w.body, "chunks"), "1");
  EXPECT_EQ(json_field(w.body, "changed_tiles"), "1");

  const int64_t gx = 2 * 32 + ti, gy = -32 + tj;
  const std::string at_tree =
      get("/api/tile?seed=10172020&x=" + std::to_string(gx) + "&y=" + std::to_string(gy)).body;
  EXPECT_EQ(json_field(at_tree, "saved"), "changed");
  EXPECT_EQ(json_field(at_tree, "saved_tile"), "nothing_tile");
  EXPECT_EQ(json_field(at_tree, "saved_type"), "NOTHING");
  EXPECT_EQ(json_field(get("/api/tile?seed=10172020&x=64&y=-32").body, "saved"),
            ti == 0 && tj == 0 ? "changed" : "as generated");
  EXPECT_EQ(json_field(get("/api/tile?seed=10172020&x=0&y=0").body, "saved"), "no file");

  // At zoom 2 (4 px a tile) tile (0, -1) covers grid 0..63 by -64..-1: chunk
  // (2, -1) lies beyond it; tile (1, -1) holds it at pixels 0..127, 128..255.
  Rgba overlay = decode_png(get("/world/2/1/-1.png").body);
  ASSERT_EQ(overlay.width, 256u);
  const uint8_t* changed = overlay.at(static_cast<uint32_t>(ti * 4 + 1), static_cast<uint32_t>(128 + tj * 4 + 1));
  EXPECT_EQ(changed[0], 255);
  EXPECT_EQ(changed[1], 0);
  EXPECT_EQ(changed[2], 255);
  const uint8_t* outline = overlay.at(64, 128);  // the chunk's top edge
  EXPECT_EQ(std::vector<uint8_t>(outline, outline + 4), (std::vector<uint8_t>{255, 220, 0, 255}));
  EXPECT_EQ(overlay.at(64, 100)[3], 0) << "transparent outside";
  EXPECT_EQ(decode_png(get("/world/2/0/-1.png").body).at(128, 128)[3], 0);

  // A file that is no chunk: outlined as unusable, and the server goes on.
  const int64_t after_first = version();
  std::ofstream(world() / "chunks" / "3_-1.chunk") << "short";
  ASSERT_TRUE(wait_until([&] { return version() > after_first; }, 20s));
  EXPECT_EQ(json_field(get("/api/world").body, "chunks"), "2");
  Rgba bad = decode_png(get("/world/2/1/-1.png").body);
  EXPECT_EQ(std::vector<uint8_t>(bad.at(130, 128), bad.at(130, 128) + 4), (std::vector<uint8_t>{255, 40, 40, 255}));
  EXPECT_NE(server_->err().find("3_-1.chunk"), std::string::npos) << "named on standard error";

  // A FIFO named like a chunk file is reported and outlined, never waited on.
  const int64_t after_bad = version();
  ASSERT_EQ(mkfifo((world() / "chunks" / "4_-1.chunk").c_str(), 0644), 0);
  ASSERT_TRUE(wait_until([&] { return version() > after_bad; }, 20s));
  EXPECT_EQ(json_field(get("/api/world").body, "chunks"), "3");
  EXPECT_EQ(json_field(get("/api/tile?seed=10172020&x=130&y=-20").body, "saved"), "unusable file");
  EXPECT_NE(server_->err().find("4_-1.chunk is not a regular file"), std::string::npos) << server_->err();
  fs::remove(world() / "chunks" / "4_-1.chunk");

  // Removing the files clears the marks.
  fs::remove(world() / "chunks" / "2_-1.chunk");
  fs::remove(world() / "chunks" / "3_-1.chunk");
  // The removals may be seen in one scan or in several.
  EXPECT_TRUE(wait_until([&] { return json_field(get("/api/world").body, "chunks") == "0"; }, 20s));
  EXPECT_EQ(json_field(get("/api/world").body, "changed_tiles"), "0");
}

// ---- the command itself ------------------------------------------------------

TEST(ServeCommand, CtrlCOrSigtermEndsItEvenWithAClientHalfway) {
  for (auto [signal, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
    TempDir folder("explorer");
    ExplorerServer server({"--seed", "-3"}, folder.path());
    ASSERT_GT(server.port(), 0) << server.err();
    EXPECT_EQ(server.first_line(),
              "Serving the map of seed -3 at http://127.0.0.1:" + std::to_string(server.port()) + "/");
    std::thread half([&] { raw_exchange(server.port(), "GET /api/info HTTP/1.1\r\n", 10s); });
    ASSERT_TRUE(still_serving(server.port()));
    const auto sent = Clock::now();
    server.send(signal);
    EXPECT_EQ(server.wait(), status);
    // Within a second by design; the margin is for a sanitizer build on a
    // busy machine.
    EXPECT_LT(Clock::now() - sent, 3s);
    half.join();
  }
}

TEST(ServeCommand, BadCommandLinesAndBindsAreRefusedInOneLine) {
  TempDir folder("explorer");
  fs::create_directories(folder.path() / "plain");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;
  };
  const Case cases[] = {
      {{"serve", "--port", "65536"}, 2, "--port"},
      {{"serve", "--port", "-1"}, 2, "--port"},
      {{"serve", "--bind", "example"}, 2, "--bind"},
      {{"serve", "--seed", "1x"}, 2, "--seed"},
      {{"serve", "--world", "missing"}, 2, "does not exist"},
      {{"serve", "--world", "plain"}, 2, "chunks"},
      {{"serve", "extra"}, 2, "no arguments"},
      {{"serve", "--host"}, 2, "--host needs a value"},
      {{"serve", "--host", "map.example:8080"}, 2, "--host"},  // a name, not a port
      {{"serve", "--host=evil/x"}, 2, "--host"},
      {{"serve", "--host", "a b"}, 2, "--host"},
      {{"serve", "--host", "[::1"}, 2, "--host"},
  };
  for (const Case& c : cases) {
    RunResult run = run_worldtool(c.args, folder.path());
    EXPECT_EQ(run.status, c.status) << c.args.back();
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

TEST(ServeCommand, ATakenPortFailsAndAnotherAddressIsWarnedAbout) {
  TempDir folder("explorer");
  ExplorerServer first({}, folder.path());
  ASSERT_GT(first.port(), 0);
  RunResult taken = run_worldtool({"serve", "--port", std::to_string(first.port())}, folder.path());
  EXPECT_EQ(taken.status, 1);
  EXPECT_NE(taken.err.find(std::to_string(first.port())), std::string::npos) << taken.err;
  // It says what to do instead: another port, or any free one.
  int other = first.port() < 65535 ? first.port() + 1 : first.port() - 1;
  EXPECT_NE(taken.err.find("--port " + std::to_string(other) + ", or --port 0"), std::string::npos) << taken.err;
  EXPECT_EQ(std::count(taken.err.begin(), taken.err.end(), '\n'), 1) << taken.err;

  ExplorerServer open({"--bind", "0.0.0.0"}, folder.path());
  ASSERT_GT(open.port(), 0);
  EXPECT_TRUE(wait_until([&] { return open.err().find("visible to the network") != std::string::npos; }, 10s))
      << open.err();
}

}  // namespace
