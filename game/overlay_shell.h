// The status overlay, drawn in screen space after the world: raylib's frame
// counter and the two status lines. Shell: it calls raylib.
#pragma once

#include "game/player/player.h"
#include "game/world/world.h"

void draw_overlay(const Player& player, World& world);
