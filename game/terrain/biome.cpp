#include "game/terrain/biome.h"

#include <math.h>

#include "game/text/enum_names.h"
#include "noise/noise.h"

namespace {

// Scales of the fields, binary64 like every noise coordinate.
constexpr double BROAD_SCALE = 0.0008;
constexpr double REGIONAL_SCALE = 0.007;
constexpr double DETAIL_SCALE = 0.025;

// Seed offsets wrap modulo 2^64: a seed near the top of the range is valid.
int64_t offset_seed(int64_t seed, uint64_t offset) {
  return static_cast<int64_t>(static_cast<uint64_t>(seed) + offset);
}

// 0.5 * v + 0.5: a product, then a sum.
float to_unit(float v) {
  float half = 0.5f * v;
  return half + 0.5f;
}

}  // namespace

constexpr EnumName<BiomeKind> BIOME_KIND_NAMES[] = {
    ENUM_NAME(GRASSLANDS), ENUM_NAME(FOREST), ENUM_NAME(LAKE), ENUM_NAME(DESERT)};

std::string_view enum_name(BiomeKind kind) { return name_in(BIOME_KIND_NAMES, kind); }

BiomeFields get_biome_fields(int64_t x, int64_t y, int64_t seed) {
  double X = static_cast<double>(x);
  double Y = static_cast<double>(y);
  return get_biome_fields(x, y, seed, noise_2d(seed, X * DETAIL_SCALE, Y * DETAIL_SCALE));
}

BiomeFields get_biome_fields(int64_t x, int64_t y, int64_t seed, float detail_sample) {
  double X = static_cast<double>(x);
  double Y = static_cast<double>(y);

  float b = noise_2d(seed, X * BROAD_SCALE, Y * BROAD_SCALE);
  // The C library's binary32 power, on a binary32 base and exponent: the
  // double pow rounds differently.
  float p = ::powf(to_unit(b), 1.5f);
  float c = (p + p) - 1.0f;

  // The three regional fields share their sample point.
  const int64_t regional_seeds[3] = {offset_seed(seed, 10000), offset_seed(seed, 20000),
                                     offset_seed(seed, 30000)};
  float r[3];
  noise_2d_seeds(regional_seeds, X * REGIONAL_SCALE, Y * REGIONAL_SCALE, r);
  const float r1 = r[0], r2 = r[1], r3 = r[2];

  float d = detail_sample * 0.1f;
  float broad = 0.7f * c;
  float regional = 0.3f * r1;
  float level = (broad + regional) + d;
  return BiomeFields{to_unit(level), to_unit(r2), to_unit(r3), b, r1, r2, r3, d, level};
}

Biome decide_biome(float level01, float r2_01, float r3_01) {
  if (level01 < 0.3f) return lake_biome;
  if (r3_01 > 0.7f && r2_01 < 0.2f) return desert_biome;
  if (r2_01 > 0.55f) return forest_biome;
  return grasslands_biome;
}

Biome get_biome_type(int64_t x, int64_t y, int64_t seed) {
  BiomeFields f = get_biome_fields(x, y, seed);
  return decide_biome(f.level01, f.r2_01, f.r3_01);
}

Biome get_biome_from_id(int32_t id) {
  if (id < 0 || id >= static_cast<int32_t>(biome_list.size())) return empty_biome;
  return biome_list[static_cast<size_t>(id)];
}
