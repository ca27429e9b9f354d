#include "game/terrain/generation.h"

#include <algorithm>

#include "noise/noise.h"

namespace {

constexpr int EDGE_BAND = 4;   // tiles closer than this to an edge may fray
constexpr int CENTRE = 16;     // the local tile whose biome is the chunk's

// Seed offsets and grid positions wrap modulo 2^64.
int64_t wrapping_add(int64_t a, uint64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + b);
}

int64_t grid_of(int64_t chunk, int local) {
  return static_cast<int64_t>(static_cast<uint64_t>(chunk) * CHUNK_SIZE +
                              static_cast<uint64_t>(local));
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
  return VegetationSamples{
      noise_2d(seed, X * 0.025, Y * 0.025),
      noise_2d(wrapping_add(seed, 5000), X * 0.07, Y * 0.07),
      noise_2d(wrapping_add(seed, 10000), X * 0.2, Y * 0.2),
  };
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

  for (int i = 0; i < CHUNK_SIZE; ++i) {
    for (int j = 0; j < CHUNK_SIZE; ++j) {
      int64_t wx = grid_of(x, i);
      int64_t wy = grid_of(y, j);
      float h = hash_noise(wx, wy, seed);
      VegetationSamples s = get_vegetation_samples(wx, wy, seed);
      BiomeKind kind = chunk_biome.kind;
      // Only the band can follow the tile's own biome, so only the band
      // computes it; its detail field is the tile's first vegetation sample.
      int e = std::min(std::min(i, CHUNK_SIZE - 1 - i), std::min(j, CHUNK_SIZE - 1 - j));
      if (e < EDGE_BAND && h > edge_band_threshold(e)) {
        BiomeFields f = get_biome_fields(wx, wy, seed, s.t1);
        kind = decide_biome(f.level01, f.r2_01, f.r3_01).kind;
      }
      chunk.tiles[i][j] = pick_tile(kind, vegetation_value(s), s.t2, h);
    }
  }
  return chunk;
}
