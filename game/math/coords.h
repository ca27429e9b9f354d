// Coordinates: the four spaces of the world (pixel, grid, chunk, local) and the
// conversions between them with the game's own rounding.
//
// Pixel and grid positions travel as raylib's Vector2 (binary32); grid, chunk
// and local coordinates as Vec2i (64-bit). The chunk of a grid coordinate is
// computed through binary32 (world_pos_to_chunk_pos) while the local coordinate
// is integer arithmetic; both agree for every magnitude below 2^24.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include <raylib.h>

constexpr int CHUNK_SIZE = 32;  // tiles per chunk edge
constexpr int TILE_SIZE = 16;   // pixels per tile edge and per atlas cell

// Grid, chunk or local coordinate; also the key of the chunk map.
struct Vec2i {
  int64_t x;
  int64_t y;
  friend bool operator==(const Vec2i&, const Vec2i&) = default;
};

struct Vec2iHash {
  size_t operator()(const Vec2i& v) const noexcept {
    uint64_t h = static_cast<uint64_t>(v.x) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<uint64_t>(v.y) + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
    return static_cast<size_t>(h);
  }
};

// Each component converted to the nearest binary32.
Vector2 vec2i_to_vec2(Vec2i v);

// Each component floored in binary32, then converted through a signed 32-bit
// integer. Values outside the 32-bit range saturate (and NaN gives 0) instead
// of reaching undefined behaviour.
Vec2i vec2_to_vec2i(Vector2 v);

// The chunk that holds grid cell v: floor(v * 0.03125) in binary32 per axis.
Vec2i world_pos_to_chunk_pos(Vector2 v);

// The chunk coordinate that holds grid coordinate g: floor(g / 32), in
// integers, so exact over the whole 64-bit range (an arithmetic shift).
constexpr int64_t grid_to_chunk(int64_t g) {
  static_assert(CHUNK_SIZE == 1 << 5);
  return g >> 5;
}

// The local coordinate of grid (x, y): floored modulo 32, always 0 to 31.
Vec2i get_local_chunk_pos(int64_t x, int64_t y);

// Pixel to grid: floor(p * 0.0625) in binary32, a whole-valued float.
float pixel_to_grid(float p);

// floor(v) converted through a signed 32-bit integer and widened, saturating.
int64_t floor_to_int32(float v);
