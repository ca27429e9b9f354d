// Drawing of the loaded chunks, part of the shell. Reads the world, changes
// nothing.
#pragma once

#include <raylib.h>

#include "game/world/world.h"

// Every non-NOTHING tile of every loaded chunk, at its map key's place, that
// can show through the camera on a screen of the given size.
void draw_world(const World& world, const Camera2D& camera, int screen_width, int screen_height);

// The same without culling: every tile of every loaded chunk.
void draw_world_unculled(const World& world);
