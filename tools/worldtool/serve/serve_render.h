// The explorer's tile images: 256 x 256 RGBA pictures of the seed's terrain.
//
// From zoom 0 up (1 to 16 pixels per tile) a tile image is painted with the
// map's own painter, so it is pixel for pixel the crop of `worldtool map` at
// that scale with the same look options. Below zoom 0 a pixel stands for a
// square of 2^-z by 2^-z tiles and is a reduction:
//   zoom -1 to -4   tiles sampled: the tile the chunk holds at the square's
//                   centre, in the map look's colour at 1 pixel per tile;
//   zoom -5 to -8   chunk biomes only: the biome most of the square's chunks
//                   have (1, 2 x 2, 4 x 4 or 8 x 8 of them), ties to the
//                   lower biome id, in the biome's colour.
// With biomes every pixel is its chunk's biome colour at every zoom, the
// majority of its chunks' from -5 down.
#pragma once

#include <cstdint>
#include <vector>

#include "game/terrain/biome.h"
#include "game/tiles/tile.h"
#include "tools/png/png_writer.h"
#include "tools/worldtool/serve/serve_request.h"

// Below this zoom a pixel shows its chunk's biome only.
constexpr int SAMPLED_TILES_MIN_ZOOM = -4;

// Paints the tile image into rgba: TILE_PIXELS * TILE_PIXELS * 4 bytes, rows
// top to bottom.
void render_tile(const TileAddress& address, uint8_t* rgba);

// The tile image as a PNG file's bytes.
std::vector<uint8_t> render_tile_png(const TileAddress& address);

// How hard zlib works on a tile: the smallest-file level takes 20 to 90 ms
// on a tile, several times its rendering, for files a third smaller.
constexpr int TILE_PNG_LEVEL = 1;

// A tile image's PNG; opaque: every alpha byte is 255 (stored as RGB).
std::vector<uint8_t> encode_tile_png(const uint8_t* rgba, bool opaque, PngFilter filter);
