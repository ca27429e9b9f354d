// The two status lines of the overlay, as text: where the player stands, the
// tile class, the chunk and its biome, the mode; then the grid, chunk and local
// coordinates. Rebuilt every frame from the player and the store; the shell
// draws them.
#pragma once

#include "game/player/player.h"
#include "game/text/format.h"
#include "game/world/world.h"

// The lines' own text, zero-terminated; each is below 150 bytes.
struct StatusLines {
  // "POS: [x,y] : TYPE | Chunk: [cx,cy] : Biome | MODE: MODE", the chunk as
  // the chunk record itself stores it.
  char line1[FORMAT_BUFFER_SIZE];
  // "Grid: (x,y) Chunk: (cx,cy) Local: (lx,ly)", computed from the grid
  // coordinate alone.
  char line2[FORMAT_BUFFER_SIZE];
};

// Asks the store for the player's tile and chunk, so it loads the player's
// chunk if it is not loaded yet (in normal play the frame's update has loaded
// it, and the query only looks it up). Allocates nothing.
StatusLines format_status_lines(const Player& player, World& world);
