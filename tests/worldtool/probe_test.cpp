// probe answers with the terrain library's own values, bit for bit, in the
// documented line formats, one line per query and in order.
#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cstdlib>
#include <limits>
#include <random>
#include <sstream>

#include "game/terrain/biome.h"
#include "game/terrain/generation.h"
#include "noise/noise.h"
#include "support.h"
#include "tools/worldtool/options.h"
#include "tools/worldtool/tile_looks.h"

namespace {

constexpr int64_t MIN = std::numeric_limits<int64_t>::min();
constexpr int64_t MAX = std::numeric_limits<int64_t>::max();
const int64_t SEEDS[] = {0, -1, MIN, MAX, 10172020};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs pairs_of(const std::string& line) {
  Pairs pairs;
  std::istringstream in(line);
  for (std::string word; std::getline(in, word, ' ');) {
    size_t eq = word.find('=');
    pairs.emplace_back(word.substr(0, eq), eq == std::string::npos ? "" : word.substr(eq + 1));
  }
  return pairs;
}

std::string pattern(float value) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", std::bit_cast<uint32_t>(value));
  return text;
}

// The printed value reads back as the same binary32 and the pattern is its
// bits.
::testing::AssertionResult shows(const std::string& value, const std::string& bits,
                                 float expected) {
  if (bits != pattern(expected)) {
    return ::testing::AssertionFailure()
           << "pattern " << bits << ", expected " << pattern(expected);
  }
  float read_back = std::strtof(value.c_str(), nullptr);
  if (std::bit_cast<uint32_t>(read_back) != std::bit_cast<uint32_t>(expected)) {
    return ::testing::AssertionFailure()
           << "value " << value << " does not read back as " << pattern(expected);
  }
  return ::testing::AssertionSuccess();
}

class ProbeTest : public ToolTest {};

TEST_F(ProbeTest, TileAnswersAreTheLibrarysValues) {
  const Vec2i positions[] = {
      {0, 0}, {16, 16}, {-40, 7}, {-1, -1}, {1 << 20, -3}, {-123456789012, 987654321}, {MAX, MIN}};
  std::string input;
  std::vector<std::array<int64_t, 3>> queries;
  for (int64_t seed : SEEDS) {
    for (Vec2i p : positions) {
      queries.push_back({seed, p.x, p.y});
      input += std::to_string(seed) + " " + std::to_string(p.x) + " " + std::to_string(p.y) + "\n";
    }
  }
  RunResult result = run({"probe", "tile", "-"}, input);
  ASSERT_EQ(result.status, 0) << result.err;
  std::vector<std::string> lines = lines_of(result.out);
  ASSERT_EQ(lines.size(), queries.size());

  const std::vector<std::string> names = {
      "tile",         "type",         "biome",           "biome_id",   "chunk",
      "local",        "follows",      "broad",           "broad_bits", "r1",
      "r1_bits",      "r2",           "r2_bits",         "r3",         "r3_bits",
      "detail",       "detail_bits",  "level",           "level_bits", "level01",
      "level01_bits", "r2_01",        "r2_01_bits",      "r3_01",      "r3_01_bits",
      "own_biome_id", "own_biome",    "hash",            "hash_bits",  "t1",
      "t1_bits",      "t2",           "t2_bits",         "t3",         "t3_bits",
      "vegetation",   "vegetation_bits", "own_tile"};
  for (size_t k = 0; k < queries.size(); ++k) {
    auto [seed, x, y] = queries[k];
    SCOPED_TRACE("query " + std::to_string(seed) + " " + std::to_string(x) + " " +
                 std::to_string(y) + ": " + lines[k]);
    Pairs pairs = pairs_of(lines[k]);
    std::vector<std::string> got_names;
    for (const auto& p : pairs) got_names.push_back(p.first);
    ASSERT_EQ(got_names, names);
    auto v = [&](std::string_view name) {
      for (const auto& p : pairs) {
        if (p.first == name) return p.second;
      }
      return std::string();
    };
    auto float_field = [&](std::string_view name, float expected) {
      return shows(v(name), v(std::string(name) + "_bits"), expected);
    };

    BiomeFields f = get_biome_fields(x, y, seed);
    Biome own = get_biome_type(x, y, seed);
    VegetationSamples s = get_vegetation_samples(x, y, seed);
    Tile own_tile = generate_tile(x, y, seed, own);
    const std::pair<const char*, float> samples[] = {
        {"broad", f.broad},     {"r1", f.r1},           {"r2", f.r2},
        {"r3", f.r3},           {"detail", f.detail},   {"level", f.level},
        {"level01", f.level01}, {"r2_01", f.r2_01},     {"r3_01", f.r3_01},
        {"hash", hash_noise(x, y, seed)},               {"t1", s.t1},
        {"t2", s.t2},           {"t3", s.t3},           {"vegetation", vegetation_value(s)}};
    for (auto [name, value] : samples) EXPECT_TRUE(float_field(name, value)) << name;
    EXPECT_EQ(v("own_biome_id"), std::to_string(own.id));
    EXPECT_EQ(v("own_biome"), own.name);
    ASSERT_GE(template_index(own_tile), 0);
    EXPECT_EQ(v("own_tile"), tile_templates[template_index(own_tile)].name);
  }

  // The one-query form gives the same line as the stream.
  RunResult single = run({"probe", "tile", "-1", "-40", "7"});
  ASSERT_EQ(single.status, 0) << single.err;
  EXPECT_EQ(single.out, lines[1 * std::size(positions) + 2] + "\n");
}

