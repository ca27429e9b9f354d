/*
 * Samples the player's cell of a finished atlas at any allowed size and multiplies each opaque
 * texel by the sprite's tint.
 */
#include "tools/atlas/icon.h"

#include "game/player/player.h"
#include "tools/atlas/atlas_art.h"

// Adding 127 rounds instead of truncating: 190 under 100 is 19000 / 255 = 74.5 and gives 75. A
// texel of 255 returns the tint unchanged.
uint8_t tinted(uint8_t texel, uint8_t tint) { return static_cast<uint8_t>((texel * tint + 127) / 255); }

std::vector<uint8_t> draw_icon(const std::vector<uint8_t>& atlas, int size) {
  if (size < 1 || size > ICON_MAX_SIZE || atlas.size() != static_cast<size_t>(ATLAS_WIDTH) * ATLAS_HEIGHT * 4) {
    return {};
  }
  const uint8_t tint[4] = {PLAYER_SPRITE_TINT.r, PLAYER_SPRITE_TINT.g, PLAYER_SPRITE_TINT.b, PLAYER_SPRITE_TINT.a};
  std::vector<uint8_t> rgba(static_cast<size_t>(size) * size * 4, 0);
  for (int y = 0; y < size; ++y) {
    // The texel under the pixel's centre, so sizes that are not a multiple
    // of the cell still sample it evenly.
    int ty = (2 * y + 1) * TILE_SIZE / (2 * size);
    for (int x = 0; x < size; ++x) {
      // At size 24, pixels 0 to 3 take texels 0, 1, 1, 2, and the last, 47 * 16 / 48, takes 15,
      // still inside the cell.
      int tx = (2 * x + 1) * TILE_SIZE / (2 * size);
      size_t ax = static_cast<size_t>(PLAYER_SPRITE_CELL.x * TILE_SIZE + tx);
      size_t ay = static_cast<size_t>(PLAYER_SPRITE_CELL.y * TILE_SIZE + ty);
      const uint8_t* texel = &atlas[(ay * ATLAS_WIDTH + ax) * 4];
      if (texel[3] == 0) continue;
      uint8_t* out = &rgba[(static_cast<size_t>(y) * size + x) * 4];
      for (int c = 0; c < 4; ++c) out[c] = tinted(texel[c], tint[c]);
    }
  }
  return rgba;
}
