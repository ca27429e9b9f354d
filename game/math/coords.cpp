#include "game/math/coords.h"

#include <cmath>
#include <limits>

int64_t floor_to_int32(float v) {
  float f = std::floor(v);
  if (std::isnan(f)) return 0;
  // 2^31 is exactly representable; anything at or above it would overflow.
  if (f >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (f < -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(f);
}

Vector2 vec2i_to_vec2(Vec2i v) {
  return Vector2{static_cast<float>(v.x), static_cast<float>(v.y)};
}

Vec2i vec2_to_vec2i(Vector2 v) {
  return Vec2i{floor_to_int32(v.x), floor_to_int32(v.y)};
}

Vec2i world_pos_to_chunk_pos(Vector2 v) {
  const float inv_chunk = 0.03125f;
  float cx = v.x * inv_chunk;
  float cy = v.y * inv_chunk;
  return Vec2i{floor_to_int32(cx), floor_to_int32(cy)};
}

Vec2i get_local_chunk_pos(int64_t x, int64_t y) {
  // C++ % truncates toward zero; add 32 and reduce again for a floored result.
  return Vec2i{((x % CHUNK_SIZE) + CHUNK_SIZE) % CHUNK_SIZE,
               ((y % CHUNK_SIZE) + CHUNK_SIZE) % CHUNK_SIZE};
}

float pixel_to_grid(float p) {
  const float inv_tile = 0.0625f;
  float g = p * inv_tile;
  return std::floor(g);
}
