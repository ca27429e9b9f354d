// Movement: the per-frame speed factor and cooldown gate, one-tile steps with
// their collision test, and the neighbour look-up shared with interaction.
#include <array>

#include "game/player/action_keys.h"
#include "game/player/player.h"
#include "game/world/store.h"

namespace {

// Examined in this order, each from the position the ones before it left.
constexpr std::array<DirectionKey, 4> MOVE_KEYS = {{
    {InputKey::D, RIGHT},
    {InputKey::A, LEFT},
    {InputKey::W, UP},
    {InputKey::S, DOWN},
}};

const float BASE_COOLDOWN = 0.2f;  // seconds between steps on dry ground
const float WATER_SPEED = 0.3f;
const float GROUND_SPEED = 1.0f;

// Grid offset of the neighbouring tile; y grows downwards.
Vector2 direction_offset(Direction dir) {
  switch (dir) {
    case UP: return Vector2{0.0f, -1.0f};
    case DOWN: return Vector2{0.0f, 1.0f};
    case LEFT: return Vector2{-1.0f, 0.0f};
    case RIGHT: return Vector2{1.0f, 0.0f};
  }
  return Vector2{0.0f, 0.0f};
}

void step(Player& player, Direction dir) {
  const Vector2 offset = direction_offset(dir);
  const float tile = static_cast<float>(TILE_SIZE);
  player.pos.x = player.pos.x + offset.x * tile;
  player.pos.y = player.pos.y + offset.y * tile;
}

}  // namespace

std::pair<Tile&, Vec2i> get_tile_in_direction(Direction dir, const Player& player, World& world) {
  Vector2 grid = get_player_grid_position(player);
  const Vector2 offset = direction_offset(dir);
  grid.x = grid.x + offset.x;
  grid.y = grid.y + offset.y;
  const Vec2i pos = vec2_to_vec2i(grid);
  return {get_world_tile(world, pos.x, pos.y), pos};
}

bool will_collide(Direction dir, const Player& player, World& world) {
  return get_tile_in_direction(dir, player, world).first.type == SOLID;
}

void handle_player_input(Player& player, World& world, const FrameInput& input) {
  // The tile under the player is asked for every frame; in the first frame of
  // a run this is the query that loads the first chunk.
  const Vec2i here = vec2_to_vec2i(get_player_grid_position(player));
  const TileType ground = get_world_tile(world, here.x, here.y).type;

  const float dt = input.frame_time;
  // From last frame's speed: the tile a step leaves decides its cooldown.
  const float cooldown = BASE_COOLDOWN / player.speed;
  if (player.move_timer > 0.0f) player.move_timer = player.move_timer - dt;
  player.speed = ground == WATER ? WATER_SPEED : GROUND_SPEED;

  if (player.move_timer > 0.0f) return;

  for (const DirectionKey& m : MOVE_KEYS) {
    if (!is_held(input, m.key) || will_collide(m.dir, player, world)) continue;
    step(player, m.dir);
    // Set, not added: time the timer overshot zero is not carried over.
    player.move_timer = cooldown;
    player_update_chunks(player, world);
  }

  handle_action_keys(player, world, input);
}
