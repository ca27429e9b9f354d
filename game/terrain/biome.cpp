#include "game/terrain/biome.h"

#include <algorithm>

#include "game/terrain/power.h"
#include "game/text/enum_names.h"
#include "noise/noise.h"

namespace {

// Scales of the fields, binary64 like every noise coordinate.
constexpr double BROAD_SCALE = 0.0008;
constexpr double REGIONAL_SCALE = 0.007;
constexpr double DETAIL_SCALE = 0.025;

// 0.5 * v + 0.5: a product, then a sum.
float to_unit(float v) {
  float half = 0.5f * v;
  return half + 0.5f;
}

// The broad sample's power, with the terrain's own binary32 x^1.5 (which
// gives the bits of the glibc powf every stored world was made with): the
// double pow rounds differently, and C libraries differ.
float broad_power(float b) { return power_three_halves(to_unit(b)); }

// The fields from the five samples: broad b (and its power p), regional r1 to
// r3, and the detail sample.
BiomeFields combine_samples(float b, float p, float r1, float r2, float r3, float detail_sample) {
  float c = (p + p) - 1.0f;
  float d = detail_sample * 0.1f;
  float broad = 0.7f * c;
  float regional = 0.3f * r1;
  float level = (broad + regional) + d;
  return BiomeFields{to_unit(level), to_unit(r2), to_unit(r3), b, r1, r2, r3, d, level};
}

// The regional fields' seeds.
struct RegionalSeeds {
  int64_t seed[3];
};
RegionalSeeds regional_seeds(int64_t seed) {
  return RegionalSeeds{
      {offset_seed(seed, 10000), offset_seed(seed, 20000), offset_seed(seed, 30000)}};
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
  // The three regional fields share their sample point.
  float r[3];
  noise_2d_seeds(regional_seeds(seed).seed, X * REGIONAL_SCALE, Y * REGIONAL_SCALE, r);
  return combine_samples(b, broad_power(b), r[0], r[1], r[2], detail_sample);
}

void get_biome_fields_many(std::span<const int64_t> x, std::span<const int64_t> y, int64_t seed,
                           std::span<const float> detail_samples, std::span<BiomeFields> out) {
  const size_t n = std::min({x.size(), y.size(), detail_samples.size(), out.size()});
  const RegionalSeeds regional = regional_seeds(seed);
  // Blocks on the stack: a chunk's band fits in one.
  constexpr size_t BLOCK = 512;
  double gx[BLOCK], gy[BLOCK], px[BLOCK], py[BLOCK];
  float b[BLOCK], r[3 * BLOCK];  // r: the three regional fields one after the other
  for (size_t start = 0; start < n; start += BLOCK) {
    const size_t m = std::min(BLOCK, n - start);
    for (size_t k = 0; k < m; ++k) {
      gx[k] = static_cast<double>(x[start + k]);
      gy[k] = static_cast<double>(y[start + k]);
    }
    for (size_t k = 0; k < m; ++k) {
      px[k] = gx[k] * BROAD_SCALE;
      py[k] = gy[k] * BROAD_SCALE;
    }
    noise_2d_points(seed, {px, m}, {py, m}, {b, m});
    for (size_t k = 0; k < m; ++k) {
      px[k] = gx[k] * REGIONAL_SCALE;
      py[k] = gy[k] * REGIONAL_SCALE;
    }
    noise_2d_points_seeds(regional.seed, {px, m}, {py, m}, {r, 3 * m});
    // The powers first, in a batch of their own: one does not wait for the
    // fields of the one before.
    float base[BLOCK], p[BLOCK];
    for (size_t k = 0; k < m; ++k) base[k] = to_unit(b[k]);
    power_three_halves_many({base, m}, {p, m});
    for (size_t k = 0; k < m; ++k) {
      out[start + k] =
          combine_samples(b[k], p[k], r[k], r[m + k], r[2 * m + k], detail_samples[start + k]);
    }
  }
}

Biome get_biome_type(int64_t x, int64_t y, int64_t seed) {
  BiomeFields f = get_biome_fields(x, y, seed);
  return decide_biome(f.level01, f.r2_01, f.r3_01);
}

Biome get_biome_from_id(int32_t id) {
  if (id < 0 || id >= static_cast<int32_t>(biome_list.size())) return empty_biome;
  return biome_list[static_cast<size_t>(id)];
}
