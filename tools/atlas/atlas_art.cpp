/*
 * Turns character masks, held as compile-time constants, into the RGBA pixels of the tile atlas.
 * Each picture pairs a mask with the grid cell it fills, and it takes effect only once it is
 * listed in `pictures`, which both the checks and the drawing loop walk. The static_asserts vet
 * mask shape, characters, position and cell uniqueness during compilation, so draw_atlas can index
 * masks and pixels without run-time tests. The image starts as zeros and only '#' and '+' texels
 * are written.
 */
#include "tools/atlas/atlas_art.h"

#include <array>
#include <string_view>

namespace {

using CellMask = std::array<std::string_view, TILE_SIZE>;

// Column and row count cells, not pixels: {19, 1} has its top left texel at pixel (304, 16).
struct AtlasPicture {
  int column;
  int row;
  CellMask mask;
};

// A mask with too few rows still compiles, since the missing ones become empty views; their size
// of 0 fails here. Too many rows is already a compile error.
constexpr bool well_formed(const CellMask& mask) {
  for (std::string_view row : mask) {
    if (row.size() != TILE_SIZE) return false;
    for (char c : row) {
      if (c != '#' && c != '+' && c != '.') return false;
    }
  }
  return true;
}

constexpr AtlasPicture grass{5, 0, {
    "................",
    "................",
    "................",
    "................",
    "..........#.....",
    "...#.......#.#..",
    ".#.#..#..#.#.#..",
    ".#.#.#...#.#.#..",
    "..##.#....###...",
    "..#+##....#+#...",
    "..#+#.....#+#...",
    "..+++......+....",
    ".......#........",
    "....#..#.#......",
    ".....#.#+#......",
    ".....++++.......",
}};

constexpr AtlasPicture tree{0, 1, {
    "......####......",
    "....########....",
    "...###+######...",
    "..###+########..",
    ".####+#####+###.",
    ".##########+###.",
    ".###+#########+.",
    ".###+####+####+.",
    "..######+####+..",
    "..+#########++..",
    "...+++####+++...",
    ".....++++++.....",
    ".......++.......",
    ".......##.......",
    ".......##.......",
    "......####......",
}};

constexpr AtlasPicture double_tree{3, 2, {
    "...####.........",
    ".########.......",
    "###+######......",
    "##+#######.####.",
    "##+#####+######.",
    "#########+#####+",
    "+#######+#+####+",
    ".+####+++#####+.",
    "..++++++#####++.",
    "....+#.+#####+..",
    "....##..++++++..",
    "....##....++....",
    "....##....##....",
    "...####...##....",
    "..........##....",
    ".........####...",
}};

// Mostly grey, so the tile's colour shows darkened, with '#' crests at full tint; the '.' texels
// are holes with alpha 0.
constexpr AtlasPicture water{19, 1, {
    "++++++++++++++++",
    "++++++++++++++++",
    "++###+++++++++++",
    "+#...#+++++#++++",
    "+.+++.#++##.++++",
    "+++++..##..+++++",
    "+++++++..+++++++",
    "++++++++###+++++",
    "+++++++#...#++++",
    "++#++++.+++.#++#",
    "++.##+++++++.##.",
    "+++..#+++++++..+",
    "++++..###+++++++",
    "++++++...+++++++",
    "++++++++++++++++",
    "++++++++++++++++",
}};

constexpr AtlasPicture cactus{6, 1, {
    "................",
    ".......##.......",
    "......####......",
    "......##+#......",
    "......##+#..##..",
    "..##..##+#.####.",
    ".####.##+#.##+#.",
    ".##+#.##+#.##+#.",
    ".##+#.##+#.##+#.",
    ".##+#.##+####+#.",
    ".##+####+####+..",
    "..##+###+#++++..",
    "......##+#......",
    "......##+#......",
    "......##+#......",
    "....++++++++....",
}};

constexpr AtlasPicture dead_bush{6, 2, {
    "................",
    "................",
    "................",
    "................",
    ".#.....#.....#..",
    "..#..#.#..#.#...",
    "#..#..##.#..#..#",
    ".#..#..#.#.#..#.",
    "..#..#.#+#.#.#..",
    "...#+.#+##+.#...",
    "....#+.##.+#....",
    ".....#+##+#.....",
    "......+##+......",
    ".......##.......",
    "......+##+......",
    "................",
}};

// The shell draws this cell as the player's sprite. Its outline touches all
// four edges of the cell, so the tinted sprite fills out the whole tile.
constexpr AtlasPicture player{25, 0, {
    "......####......",
    ".....######.....",
    ".....#+##+#.....",
    ".....######.....",
    "......####......",
    ".......##.......",
    "...##########...",
    "..##.######.##..",
    ".##..######..##.",
    "##...######...##",
    "#....++++++....#",
    ".....++..++.....",
    ".....##..##.....",
    ".....##..##.....",
    ".....##..##.....",
    "....###..###....",
}};

// A new picture must be added here to be checked and drawn. Order does not matter while no two
// share a cell.
constexpr std::array pictures{grass, tree, double_tree, water, cactus, dead_bush, player};

constexpr bool all_well_formed() {
  for (const AtlasPicture& p : pictures) {
    if (!well_formed(p.mask) || p.column < 0 || p.column >= ATLAS_COLUMNS || p.row < 0 ||
        p.row >= ATLAS_ROWS) {
      return false;
    }
  }
  return true;
}

// Compares each pair once, as j starts after i. With two pictures in one cell, the later would be
// drawn over the earlier, whose texels would still show through the later one's '.' gaps.
constexpr bool cells_distinct() {
  for (size_t i = 0; i < pictures.size(); ++i) {
    for (size_t j = i + 1; j < pictures.size(); ++j) {
      if (pictures[i].column == pictures[j].column && pictures[i].row == pictures[j].row) return false;
    }
  }
  return true;
}

static_assert(all_well_formed(), "every mask is 16 rows of 16 of '#', '+', '.' inside the atlas");
static_assert(cells_distinct(), "one picture per cell");

}  // namespace

std::vector<uint8_t> draw_atlas() {
  std::vector<uint8_t> rgba(static_cast<size_t>(ATLAS_WIDTH) * ATLAS_HEIGHT * 4, 0);
  for (const AtlasPicture& p : pictures) {
    for (int y = 0; y < TILE_SIZE; ++y) {
      for (int x = 0; x < TILE_SIZE; ++x) {
        char c = p.mask[y][x];
        // Skipping leaves the texel at the buffer's initial 0, 0, 0, 0, which is what makes it
        // transparent.
        if (c == '.') continue;
        uint8_t level = c == '#' ? WHITE_LEVEL : GREY_LEVEL;
        size_t px = static_cast<size_t>(p.column * TILE_SIZE + x);
        size_t py = static_cast<size_t>(p.row * TILE_SIZE + y);
        // Rows span the whole atlas, not one cell. For grass at x = 10, y = 4, px is 80 + 10 = 90
        // and py is 4, so the texel starts at byte (4 * 416 + 90) * 4 = 7016.
        uint8_t* texel = &rgba[(py * ATLAS_WIDTH + px) * 4];
        texel[0] = texel[1] = texel[2] = level;
        texel[3] = 255;
      }
    }
  }
  return rgba;
}
