// Tiles: the tile record, its two enumerations and the eight tile templates
// every tile in the world is copied from.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <raylib.h>

#include "game/math/coords.h"

enum TileType : uint8_t {
  NOTHING = 0,  // empty ground, not drawn
  SOLID = 1,    // blocks movement
  FOLIAGE = 2,  // decoration that does not block
  WATER = 3,    // slows movement
};

enum InteractionKind : uint8_t {
  NONE = 0,
  TREE = 1,
};

// Packed, so that a tile in memory is the same 23 bytes it takes in a chunk
// file. Read fields by value: a reference to a packed member may be misaligned.
struct __attribute__((packed)) Tile {
  Vec2i atlas_pos;      // column and row of the tile's atlas cell
  Color color;          // the tint the cell is drawn with
  TileType type;
  // 1 for true, 0 for false in every file the game writes. A plain byte rather
  // than bool, so a file written by something else keeps whatever it stored.
  uint8_t interactable;
  InteractionKind interaction;
};
static_assert(sizeof(Tile) == 23);

// The declared name of a value, or an empty view for a value without one (a
// byte read from a chunk file written by something else). The text formatter
// finds these by argument-dependent lookup for "%v".
std::string_view enum_name(TileType t);
std::string_view enum_name(InteractionKind k);

extern const Tile nothing_tile;
extern const Tile grass_tile;
extern const Tile tree_tile;
extern const Tile double_tree_tile;
extern const Tile water_tile;
extern const Tile shallow_water_tile;
extern const Tile cactus_tile;
extern const Tile dead_bush_tile;

// The templates with their names in the code (e.g. "tree_tile"), in the
// order the tile catalogue lists them: nothing_tile first, then the seven
// that are drawn.
struct TileTemplate {
  const Tile* tile;
  std::string_view name;
};
constexpr size_t TILE_TEMPLATE_COUNT = 8;
extern const std::array<TileTemplate, TILE_TEMPLATE_COUNT> tile_templates;

// Every template but nothing_tile, which the game never draws.
std::span<const TileTemplate> drawn_templates();

// The index in tile_templates of the template the tile is a copy of, or -1.
int template_index(const Tile& tile);

bool same_tile(const Tile& a, const Tile& b);
