// Drawing of the loaded chunks. Shell: it calls raylib. Reads the world,
// changes nothing.
#pragma once

#include <raylib.h>

#include "game/math/coords.h"
#include "game/math/view.h"
#include "game/tiles/chunk.h"
#include "game/world/world.h"

// Every non-NOTHING tile of every loaded chunk, at its map key's place, that
// can show through the camera on a screen of the given size.
void draw_world(const World& world, const Camera2D& camera, int screen_width, int screen_height);

// The non-NOTHING tiles of the chunk held under key whose local coordinates
// lie in part (inclusive), column by column. The place comes from the key,
// never from the chunk's own pos.
void draw_chunk_part(Vec2i key, const Chunk& chunk, TileRange part);