// What probe says the game shows is what the generated chunk holds: the tile,
// its class, the chunk's biome, the chunk and the place in it, over random
// tiles of random seeds (a third of them in the band along the edges, where
// a tile may follow its own biome) and a few chosen ones.
TEST_F(ProbeTest, TileIsWhatTheGeneratedChunkHolds) {
  std::mt19937_64 random(20261222);
  struct Query {
    int64_t seed, x, y;
  };
  // The ends of the coordinate range, and the edge of the game's lake chunk
  // (2, 0), whose edge tiles lie in Grasslands by their own position.
  std::vector<Query> queries = {{0, 0, 0}, {-1, -1, -1}, {MIN, MAX, MIN}, {MAX, MIN, MAX}};
  for (int64_t x = 64; x < 96; ++x) {
    for (int64_t y : {0, 1, 2}) queries.push_back({DEFAULT_SEED, x, y});
  }
  std::string input;
  for (const Query& q : queries) {
    input += std::to_string(q.seed) + " " + std::to_string(q.x) + " " + std::to_string(q.y) + "\n";
  }
  for (int k = 0; k < 600; ++k) {
    int64_t seed = static_cast<int64_t>(random());
    int64_t range = k % 3 == 0 ? MAX : int64_t{1} << 20;  // also far out
    int64_t x = static_cast<int64_t>(random() % static_cast<uint64_t>(range)) - range / 2;
    int64_t y = static_cast<int64_t>(random() % static_cast<uint64_t>(range)) - range / 2;
    if (k % 3 == 1) x = grid_to_chunk(x) * CHUNK_SIZE + static_cast<int64_t>(random() % 4);  // in the band
    queries.push_back({seed, x, y});
    input += std::to_string(seed) + " " + std::to_string(x) + " " + std::to_string(y) + "\n";
  }
  RunResult result = run({"probe", "tile", "-"}, input);
  ASSERT_EQ(result.status, 0) << result.err;
  std::vector<std::string> lines = lines_of(result.out);
  ASSERT_EQ(lines.size(), queries.size());
  int followed_own = 0;
  for (size_t k = 0; k < queries.size(); ++k) {
    const Query& q = queries[k];
    SCOPED_TRACE(std::to_string(q.seed) + " " + std::to_string(q.x) + " " + std::to_string(q.y));
    const int64_t lx = get_local_chunk_pos(q.x, q.y).x;
    const int64_t ly = get_local_chunk_pos(q.x, q.y).y;
    const int64_t cx = grid_to_chunk(q.x);
    const int64_t cy = grid_to_chunk(q.y);
    Chunk chunk = generate_chunk(cx, cy, q.seed);
    const Tile& tile = chunk.tiles[lx][ly];
    Pairs pairs = pairs_of(lines[k]);
    ASSERT_GE(pairs.size(), 7u);
    ASSERT_GE(template_index(tile), 0);
    EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>("tile", std::string(tile_templates[template_index(tile)].name))));
    EXPECT_EQ(pairs[1].second, enum_name(tile.type));
    EXPECT_EQ(pairs[2], (std::pair<std::string, std::string>("biome", std::string(get_biome_from_id(chunk.biome_id).name))));
    EXPECT_EQ(pairs[3].second, std::to_string(chunk.biome_id));
    EXPECT_EQ(pairs[4].second, std::to_string(cx) + "," + std::to_string(cy));
    EXPECT_EQ(pairs[5].second, std::to_string(lx) + "," + std::to_string(ly));
    followed_own += pairs[6].second == "own";
  }
  EXPECT_GT(followed_own, 0);  // the band was reached
}

