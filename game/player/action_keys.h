// The second half of a frame's input, after the movement keys: the arrow keys
// act on the neighbouring tile in the current mode, then the mode keys switch
// the mode. Only called in a frame that passed the movement cooldown gate.
#pragma once

#include "game/player/input.h"
#include "game/player/player.h"

void handle_action_keys(Player& player, World& world, const FrameInput& input);

// A key that moves or acts towards a neighbouring tile.
struct DirectionKey {
  InputKey key;
  Direction dir;
};
