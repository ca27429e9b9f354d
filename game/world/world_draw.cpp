#include "game/world/world_draw.h"

#include <algorithm>

#include "game/math/coords.h"
#include "game/math/view.h"
#include "game/tiles/atlas.h"

namespace {

// Tiles i in [i0, i1] and j in [j0, j1] of the chunk under key, column by
// column. The place comes from the key, never from the chunk's own pos.
void draw_chunk_part(Vec2i key, const Chunk& chunk, int64_t i0, int64_t i1, int64_t j0, int64_t j1) {
  for (int64_t i = i0; i <= i1; ++i) {
    for (int64_t j = j0; j <= j1; ++j) {
      const Tile& tile = chunk.tiles[i][j];
      if (tile.type == NOTHING) continue;
      int64_t x = (key.x * CHUNK_SIZE + i) * TILE_SIZE;
      int64_t y = (key.y * CHUNK_SIZE + j) * TILE_SIZE;
      draw_tile(tile.color, vec2i_to_vec2(tile.atlas_pos),
                Vector2{static_cast<float>(x), static_cast<float>(y)});
    }
  }
}

}  // namespace

void draw_world(const World& world, const Camera2D& camera, int screen_width, int screen_height) {
  TileRange view = visible_tile_range(camera, screen_width, screen_height);
  for (const auto& [key, chunk] : world.chunks) {
    int64_t x0 = key.x * CHUNK_SIZE, y0 = key.y * CHUNK_SIZE;
    int64_t i0 = std::max<int64_t>(0, view.min_x - x0), i1 = std::min<int64_t>(CHUNK_SIZE - 1, view.max_x - x0);
    int64_t j0 = std::max<int64_t>(0, view.min_y - y0), j1 = std::min<int64_t>(CHUNK_SIZE - 1, view.max_y - y0);
    if (i0 > i1 || j0 > j1) continue;
    draw_chunk_part(key, chunk, i0, i1, j0, j1);
  }
}

void draw_world_unculled(const World& world) {
  for (const auto& [key, chunk] : world.chunks) draw_chunk_part(key, chunk, 0, CHUNK_SIZE - 1, 0, CHUNK_SIZE - 1);
}
