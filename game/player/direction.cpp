/*
 * Turns a direction into a unit grid offset and, added to the player's grid position, into the
 * neighbouring tile. Collision tests and tile actions both go through this look-up, so they agree
 * on the tile.
 */
#include "game/player/direction.h"

#include "game/player/player.h"
#include "game/text/enum_names.h"
#include "game/world/store.h"

namespace {

constexpr EnumName<Direction> DIRECTION_NAMES[] = {ENUM_NAME(UP), ENUM_NAME(DOWN), ENUM_NAME(LEFT), ENUM_NAME(RIGHT)};

}  // namespace

std::string_view enum_name(Direction d) { return name_in(DIRECTION_NAMES, d); }

Vector2 direction_offset(Direction dir) {
  switch (dir) {
    case UP: return Vector2{0.0f, -1.0f};
    case DOWN: return Vector2{0.0f, 1.0f};
    case LEFT: return Vector2{-1.0f, 0.0f};
    case RIGHT: return Vector2{1.0f, 0.0f};
  }
  // Reached only by a value outside the enum; the zero offset then selects the player's own tile.
  return Vector2{0.0f, 0.0f};
}

std::pair<Tile&, Vec2i> get_tile_in_direction(Direction dir, const Player& player, World& world) {
  Vector2 grid = get_player_grid_position(player);
  const Vector2 offset = direction_offset(dir);
  grid.x = grid.x + offset.x;
  grid.y = grid.y + offset.y;
  const Vec2i pos = vec2_to_vec2i(grid);
  return {get_world_tile(world, pos.x, pos.y), pos};
}
