// The tile atlas on the graphics card and the one drawing primitive for the
// terrain and the player. Shell: these call raylib.
//
// The atlas is assets/tiles.png, a grid of 16 x 16 cells read once at start-up.
// A missing or undecodable file leaves the empty texture (id 0), which raylib
// skips when drawing: the game runs on with the world and player invisible.
#pragma once

#include <raylib.h>

extern Texture2D tilemap_image;

void load_tilemap();
void unload_tilemap();

// Draws atlas cell (column, row) with its top-left corner at position, tinted.
void draw_tile(Color tint, Vector2 atlas_cell, Vector2 position);
