#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "game/terrain/biome.h"

namespace {

uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }
float below(float f) { return std::nextafter(f, -1.0f); }
float above(float f) { return std::nextafter(f, 2.0f); }

bool same_biome(const Biome& a, const Biome& b) {
  return a.id == b.id && a.name == b.name && a.kind == b.kind && a.color.r == b.color.r &&
         a.color.g == b.color.g && a.color.b == b.color.b && a.color.a == b.color.a;
}

// The values of the four constants are carried by the pinned terrain digests
// and the status lines; what is checked here is the table built from them.
TEST(BiomeTable, ListIsKeyedById) {
  for (size_t id = 0; id < biome_list.size(); ++id) {
    EXPECT_EQ(biome_list[id].id, static_cast<int32_t>(id));
    EXPECT_TRUE(same_biome(get_biome_from_id(static_cast<int32_t>(id)), biome_list[id])) << id;
  }
  for (const Biome* b : {&grasslands_biome, &forest_biome, &desert_biome, &lake_biome}) {
    EXPECT_TRUE(same_biome(biome_list[static_cast<size_t>(b->id)], *b)) << b->name;
  }
  // Ids and kinds are separate numberings.
  EXPECT_EQ(get_biome_from_id(2).kind, DESERT);
  EXPECT_EQ(get_biome_from_id(3).kind, LAKE);
}

TEST(BiomeTable, UnknownIdsGiveTheEmptyBiome) {
  for (int32_t id : {4, 5, -1, 100, INT32_MAX, INT32_MIN}) {
    Biome b = get_biome_from_id(id);
    EXPECT_TRUE(same_biome(b, empty_biome)) << id;
    EXPECT_TRUE(b.name.empty()) << id;
  }
  EXPECT_TRUE(same_biome(empty_biome, Biome{0, "", GRASSLANDS, {0, 0, 0, 0}}));
  // Grasslands and the empty biome share id and kind, not name or colour.
  EXPECT_FALSE(same_biome(get_biome_from_id(0), empty_biome));
}

TEST(BiomeDecision, ThresholdsAreStrictAndOrdered) {
  struct Case { float level01, r2_01, r3_01; int32_t id; const char* why; };
  const Case cases[] = {
      {below(0.3f), 0.5f, 0.5f, 3, "just below 0.3 is Lake"},
      {0.3f, 0.5f, 0.5f, 0, "level exactly 0.3 is not Lake"},
      {0.1f, 0.1f, 0.9f, 3, "Lake wins over Desert"},
      {0.1f, 0.9f, 0.5f, 3, "Lake wins over Forest"},
      {0.5f, 0.1f, above(0.7f), 2, "r3 just above 0.7 with r2 below 0.2 is Desert"},
      {0.5f, 0.1f, 0.7f, 0, "r3 exactly 0.7 is not Desert"},
      {0.5f, 0.2f, 0.9f, 0, "r2 exactly 0.2 is not Desert"},
      {0.5f, below(0.2f), 0.9f, 2, "r2 just below 0.2 is Desert"},
      {0.5f, 0.55f, 0.5f, 0, "r2 exactly 0.55 is not Forest"},
      {0.5f, above(0.55f), 0.5f, 1, "r2 just above 0.55 is Forest"},
      {0.5f, 0.6f, 0.9f, 1, "high r3 with r2 above 0.55 is Forest"},
      {0.5f, 0.3f, 0.9f, 0, "high r3 with r2 from 0.2 to 0.55 is Grasslands"},
      {1.0f, 0.5f, 0.5f, 0, "otherwise Grasslands"},
  };
  for (const Case& c : cases) EXPECT_EQ(decide_biome(c.level01, c.r2_01, c.r3_01).id, c.id) << c.why;
  EXPECT_EQ(bits(0.3f), 0x3E99999Au);
  EXPECT_EQ(bits(0.7f), 0x3F333333u);
  EXPECT_EQ(bits(0.2f), 0x3E4CCCCDu);
  EXPECT_EQ(bits(0.55f), 0x3F0CCCCDu);
}

TEST(BiomeSelection, OriginIsGrasslandsForEverySeed) {
  for (int64_t seed : {int64_t{0}, int64_t{10172020}, int64_t{-1}, INT64_MAX, INT64_MIN}) {
    BiomeFields f = get_biome_fields(0, 0, seed);
    // c = 2 * 0.5^1.5 - 1 with every sample zero.
    EXPECT_NEAR(f.level01, 0.3975f, 1e-4f) << seed;
    EXPECT_EQ(f.r2_01, 0.5f) << seed;
    EXPECT_EQ(f.r3_01, 0.5f) << seed;
    EXPECT_TRUE(same_biome(get_biome_type(0, 0, seed), grasslands_biome)) << seed;
  }
}

