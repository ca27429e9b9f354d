// The action modes and tree collection: the arrow keys act on the neighbouring
// tile, and in the interact mode a tree there is collected.
#include <array>

#include "game/player/direction.h"
#include "game/player/player.h"
#include "game/text/format.h"
#include "game/world/store.h"

namespace {

constexpr std::array<DirectionAction, 4> TILE_ACTIONS = {{
    {Action::ACT_UP, UP},
    {Action::ACT_DOWN, DOWN},
    {Action::ACT_LEFT, LEFT},
    {Action::ACT_RIGHT, RIGHT},
}};

struct ModeAction {
  Action action;
  InteractMode mode;
};

// In this order, so the last of several pressed together wins.
constexpr std::array<ModeAction, 3> MODE_ACTIONS = {{
    {Action::MODE_INTERACT, INTERACT},
    {Action::MODE_ATTACK, ATTACK},
    {Action::MODE_STEAL, STEAL},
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
  for (const DirectionAction& a : TILE_ACTIONS) {
    if (!is_pressed(input, a.action)) continue;
    switch (player.mode) {
      case INTERACT: handle_interact(a.dir, player, world); break;
      case ATTACK: handle_attack(a.dir, player, world); break;
      case STEAL: break;
    }
  }
  for (const ModeAction& m : MODE_ACTIONS) {
    if (is_pressed(input, m.action)) player.mode = m.mode;
  }
}
