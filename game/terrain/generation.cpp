#include "game/terrain/generation.h"

#include <algorithm>
#include <cstring>

#include "noise/noise.h"

namespace {

constexpr int EDGE_BAND = 4;   // tiles closer than this to an edge may fray
constexpr int CENTRE = 16;     // the local tile whose biome is the chunk's

// The vegetation fields: binary64 scales, seed offsets.
constexpr double VEGETATION_SCALE[3] = {0.025, 0.07, 0.2};
constexpr uint64_t VEGETATION_SEED_OFFSET[3] = {0, 5000, 10000};

// Grid positions wrap modulo 2^64.
int64_t grid_of(int64_t chunk, int local) {
  return static_cast<int64_t>(static_cast<uint64_t>(chunk) * CHUNK_SIZE +
                              static_cast<uint64_t>(local));
}

constexpr int TILES = CHUNK_SIZE * CHUNK_SIZE;

// A chunk's tiles in one list, column by column: tile (i, j) is entry
// i * 32 + j.
struct ChunkSamples {
  float t[3][TILES];  // the vegetation samples, field by field
  float h[TILES];     // the tile hashes
};

// Every noise field evaluated over the whole chunk in one batch, which keeps
// the lanes full.
void sample_chunk(int64_t cx, int64_t cy, int64_t seed, ChunkSamples& out) {
  double grid_x[CHUNK_SIZE], grid_y[CHUNK_SIZE];
  for (int i = 0; i < CHUNK_SIZE; ++i) {
    grid_x[i] = static_cast<double>(grid_of(cx, i));
    grid_y[i] = static_cast<double>(grid_of(cy, i));
  }
  double x[TILES], y[TILES];
  for (int f = 0; f < 3; ++f) {
    const double scale = VEGETATION_SCALE[f];
    for (int i = 0; i < CHUNK_SIZE; ++i) {
      const double wx = grid_x[i] * scale;
      for (int j = 0; j < CHUNK_SIZE; ++j) {
        x[i * CHUNK_SIZE + j] = wx;
        y[i * CHUNK_SIZE + j] = grid_y[j] * scale;
      }
    }
    noise_2d_points(offset_seed(seed, VEGETATION_SEED_OFFSET[f]), x, y, out.t[f]);
  }
  for (int i = 0; i < CHUNK_SIZE; ++i) {
    hash_noise_column(grid_of(cx, i), grid_of(cy, 0), seed, &out.h[i * CHUNK_SIZE]);
  }
}

}  // namespace

