// Map rendering: how a chunk looks on a map, shared by `worldtool map` and
// the seed explorer, so that both give the same pixels for the same chunk.
//
// Two looks:
//   GAME  each tile as the game draws it: its atlas cell in its tint on black,
//         shrunk by averaging below 16 pixels per tile (at 1, its colour).
//   MAP   each tile as one flat colour of map_palette, chosen to read well at
//         a glance; the empty ground the game leaves black takes a muted tone
//         of the chunk's biome, so the biomes show even where nothing grows.
// GAME is the default at 16 pixels per tile, MAP below.
//
// Pixels are RGBA8, opaque. Painting only reads the painter, so one painter
// serves every worker thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/math/coords.h"
#include "game/terrain/biome.h"
#include "game/tiles/chunk.h"
#include "tools/worldtool/tile_looks.h"

enum class MapLook { GAME, MAP };  // --look game | map

// GAME at 16 pixels per tile, MAP below.
MapLook default_look(int scale);
// "game" or "map"; nullopt for any other text.
std::optional<MapLook> parse_look(std::string_view text);

struct PaletteColour {
  Color color;
  std::string_view meaning;  // for the help and the explorer's legend
};

// The MAP look's colours: one per tile template (nothing_tile's entry is
// unused: its ground takes the colour of the chunk's biome), and one for
// empty ground in each biome.
struct MapPalette {
  std::array<PaletteColour, TILE_TEMPLATE_COUNT> tiles;  // by template index (tile_templates)
  std::array<PaletteColour, BIOME_COUNT> ground;         // by biome id (biome_list)
};
extern const MapPalette map_palette;

// The cross of --mark, drawn over the tiles.
constexpr Color MARK_COLOUR = {255, 0, 255, 255};

// Everything that is the same for every chunk of a map, built once: the
// scale (1 to 16), the look, and the picture of every tile, ground and biome
// block at that scale.
struct MapPainter {
  int scale;
  MapLook look;
  bool grid;    // each chunk's top row and left column of pixels lightened
  bool biomes;  // every chunk in its biome's colour instead of its tiles
  // scale x scale RGBA blocks, rows top to bottom.
  std::array<std::vector<uint8_t>, TILE_TEMPLATE_COUNT> tiles;  // by template index
  std::array<std::vector<uint8_t>, BIOME_COUNT> ground;  // MAP look: empty ground by biome id
  std::array<std::vector<uint8_t>, BIOME_COUNT> biome_blocks;  // --biomes, by biome id
  std::vector<uint8_t> black;  // a tile the game does not have, an unknown biome
};

MapPainter make_map_painter(int scale, MapLook look, bool grid, bool biomes);

// Paints chunk's 32 x 32 tiles with the chunk's top-left pixel at `pixels`
// (RGBA8), `stride` bytes from one pixel row to the next.
void paint_chunk(const Chunk& chunk, const MapPainter& painter, uint8_t* pixels, size_t stride);

// Draws the cross of a mark on tile (tx, ty) of a picture whose top-left
// tile is (0, 0) and which is `width` x `height` pixels. Only the picture's
// rows from `first_row` on are in memory, at `pixels`, `rows` of them, each
// `stride` bytes; the rest of the cross is clipped.
void paint_mark(int64_t tx, int64_t ty, int scale, uint64_t width, uint64_t height,
                uint64_t first_row, uint64_t rows, uint8_t* pixels, size_t stride);

// The chunk a map shows at chunk position c: the world folder's file where it
// holds a good one, else generated from the seed; a bad file is reported in one
// line on standard error and the chunk generated. *from_file tells which.
Chunk chunk_for_map(Vec2i c, int64_t seed, const std::optional<std::string>& world, bool* from_file);

// What makes a chunk file unusable for a map: named after another chunk, a
// biome id outside the table, a tile that is none of the game's. Empty if
// sound.
std::string fault_in(const Chunk& chunk, Vec2i asked);
