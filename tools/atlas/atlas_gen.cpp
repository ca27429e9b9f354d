// atlas_gen: draws the tile atlas and writes it as a PNG.
//
//   atlas_gen OUTPUT.png [PREVIEW.png]
//   atlas_gen --icon SIZE OUTPUT.png
//
// The committed assets/tiles.png is this program's output; after changing a
// picture, run it with that path and commit the image with the source. The
// optional preview shows every drawn tile the way the game tints it, each as a
// 3 x 3 patch at the camera's zoom of 4 on black, to judge the art by eye.
// --icon writes the game's SIZE x SIZE icon (the player's sprite), which the
// build makes for the install at each desktop icon size.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "game/player/player.h"
#include "game/tiles/tile.h"
#include "tools/atlas/atlas_art.h"
#include "tools/atlas/icon.h"
#include "tools/png/png_writer.h"

namespace {

constexpr int ZOOM = 4;
constexpr int PATCH = 3;  // tiles per side of a preview patch
constexpr int PATCH_PIXELS = PATCH * TILE_SIZE * ZOOM;
constexpr int GAP = 32;

struct PreviewTile {
  Vec2i cell;
  Color tint;
};

std::vector<PreviewTile> preview_tiles() {
  std::vector<PreviewTile> tiles;
  for (const TileTemplate& t : drawn_templates()) tiles.push_back({t.tile->atlas_pos, t.tile->color});
  tiles.push_back({PLAYER_SPRITE_CELL, PLAYER_SPRITE_TINT});
  return tiles;
}

std::vector<uint8_t> draw_preview(const std::vector<uint8_t>& atlas, int& width, int& height) {
  std::vector<PreviewTile> tiles = preview_tiles();
  width = GAP + static_cast<int>(tiles.size()) * (PATCH_PIXELS + GAP);
  height = PATCH_PIXELS + 2 * GAP;
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4, 0);
  for (size_t i = 0; i < rgba.size(); i += 4) rgba[i + 3] = 255;  // opaque black

  for (size_t n = 0; n < tiles.size(); ++n) {
    int left = GAP + static_cast<int>(n) * (PATCH_PIXELS + GAP);
    for (int y = 0; y < PATCH_PIXELS; ++y) {
      for (int x = 0; x < PATCH_PIXELS; ++x) {
        int ax = static_cast<int>(tiles[n].cell.x) * TILE_SIZE + (x / ZOOM) % TILE_SIZE;
        int ay = static_cast<int>(tiles[n].cell.y) * TILE_SIZE + (y / ZOOM) % TILE_SIZE;
        const uint8_t* texel = &atlas[(static_cast<size_t>(ay) * ATLAS_WIDTH + ax) * 4];
        if (texel[3] == 0) continue;
        uint8_t* out = &rgba[(static_cast<size_t>(GAP + y) * width + left + x) * 4];
        out[0] = tinted(texel[0], tiles[n].tint.r);
        out[1] = tinted(texel[1], tiles[n].tint.g);
        out[2] = tinted(texel[2], tiles[n].tint.b);
      }
    }
  }
  return rgba;
}

bool write(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba) {
  std::string error;
  if (write_png_rgba(path, width, height, rgba.data(), &error)) return true;
  std::fprintf(stderr, "atlas_gen: %s\n", error.c_str());
  return false;
}

// A size in decimal digits only, from 1 to ICON_MAX_SIZE; 0 otherwise.
int icon_size(const std::string& text) {
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
  int size = std::atoi(text.c_str());
  return size <= ICON_MAX_SIZE ? size : 0;
}

int write_icon(const std::string& size_text, const std::string& path) {
  int size = icon_size(size_text);
  if (size == 0) {
    std::fprintf(stderr, "atlas_gen: icon size '%s' is not a number from 1 to %d\n", size_text.c_str(),
                 ICON_MAX_SIZE);
    return 2;
  }
  return write(path, size, size, draw_icon(draw_atlas(), size)) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--icon") return write_icon(argv[2], argv[3]);
  if (argc < 2 || argc > 3 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: atlas_gen OUTPUT.png [PREVIEW.png]\n       atlas_gen --icon SIZE OUTPUT.png\n");
    return 2;
  }
  std::vector<uint8_t> atlas = draw_atlas();
  if (!write(argv[1], ATLAS_WIDTH, ATLAS_HEIGHT, atlas)) return 1;
  if (argc == 3) {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> preview = draw_preview(atlas, width, height);
    if (!write(argv[2], width, height, preview)) return 1;
  }
  return 0;
}
