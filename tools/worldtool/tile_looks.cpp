/*
 * Builds one small opaque picture for each tile template at a given scale. Above scale 1,
 * drawn_cell() tints the atlas cell over black and shrink() averages it down by area, with
 * overlap() giving the weights. Colours stay doubles until shrink() writes them, so they are
 * rounded once.
 */
#include "tools/worldtool/tile_looks.h"

#include <algorithm>
#include <cmath>

namespace {

using Rgb = std::array<double, 3>;

// The cell drawn as the game draws it: texel times tint, blended by its
// alpha over black. 16 x 16 colours, rows top to bottom.
std::vector<Rgb> drawn_cell(const Tile& tile, const std::vector<uint8_t>& atlas, int atlas_width,
                            int atlas_height) {
  std::vector<Rgb> cell(TILE_SIZE * TILE_SIZE, Rgb{0, 0, 0});
  if (tile.type == NOTHING) return cell;
  const Vec2i at = tile.atlas_pos;
  const Color tint = tile.color;
  for (int y = 0; y < TILE_SIZE; ++y) {
    for (int x = 0; x < TILE_SIZE; ++x) {
      int64_t ax = at.x * TILE_SIZE + x;
      int64_t ay = at.y * TILE_SIZE + y;
      // Tested before the atlas is indexed; a texel outside it stays black.
      if (ax < 0 || ay < 0 || ax >= atlas_width || ay >= atlas_height) continue;
      const uint8_t* t = &atlas[(static_cast<size_t>(ay) * atlas_width + ax) * 4];
      double alpha = (t[3] / 255.0) * (tint.a / 255.0);
      const uint8_t tints[3] = {tint.r, tint.g, tint.b};
      for (int c = 0; c < 3; ++c) {
        cell[y * TILE_SIZE + x][c] = t[c] * (tints[c] / 255.0) * alpha;
      }
    }
  }
  return cell;
}

// How much of texel s (0..15) map pixel p (0..scale-1) covers, in units of
// 1/scale texel: texel s spans [s*scale, s*scale + scale), pixel p spans
// [p*16, p*16 + 16).
int overlap(int s, int p, int scale) {
  // Scaling both spans keeps the sums in whole numbers. At scale 3, texel 5 spans 15 to 18 and
  // pixel 0 ends at 16, so pixel 0 gets 1 unit of it and pixel 1 gets 2.
  int low = std::max(s * scale, p * TILE_SIZE);
  int high = std::min(s * scale + scale, p * TILE_SIZE + TILE_SIZE);
  return std::max(0, high - low);
}

std::vector<uint8_t> shrink(const std::vector<Rgb>& cell, int scale) {
  std::vector<uint8_t> out(static_cast<size_t>(scale) * scale * 4);
  for (int py = 0; py < scale; ++py) {
    for (int px = 0; px < scale; ++px) {
      Rgb sum{0, 0, 0};
      for (int sy = 0; sy < TILE_SIZE; ++sy) {
        int wy = overlap(sy, py, scale);
        if (wy == 0) continue;
        for (int sx = 0; sx < TILE_SIZE; ++sx) {
          int w = wy * overlap(sx, px, scale);
          for (int c = 0; c < 3; ++c) sum[c] += w * cell[sy * TILE_SIZE + sx][c];
        }
      }
      uint8_t* o = &out[(static_cast<size_t>(py) * scale + px) * 4];
      for (int c = 0; c < 3; ++c) {
        // The weights of one pixel add up to 16 along each axis, 256 in all, so this division
        // gives the mean. At scale 16 each pixel takes a single texel with weight 256, unchanged.
        o[c] = static_cast<uint8_t>(std::lround(sum[c] / (TILE_SIZE * TILE_SIZE)));
      }
      o[3] = 255;
    }
  }
  return out;
}

}  // namespace

TileLooks make_tile_looks(int scale, const std::vector<uint8_t>& atlas, int atlas_width,
                          int atlas_height) {
  TileLooks looks{scale, {}};
  for (size_t k = 0; k < tile_templates.size(); ++k) {
    const Tile& tile = *tile_templates[k].tile;
    if (scale == 1) {
      // Only the colour is used here: the tile's own alpha is replaced by 255.
      Color c = tile.type == NOTHING ? Color{0, 0, 0, 255} : tile.color;
      looks.pixels[k] = {c.r, c.g, c.b, 255};
    } else {
      looks.pixels[k] = shrink(drawn_cell(tile, atlas, atlas_width, atlas_height), scale);
    }
  }
  return looks;
}
