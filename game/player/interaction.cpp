// The action modes and tree collection: the arrow keys act on the neighbouring
// tile, and in the interact mode a tree there is collected.
#include <array>

#include "game/player/action_keys.h"
#include "game/player/player.h"
#include "game/text/format.h"
#include "game/world/store.h"

namespace {

constexpr std::array<DirectionKey, 4> ACTION_KEYS = {{
    {InputKey::UP, UP},
    {InputKey::DOWN, DOWN},
    {InputKey::LEFT, LEFT},
    {InputKey::RIGHT, RIGHT},
}};

struct ModeKey {
  InputKey key;
  InteractMode mode;
};

// In this order, so the last of several pressed together wins.
constexpr std::array<ModeKey, 3> MODE_KEYS = {{
    {InputKey::ONE, INTERACT},
    {InputKey::TWO, ATTACK},
    {InputKey::THREE, STEAL},
}};

}  // namespace

void handle_tree_interaction(World& world, Vec2i pos) {
  set_tile(world, nothing_tile, pos.x, pos.y);
  print_message("Collected Tree from %v", pos);
}

void handle_interact(Direction dir, Player& player, World& world) {
  const auto [tile, pos] = get_tile_in_direction(dir, player, world);
  if (tile.interactable == 1 && tile.interaction == TREE) {
    handle_tree_interaction(world, pos);
  }
}

void handle_attack(Direction dir, Player& player, World& world) {
  // The look-up alone: it loads the neighbouring chunk and changes nothing.
  get_tile_in_direction(dir, player, world);
}

void handle_action_keys(Player& player, World& world, const FrameInput& input) {
  for (const DirectionKey& a : ACTION_KEYS) {
    if (!is_pressed(input, a.key)) continue;
    switch (player.mode) {
      case INTERACT: handle_interact(a.dir, player, world); break;
      case ATTACK: handle_attack(a.dir, player, world); break;
      case STEAL: break;
    }
  }
  for (const ModeKey& m : MODE_KEYS) {
    if (is_pressed(input, m.key)) player.mode = m.mode;
  }
}
