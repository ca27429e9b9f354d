// The status overlay, drawn in screen space after the world: raylib's frame
// counter and the two status lines. Shell: it calls raylib.
#pragma once

#include "game/player/player.h"
#include "game/world/world.h"

// Reads the player and the world, changes neither, but its store query loads
// the player's chunk if it is not loaded (never in normal play: the frame's
// update has loaded it).
void draw_overlay(const Player& player, World& world);
