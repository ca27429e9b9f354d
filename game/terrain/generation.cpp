#include "game/terrain/generation.h"

#include <algorithm>

#include "noise/noise.h"

namespace {

constexpr int EDGE_BAND = 4;   // tiles closer than this to an edge may fray
constexpr int CENTRE = 16;     // the local tile whose biome is the chunk's

// The vegetation fields: binary64 scales, seed offsets.
constexpr double VEGETATION_SCALE[3] = {0.025, 0.07, 0.2};
constexpr uint64_t VEGETATION_SEED_OFFSET[3] = {0, 5000, 10000};

// Seed offsets and grid positions wrap modulo 2^64.
int64_t wrapping_add(int64_t a, uint64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + b);
}

int64_t grid_of(int64_t chunk, int local) {
  return static_cast<int64_t>(static_cast<uint64_t>(chunk) * CHUNK_SIZE +
                              static_cast<uint64_t>(local));
}

// The vegetation samples of one column of a chunk, field by field: the same
// values get_vegetation_samples gives tile by tile, evaluated in one batch
// per field.
struct ColumnVegetation {
  float t[3][CHUNK_SIZE];
};

ColumnVegetation sample_column(int64_t wx, const int64_t (&wy)[CHUNK_SIZE], int64_t seed) {
  ColumnVegetation column;
  double x[CHUNK_SIZE], y[CHUNK_SIZE];
  for (int f = 0; f < 3; ++f) {
    const double scale = VEGETATION_SCALE[f];
    for (int j = 0; j < CHUNK_SIZE; ++j) {
      x[j] = static_cast<double>(wx) * scale;
      y[j] = static_cast<double>(wy[j]) * scale;
    }
    noise_2d_points(wrapping_add(seed, VEGETATION_SEED_OFFSET[f]), x, y, column.t[f]);
  }
  return column;
}

}  // namespace

float hash_noise(int64_t x, int64_t y, int64_t seed) {
  uint64_t h = static_cast<uint64_t>(x) * 0x165667B1ull;
  h = (static_cast<uint64_t>(y) * 0x27D4EB2Full) * h;
  h = static_cast<uint64_t>(seed) * h;
  h = 0xC2B2AE3Dull * h;
  h = (h >> 16) & 0xFFFF;
  return static_cast<float>(h) / 65535.0f;
}

VegetationSamples get_vegetation_samples(int64_t x, int64_t y, int64_t seed) {
  double X = static_cast<double>(x);
  double Y = static_cast<double>(y);
  float t[3];
  for (int f = 0; f < 3; ++f) {
    t[f] = noise_2d(wrapping_add(seed, VEGETATION_SEED_OFFSET[f]), X * VEGETATION_SCALE[f],
                    Y * VEGETATION_SCALE[f]);
  }
  return VegetationSamples{t[0], t[1], t[2]};
}

float vegetation_value(VegetationSamples s) {
  float a = s.t1 * 0.6f;
  float b = s.t2 * 0.3f;
  float c = s.t3 * 0.1f;
  return (a + b) + c;
}

Tile pick_tile(BiomeKind kind, float v, float t2, float h) {
  switch (kind) {
    case GRASSLANDS:
      if (v > 0.8f) return tree_tile;
      if (v > 0.2f) return grass_tile;
      return nothing_tile;
    case FOREST:
      if (v > 0.75f) return double_tree_tile;
      if (v > 0.4f) return tree_tile;
      if (v > 0.0f) return grass_tile;
      return nothing_tile;
    case LAKE:
      if (v > 0.7f) return shallow_water_tile;
      return water_tile;
    case DESERT: {
      float half = 0.5f * t2;
      if (half + 0.5f > 0.8f && h > 0.65f) return cactus_tile;
      if (v > 0.85f) return dead_bush_tile;
      return nothing_tile;
    }
  }
  return nothing_tile;
}

float edge_band_threshold(int e) {
  return static_cast<float>(e) / 4.0f;
}

Tile generate_tile(int64_t x, int64_t y, int64_t seed, const Biome& biome) {
  float h = hash_noise(x, y, seed);
  VegetationSamples s = get_vegetation_samples(x, y, seed);
  return pick_tile(biome.kind, vegetation_value(s), s.t2, h);
}

Chunk generate_chunk(int64_t x, int64_t y, int64_t seed) {
  Chunk chunk{};
  chunk.pos = Vec2i{x, y};
  const Biome chunk_biome = get_biome_type(grid_of(x, CENTRE), grid_of(y, CENTRE), seed);
  chunk.biome_id = chunk_biome.id;

  int64_t wy[CHUNK_SIZE];
  for (int j = 0; j < CHUNK_SIZE; ++j) wy[j] = grid_of(y, j);
  for (int i = 0; i < CHUNK_SIZE; ++i) {
    const int64_t wx = grid_of(x, i);
    const ColumnVegetation column = sample_column(wx, wy, seed);
    for (int j = 0; j < CHUNK_SIZE; ++j) {
      float h = hash_noise(wx, wy[j], seed);
      VegetationSamples s{column.t[0][j], column.t[1][j], column.t[2][j]};
      BiomeKind kind = chunk_biome.kind;
      // Only the band can follow the tile's own biome, so only the band
      // computes it; its detail field is the tile's first vegetation sample.
      int e = std::min(std::min(i, CHUNK_SIZE - 1 - i), std::min(j, CHUNK_SIZE - 1 - j));
      if (e < EDGE_BAND && h > edge_band_threshold(e)) {
        BiomeFields f = get_biome_fields(wx, wy[j], seed, s.t1);
        kind = decide_biome(f.level01, f.r2_01, f.r3_01).kind;
      }
      chunk.tiles[i][j] = pick_tile(kind, vegetation_value(s), s.t2, h);
    }
  }
  return chunk;
}
