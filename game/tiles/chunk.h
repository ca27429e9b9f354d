// The chunk record: 32 x 32 tiles and the id of the biome at the chunk's centre.
// Its fields, in order, are exactly what a chunk file holds.
#pragma once

#include <cstdint>

#include "game/math/coords.h"
#include "game/tiles/tile.h"

struct Chunk {
  Vec2i pos;                               // the chunk coordinate
  Tile tiles[CHUNK_SIZE][CHUNK_SIZE];      // tiles[local x][local y]
  int32_t biome_id;
};
