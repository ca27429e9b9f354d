// The batched forms generation uses against their one-at-a-time originals,
// and the lanes the environment asks for.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "game/terrain/biome.h"
#include "game/terrain/generation.h"
#include "noise/noise.h"

namespace {

uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

// Read before any test changes the lanes.
const NoiseLanes lanes_at_start = noise_lanes();

// The digest runs force a path through VESK_NOISE_LANES; they prove nothing
// unless the variable takes effect.
TEST(NoiseLanesEnvironment, PicksTheLanesItNames) {
  const char* asked = std::getenv("VESK_NOISE_LANES");
  if (asked == nullptr) GTEST_SKIP() << "VESK_NOISE_LANES is not set";
  const struct { const char* name; NoiseLanes lanes; } names[] = {
      {"plain", NoiseLanes::PLAIN}, {"sse2", NoiseLanes::SSE2}, {"avx2", NoiseLanes::AVX2}};
  for (const auto& n : names) {
    if (std::strcmp(asked, n.name) != 0) continue;
    if (!noise_detail::use_noise_lanes(n.lanes)) GTEST_SKIP() << "this processor has no " << asked;
    EXPECT_EQ(lanes_at_start, n.lanes) << asked;
    return;
  }
  FAIL() << "unknown lanes " << asked;
}

// More positions than one block of the batch, near and far, across the wrap
// of the grid; each field compared bit for bit.
TEST(BiomeFieldsMany, MatchOneByOne) {
  std::vector<int64_t> x, y;
  std::vector<float> detail;
  const int64_t origins[][2] = {{0, 0}, {-1700, 3200}, {1'600'000'017, -1'599'999'981},
                                {INT64_MAX - 100, INT64_MIN + 50}};
  for (const auto& o : origins) {
    for (int k = 0; k < 150; ++k) {
      x.push_back(static_cast<int64_t>(static_cast<uint64_t>(o[0]) + static_cast<uint64_t>(k * 7)));
      y.push_back(static_cast<int64_t>(static_cast<uint64_t>(o[1]) - static_cast<uint64_t>(k * 3)));
      detail.push_back(static_cast<float>(k % 21 - 10) * 0.1f);
    }
  }
  for (int64_t seed : {int64_t{10172020}, int64_t{-1}, INT64_MAX}) {
    std::vector<BiomeFields> many(x.size());
    get_biome_fields_many(x, y, seed, detail, many);
    for (size_t k = 0; k < x.size(); ++k) {
      BiomeFields one = get_biome_fields(x[k], y[k], seed, detail[k]);
      const float pairs[][2] = {{many[k].level01, one.level01}, {many[k].r2_01, one.r2_01},
                                {many[k].r3_01, one.r3_01},     {many[k].broad, one.broad},
                                {many[k].r1, one.r1},           {many[k].r2, one.r2},
                                {many[k].r3, one.r3},           {many[k].detail, one.detail},
                                {many[k].level, one.level}};
      for (const auto& p : pairs) {
        ASSERT_EQ(bits(p[0]), bits(p[1])) << "seed " << seed << " at " << x[k] << ", " << y[k];
      }
    }
  }
}

TEST(HashNoiseColumn, MatchesHashNoiseAcrossTheWrap) {
  const int64_t columns[][2] = {{0, 0},          {-7, -16},         {10172020, 64},
                                {INT64_MAX, INT64_MAX - 10},        {INT64_MIN, -1},
                                {0x1234567890, static_cast<int64_t>(0xFFFFFFF0)}};
  for (int64_t seed : {int64_t{0}, int64_t{1}, int64_t{10172020}, INT64_MIN}) {
    for (const auto& c : columns) {
      float out[32];
      hash_noise_column(c[0], c[1], seed, out);
      for (int j = 0; j < 32; ++j) {
        int64_t y = static_cast<int64_t>(static_cast<uint64_t>(c[1]) + static_cast<uint64_t>(j));
        ASSERT_EQ(bits(out[j]), bits(hash_noise(c[0], y, seed))) << c[0] << " " << y << " " << seed;
      }
    }
  }
}

// A row longer than one block, near the origin and across the wrap of the
// chunk coordinates; each id against the chunk generation stores.
TEST(ChunkBiomeIds, MatchTheGeneratedChunks) {
  const int64_t rows[][2] = {{-300, -2}, {48'000'000, 7}, {INT64_MAX - 20, INT64_MIN + 3}};
  for (int64_t seed : {int64_t{10172020}, int64_t{0}, INT64_MIN}) {
    for (const auto& r : rows) {
      std::vector<uint8_t> ids(600);
      get_chunk_biome_ids(r[0], r[1], seed, ids);
      for (size_t k = 0; k < ids.size(); ++k) {
        int64_t cx = static_cast<int64_t>(static_cast<uint64_t>(r[0]) + k);
        ASSERT_EQ(ids[k], get_chunk_biome(cx, r[1], seed).id) << cx << " " << r[1] << " " << seed;
      }
      // The stored id of a few whole chunks: the centre biome is what a file holds.
      for (size_t k : {size_t{0}, size_t{511}, size_t{599}}) {
        int64_t cx = static_cast<int64_t>(static_cast<uint64_t>(r[0]) + k);
        ASSERT_EQ(ids[k], generate_chunk(cx, r[1], seed).biome_id) << cx << " " << r[1];
      }
    }
  }
}

}  // namespace
