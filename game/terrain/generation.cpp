#include "game/terrain/generation.h"

#include <algorithm>
#include <array>
#include <cstddef>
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

constexpr float band_threshold(int e) { return static_cast<float>(e) / 4.0f; }

// A chunk's tiles in one list, column by column: tile (i, j) is entry
// i * 32 + j.
struct ChunkSamples {
  float t[3][TILES];  // the vegetation samples, field by field
  float v[TILES];     // the vegetation values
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
    // Every column has the same rows.
    double row[CHUNK_SIZE];
    for (int j = 0; j < CHUNK_SIZE; ++j) row[j] = grid_y[j] * scale;
    for (int i = 0; i < CHUNK_SIZE; ++i) {
      const double wx = grid_x[i] * scale;
      for (int j = 0; j < CHUNK_SIZE; ++j) x[i * CHUNK_SIZE + j] = wx;
      std::memcpy(&y[i * CHUNK_SIZE], row, sizeof row);
    }
    noise_2d_points(offset_seed(seed, VEGETATION_SEED_OFFSET[f]), x, y, out.t[f]);
  }
  for (int i = 0; i < CHUNK_SIZE; ++i) {
    hash_noise_column(grid_of(cx, i), grid_of(cy, 0), seed, &out.h[i * CHUNK_SIZE]);
  }
  for (int k = 0; k < TILES; ++k) out.v[k] = vegetation_value({out.t[0][k], out.t[1][k], out.t[2][k]});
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

// The tile rules as a number: the template's place in the table below. The
// thresholds a value passes count up the kind's tiles, and every kind's
// number is worked out and one is selected, so no branch depends on the
// value or the kind (both vary from tile to tile without a pattern), and a
// chunk's loop over them runs in vector lanes.
namespace {

// Places in tile_templates, whose order is the tile catalogue's.
enum TemplateNumber : uint32_t {
  NOTHING_TILE, GRASS_TILE, TREE_TILE, DOUBLE_TREE_TILE, WATER_TILE, SHALLOW_WATER_TILE,
  CACTUS_TILE, DEAD_BUSH_TILE, TEMPLATE_COUNT
};
static_assert(TEMPLATE_COUNT == TILE_TEMPLATE_COUNT);

// All of a mask's bits where the condition holds.
inline uint32_t mask_of(bool condition) { return 0u - uint32_t{condition}; }

inline uint32_t template_number(uint32_t kind, float v, float t2, float h) {
  const uint32_t grasslands = uint32_t{v > 0.2f} + uint32_t{v > 0.8f};
  const uint32_t forest = uint32_t{v > 0.0f} + uint32_t{v > 0.4f} + uint32_t{v > 0.75f};
  const uint32_t lake = WATER_TILE + uint32_t{v > 0.7f};
  const float half = 0.5f * t2;
  // The cactus comes before the dead bush.
  const uint32_t cactus = mask_of(half + 0.5f > 0.8f) & mask_of(h > 0.65f);
  const uint32_t desert = (cactus & CACTUS_TILE) | (~cactus & mask_of(v > 0.85f) & DEAD_BUSH_TILE);
  return (mask_of(kind == GRASSLANDS) & grasslands) | (mask_of(kind == FOREST) & forest) |
         (mask_of(kind == LAKE) & lake) | (mask_of(kind == DESERT) & desert);
}

// A kind outside the four picks nothing_tile; every kind fits 32 bits then.
inline uint32_t kind_number(BiomeKind kind) {
  return static_cast<uint64_t>(kind) <= DESERT ? static_cast<uint32_t>(kind) : TEMPLATE_COUNT;
}

// Two tiles' records side by side for every pair of template numbers, 46
// bytes in a slot of 48, so that a pair of tiles is written as three 16-byte
// copies (the last two bytes land on the next pair, which is written after
// it). Filled at the first call, whatever the order in which globals are set
// up.
constexpr size_t PAIR_SLOT = 48;
static_assert(2 * sizeof(Tile) <= PAIR_SLOT);

const unsigned char* tile_pairs() {
  alignas(16) static const auto pairs = [] {
    std::array<unsigned char, TEMPLATE_COUNT * TEMPLATE_COUNT * PAIR_SLOT> p{};
    for (size_t a = 0; a < TEMPLATE_COUNT; ++a) {
      for (size_t b = 0; b < TEMPLATE_COUNT; ++b) {
        unsigned char* slot = &p[(a * TEMPLATE_COUNT + b) * PAIR_SLOT];
        std::memcpy(slot, tile_templates[a].tile, sizeof(Tile));
        std::memcpy(slot + sizeof(Tile), tile_templates[b].tile, sizeof(Tile));
      }
    }
    return p;
  }();
  return pairs.data();
}

}  // namespace

