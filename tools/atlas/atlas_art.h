// Atlas art: the pictures of the tile atlas, each drawn as a 16 x 16 mask in
// its cell, and the atlas image made from them.
//
// Mask characters: '#' white, '+' light grey, '.' transparent. The pictures are
// light on purpose: the game tints every cell with its tile's colour, and a
// white texel shows exactly that colour, a grey one a darker shade of it.
#pragma once

#include <cstdint>
#include <vector>

#include "game/math/coords.h"

constexpr int ATLAS_COLUMNS = 26;
constexpr int ATLAS_ROWS = 3;
constexpr int ATLAS_WIDTH = ATLAS_COLUMNS * TILE_SIZE;
constexpr int ATLAS_HEIGHT = ATLAS_ROWS * TILE_SIZE;

constexpr uint8_t WHITE_LEVEL = 255;  // '#'
constexpr uint8_t GREY_LEVEL = 190;   // '+'

// The atlas as RGBA8, ATLAS_WIDTH x ATLAS_HEIGHT pixels, rows top to bottom;
// every cell without a picture is fully transparent.
std::vector<uint8_t> draw_atlas();
