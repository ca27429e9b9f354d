/*
 * Checks the atlas that draw_atlas builds in memory, an RGBA buffer of four bytes per texel, row
 * after row. Cells are tested through a chain of helpers: cell_drawn asks opaque about the texels
 * of a cell, and opaque turns cell-relative coordinates into atlas ones for texel. Each test draws
 * its own atlas, so no state passes between them.
 */
#include "tools/atlas/atlas_art.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "game/player/player.h"
#include "game/tiles/tile.h"

namespace {

using Cell = std::pair<int, int>;  // column, row

constexpr Cell PLAYER_CELL = {static_cast<int>(PLAYER_SPRITE_CELL.x), static_cast<int>(PLAYER_SPRITE_CELL.y)};

const uint8_t* texel(const std::vector<uint8_t>& atlas, int x, int y) {
  // Texel (1, 2) in an atlas 416 wide starts at byte (2 * 416 + 1) * 4 = 3332. Coordinates are not
  // checked, so callers must stay inside the atlas.
  return &atlas[(static_cast<size_t>(y) * ATLAS_WIDTH + x) * 4];
}

bool opaque(const std::vector<uint8_t>& atlas, Cell cell, int x, int y) {
  return texel(atlas, cell.first * TILE_SIZE + x, cell.second * TILE_SIZE + y)[3] != 0;
}

bool cell_drawn(const std::vector<uint8_t>& atlas, Cell cell) {
  for (int y = 0; y < TILE_SIZE; ++y) {
    for (int x = 0; x < TILE_SIZE; ++x) {
      if (opaque(atlas, cell, x, y)) return true;
    }
  }
  return false;
}

TEST(AtlasArt, EveryTexelIsClearWhiteOrGrey) {
  std::vector<uint8_t> atlas = draw_atlas();
  // The size is spelled out, so a change of the atlas constants shows here, before any texel is
  // read.
  ASSERT_EQ(atlas.size(), size_t{416} * 48 * 4);
  for (int y = 0; y < ATLAS_HEIGHT; ++y) {
    for (int x = 0; x < ATLAS_WIDTH; ++x) {
      const uint8_t* t = texel(atlas, x, y);
      bool clear = t[0] == 0 && t[1] == 0 && t[2] == 0 && t[3] == 0;
      bool light = t[3] == 255 && t[0] == t[1] && t[1] == t[2] && (t[0] == WHITE_LEVEL || t[0] == GREY_LEVEL);
      ASSERT_TRUE(clear || light) << "texel (" << x << ", " << y << ")";
    }
  }
}

// The tiles find their pictures by cell alone, so the drawn cells must be
// exactly the ones the drawn tiles and the player use.
TEST(AtlasArt, PicturesSitInTheCellsTheTilesUse) {
  std::set<Cell> used = {PLAYER_CELL};
  for (const TileTemplate& t : drawn_templates()) {
    Vec2i cell = t.tile->atlas_pos;
    used.insert({static_cast<int>(cell.x), static_cast<int>(cell.y)});
  }
  // The set merges equal cells, so this count is what notices further tiles sharing a picture.
  ASSERT_EQ(used.size(), 7u);  // water and shallow water share a cell

  std::vector<uint8_t> atlas = draw_atlas();
  for (int row = 0; row < ATLAS_ROWS; ++row) {
    for (int column = 0; column < ATLAS_COLUMNS; ++column) {
      // Fails both ways: on a picture no tile uses and on a used cell left blank.
      EXPECT_EQ(cell_drawn(atlas, {column, row}), used.contains({column, row}))
          << "cell (" << column << ", " << row << ")";
    }
  }
  Vec2i nothing = nothing_tile.atlas_pos;
  EXPECT_FALSE(cell_drawn(atlas, {static_cast<int>(nothing.x), static_cast<int>(nothing.y)}));
}

// The tinted sprite must reach every side of the player's tile.
TEST(AtlasArt, PlayerTouchesAllFourEdgesOfItsCell) {
  std::vector<uint8_t> atlas = draw_atlas();
  bool top = false, bottom = false, left = false, right = false;
  for (int i = 0; i < TILE_SIZE; ++i) {
    // A corner texel counts for both sides it lies on.
    top |= opaque(atlas, PLAYER_CELL, i, 0);
    bottom |= opaque(atlas, PLAYER_CELL, i, TILE_SIZE - 1);
    left |= opaque(atlas, PLAYER_CELL, 0, i);
    right |= opaque(atlas, PLAYER_CELL, TILE_SIZE - 1, i);
  }
  EXPECT_TRUE(top);
  EXPECT_TRUE(bottom);
  EXPECT_TRUE(left);
  EXPECT_TRUE(right);
}

}  // namespace