Tile pick_tile(BiomeKind kind, float v, float t2, float h) {
  return *tile_templates[template_number(kind_number(kind), v, t2, h)].tile;
}

float edge_band_threshold(int e) { return band_threshold(e); }

Biome get_chunk_biome(int64_t x, int64_t y, int64_t seed) {
  return get_biome_type(grid_of(x, CENTRE), grid_of(y, CENTRE), seed);
}

void get_chunk_biome_ids(int64_t first_x, int64_t y, int64_t seed, std::span<uint8_t> ids) {
  constexpr size_t BLOCK = 512;
  int64_t cx[BLOCK], cy[BLOCK];
  double dx[BLOCK], dy[BLOCK];
  float detail[BLOCK];
  BiomeFields fields[BLOCK];
  const int64_t centre_y = grid_of(y, CENTRE);
  const double detail_y = static_cast<double>(centre_y) * VEGETATION_SCALE[0];
  for (size_t start = 0; start < ids.size(); start += BLOCK) {
    const size_t m = std::min(BLOCK, ids.size() - start);
    for (size_t k = 0; k < m; ++k) {
      cx[k] = grid_of(static_cast<int64_t>(static_cast<uint64_t>(first_x) + start + k), CENTRE);
      cy[k] = centre_y;
      // The detail field is the first vegetation field.
      dx[k] = static_cast<double>(cx[k]) * VEGETATION_SCALE[0];
      dy[k] = detail_y;
    }
    noise_2d_points(seed, {dx, m}, {dy, m}, {detail, m});
    get_biome_fields_many({cx, m}, {cy, m}, seed, {detail, m}, {fields, m});
    for (size_t k = 0; k < m; ++k) {
      const BiomeFields& f = fields[k];
      ids[start + k] = static_cast<uint8_t>(decide_biome(f.level01, f.r2_01, f.r3_01).id);
    }
  }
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

namespace {

// The edge band's tiles in the order generation visits them, column by
// column, with their place in the chunk and the hash they must exceed.
struct BandTile {
  uint8_t i, j;
  uint16_t k;
  float threshold;
};
constexpr int BAND_TILES = TILES - (CHUNK_SIZE - 2 * EDGE_BAND) * (CHUNK_SIZE - 2 * EDGE_BAND);
constexpr std::array<BandTile, BAND_TILES> BAND = [] {
  std::array<BandTile, BAND_TILES> band{};
  size_t b = 0;
  for (int i = 0; i < CHUNK_SIZE; ++i) {
    for (int j = 0; j < CHUNK_SIZE; ++j) {
      const int e = std::min(std::min(i, CHUNK_SIZE - 1 - i), std::min(j, CHUNK_SIZE - 1 - j));
      if (e >= EDGE_BAND) continue;
      band[b++] = BandTile{static_cast<uint8_t>(i), static_cast<uint8_t>(j),
                           static_cast<uint16_t>(i * CHUNK_SIZE + j), band_threshold(e)};
    }
  }
  return band;
}();

// Every tile's template number under one kind, which the compiler folds into
// the rules of that kind alone.
template <uint32_t KIND>
void number_tiles(const ChunkSamples& s, uint32_t* numbers) {
  for (int k = 0; k < TILES; ++k) {
    numbers[k] = template_number(KIND, s.v[k], s.t[1][k], s.h[k]);
  }
}

}  // namespace

Chunk generate_chunk(int64_t x, int64_t y, int64_t seed) {
  // Every byte is written below, which is cheaper than zeroing the whole
  // record first: the position, the tiles two at a time, then the bytes from
  // the biome id to the end (padding included).
  static_assert(offsetof(Chunk, tiles) == sizeof(Vec2i), "no padding before the tiles");
  static_assert(offsetof(Chunk, biome_id) == offsetof(Chunk, tiles) + sizeof(Chunk::tiles));
  static_assert(sizeof(Chunk) - offsetof(Chunk, biome_id) >= PAIR_SLOT - 2 * sizeof(Tile),
                "the last pair's spare bytes land on the biome id");
  Chunk chunk;
  chunk.pos = Vec2i{x, y};
  const Biome chunk_biome = get_chunk_biome(x, y, seed);

  ChunkSamples samples;
  sample_chunk(x, y, seed, samples);

  // Only the band can follow the tile's own biome, so only the band tiles
  // whose hash passes compute it, all in one batch; their detail field is
  // the tile's first vegetation sample.
  // Every band tile is written at the next free place, which only a tile
  // that passes keeps (the hash passes or not at random, a branch would
  // miss).
  int64_t grid_x[CHUNK_SIZE], grid_y[CHUNK_SIZE];
  for (int i = 0; i < CHUNK_SIZE; ++i) {
    grid_x[i] = grid_of(x, i);
    grid_y[i] = grid_of(y, i);
  }
  int64_t band_x[BAND_TILES], band_y[BAND_TILES];
  float band_detail[BAND_TILES], band_v[BAND_TILES], band_t2[BAND_TILES], band_h[BAND_TILES];
  int band_tile[BAND_TILES];
  size_t band = 0;
  for (const BandTile& t : BAND) {
    band_x[band] = grid_x[t.i];
    band_y[band] = grid_y[t.j];
    band_detail[band] = samples.t[0][t.k];
    band_v[band] = samples.v[t.k];
    band_t2[band] = samples.t[1][t.k];
    band_h[band] = samples.h[t.k];
    band_tile[band] = t.k;
    band += samples.h[t.k] > t.threshold;
  }
  BiomeFields fields[BAND_TILES];
  get_biome_fields_many({band_x, band}, {band_y, band}, seed, {band_detail, band}, {fields, band});

  // Every tile under the chunk's biome first, then the band tiles that
  // follow their own biome again under theirs.
  uint32_t numbers[TILES];
  switch (kind_number(chunk_biome.kind)) {
    case GRASSLANDS: number_tiles<GRASSLANDS>(samples, numbers); break;
    case FOREST: number_tiles<FOREST>(samples, numbers); break;
    case LAKE: number_tiles<LAKE>(samples, numbers); break;
    case DESERT: number_tiles<DESERT>(samples, numbers); break;
    default: number_tiles<TEMPLATE_COUNT>(samples, numbers); break;
  }
  // The band's rules in lanes too, from their own lists.
  uint32_t band_kind[BAND_TILES], band_number[BAND_TILES];
  for (size_t b = 0; b < band; ++b) {
    band_kind[b] =
        kind_number(decide_biome(fields[b].level01, fields[b].r2_01, fields[b].r3_01).kind);
  }
  for (size_t b = 0; b < band; ++b) {
    band_number[b] = template_number(band_kind[b], band_v[b], band_t2[b], band_h[b]);
  }
  for (size_t b = 0; b < band; ++b) numbers[band_tile[b]] = band_number[b];
  // The tiles are contiguous, tile (i, j) the record i * 32 + j, in the order
  // of the samples.
  const unsigned char* pairs = tile_pairs();
  // Taken from the whole record, which the last pair's spare bytes stay in.
  unsigned char* tiles = reinterpret_cast<unsigned char*>(&chunk) + offsetof(Chunk, tiles);
  for (int k = 0; k < TILES; k += 2) {
    std::memcpy(tiles + k * sizeof(Tile),
                pairs + (numbers[k] * TEMPLATE_COUNT + numbers[k + 1]) * PAIR_SLOT, PAIR_SLOT);
  }
  std::memset(reinterpret_cast<unsigned char*>(&chunk) + offsetof(Chunk, biome_id), 0,
              sizeof(Chunk) - offsetof(Chunk, biome_id));
  chunk.biome_id = chunk_biome.id;
  return chunk;
}

Chunk generate_chunk_tile_by_tile(int64_t x, int64_t y, int64_t seed) {
  Chunk chunk{};
  chunk.pos = Vec2i{x, y};
  const Biome centre = get_chunk_biome(x, y, seed);
  chunk.biome_id = centre.id;
  for (int i = 0; i < CHUNK_SIZE; ++i) {
    for (int j = 0; j < CHUNK_SIZE; ++j) {
      const int64_t wx = grid_of(x, i), wy = grid_of(y, j);
      const Biome own = get_biome_type(wx, wy, seed);
      const int e = std::min(std::min(i, CHUNK_SIZE - 1 - i), std::min(j, CHUNK_SIZE - 1 - j));
      const bool frays = e < EDGE_BAND && hash_noise(wx, wy, seed) > edge_band_threshold(e);
      chunk.tiles[i][j] = generate_tile(wx, wy, seed, frays ? own : centre);
    }
  }
  return chunk;
}
