// The player's sprite, drawn over the terrain inside the camera mode. Shell:
// it calls raylib.
#pragma once

#include "game/player/player.h"

// The player's atlas cell at player.pos, tinted, covering the player's tile.
void draw_player(const Player& player);
