// The seed explorer's addresses, parsed strictly: every number in its one
// decimal form (no sign but a leading minus, no leading zeros, no blanks),
// every range checked before any arithmetic, every query parameter known and
// given once. A fault is a BadRequest with a one-line reason, answered 400.
//
//   /tiles/SEED/ZOOM/TX/TY.png[?look=game|map][&grid=1][&biomes=1]
//   /world/ZOOM/TX/TY.png[?v=N]
//   /api/tile?seed=S&x=X&y=Y
//
// ZOOM z >= 0 is 2^z pixels per grid tile, z < 0 one pixel per 2^-z tiles.
// TX and TY count 256-pixel tiles from grid (0, 0), y downwards. A tile's
// tiles lie within the grid coordinates -2^31 to 2^31 - 1, the range in which
// the game's coordinates mean something.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "game/math/coords.h"
#include "tools/worldtool/map_render.h"

struct BadRequest : std::runtime_error {
  using std::runtime_error::runtime_error;
};

constexpr int TILE_PIXELS = 256;  // a tile image is 256 x 256
constexpr int MIN_ZOOM = -8;      // one pixel per 256 grid tiles, 8 chunks
constexpr int MAX_ZOOM = 4;       // 16 pixels per grid tile, the game's own
constexpr int64_t GRID_LIMIT = int64_t{1} << 31;

struct TileAddress {
  int64_t seed = 0;
  int zoom = 0;
  int64_t tx = 0;
  int64_t ty = 0;
  MapLook look = MapLook::MAP;
  bool grid = false;
  bool biomes = false;
};

// Grid tiles one tile image covers along each side: 256 >> z, or 256 << -z.
int64_t tile_span(int zoom);
// The grid tile at the image's top-left pixel.
Vec2i tile_origin(int zoom, int64_t tx, int64_t ty);

// Query parameters by name, each given once (a repeated name is refused).
using QueryParams = std::map<std::string, std::string, std::less<>>;

// The path's words after /tiles/ and the query.
TileAddress parse_tile_address(std::string_view seed, std::string_view zoom, std::string_view tx,
                               std::string_view ty, const QueryParams& query);
// The query of /api/tile: seed, x and y, any 64-bit values.
struct TileQuery {
  int64_t seed;
  int64_t x;
  int64_t y;
};
TileQuery parse_tile_query(const QueryParams& query);

// ZOOM, TX and TY of /world/, checked as for /tiles/.
struct WorldTileAddress {
  int zoom;
  int64_t tx;
  int64_t ty;
};
WorldTileAddress parse_world_tile_address(std::string_view zoom, std::string_view tx,
                                          std::string_view ty, const QueryParams& query);

// The address's one spelling, for the cache and the ETag.
std::string canonical_path(const TileAddress& address);