// Values cross-checked against an independent implementation, including
// positions at the far end of the 32-bit grid range and seeds whose offsets
// wrap. At (54649, 2450) the double pow would round the broad field
// differently from powf.
TEST(BiomeSelection, PinnedFields) {
  struct Case { int64_t x, y, seed; uint32_t level01, r2_01, r3_01; int32_t id; };
  const int64_t wraps = INT64_MAX - 15000;
  const Case cases[] = {
      {15, 43, 10172020, 0x3EEB0A88u, 0x3F2D2540u, 0x3EFDC091u, 1},
      {2629, 2402, 0, 0x3E65A458u, 0x3E20AF7Au, 0x3E9DE6F2u, 3},
      {1060081, 1727341, -1, 0x3ED7A345u, 0x3EB32BF4u, 0x3F17EB15u, 0},
      {-784376967, -806889864, INT64_MAX, 0x3F161150u, 0x3F1359E2u, 0x3F228C3Cu, 1},
      {31, 21, INT64_MIN, 0x3EC7EA40u, 0x3EBA9352u, 0x3EC09D91u, 0},
      {-1950, -3458, wraps, 0x3EDC292Fu, 0x3F2B0A06u, 0x3EEFDA12u, 1},
      {546294, -654886, 10172020, 0x3F4CB3EEu, 0x3E7F43D4u, 0x3F485122u, 0},
      {-990994532, -1210573019, 0, 0x3F47B1F4u, 0x3F431C80u, 0x3EFF1976u, 1},
      {37, 77, -1, 0x3E8DF969u, 0x3E279326u, 0x3F295DECu, 3},
      {-4314, 4755, INT64_MAX, 0x3E28F59Cu, 0x3F3FEDFEu, 0x3F322704u, 3},
      {123230, 599996, INT64_MIN, 0x3EDFE77Bu, 0x3EEB0F38u, 0x3F090569u, 0},
      {1208575894, 1573619539, wraps, 0x3F0FD6D5u, 0x3F4C7214u, 0x3E38EBEEu, 1},
      {57, 66, 10172020, 0x3E87E880u, 0x3EF0654Fu, 0x3F4BF493u, 3},
      {-2420, -4755, 0, 0x3E9A1F98u, 0x3EE21425u, 0x3F35482Fu, 0},
      {1232383, -2670135, -1, 0x3EB63EE6u, 0x3D5A7E18u, 0x3E3EB6DAu, 0},
      {-1344229933, -1446872475, INT64_MAX, 0x3E73ED18u, 0x3DB09B78u, 0x3F349336u, 3},
      {-52, -39, INT64_MIN, 0x3EDED1EAu, 0x3EE5EA25u, 0x3F5BBFCCu, 0},
      {4824, -4508, wraps, 0x3F535BA2u, 0x3F02278Eu, 0x3F02278Eu, 0},
      {691764, -462853, 10172020, 0x3E9253CDu, 0x3F1DFED2u, 0x3E56CB04u, 3},
      {292066744, 938151459, 0, 0x3F1E24D2u, 0x3F081A30u, 0x3F062095u, 0},
      {-50, 32, -1, 0x3E7CD9A2u, 0x3F0844F9u, 0x3F06256Au, 3},
      {-1172, -181, INT64_MAX, 0x3EDB2910u, 0x3F002448u, 0x3E0FEE76u, 0},
      {992401, -3161465, INT64_MIN, 0x3EC5023Du, 0x3D555BC0u, 0x3F675FDCu, 2},
      {1245199087, -1234976033, wraps, 0x3F2A52CEu, 0x3E82995Au, 0x3EC98034u, 0},
      {54649, 2450, 10172020, 0x3E585218u, 0x3DA650D8u, 0x3F187DD2u, 3},
      {84693, 13749, 10172020, 0x3F35DEA0u, 0x3EE24660u, 0x3C6D7C40u, 0},
      {96570, -35111, 10172020, 0x3EA47B80u, 0x3EB92AB8u, 0x3F445B00u, 0},
  };
  for (const Case& c : cases) {
    BiomeFields f = get_biome_fields(c.x, c.y, c.seed);
    EXPECT_EQ(bits(f.level01), c.level01) << c.x << " " << c.y << " " << c.seed;
    EXPECT_EQ(bits(f.r2_01), c.r2_01) << c.x << " " << c.y << " " << c.seed;
    EXPECT_EQ(bits(f.r3_01), c.r3_01) << c.x << " " << c.y << " " << c.seed;
    EXPECT_EQ(get_biome_type(c.x, c.y, c.seed).id, c.id) << c.x << " " << c.y << " " << c.seed;
  }
}

// Rounding takes the broad sample a few units beyond +-1 (here 1 + 2^-20 and
// -1 - 2^-20, the same tile with two seeds), so the power meets bases above 1
// and below 0. Below 0 it is NaN, as the worlds were made with: the level is
// NaN, never below the Lake threshold, and the regional fields decide.
TEST(BiomeSelection, BroadSampleBeyondOne) {
  struct Case { int64_t seed; uint32_t broad, level01; int32_t id; };
  const Case cases[] = {
      {254157, 0x3F800008u, 0x3F803840u, 1},
      {258151, 0xBF800008u, 0xFFC00000u, 0},
  };
  for (const Case& c : cases) {
    BiomeFields f = get_biome_fields(4860, 4170, c.seed);
    EXPECT_EQ(bits(f.broad), c.broad) << c.seed;
    EXPECT_EQ(bits(f.level01), c.level01) << c.seed;
    EXPECT_EQ(get_biome_type(4860, 4170, c.seed).id, c.id) << c.seed;
  }
}

}  // namespace
