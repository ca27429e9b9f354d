/*
 * Looks up the tile and chunk under the player for the first line, then derives the second by
 * coordinate arithmetic without consulting the store.
 */
#include "game/status/status_lines.h"

#include "game/math/coords.h"
#include "game/terrain/biome.h"
#include "game/text/format.h"
#include "game/world/store.h"

StatusLines format_status_lines(const Player& player, World& world) {
  Vector2 grid = get_player_grid_position(player);
  Vec2i grid_cell = vec2_to_vec2i(grid);
  // Fields are copied out at once: a store reference lasts only until the next
  // chunk is loaded.
  TileType tile_type = get_world_tile(world, grid_cell.x, grid_cell.y).type;
  const Chunk& chunk = get_chunk_from_world_pos(world, grid);
  Vec2i stored_pos = chunk.pos;
  // A stored id outside 0 to 3 yields empty_biome instead of indexing past the table.
  Biome biome = get_biome_from_id(chunk.biome_id);

  StatusLines lines;
  format_to(lines.line1, "POS: [%i,%i] : %v | Chunk: [%i,%i] : %v | MODE: %v", grid_cell.x, grid_cell.y,
            tile_type, stored_pos.x, stored_pos.y, biome.name, player.mode);

  // Not taken from stored_pos, so a chunk record holding a wrong position shows as a mismatch
  // between the two lines.
  Vec2i chunk_pos = world_pos_to_chunk_pos(grid);
  Vec2i local = get_local_chunk_pos(grid_cell.x, grid_cell.y);
  format_to(lines.line2, "Grid: (%.0f,%.0f) Chunk: (%d,%d) Local: (%d,%d)", grid.x, grid.y, chunk_pos.x,
            chunk_pos.y, local.x, local.y);
  return lines;
}
