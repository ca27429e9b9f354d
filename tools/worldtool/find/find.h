// Finding a biome: the regions of one biome nearest to a grid tile, for the
// find command and the explorer's /api/find.
//
// The search window is the square of chunks within `radius` chunks of the
// tile's chunk in both axes, (2 radius + 1)^2 chunks. A chunk's biome is the
// one its chunk file holds, the biome of its centre tile (five noise samples
// and one power, evaluated a row of chunks at a time in lanes). A region is a
// 4-connected set of chunks of that biome inside the window; its size counts
// only its chunks inside the window. Each region is reported once, by its
// chunk nearest to the tile: the distance in tiles from the tile to the
// nearest tile of the chunk, 0 inside it. Ties between chunks, within a
// region and between regions, go to the smaller chunk y, then the smaller
// chunk x.
//
// The work grows with the window's area: every chunk's biome is computed
// (about 30 ns a chunk on one core), then the runs of the biome along each
// row are joined with the row above into regions, which costs in proportion
// to the number of runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/math/coords.h"

constexpr int64_t FIND_DEFAULT_RADIUS = 256;
constexpr int64_t FIND_MAX_RADIUS = 4096;
constexpr int64_t FIND_DEFAULT_LIMIT = 5;
constexpr int64_t FIND_MAX_LIMIT = 100;
// Every region of the largest window has at most its 8193^2 chunks.
constexpr int64_t FIND_MAX_MIN_CHUNKS = int64_t{8193} * 8193;
// The tile must lie in the grid range in which the game's coordinates mean
// something, as everywhere in the explorer.
constexpr int64_t FIND_GRID_LIMIT = int64_t{1} << 31;

struct FindQuery {
  int64_t seed = 0;
  int64_t x = 0;  // the grid tile searched from
  int64_t y = 0;
  int32_t biome_id = 0;
  int64_t min_chunks = 1;  // regions smaller than this do not count
  int64_t limit = FIND_DEFAULT_LIMIT;
  int64_t radius = FIND_DEFAULT_RADIUS;
};

struct FoundRegion {
  Vec2i chunk;  // the region's chunk nearest to the tile
  Vec2i tile;   // that chunk's tile nearest to the tile searched from
  uint64_t distance_squared;  // in tiles, exact
  uint64_t region_chunks;     // the region's chunks inside the window
};

// The biome id of a biome's name, "Grasslands", "Forest", "Desert" or "Lake",
// in any case; nothing for any other text.
std::optional<int32_t> biome_id_by_name(std::string_view name);

// What is wrong with the query, in a few words naming the value ("radius
// 5000 is out of range: 0 to 4096"), or an empty text when nothing is.
std::string find_query_fault(const FindQuery& query);

// Up to query.limit regions of the biome, nearest first; empty when the
// window holds none of at least query.min_chunks chunks. The query must be
// free of faults. The chunk biomes are computed on `jobs` threads (the
// calling thread among them; fewer where no more can be started).
std::vector<FoundRegion> find_regions(const FindQuery& query, int jobs);

// The distance in tiles with one decimal: "0.0", "46.5".
std::string distance_text(const FoundRegion& region);
