/*
 * Keeps the atlas in one global texture; load_tilemap needs raylib's window open, since the
 * texture lives in its graphics context.
 */
#include "game/tiles/atlas_shell.h"

#include "game/math/coords.h"

Texture2D tilemap_image = {};

void load_tilemap() { tilemap_image = LoadTexture("assets/tiles.png"); }

void unload_tilemap() { UnloadTexture(tilemap_image); }

void draw_tile(Color tint, Vector2 atlas_cell, Vector2 position) {
  const float cell = static_cast<float>(TILE_SIZE);
  // With 16-pixel cells, atlas cell (5, 0) starts at pixel (80, 0).
  Rectangle source = {atlas_cell.x * cell, atlas_cell.y * cell, cell, cell};
  DrawTextureRec(tilemap_image, source, position, tint);
}