TEST_F(ProbeTest, NoiseAnswersAreTheLibrarysValues) {
  const char* coordinates[][2] = {{"0", "0"},
                                  {"-0.0", "0x0p+0"},
                                  {"0.125", "-7.5"},
                                  {"0x1.8p+3", "-0x1p-3"},
                                  {"1e15", "-3e14"},
                                  {"-123.456", "789.25"},
                                  {"0x1.fffffffffffffp+61", "1"},
                                  {"4.9e-324", "-0x1p-1074"}};
  std::string input;
  std::vector<std::tuple<int64_t, double, double>> queries;
  for (int64_t seed : SEEDS) {
    for (auto& c : coordinates) {
      queries.emplace_back(seed, std::strtod(c[0], nullptr), std::strtod(c[1], nullptr));
      // Blanks and a carriage return around the words are allowed.
      std::ostringstream line;
      line << ' ' << seed << '\t' << c[0] << "  " << c[1] << "\r\n";
      input += line.str();
    }
  }
  RunResult result = run({"probe", "noise", "-"}, input);
  ASSERT_EQ(result.status, 0) << result.err;
  std::vector<std::string> lines = lines_of(result.out);
  ASSERT_EQ(lines.size(), queries.size());
  for (size_t k = 0; k < queries.size(); ++k) {
    auto [seed, x, y] = queries[k];
    SCOPED_TRACE(lines[k]);
    size_t blank = lines[k].find(' ');
    ASSERT_NE(blank, std::string::npos);
    ASSERT_EQ(lines[k].size(), blank + 11);  // " 0x" and 8 digits
    EXPECT_TRUE(shows(lines[k].substr(0, blank), lines[k].substr(blank + 1), noise_2d(seed, x, y)));
  }
}

// Enough lines for several batches, each cut in parts for the workers: every
// answer must still come back in its query's place.
TEST_F(ProbeTest, ManyQueriesComeBackInOrder) {
  constexpr int COUNT = 150000;
  std::string input;
  for (int i = 0; i < COUNT; ++i) input += "77 " + std::to_string(i) + ".5 -3.25\n";
  RunResult result = run({"probe", "noise", "-", "--jobs", "3"}, input);
  ASSERT_EQ(result.status, 0) << result.err;
  std::vector<std::string> lines = lines_of(result.out);
  ASSERT_EQ(lines.size(), size_t{COUNT});
  for (int i = 0; i < COUNT; ++i) {
    std::string bits = lines[i].substr(lines[i].find(' ') + 1);
    ASSERT_EQ(bits, pattern(noise_2d(77, i + 0.5, -3.25))) << "line " << i + 1;
  }
}

TEST_F(ProbeTest, ABadLineEndsTheRunWithItsNumber) {
  RunResult result = run({"probe", "tile", "-"}, "1 2 3\n4 5 6\n7 8\n9 10 11\n");
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(lines_of(result.out).size(), 2u);
  ASSERT_EQ(result.err_lines().size(), 1u);
  EXPECT_EQ(result.err_lines()[0],
            "worldtool: probe: standard input line 3: expected SEED X Y, got \"7 8\"");
}

// A bad line is shown cut and escaped: the message stays one short line.
TEST_F(ProbeTest, ABadLineIsShownCutAndEscaped) {
  std::string junk = "1 2\x1b" + std::string(1 << 20, 'x');
  RunResult result = run({"probe", "noise", "-"}, "1 2 3\n" + junk + "\n");
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err,
            "worldtool: probe: standard input line 2: expected SEED X Y, got \"1 2\\x1b" +
                std::string(76, 'x') + "...\"\n");
}

// A closed pipe (the reader had all it wanted, as with | head) ends probe
// quietly, as it ends other filters; any other failed write is one line and
// status 1. Both for one query and for a stream answered on several threads.
TEST_F(ProbeTest, AFailedOutputIsReportedTheUnixWay) {
  std::string many;
  for (int i = 0; i < 5000; ++i) many += "3 " + std::to_string(i) + " 4\n";
  struct Query {
    std::vector<std::string> args;
    std::string input;
  };
  const Query queries[] = {{{"probe", "tile", "1", "2", "3"}, ""},
                           {{"probe", "noise", "-", "--jobs", "3"}, many}};
  for (const Query& q : queries) {
    SCOPED_TRACE(q.args[1] + " " + q.args[2]);
    int closed[2];
    ASSERT_EQ(pipe(closed), 0);
    close(closed[0]);
    RunResult to_closed_pipe = run_worldtool(q.args, dir_, q.input, {.stdout_fd = closed[1]});
    close(closed[1]);
    EXPECT_EQ(to_closed_pipe.status, 141);
    EXPECT_EQ(to_closed_pipe.err, "");

    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    RunResult to_full_device = run_worldtool(q.args, dir_, q.input, {.stdout_fd = full});
    close(full);
    EXPECT_EQ(to_full_device.status, 1);
    EXPECT_EQ(to_full_device.err,
              "worldtool: probe: cannot write standard output: No space left on device\n");
  }
}

}  // namespace
