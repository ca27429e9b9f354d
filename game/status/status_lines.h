// The two status lines of the overlay, as text: where the player stands, the
// tile class, the chunk and its biome, the mode; then the grid, chunk and local
// coordinates. Rebuilt every frame from the player and the store; the shell
// draws them.
#pragma once

#include "game/player/player.h"
#include "game/world/world.h"

struct StatusLines {
  // "POS: [x,y] : TYPE | Chunk: [cx,cy] : Biome | MODE: MODE", the chunk as
  // the chunk record itself stores it.
  const char* line1;
  // "Grid: (x,y) Chunk: (cx,cy) Local: (lx,ly)", computed from the grid
  // coordinate alone.
  const char* line2;
};

// Asks the store for the player's tile and chunk (which loads the chunk if it
// is not loaded yet). The lines live in the formatter's rotating buffers: draw
// them before more than two other texts are formatted. Allocates nothing.
StatusLines format_status_lines(const Player& player, World& world);
