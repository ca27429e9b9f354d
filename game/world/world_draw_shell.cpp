/*
 * Clips the camera's visible tile range against each loaded chunk and draws what remains tile by
 * tile.
 */
#include "game/world/world_draw_shell.h"

#include <algorithm>

#include "game/tiles/atlas_shell.h"

// Indexes tiles without a bounds check, so part must already lie within 0 to 31.
void draw_chunk_part(Vec2i key, const Chunk& chunk, TileRange part) {
  for (int64_t i = part.min_x; i <= part.max_x; ++i) {
    for (int64_t j = part.min_y; j <= part.max_y; ++j) {
      const Tile& tile = chunk.tiles[i][j];
      if (tile.type == NOTHING) continue;
      // Key -1 with i = 31 gives tile -1, just left of the origin.
      int64_t x = (key.x * CHUNK_SIZE + i) * TILE_SIZE;
      int64_t y = (key.y * CHUNK_SIZE + j) * TILE_SIZE;
      draw_tile(tile.color, vec2i_to_vec2(tile.atlas_pos),
                Vector2{static_cast<float>(x), static_cast<float>(y)});
    }
  }
}

void draw_world(const World& world, const Camera2D& camera, int screen_width, int screen_height) {
  TileRange view = visible_tile_range(camera, screen_width, screen_height);
  for (const auto& [key, chunk] : world.chunks) {
    int64_t x0 = key.x * CHUNK_SIZE, y0 = key.y * CHUNK_SIZE;
    // With key.x = 1, a view of 20 to 40 becomes -12 to 8, clamped to 0 to 8.
    TileRange part = {std::max<int64_t>(0, view.min_x - x0), std::max<int64_t>(0, view.min_y - y0),
                      std::min<int64_t>(CHUNK_SIZE - 1, view.max_x - x0),
                      std::min<int64_t>(CHUNK_SIZE - 1, view.max_y - y0)};
    if (part.min_x > part.max_x || part.min_y > part.max_y) continue;
    draw_chunk_part(key, chunk, part);
  }
}