// The hash's bits 16 to 31 depend on the low 32 bits of each factor only, so
// a column's hashes can be worked out in 32-bit lanes, which the compiler
// vectorises.
void hash_noise_column(int64_t x, int64_t first_y, int64_t seed, float* out) {
  const uint32_t xs = static_cast<uint32_t>(static_cast<uint64_t>(x)) * 0x165667B1u;
  const uint32_t s = static_cast<uint32_t>(static_cast<uint64_t>(seed));
  const uint32_t y0 = static_cast<uint32_t>(static_cast<uint64_t>(first_y));
  for (uint32_t j = 0; j < CHUNK_SIZE; ++j) {
    uint32_t h = ((y0 + j) * 0x27D4EB2Fu) * xs;
    h = 0xC2B2AE3Du * (s * h);
    out[j] = static_cast<float>(static_cast<int32_t>(h >> 16)) / 65535.0f;
  }
}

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
    t[f] = noise_2d(offset_seed(seed, VEGETATION_SEED_OFFSET[f]), X * VEGETATION_SCALE[f],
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

// The thresholds a value passes count up the kind's tiles, so no branch
// depends on the value, which varies from tile to tile without a pattern.
namespace {

const Tile& tile_template(BiomeKind kind, float v, float t2, float h) {
  switch (kind) {
    case GRASSLANDS: {
      static const Tile* const tiles[] = {&nothing_tile, &grass_tile, &tree_tile};
      return *tiles[int{v > 0.2f} + int{v > 0.8f}];
    }
    case FOREST: {
      static const Tile* const tiles[] = {&nothing_tile, &grass_tile, &tree_tile,
                                          &double_tree_tile};
      return *tiles[int{v > 0.0f} + int{v > 0.4f} + int{v > 0.75f}];
    }
    case LAKE: {
      static const Tile* const tiles[] = {&water_tile, &shallow_water_tile};
      return *tiles[int{v > 0.7f}];
    }
    case DESERT: {
      static const Tile* const tiles[] = {&nothing_tile, &dead_bush_tile, &cactus_tile};
      float half = 0.5f * t2;
      int cactus = int{half + 0.5f > 0.8f} & int{h > 0.65f};  // before the dead bush
      return *tiles[cactus ? 2 : int{v > 0.85f}];
    }
  }
  return nothing_tile;
}

}  // namespace

Tile pick_tile(BiomeKind kind, float v, float t2, float h) { return tile_template(kind, v, t2, h); }

float edge_band_threshold(int e) {
  return static_cast<float>(e) / 4.0f;
}

Biome get_chunk_biome(int64_t x, int64_t y, int64_t seed) {
  return get_biome_type(grid_of(x, CENTRE), grid_of(y, CENTRE), seed);
}

bool follows_own_biome(int64_t x, int64_t y, int64_t seed) {
  const int i = static_cast<int>(static_cast<uint64_t>(x) & (CHUNK_SIZE - 1));
  const int j = static_cast<int>(static_cast<uint64_t>(y) & (CHUNK_SIZE - 1));
  const int e = std::min(std::min(i, CHUNK_SIZE - 1 - i), std::min(j, CHUNK_SIZE - 1 - j));
  return e < EDGE_BAND && hash_noise(x, y, seed) > edge_band_threshold(e);
}

Tile generate_tile(int64_t x, int64_t y, int64_t seed, const Biome& biome) {
  float h = hash_noise(x, y, seed);
  VegetationSamples s = get_vegetation_samples(x, y, seed);
  return pick_tile(biome.kind, vegetation_value(s), s.t2, h);
}

Tile generate_grid_tile(int64_t x, int64_t y, int64_t seed, const Biome& chunk_biome) {
  return generate_tile(x, y, seed, follows_own_biome(x, y, seed) ? get_biome_type(x, y, seed) : chunk_biome);
}

Chunk generate_chunk(int64_t x, int64_t y, int64_t seed) {
  Chunk chunk{};
  chunk.pos = Vec2i{x, y};
  const Biome chunk_biome = get_chunk_biome(x, y, seed);
  chunk.biome_id = chunk_biome.id;

  ChunkSamples samples;
  sample_chunk(x, y, seed, samples);

  // Only the band can follow the tile's own biome, so only the band tiles
  // whose hash passes compute it, all in one batch; their detail field is
  // the tile's first vegetation sample.
  constexpr int BAND_TILES = TILES - (CHUNK_SIZE - 2 * EDGE_BAND) * (CHUNK_SIZE - 2 * EDGE_BAND);
  // Every band tile is written at the next free place, which only a tile
  // that passes keeps (the hash passes or not at random, a branch would
  // miss).
  int64_t band_x[BAND_TILES], band_y[BAND_TILES];
  float band_detail[BAND_TILES];
  int band_tile[BAND_TILES];
  size_t band = 0;
  for (int i = 0; i < CHUNK_SIZE; ++i) {
    // The inner columns only have band tiles at their two ends.
    const bool edge_column = i < EDGE_BAND || i >= CHUNK_SIZE - EDGE_BAND;
    const int step = edge_column ? 1 : CHUNK_SIZE - 2 * EDGE_BAND + 1;
    for (int j = 0; j < CHUNK_SIZE; j += j == EDGE_BAND - 1 ? step : 1) {
      const int k = i * CHUNK_SIZE + j;
      int e = std::min(std::min(i, CHUNK_SIZE - 1 - i), std::min(j, CHUNK_SIZE - 1 - j));
      band_x[band] = grid_of(x, i);
      band_y[band] = grid_of(y, j);
      band_detail[band] = samples.t[0][k];
      band_tile[band] = k;
      band += samples.h[k] > edge_band_threshold(e);
    }
  }
  BiomeFields fields[BAND_TILES];
  get_biome_fields_many({band_x, band}, {band_y, band}, seed, {band_detail, band}, {fields, band});

  BiomeKind kinds[TILES];
  std::fill(std::begin(kinds), std::end(kinds), chunk_biome.kind);
  for (size_t b = 0; b < band; ++b) {
    kinds[band_tile[b]] = decide_biome(fields[b].level01, fields[b].r2_01, fields[b].r3_01).kind;
  }
  for (int i = 0; i < CHUNK_SIZE; ++i) {
    for (int j = 0; j < CHUNK_SIZE; ++j) {
      const int k = i * CHUNK_SIZE + j;
      VegetationSamples s{samples.t[0][k], samples.t[1][k], samples.t[2][k]};
      // Copied as bytes: the packed record otherwise goes field by field.
      std::memcpy(&chunk.tiles[i][j], &tile_template(kinds[k], vegetation_value(s), s.t2, samples.h[k]),
                  sizeof(Tile));
    }
  }
  return chunk;
}
