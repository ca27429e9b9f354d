/*
 * Defines the tile templates and finds which one a given tile copies. The lookup compares whole
 * records byte by byte, so a tile with one changed field matches no template. The enumeration
 * names come from separate tables, read through name_in.
 */
#include "game/tiles/tile.h"

#include <cstring>

#include "game/text/enum_names.h"

const Tile nothing_tile = {{0, 0}, {0, 0, 0, 255}, NOTHING, false, NONE};
const Tile grass_tile = {{5, 0}, {50, 120, 25, 255}, FOLIAGE, false, NONE};
const Tile tree_tile = {{0, 1}, {10, 60, 15, 255}, SOLID, true, TREE};
const Tile double_tree_tile = {{3, 2}, {10, 60, 15, 255}, SOLID, true, TREE};
const Tile water_tile = {{19, 1}, {5, 10, 70, 255}, WATER, false, NONE};
// Shares its atlas cell with water_tile; the tint alone tells the two apart, in template_index
// too.
const Tile shallow_water_tile = {{19, 1}, {5, 40, 80, 255}, WATER, false, NONE};
const Tile cactus_tile = {{6, 1}, {5, 40, 0, 255}, SOLID, false, NONE};
const Tile dead_bush_tile = {{6, 2}, {145, 100, 30, 255}, FOLIAGE, false, NONE};

const std::array<TileTemplate, TILE_TEMPLATE_COUNT> tile_templates{{
    {&nothing_tile, "nothing_tile"},
    {&grass_tile, "grass_tile"},
    {&tree_tile, "tree_tile"},
    {&double_tree_tile, "double_tree_tile"},
    {&water_tile, "water_tile"},
    {&shallow_water_tile, "shallow_water_tile"},
    {&cactus_tile, "cactus_tile"},
    {&dead_bush_tile, "dead_bush_tile"},
}};

// Skips by position, so nothing_tile must stay first in the table.
std::span<const TileTemplate> drawn_templates() { return std::span(tile_templates).subspan(1); }

int template_index(const Tile& tile) {
  for (size_t k = 0; k < tile_templates.size(); ++k) {
    if (same_tile(tile, *tile_templates[k].tile)) return static_cast<int>(k);
  }
  return -1;
}

namespace {

// A new enumerator needs an entry here, or its name comes back empty.
constexpr EnumName<TileType> TILE_TYPE_NAMES[] = {
    ENUM_NAME(NOTHING), ENUM_NAME(SOLID), ENUM_NAME(FOLIAGE), ENUM_NAME(WATER)};
constexpr EnumName<InteractionKind> INTERACTION_KIND_NAMES[] = {ENUM_NAME(NONE), ENUM_NAME(TREE)};

}  // namespace

std::string_view enum_name(TileType t) { return name_in(TILE_TYPE_NAMES, t); }
std::string_view enum_name(InteractionKind k) { return name_in(INTERACTION_KIND_NAMES, k); }

bool same_tile(const Tile& a, const Tile& b) {
  // Packing leaves no padding bytes to differ by chance. An interactable byte of 2 does not equal
  // 1, though both count as true.
  return std::memcmp(&a, &b, sizeof(Tile)) == 0;
}
