// The four directions and the neighbouring tile: the one place where walking
// and acting agree on which tile lies next to the player.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include <raylib.h>

#include "game/math/coords.h"
#include "game/player/input.h"
#include "game/tiles/tile.h"
#include "game/world/world.h"

enum Direction : int64_t { UP = 0, DOWN = 1, LEFT = 2, RIGHT = 3 };

std::string_view enum_name(Direction d);

// Grid offset of the neighbouring tile; y grows downwards.
Vector2 direction_offset(Direction dir);

// An action that moves or acts towards a neighbouring tile.
struct DirectionAction {
  Action action;
  Direction dir;
};

struct Player;

// The tile next to the player's in direction dir and its grid coordinate,
// loading its chunk if needed. The reference is valid until the next chunk is
// loaded or unloaded.
std::pair<Tile&, Vec2i> get_tile_in_direction(Direction dir, const Player& player, World& world);
