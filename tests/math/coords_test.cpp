/*
 * Checks the conversions between pixels, tiles, chunks of 32 tiles and the two vector types,
 * mostly through tables of hand-worked cases. Negative inputs recur because each conversion to a
 * coarser unit must round down, not toward zero. The chunk and local tests belong together: chunk
 * * 32 + local has to give back the tile.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "game/math/coords.h"

namespace {

TEST(Coords, GridToChunkAndLocal) {
  struct Case { int64_t grid, chunk, local; };
  // Tile -33 lies in chunk -2 at local 31, since -2 * 32 + 31 = -33.
  const Case cases[] = {
      {-1, -1, 31}, {-32, -1, 0}, {-33, -2, 31}, {31, 0, 31}, {32, 1, 0}, {0, 0, 0},
      {-1024, -32, 0}, {1000005, 31250, 5},
  };
  for (const Case& c : cases) {
    Vector2 g{static_cast<float>(c.grid), static_cast<float>(c.grid)};
    EXPECT_EQ(world_pos_to_chunk_pos(g), (Vec2i{c.chunk, c.chunk})) << c.grid;
    EXPECT_EQ(get_local_chunk_pos(c.grid, c.grid), (Vec2i{c.local, c.local})) << c.grid;
    EXPECT_EQ(grid_to_chunk(c.grid), c.chunk) << c.grid;
  }
  // In integers the whole range has its chunk.
  EXPECT_EQ(grid_to_chunk(INT64_MIN), INT64_MIN / 32);
  EXPECT_EQ(grid_to_chunk(INT64_MAX), INT64_MAX / 32);
  // Truncating division would land one chunk too high here.
  EXPECT_EQ(grid_to_chunk(INT64_MIN + 31), INT64_MIN / 32);
}

// The chunk goes through binary32, the local coordinate through integers;
// below 2^24 both describe the same tile.
TEST(Coords, FloatChunkAgreesWithIntegerLocalBelow2To24) {
  const int64_t limit = int64_t{1} << 24;
  // The step is 29 modulo 32, an odd number, so successive g run through all 32 local coordinates.
  for (int64_t g = -limit; g < limit; g += 4093) {
    for (int64_t x : {g, g + 31, g + 32, -g}) {
      Vec2i chunk = world_pos_to_chunk_pos(Vector2{static_cast<float>(x), 0.0f});
      Vec2i local = get_local_chunk_pos(x, 0);
      ASSERT_EQ(chunk.x * 32 + local.x, x) << x;
    }
  }
}

TEST(Coords, LocalIsAlways0To31) {
  for (int64_t x = -100; x <= 100; ++x) {
    Vec2i l = get_local_chunk_pos(x, -x);
    ASSERT_GE(l.x, 0);
    ASSERT_LE(l.x, 31);
    ASSERT_GE(l.y, 0);
    ASSERT_LE(l.y, 31);
  }
  // INT64_MIN is a multiple of 32; INT64_MAX is one less than a multiple.
  EXPECT_EQ(get_local_chunk_pos(INT64_MIN, INT64_MAX), (Vec2i{0, 31}));
}

TEST(Coords, PixelToGrid) {
  struct Case { float pixel, grid; };
  const Case cases[] = {{-0.5f, -1.0f}, {15.99f, 0.0f}, {16.0f, 1.0f}, {0.0f, 0.0f}, {-16.0f, -1.0f},
                        {-16.01f, -2.0f}};
  for (const Case& c : cases) EXPECT_EQ(pixel_to_grid(c.pixel), c.grid) << c.pixel;
}

TEST(Coords, Vec2Conversions) {
  EXPECT_EQ(vec2_to_vec2i(Vector2{-0.0f, 3.0f}), (Vec2i{0, 3}));
  EXPECT_EQ(vec2_to_vec2i(Vector2{-0.5f, 2.999f}), (Vec2i{-1, 2}));
  // 2^24 + 1 lies halfway between two floats, and the tie goes to the even one, 2^24.
  Vector2 v = vec2i_to_vec2(Vec2i{-7, 16777217});
  EXPECT_EQ(v.x, -7.0f);
  EXPECT_EQ(v.y, 16777216.0f);  // nearest binary32
}

// Every conversion goes through a signed 32-bit integer; out of range it
// saturates instead of reaching undefined behaviour.
TEST(Coords, ConversionsSaturateOutsideTheInt32Range) {
  EXPECT_EQ(vec2_to_vec2i(Vector2{3e9f, -3e9f}), (Vec2i{INT32_MAX, INT32_MIN}));
  EXPECT_EQ(vec2_to_vec2i(Vector2{NAN, INFINITY}), (Vec2i{0, INT32_MAX}));
  // The limits come back undivided, so saturation must follow the division by 32.
  EXPECT_EQ(world_pos_to_chunk_pos(Vector2{-INFINITY, 1e20f}), (Vec2i{INT32_MIN, INT32_MAX}));
}

}  // namespace
