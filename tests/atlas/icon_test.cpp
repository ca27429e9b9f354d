#include "tools/atlas/icon.h"

#include <gtest/gtest.h>

#include <array>

#include "game/player/player.h"
#include "tools/atlas/atlas_art.h"

namespace {

using Rgba = std::array<uint8_t, 4>;

Rgba pixel(const std::vector<uint8_t>& rgba, int width, int x, int y) {
  const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// At 16 pixels the icon is the player's cell as the game shows it: a white
// texel takes exactly the tint, a grey one the tint darkened by 190 / 255, a
// clear one stays clear.
TEST(Icon, AtTheCellsSizeItIsThePlayerTinted) {
  std::vector<uint8_t> atlas = draw_atlas();
  std::vector<uint8_t> icon = draw_icon(atlas, TILE_SIZE);
  ASSERT_EQ(icon.size(), size_t{TILE_SIZE} * TILE_SIZE * 4);
  const Rgba white = {30, 100, 120, 255};
  const Rgba grey = {22, 75, 89, 255};
  int drawn = 0;
  for (int y = 0; y < TILE_SIZE; ++y) {
    for (int x = 0; x < TILE_SIZE; ++x) {
      Rgba texel = pixel(atlas, ATLAS_WIDTH, static_cast<int>(PLAYER_SPRITE_CELL.x) * TILE_SIZE + x,
                         static_cast<int>(PLAYER_SPRITE_CELL.y) * TILE_SIZE + y);
      Rgba expected = texel[3] == 0 ? Rgba{0, 0, 0, 0} : texel[0] == WHITE_LEVEL ? white : grey;
      ASSERT_EQ(pixel(icon, TILE_SIZE, x, y), expected) << "pixel (" << x << ", " << y << ")";
      drawn += texel[3] != 0;
    }
  }
  EXPECT_GT(drawn, 0);
}

// A size that is a multiple of the cell repeats every texel as a square
// block, sharp at every edge.
TEST(Icon, MultiplesOfTheCellAreBlocksOfOneTexel) {
  std::vector<uint8_t> atlas = draw_atlas();
  std::vector<uint8_t> small = draw_icon(atlas, TILE_SIZE);
  for (int size : {32, 48, 256}) {
    std::vector<uint8_t> icon = draw_icon(atlas, size);
    ASSERT_EQ(icon.size(), static_cast<size_t>(size) * size * 4) << size;
    int block = size / TILE_SIZE;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        ASSERT_EQ(pixel(icon, size, x, y), pixel(small, TILE_SIZE, x / block, y / block))
            << "size " << size << ", pixel (" << x << ", " << y << ")";
      }
    }
  }
}

// The sprite reaches every side of its cell, so at any size the icon must
// too: no edge row or column may be lost to the scaling.
TEST(Icon, EverySizeKeepsTheSpritesEdges) {
  std::vector<uint8_t> atlas = draw_atlas();
  for (int size : {17, 22, 24, 1000}) {
    std::vector<uint8_t> icon = draw_icon(atlas, size);
    ASSERT_EQ(icon.size(), static_cast<size_t>(size) * size * 4) << size;
    bool top = false, bottom = false, left = false, right = false;
    for (int i = 0; i < size; ++i) {
      top |= pixel(icon, size, i, 0)[3] != 0;
      bottom |= pixel(icon, size, i, size - 1)[3] != 0;
      left |= pixel(icon, size, 0, i)[3] != 0;
      right |= pixel(icon, size, size - 1, i)[3] != 0;
    }
    EXPECT_TRUE(top && bottom && left && right) << "size " << size;
  }
}

TEST(Icon, BadSizesAndAtlasesGiveNothing) {
  std::vector<uint8_t> atlas = draw_atlas();
  for (int size : {0, -16, ICON_MAX_SIZE + 1}) EXPECT_TRUE(draw_icon(atlas, size).empty()) << size;
  EXPECT_FALSE(draw_icon(atlas, ICON_MAX_SIZE).empty());
  std::vector<uint8_t> short_atlas(atlas.begin(), atlas.end() - 4);
  EXPECT_TRUE(draw_icon(short_atlas, TILE_SIZE).empty());
}

}  // namespace
