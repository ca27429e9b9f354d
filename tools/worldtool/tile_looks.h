// What a tile looks like on a map in the game's look (MapLook::GAME in
// map_render.h): each tile template's picture at a scale of 1 to 16 pixels
// per tile.
//
// At scale 1 a tile is one pixel of its colour. From 2 to 16 it is its atlas
// cell tinted with its colour and laid over black, as the game draws it (a
// texel times the tint, over the black the frame is cleared to); below 16 the
// cell is shrunk by averaging the texels each map pixel covers. NOTHING tiles
// are black, as the game never draws them.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "game/tiles/tile.h"

constexpr int MAX_SCALE = TILE_SIZE;

// Opaque RGBA pictures of the eight templates, scale x scale pixels each,
// rows top to bottom.
struct TileLooks {
  int scale;
  std::array<std::vector<uint8_t>, TILE_TEMPLATE_COUNT> pixels;  // by template index
};

// atlas: RGBA8, atlas_width x atlas_height pixels. A cell outside it is
// transparent.
TileLooks make_tile_looks(int scale, const std::vector<uint8_t>& atlas, int atlas_width,
                          int atlas_height);
