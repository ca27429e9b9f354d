// The part of the world a 2-D camera shows: the grid tiles whose squares can
// reach the screen. Drawing only these gives the same picture as drawing
// everything, at a fraction of the cost.
#pragma once

#include <cstdint>

#include <raylib.h>

// Inclusive range of grid tiles; empty when min > max on either axis.
struct TileRange {
  int64_t min_x, min_y, max_x, max_y;
};

// Every tile that intersects the screen of the given size under the camera
// (rotation 0), with a margin of one tile on each side so rounding in the
// renderer can never drop a tile that shows.
TileRange visible_tile_range(const Camera2D& camera, int screen_width, int screen_height);
