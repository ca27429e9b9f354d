// Movement: the per-frame speed factor and cooldown gate, and one-tile steps
// with their collision test.
#include <array>

#include "game/player/direction.h"
#include "game/player/player.h"
#include "game/world/store.h"

namespace {

// Examined in this order, each from the position the ones before it left.
constexpr std::array<DirectionAction, 4> MOVE_ACTIONS = {{
    {Action::MOVE_RIGHT, RIGHT},
    {Action::MOVE_LEFT, LEFT},
    {Action::MOVE_UP, UP},
    {Action::MOVE_DOWN, DOWN},
}};

const float BASE_COOLDOWN = 0.2f;  // seconds between steps on dry ground
const float WATER_SPEED = 0.3f;
const float GROUND_SPEED = 1.0f;

void step(Player& player, Direction dir) {
  const Vector2 offset = direction_offset(dir);
  const float tile = static_cast<float>(TILE_SIZE);
  player.pos.x = player.pos.x + offset.x * tile;
  player.pos.y = player.pos.y + offset.y * tile;
}

}  // namespace

bool will_collide(Direction dir, const Player& player, World& world) {
  return get_tile_in_direction(dir, player, world).first.type == SOLID;
}

std::optional<float> run_move_cooldown(Player& player, World& world, float frame_time) {
  // The tile under the player is asked for every frame; in the first frame of
  // a run this is the query that loads the first chunk.
  const Vec2i here = vec2_to_vec2i(get_player_grid_position(player));
  const TileType ground = get_world_tile(world, here.x, here.y).type;

  // From last frame's speed: the tile a step leaves decides its cooldown.
  const float cooldown = BASE_COOLDOWN / player.speed;
  if (player.move_timer > 0.0f) player.move_timer = player.move_timer - frame_time;
  player.speed = ground == WATER ? WATER_SPEED : GROUND_SPEED;

  if (player.move_timer > 0.0f) return std::nullopt;
  return cooldown;
}

void handle_movement_keys(Player& player, World& world, const FrameInput& input, float step_cooldown) {
  for (const DirectionAction& m : MOVE_ACTIONS) {
    if (!is_held(input, m.action) || will_collide(m.dir, player, world)) continue;
    step(player, m.dir);
    // Set, not added: time the timer overshot zero is not carried over.
    player.move_timer = step_cooldown;
    player_update_chunks(player, world);
  }
}
