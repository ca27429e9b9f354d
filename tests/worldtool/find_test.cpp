// The biome search against a brute-force one over generated chunks: every
// chunk of the window generated whole, its regions flooded, every tile of
// every chunk measured. And the find command's lines.
#include <algorithm>
#include <cmath>
#include <deque>
#include <tuple>

#include "game/terrain/generation.h"
#include "support.h"
#include "tools/worldtool/find/find.h"

namespace {

// Stands for one chunk during the flood and for a whole region in the result. region_chunks stays
// 0 until the region's nearest chunk is picked to represent it.
struct Expected {
  Vec2i chunk;
  Vec2i tile;
  uint64_t distance_squared;
  uint64_t region_chunks;
};

// The regions of the window the slow way: the biome each chunk file would
// hold, a breadth-first flood of each region, the nearest tile of every
// chunk found by trying all 1 024.
std::vector<Expected> brute_force(const FindQuery& q, bool& had_tie) {
  const int64_t side = 2 * q.radius + 1;
  // The window reaches radius chunks to each side of the point's own chunk: radius 7 gives 15 by
  // 15. The shift rounds down, so -1 is in chunk -1 and -2000 in chunk -63, where division by 32
  // would give 0 and -62.
  const int64_t x0 = (q.x >> 5) - q.radius, y0 = (q.y >> 5) - q.radius;
  std::vector<int32_t> biome(static_cast<size_t>(side * side));
  for (int64_t r = 0; r < side; ++r) {
    for (int64_t c = 0; c < side; ++c) {
      biome[static_cast<size_t>(r * side + c)] = generate_chunk(x0 + c, y0 + r, q.seed).biome_id;
    }
  }
  std::vector<bool> seen(biome.size(), false);
  std::vector<Expected> regions;
  for (size_t start = 0; start < biome.size(); ++start) {
    if (seen[start] || biome[start] != q.biome_id) continue;
    std::vector<Expected> chunks;
    std::deque<size_t> queue{start};
    seen[start] = true;
    while (!queue.empty()) {
      const size_t at = queue.front();
      queue.pop_front();
      const int64_t r = static_cast<int64_t>(at) / side, c = static_cast<int64_t>(at) % side;
      Expected e{{x0 + c, y0 + r}, {}, UINT64_MAX, 0};
      for (int64_t i = 0; i < 32; ++i) {
        for (int64_t j = 0; j < 32; ++j) {
          const int64_t tx = e.chunk.x * 32 + i, ty = e.chunk.y * 32 + j;
          const uint64_t d = static_cast<uint64_t>((tx - q.x) * (tx - q.x) + (ty - q.y) * (ty - q.y));
          // The nearest tile is unique, because on each axis one of the chunk's 32 values is
          // closest to the point; the order of the tiles therefore cannot change the result.
          if (d < e.distance_squared) e = Expected{e.chunk, {tx, ty}, d, 0};
        }
      }
      chunks.push_back(e);
      const int64_t steps[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
      for (const auto& s : steps) {
        const int64_t nr = r + s[1], nc = c + s[0];
        // The flood ends at the window's edge, so region_chunks counts the part of a region inside
        // the window.
        if (nr < 0 || nc < 0 || nr >= side || nc >= side) continue;
        const size_t n = static_cast<size_t>(nr * side + nc);
        if (!seen[n] && biome[n] == q.biome_id) {
          // Marked when queued, not when taken out: a chunk reached from two neighbours would
          // otherwise be queued and counted twice.
          seen[n] = true;
          queue.push_back(n);
        }
      }
    }
    // Equal distances are ordered by chunk y, then x. From (16, 16) the chunks (1, 0) and (0, 1)
    // both have a squared distance of 256, and (1, 0) comes first.
    auto key = [](const Expected& e) { return std::tie(e.distance_squared, e.chunk.y, e.chunk.x); };
    std::sort(chunks.begin(), chunks.end(), [&](auto& a, auto& b) { return key(a) < key(b); });
    if (chunks.size() > 1 && chunks[0].distance_squared == chunks[1].distance_squared) had_tie = true;
    if (static_cast<int64_t>(chunks.size()) < q.min_chunks) continue;
    Expected best = chunks.front();
    best.region_chunks = chunks.size();
    regions.push_back(best);
  }
  auto key = [](const Expected& e) { return std::tie(e.distance_squared, e.chunk.y, e.chunk.x); };
  std::sort(regions.begin(), regions.end(), [&](auto& a, auto& b) { return key(a) < key(b); });
  // The list is sorted, so equal distances are neighbours. This runs before the cut to limit and
  // so also notes ties that the cut removes.
  for (size_t k = 1; k < regions.size(); ++k) {
    if (regions[k].distance_squared == regions[k - 1].distance_squared) had_tie = true;
  }
  if (regions.size() > static_cast<size_t>(q.limit)) regions.resize(static_cast<size_t>(q.limit));
  return regions;
}

// Seeds, biomes, points and sizes; the points on a chunk's diagonal make
// chunks beside and below equally near, so ties are met both inside a region
// and between regions.
TEST(FindRegions, MatchBruteForceOverGeneratedChunks) {
  struct Case {
    int64_t seed;
    int64_t x, y;
    const char* biome;
    int64_t min_chunks, limit, radius;
  };
  // Points at the ends of the 32-bit range put parts of the window beyond it. The lowest seed is
  // written as a subtraction because 9223372036854775808 does not fit a signed 64-bit literal.
  // Radius 0 searches a single chunk, and radius 6 covers 13 by 13 = 169 chunks, so a minimum of
  // 1000 cannot be met.
  const Case cases[] = {
      {10172020, 0, 0, "Lake", 1, 100, 7},
      {10172020, 16, 16, "Grasslands", 1, 100, 6},
      {10172020, -1, -1, "Forest", 1, 3, 6},
      {10172020, 1000, -2000, "Lake", 4, 100, 6},
      {0, 31, 31, "Grasslands", 1, 100, 5},
      {0, -4000, 700, "Forest", 2, 5, 6},
      {-9223372036854775807 - 1, 0, 0, "Lake", 1, 100, 6},
      {123456789, 2147483647, -2147483648, "Grasslands", 1, 100, 5},
      {123456789, -2147483648, 2147483647, "Forest", 1, 100, 5},
      {10172020, 160, 160, "Desert", 1, 100, 6},
      {10172020, 10, 10, "Lake", 1, 100, 0},
      {10172020, 10, 10, "Grasslands", 1000, 100, 6},  // no region that large
  };
  bool had_tie = false, had_empty = false, had_several = false;
  for (const Case& c : cases) {
    FindQuery q;
    q.seed = c.seed;
    q.x = c.x;
    q.y = c.y;
    q.biome_id = *biome_id_by_name(c.biome);
    q.min_chunks = c.min_chunks;
    q.limit = c.limit;
    q.radius = c.radius;
    ASSERT_EQ(find_query_fault(q), "");
    const std::vector<Expected> expected = brute_force(q, had_tie);
    had_empty |= expected.empty();
    had_several |= expected.size() > 2;
    // The result and its order must not depend on how many jobs share the work.
    for (int jobs : {1, 3}) {
      SCOPED_TRACE(std::string(c.biome) + " from " + std::to_string(c.x) + "," +
                   std::to_string(c.y) + " seed " + std::to_string(c.seed) + " jobs " +
                   std::to_string(jobs));
      const std::vector<FoundRegion> found = find_regions(q, jobs);
      // Stops the test on a size mismatch, since the loop indexes expected by found's positions.
      ASSERT_EQ(found.size(), expected.size());
      for (size_t k = 0; k < found.size(); ++k) {
        EXPECT_EQ(found[k].chunk, expected[k].chunk) << k;
        EXPECT_EQ(found[k].tile, expected[k].tile) << k;
        EXPECT_EQ(found[k].distance_squared, expected[k].distance_squared) << k;
        EXPECT_EQ(found[k].region_chunks, expected[k].region_chunks) << k;
      }
    }
  }
  // The table must keep meeting what it is for.
  EXPECT_TRUE(had_tie);
  EXPECT_TRUE(had_empty);
  EXPECT_TRUE(had_several);
}

TEST(FindRegions, BiomeNamesAndDistanceText) {
  EXPECT_EQ(biome_id_by_name("Lake"), 3);
  EXPECT_EQ(biome_id_by_name("dEsErT"), 2);
  EXPECT_EQ(biome_id_by_name("Lakes"), std::nullopt);
  EXPECT_EQ(biome_id_by_name(""), std::nullopt);
  EXPECT_EQ(distance_text(FoundRegion{{}, {}, 0, 1}), "0.0");
  // The root of 2 is 1.414 and that of 256 + 289 = 545 is 23.345, shown with one decimal.
  EXPECT_EQ(distance_text(FoundRegion{{}, {}, 2, 1}), "1.4");
  EXPECT_EQ(distance_text(FoundRegion{{}, {}, 16 * 16 + 17 * 17, 1}), "23.3");
}

class FindCommandTest : public ToolTest {};

// The command prints the search's regions, one line each.
TEST_F(FindCommandTest, PrintsOneLinePerRegion) {
  FindQuery q;
  q.seed = 10172020;
  q.x = 40;
  q.y = -70;
  q.biome_id = 3;
  q.radius = 20;
  q.limit = 4;
  std::string expected;
  // The expected text comes from the search itself, which the brute-force test covers; what is
  // tested here is the option parsing and the line format. The command runs with two jobs and a
  // lower-case biome name against one job here.
  for (const FoundRegion& r : find_regions(q, 1)) {
    expected += "chunk=" + std::to_string(r.chunk.x) + "," + std::to_string(r.chunk.y) +
                " tile=" + std::to_string(r.tile.x) + "," + std::to_string(r.tile.y) +
                " distance=" + distance_text(r) + " region_chunks=" +
                std::to_string(r.region_chunks) + "\n";
  }
  ASSERT_FALSE(expected.empty());
  RunResult run_result = run({"find", "--seed", "10172020", "--from", "40,-70", "--biome", "lake",
                              "--radius", "20", "--limit", "4", "--jobs", "2"});
  EXPECT_EQ(run_result.status, 0) << run_result.err;
  EXPECT_EQ(run_result.out, expected);
  EXPECT_EQ(run_result.err, "");

  // With radius 0 just chunk (0, 0) is searched. Finding nothing still counts as success: no
  // output, status 0 and one line on standard error.
  RunResult none = run({"find", "--from", "10,10", "--biome", "Lake", "--radius", "0"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err_lines().size(), 1u) << none.err;
}

}  // namespace
