/*
 * Checks terrain generation from the bottom up: the hash, the rules that turn samples into tiles,
 * single tiles, then whole chunks. The faster or batched routes are held to plain ones, by
 * comparing chunks with tiles worked out one at a time. Several tests rest on chosen chunks where
 * a rule would visibly matter, and count such tiles so that the test cannot pass emptily. The
 * pinned digests come last and catch a change that alters both routes alike.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "game/terrain/biome.h"
#include "game/terrain/generation.h"
#include "noise/noise.h"
#include "tests/support/test_support.h"

namespace {

// The very next float up, for arguments below 2. A threshold tested at f and at above(f) leaves no
// value between them, so a strict comparison cannot be swapped for an inclusive one unnoticed.
float above(float f) { return std::nextafter(f, 2.0f); }

// Each byte is XORed in before the multiplication, which wraps modulo 2^64, so the digest depends
// on the order of the bytes as well as on their values.
uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (uint8_t b : bytes) {
    h ^= b;
    h *= 0x100000001B3ull;
  }
  return h;
}

TEST(HashNoise, KnownValueAndZeros) {
  EXPECT_EQ(hash_noise(1, 1, 1), 56987.0f / 65535.0f);
  EXPECT_NEAR(hash_noise(1, 1, 1), 0.869566f, 1e-6f);
  // One zero factor makes the whole product zero whatever the other two are. The tests on grid row
  // 0, column 0 and seed 0 further down build on this.
  for (int64_t v : {int64_t{1}, int64_t{-7}, int64_t{10172020}, INT64_MAX, INT64_MIN}) {
    EXPECT_EQ(hash_noise(0, v, v), 0.0f);
    EXPECT_EQ(hash_noise(v, 0, v), 0.0f);
    EXPECT_EQ(hash_noise(v, v, 0), 0.0f);
  }
}

TEST(HashNoise, DependsOnlyOnTheWrappedProduct) {
  const int64_t values[] = {1, 2, -3, 31, 1000003, -48271, 10172020, INT64_MAX, INT64_MIN};
  for (int64_t x : values) {
    for (int64_t y : values) {
      for (int64_t s : {int64_t{1}, int64_t{-1}, int64_t{10172020}, INT64_MIN}) {
        float h = hash_noise(x, y, s);
        ASSERT_GE(h, 0.0f);
        ASSERT_LE(h, 1.0f);
        // Swapping x and y leaves the wrapped product alone, so the noise is mirrored about the
        // diagonal.
        EXPECT_EQ(h, hash_noise(y, x, s)) << x << " " << y;
        // -x and -y: the product is unchanged (wrapping negation of INT64_MIN too).
        int64_t nx = static_cast<int64_t>(0 - static_cast<uint64_t>(x));
        int64_t ny = static_cast<int64_t>(0 - static_cast<uint64_t>(y));
        EXPECT_EQ(h, hash_noise(nx, ny, s)) << x << " " << y;
        // Only the low 32 bits of each argument reach bits 16 to 31.
        int64_t x_high = static_cast<int64_t>(static_cast<uint64_t>(x) + (uint64_t{0x5A5A} << 32));
        EXPECT_EQ(h, hash_noise(x_high, y, s)) << x << " " << y;
        // The hash is a whole number from 0 to 65535 divided by 65535, so multiplying back must
        // give a whole number exactly.
        EXPECT_EQ(h * 65535.0f, std::round(h * 65535.0f));
      }
    }
  }
}

TEST(TileRules, ThresholdsAreStrict) {
  // v is the vegetation value, t2 the raw second sample and h the hash. Desert maps t2 by 0.5 * t2
  // + 0.5 before comparing, so a raw 0.6 lands on exactly 0.8 and fails the strict test, while the
  // next float up passes.
  struct Case { BiomeKind kind; float v, t2, h; const Tile* tile; const char* why; };
  const Case cases[] = {
      {GRASSLANDS, above(0.8f), 0, 0, &tree_tile, "above 0.8: tree"},
      {GRASSLANDS, 0.8f, 0, 0, &grass_tile, "exactly 0.8: grass"},
      {GRASSLANDS, above(0.2f), 0, 0, &grass_tile, "above 0.2: grass"},
      {GRASSLANDS, 0.2f, 0, 0, &nothing_tile, "exactly 0.2: nothing"},
      {GRASSLANDS, -1.0f, 0.99f, 1.0f, &nothing_tile, "grasslands never grow cacti"},
      {FOREST, above(0.75f), 0, 0, &double_tree_tile, "above 0.75: double tree"},
      {FOREST, 0.75f, 0, 0, &tree_tile, "exactly 0.75: tree"},
      {FOREST, above(0.4f), 0, 0, &tree_tile, "above 0.4: tree"},
      {FOREST, 0.4f, 0, 0, &grass_tile, "exactly 0.4: grass"},
      {FOREST, 1e-30f, 0, 0, &grass_tile, "just above 0: grass"},
      {FOREST, 0.0f, 0, 0, &nothing_tile, "exactly 0: nothing"},
      {FOREST, -0.0f, 0, 0, &nothing_tile, "negative zero: nothing"},
      {LAKE, above(0.7f), 0, 0, &shallow_water_tile, "above 0.7: shallow"},
      {LAKE, 0.7f, 0, 0, &water_tile, "exactly 0.7: water"},
      {LAKE, -1.0f, 0, 0, &water_tile, "a lake is never dry"},
      {DESERT, 0.0f, above(0.6f), above(0.65f), &cactus_tile, "t2 maps above 0.8, h above 0.65"},
      {DESERT, 0.0f, 0.6f, above(0.65f), &nothing_tile, "t2 maps to exactly 0.8: no cactus"},
      {DESERT, 0.0f, above(0.6f), 0.65f, &nothing_tile, "h exactly 0.65: no cactus"},
      {DESERT, 0.9f, above(0.6f), above(0.65f), &cactus_tile, "cactus before dead bush"},
      {DESERT, 0.9f, 0.6f, 1.0f, &dead_bush_tile, "no cactus falls through to dead bush"},
      {DESERT, above(0.85f), 0, 0, &dead_bush_tile, "above 0.85: dead bush"},
      {DESERT, 0.85f, 0, 0, &nothing_tile, "exactly 0.85: nothing"},
      {static_cast<BiomeKind>(4), 0.9f, 0.9f, 1.0f, &nothing_tile, "unknown kind"},
      {static_cast<BiomeKind>(-1), 0.9f, 0.9f, 1.0f, &nothing_tile, "unknown kind"},
  };
  for (const Case& c : cases) EXPECT_TRUE(same_tile(pick_tile(c.kind, c.v, c.t2, c.h), *c.tile)) << c.why;
}

TEST(TileRules, VegetationValueSumsInOrder) {
  VegetationSamples s{0.9f, -0.7f, 0.33f};
  float a = 0.9f * 0.6f, b = -0.7f * 0.3f, c = 0.33f * 0.1f;
  // Float addition is not associative, so the grouping is part of the rule: adding b and c first
  // could change the last bit and, near a threshold, the tile. Here the terms are about 0.54,
  // -0.21 and 0.033, giving 0.363.
  EXPECT_EQ(vegetation_value(s), (a + b) + c);
  EXPECT_EQ(vegetation_value(VegetationSamples{0, 0, 0}), 0.0f);
}

// The steps are n / 4 for n from 0 to 3. Quarters are exact in binary, so plain equality is
// enough.
TEST(TileRules, EdgeBandThresholds) {
  EXPECT_EQ(edge_band_threshold(0), 0.0f);
  EXPECT_EQ(edge_band_threshold(1), 0.25f);
  EXPECT_EQ(edge_band_threshold(2), 0.5f);
  EXPECT_EQ(edge_band_threshold(3), 0.75f);
}

TEST(GenerateTile, UnknownKindGivesNothingEverywhere) {
  // No rule exists for kind 7, so the result must be the empty tile rather than a neighbouring
  // kind's.
  const Biome odd{7, "Odd", static_cast<BiomeKind>(7), {}};
  for (int64_t x = -40; x < 40; x += 3)
    for (int64_t y = -40; y < 40; y += 5)
      EXPECT_TRUE(same_tile(generate_tile(x, y, 10172020, odd), nothing_tile)) << x << " " << y;
}

TEST(GenerateTile, OriginIsBareOrWater) {
  for (int64_t seed : {int64_t{0}, int64_t{10172020}, int64_t{-1}, INT64_MAX, INT64_MIN}) {
    // These are the results for a vegetation value of 0: not above Grasslands' 0.2, not above
    // Forest's 0, and not above Lake's 0.7, which leaves deep water. In Desert the hash of 0 also
    // rules out a cactus.
    EXPECT_TRUE(same_tile(generate_tile(0, 0, seed, grasslands_biome), nothing_tile));
    EXPECT_TRUE(same_tile(generate_tile(0, 0, seed, forest_biome), nothing_tile));
    EXPECT_TRUE(same_tile(generate_tile(0, 0, seed, desert_biome), nothing_tile));
    EXPECT_TRUE(same_tile(generate_tile(0, 0, seed, lake_biome), water_tile));
    Chunk c = generate_chunk(0, 0, seed);
    // Tile [0][0] lies on the chunk's edge, but its hash is 0, so it follows the chunk's biome and
    // that biome alone decides between water and nothing.
    const Tile& expected = c.biome_id == lake_biome.id ? water_tile : nothing_tile;
    EXPECT_TRUE(same_tile(c.tiles[0][0], expected)) << seed;
  }
}

// Every noise coordinate is a binary64 product: in binary32 a position near
// the end of the 32-bit grid range would land elsewhere.
TEST(GenerateTile, FarPositionsUseBinary64Coordinates) {
  // Floats of this size are 128 apart, so in binary32 x would round to 1 600 000 000 and y to -1
  // 600 000 000, losing 17 and 19 tiles.
  const int64_t x = 1'600'000'017, y = -1'599'999'981;
  VegetationSamples s = get_vegetation_samples(x, y, 10172020);
  EXPECT_EQ(s.t1, noise_2d(10172020, static_cast<double>(x) * 0.025, static_cast<double>(y) * 0.025));
  EXPECT_EQ(s.t2, noise_2d(10172020 + 5000, static_cast<double>(x) * 0.07, static_cast<double>(y) * 0.07));
  EXPECT_EQ(s.t3, noise_2d(10172020 + 10000, static_cast<double>(x) * 0.2, static_cast<double>(y) * 0.2));
  // Shows that the fixture can tell the two precisions apart; without it the equalities above
  // might hold for either.
  EXPECT_NE(s.t3, noise_2d(10172020 + 10000, static_cast<double>(static_cast<float>(x) * 0.2f),
                           static_cast<double>(static_cast<float>(y) * 0.2f)));
}

struct ChunkCase { int64_t x, y, seed; };
// Shared by three tests. InnerTilesFollowTheCentreBiome multiplies these coordinates by 32 in
// signed arithmetic, so a new entry must keep that product within 64 bits; the extreme corners
// have their own test below.
const ChunkCase sample_chunks[] = {
    {0, 0, 10172020},   {-1, 0, 10172020},       {3, -7, 10172020},     {-59, -41, 0},
    {-3, 2, -1},        {12, -12, INT64_MAX},    {0, 0, INT64_MIN},     {100000, -100000, 10172020},
    {-50000000, 50000000, INT64_MIN},             {INT32_MAX, INT32_MIN, 10172020},
};

TEST(GenerateChunk, MatchesThePlainRule) {
  for (const ChunkCase& c : sample_chunks) {
    EXPECT_TRUE(same_chunk(generate_chunk(c.x, c.y, c.seed),
                           generate_chunk_tile_by_tile(c.x, c.y, c.seed)))
        << c.x << " " << c.y << " " << c.seed;
  }
}

// Tiles worked out one by one (the explorer's far zooms, probe) must be the
// tiles the chunks hold, band and all.
TEST(GenerateGridTile, IsTheTileItsChunkHolds) {
  for (const ChunkCase& c : sample_chunks) {
    Chunk chunk = generate_chunk(c.x, c.y, c.seed);
    Biome biome = get_chunk_biome(c.x, c.y, c.seed);
    // An assertion that stops the test, because tiles computed from a different biome would make
    // each comparison below meaningless.
    ASSERT_EQ(biome.id, chunk.biome_id);
    for (int i = 0; i < CHUNK_SIZE; ++i) {
      for (int j = 0; j < CHUNK_SIZE; ++j) {
        // Unsigned arithmetic lets the grid position wrap instead of overflowing. Negative chunks
        // come out right too: chunk -1 with i = 31 gives -32 + 31 = -1.
        const int64_t x = static_cast<int64_t>(static_cast<uint64_t>(c.x) * 32 + static_cast<uint64_t>(i));
        const int64_t y = static_cast<int64_t>(static_cast<uint64_t>(c.y) * 32 + static_cast<uint64_t>(j));
        ASSERT_TRUE(same_tile(generate_grid_tile(x, y, c.seed, biome), chunk.tiles[i][j]))
            << "seed " << c.seed << " chunk " << c.x << "," << c.y << " local " << i << "," << j;
      }
    }
  }
}

TEST(GenerateChunk, InnerTilesFollowTheCentreBiome) {
  for (const ChunkCase& c : sample_chunks) {
    Chunk chunk = generate_chunk(c.x, c.y, c.seed);
    EXPECT_EQ(chunk.pos, (Vec2i{c.x, c.y}));
    // The centre is local tile (16, 16): for chunk (3, -7) that is grid (112, -208).
    Biome centre = get_biome_type(c.x * 32 + 16, c.y * 32 + 16, c.seed);
    EXPECT_EQ(chunk.biome_id, centre.id);
    // The outer four tiles on each side form the band where a tile may follow its own biome.
    // Indexes 4 to 27 lie inside it, so the centre's biome must explain all 576 of them.
    for (int i = 4; i < 28; ++i)
      for (int j = 4; j < 28; ++j)
        ASSERT_TRUE(same_tile(chunk.tiles[i][j], generate_tile(c.x * 32 + i, c.y * 32 + j, c.seed, centre)))
            << c.x << " " << c.y << " " << i << " " << j;
  }
}

// Chunk (-1, 0) covers grid x -32 to -1; its centre is grid (-16, 16).
TEST(GenerateChunk, NegativeChunkCentreIsSampledAtItsOwnTile) {
  for (int64_t seed : {int64_t{10172020}, int64_t{-1}, INT64_MAX}) {
    EXPECT_EQ(generate_chunk(-1, 0, seed).biome_id, get_biome_type(-16, 16, seed).id) << seed;
    EXPECT_EQ(generate_chunk(-1, -1, seed).biome_id, get_biome_type(-16, -16, seed).id) << seed;
  }
}

// Grid column 0 and row 0 have hash 0, so they follow the chunk biome even
// where their own biome differs, and a Desert tile there is never a cactus.
TEST(GenerateChunk, GridColumnAndRowZeroFollowTheChunkBiome) {
  const int64_t seed = 10172020;
  {
    Chunk chunk = generate_chunk(0, -295, seed);  // Forest, band partly Grasslands
    Biome centre = get_biome_from_id(chunk.biome_id);
    int own_differs = 0;
    for (int j = 0; j < 32; ++j) {
      int64_t wy = -295 * 32 + j;
      // Counts the tiles whose own biome disagrees with the chunk's. Only those can show that
      // column 0 ignores its own biome.
      own_differs += get_biome_type(0, wy, seed).id != centre.id;
      EXPECT_TRUE(same_tile(chunk.tiles[0][j], generate_tile(0, wy, seed, centre))) << j;
    }
    EXPECT_GT(own_differs, 0) << "the fixture must have a column-0 tile of another biome";
  }
  {
    // Chunk row 0 starts at grid y = 0, so tiles[i][0] is grid row 0, where the hash is 0 for each
    // x.
    Chunk chunk = generate_chunk(-294, 0, seed);  // Desert
    ASSERT_EQ(chunk.biome_id, desert_biome.id);
    int cactus_weather = 0;
    for (int i = 0; i < 32; ++i) {
      VegetationSamples s = get_vegetation_samples(-294 * 32 + i, 0, seed);
      // The same mapping and limit as the cactus rule, without its hash condition: these tiles
      // would qualify if the hash were above 0.65.
      cactus_weather += 0.5f * s.t2 + 0.5f > 0.8f;
      EXPECT_FALSE(same_tile(chunk.tiles[i][0], cactus_tile)) << i;
      EXPECT_TRUE(same_tile(chunk.tiles[i][0], generate_tile(-294 * 32 + i, 0, seed, desert_biome))) << i;
    }
    EXPECT_GT(cactus_weather, 0) << "the fixture must have row-0 tiles that would be cacti";
  }
}

// With seed 0 every hash is 0: no band tile follows its own biome and no
// Desert tile becomes a cactus.
TEST(GenerateChunk, SeedZeroNeverFraysAndGrowsNoCactus) {
  Chunk chunk = generate_chunk(-59, -41, 0);
  // The expected tiles below are built with desert_biome, so the test has no meaning if this chunk
  // stops being Desert.
  ASSERT_EQ(chunk.biome_id, desert_biome.id);
  int own_differs = 0, cactus_weather = 0;
  for (int i = 0; i < 32; ++i) {
    for (int j = 0; j < 32; ++j) {
      int64_t wx = -59 * 32 + i, wy = -41 * 32 + j;
      own_differs += get_biome_type(wx, wy, 0).id != desert_biome.id;
      cactus_weather += 0.5f * get_vegetation_samples(wx, wy, 0).t2 + 0.5f > 0.8f;
      EXPECT_FALSE(same_tile(chunk.tiles[i][j], cactus_tile));
      EXPECT_TRUE(same_tile(chunk.tiles[i][j], generate_tile(wx, wy, 0, desert_biome)));
    }
  }
  // Both counts must be above zero, or the chunk would hold no tile on which fraying or a cactus
  // could have appeared.
  EXPECT_GT(own_differs, 0);
  EXPECT_GT(cactus_weather, 0);
}

TEST(GenerateChunk, LakeTilesAreAlwaysWater) {
  Chunk chunk = generate_chunk(3, -7, 10172020);
  ASSERT_EQ(chunk.biome_id, lake_biome.id);
  // The rim is left out because a band tile may follow another biome. Inside, shallow and deep
  // water both have to carry the type WATER.
  for (int i = 4; i < 28; ++i)
    for (int j = 4; j < 28; ++j) EXPECT_EQ(chunk.tiles[i][j].type, WATER) << i << " " << j;
}

TEST(GenerateChunk, IsPureWhateverWasGeneratedBefore) {
  Chunk first = generate_chunk(7, -3, 10172020);
  // Neighbours are generated under three seeds, and the middle pass includes the chunk itself, so
  // state kept from one call to the next would show as a difference.
  for (int dx = -1; dx <= 1; ++dx)
    for (int dy = -1; dy <= 1; ++dy) generate_chunk(7 + dx, -3 + dy, 10172020 + dx);
  EXPECT_TRUE(same_chunk(first, generate_chunk(7, -3, 10172020)));
}

// Coordinates at the ends of the 64-bit range: grid positions wrap, nothing
// is undefined (the sanitizer build proves it).
TEST(GenerateChunk, AnyCoordinateAndSeedGiveAChunk) {
  // In the third entry x is the last chunk whose 32 columns all fit in 64 bits, and y is the first
  // row below the range, so its grid positions wrap.
  const Vec2i corners[] = {{INT64_MAX, INT64_MIN}, {INT64_MIN, INT64_MAX}, {INT64_MAX / 32, INT64_MIN / 32 - 1}};
  for (Vec2i c : corners) {
    Chunk chunk = generate_chunk(c.x, c.y, INT64_MIN);
    EXPECT_EQ(chunk.pos, c);
    // An unknown id yields the empty biome, whose name is empty, so a name proves that the stored
    // id is in the table.
    EXPECT_FALSE(get_biome_from_id(chunk.biome_id).name.empty());
  }
}

// The determinism guard: digests of the encoded chunks, cross-checked
// against an independent implementation. Every build type, compiler and
// target must give these; a changed digest means a changed world.
TEST(GenerateChunk, DigestsArePinned) {
  struct Case { int64_t x, y, seed; int32_t biome_id; uint64_t digest; };
  const Case cases[] = {
      {0, 0, 10172020, 1, 0x57685B166B1D1348ull},
      {-1, 0, 10172020, 0, 0x6ABD379856E1AAA2ull},
      {0, -1, 10172020, 1, 0x6E268A973DC7A2D7ull},
      {-1, -1, 10172020, 0, 0x72FFCFCB43266F19ull},
      {3, -7, 10172020, 3, 0x560916F4267456C7ull},
      {100000, -100000, 10172020, 0, 0x042150A9B0DD49D9ull},
      {-100000, 100000, 10172020, 0, 0x96419326A4F802B6ull},
      {50000000, -50000000, 10172020, 1, 0x7EA731A6271C9F7Dull},
      {-50000000, 50000000, 10172020, 1, 0xB3EE6B982D55A409ull},
      {5, 5, 0, 1, 0xE5D48332FC63A488ull},
      {-59, -41, 0, 2, 0xFAE3D5EACD7C8B85ull},
      {-100000, -100000, 0, 1, 0xE52135CDCF74CC11ull},
      {50000000, 50000000, 0, 2, 0x799498870254E9B7ull},
      {-3, 2, -1, 3, 0x173A3B6889E1EAD0ull},
      {100000, 100000, -1, 1, 0x603FAD6C9F6B8388ull},
      {-50000000, -50000000, -1, 1, 0x82023A14A658785Bull},
      {12, -12, INT64_MAX, 3, 0x8A2857A52E11BB74ull},
      {-100000, 100000, INT64_MAX, 1, 0x2B685AE2F62766B8ull},
      {50000000, -50000000, INT64_MAX, 2, 0x90CCB9A70EAD8E1Cull},
      {0, 0, INT64_MIN, 0, 0xB9C8FA524C14B165ull},
      {100000, -100000, INT64_MIN, 1, 0x861CA0F419A7C327ull},
      {-50000000, 50000000, INT64_MIN, 0, 0x15C2C369E7FE1B86ull},
      {INT32_MAX, INT32_MIN, 10172020, 3, 0x08399F5E44DE9DB6ull},
      {INT32_MIN, INT32_MAX, INT64_MIN, 1, 0xBA1C5FA1E40F5B09ull},
  };
  for (const Case& c : cases) {
    Chunk chunk = generate_chunk(c.x, c.y, c.seed);
    // Checked apart from the digest, so a failure tells a changed biome choice from changed tiles.
    EXPECT_EQ(chunk.biome_id, c.biome_id) << c.x << " " << c.y << " " << c.seed;
    // The bytes come from the field-by-field writer, not the game's encoder, so the digest does
    // not move with the encoder or with padding in memory.
    EXPECT_EQ(fnv1a(chunk_layout_bytes(chunk)), c.digest) << c.x << " " << c.y << " " << c.seed;
  }
}

}  // namespace
