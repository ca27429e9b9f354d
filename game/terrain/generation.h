// Generation: the tiles of a chunk from its coordinate and the world seed.
//
// A chunk takes the biome at its centre tile (16, 16) and stores its id; in a
// band four tiles wide along its edges a tile may follow the biome of its own
// position instead, which frays the borders between biomes. Each tile is a
// copy of a tile template chosen by its biome's rules from a vegetation value
// (three noise samples) and a per-tile hash. Pure: the same coordinate and
// seed give the same chunk, byte for byte, in any run and any order.
#pragma once

#include <cstdint>
#include <span>

#include "game/terrain/biome.h"
#include "game/tiles/chunk.h"
#include "game/tiles/tile.h"

// A position hash from 0 to 1, a multiple of 1/65535. Depends only on the
// wrapped product x * y * seed: zero when any of them is zero.
float hash_noise(int64_t x, int64_t y, int64_t seed);

// The hashes of 32 tiles of a column: out[j] is hash_noise(x, first_y + j,
// seed), first_y + j wrapping modulo 2^64.
void hash_noise_column(int64_t x, int64_t first_y, int64_t seed, float* out);

// The tile at grid (x, y) under the rules of biome.kind.
Tile generate_tile(int64_t x, int64_t y, int64_t seed, const Biome& biome);

// The chunk at chunk coordinate (x, y). Any coordinate and seed are valid.
Chunk generate_chunk(int64_t x, int64_t y, int64_t seed);

// The same chunk tile by tile, as the rules read: every tile's own biome,
// vegetation and hash worked out on their own, one noise sample at a time.
// What generate_chunk is checked and measured against.
Chunk generate_chunk_tile_by_tile(int64_t x, int64_t y, int64_t seed);

// The three vegetation samples of a tile: scales 0.025, 0.07 and 0.2 with
// the seed offset by 0, 5000 and 10000.
struct VegetationSamples {
  float t1;
  float t2;
  float t3;
};
VegetationSamples get_vegetation_samples(int64_t x, int64_t y, int64_t seed);

// (t1 * 0.6 + t2 * 0.3) + t3 * 0.1, in that order.
float vegetation_value(VegetationSamples s);

// The tile rules: the tile of a biome kind for vegetation value v, regional
// sample t2 and hash h (t2 and h only matter to the Desert's cactus). A kind
// other than the four gives nothing_tile.
Tile pick_tile(BiomeKind kind, float v, float t2, float h);

// The hash a tile in the edge band must exceed to follow its own biome, for
// edge distance e from 0 to 3: e / 4.
float edge_band_threshold(int e);

// The biome chunk (x, y) is drawn with and stores: the biome of its centre
// tile.
Biome get_chunk_biome(int64_t x, int64_t y, int64_t seed);

// The biome ids of a row of chunks, their noise fields evaluated in lanes:
// ids[k] is get_chunk_biome(first_x + k, y, seed).id, first_x + k wrapping
// modulo 2^64. Five noise samples and one power a chunk.
void get_chunk_biome_ids(int64_t first_x, int64_t y, int64_t seed, std::span<uint8_t> ids);

// Whether the tile at grid (x, y) takes the biome of its own position rather
// than its chunk's: it lies in the edge band and its hash beats the band's
// threshold. generate_chunk applies the same rule to a whole chunk at once.
bool follows_own_biome(int64_t x, int64_t y, int64_t seed);

// The tile generate_chunk puts at grid (x, y), worked out for that tile
// alone. chunk_biome is get_chunk_biome of the tile's chunk, which a caller
// asking for many tiles of one chunk finds once.
Tile generate_grid_tile(int64_t x, int64_t y, int64_t seed, const Biome& chunk_biome);
