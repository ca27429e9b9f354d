// Biomes: the four biomes, the table that maps a stored biome id back to its
// biome, and the decision of which biome lies at a grid position.
//
// The decision samples the gradient noise five times: a broad field and a
// detail field with the world seed, three regional fields with seeds offset
// by 10000, 20000 and 30000. Everything derived from the samples is binary32,
// each product and sum rounded on its own, so that the biome of a position is
// the same in every build.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <raylib.h>

// Selects a biome's tile rules. Not the same numbering as the biome ids.
enum BiomeKind : int64_t {
  GRASSLANDS = 0,
  FOREST = 1,
  LAKE = 2,
  DESERT = 3,
};

struct Biome {
  int32_t id;             // persistent: chunk files store it
  std::string_view name;  // the display name
  BiomeKind kind;
  Color color;            // the world tool's biome maps and the explorer's legend
};

// Constant-initialised, so they hold their values before any other global
// initialiser can look at them.
inline constexpr Biome grasslands_biome{0, "Grasslands", GRASSLANDS, {50, 120, 25, 255}};
inline constexpr Biome forest_biome{1, "Forest", FOREST, {30, 80, 20, 255}};
inline constexpr Biome desert_biome{2, "Desert", DESERT, {200, 180, 100, 255}};
inline constexpr Biome lake_biome{3, "Lake", LAKE, {0, 50, 150, 255}};

// What get_biome_from_id gives for an id without a biome: every field zero.
inline constexpr Biome empty_biome{0, {}, GRASSLANDS, {0, 0, 0, 0}};

// The biome table, indexed by id: biome_list[id].id == id.
inline constexpr size_t BIOME_COUNT = 4;
inline constexpr std::array<Biome, BIOME_COUNT> biome_list{grasslands_biome, forest_biome, desert_biome,
                                                 lake_biome};

// The declared name of a kind, or an empty view for a value without one.
std::string_view enum_name(BiomeKind kind);

// The biome at grid position (x, y) in the world with this seed.
Biome get_biome_type(int64_t x, int64_t y, int64_t seed);

// The table entry for id, or empty_biome for an id outside 0 to 3.
Biome get_biome_from_id(int32_t id);

// The three fields the decision reads, each mapped to 0..1, and the samples
// they are made of (shown by the world tool's probe).
struct BiomeFields {
  float level01;  // broad, regional and detail fields combined; low is Lake
  float r2_01;    // high is Forest, low (with a high r3) is Desert
  float r3_01;
  float broad;    // the broad sample b, world seed, scale 0.0008
  float r1, r2, r3;  // the regional samples, seeds + 10000, 20000, 30000
  float detail;   // the detail sample times 0.1
  float level;    // (0.7 c + 0.3 r1) + detail, before mapping to 0..1
};

// The five noise samples at (x, y) combined into the decision's fields. The
// detail sample (world seed, scale 0.025) is also the first vegetation sample
// of the tile; a caller that has it already passes it here.
BiomeFields get_biome_fields(int64_t x, int64_t y, int64_t seed);
BiomeFields get_biome_fields(int64_t x, int64_t y, int64_t seed, float detail_sample);

// The fields of many positions at once, each noise field evaluated in lanes
// across the positions: out[k] is exactly get_biome_fields(x[k], y[k], seed,
// detail_samples[k]), for every k below the shortest length.
void get_biome_fields_many(std::span<const int64_t> x, std::span<const int64_t> y, int64_t seed,
                           std::span<const float> detail_samples, std::span<BiomeFields> out);

// The decision itself: Lake below level 0.3, else Desert where r3 is above 0.7
// and r2 below 0.2, else Forest where r2 is above 0.55, else Grasslands. All
// comparisons strict.
// Inline, so that generation's loop over the band keeps only the kind.
inline Biome decide_biome(float level01, float r2_01, float r3_01) {
  if (level01 < 0.3f) return lake_biome;
  if (r3_01 > 0.7f && r2_01 < 0.2f) return desert_biome;
  if (r2_01 > 0.55f) return forest_biome;
  return grasslands_biome;
}
