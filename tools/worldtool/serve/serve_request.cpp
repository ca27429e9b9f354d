/*
 * Turns the text words of a request's path and query into checked address structs, and a tile
 * address back into its one spelling. Each parse function refuses unknown parameters first, then
 * reads the numbers, and leaves at the first fault by throwing BadRequest. The zoom is read before
 * TX and TY because their range depends on it, and the span and origin arithmetic relies on that
 * range.
 */
#include "tools/worldtool/serve/serve_request.h"

#include <charconv>
#include <set>

#include "game/text/decimal.h"

namespace {

// A word of an address, quoted and cut short for a one-line message.
std::string shown(std::string_view text) {
  // Bytes outside printable ASCII and the double quote turn into '?', one for each byte, so the
  // message keeps to one line and its quotes stay paired. A word of 41 characters shows its first
  // 40 and then the dots.
  constexpr size_t LIMIT = 40;
  std::string out(1, '"');
  for (char c : text.substr(0, LIMIT)) out += (c >= 0x20 && c < 0x7f && c != '"') ? c : '?';
  if (text.size() > LIMIT) out += "...";
  out += '"';
  return out;
}

int64_t required_int64(std::string_view text, std::string_view what) {
  std::optional<int64_t> value = parse_decimal(text);
  if (!value) {
    throw BadRequest(std::string(what) + " must be a whole number from -9223372036854775808 to " +
                     "9223372036854775807 in plain decimal, got " + shown(text));
  }
  return *value;
}

int parse_zoom(std::string_view text) {
  std::optional<int64_t> zoom = parse_decimal(text);
  // The range is tested on the 64-bit value, before the cast: 4294967296 would otherwise wrap to 0
  // and pass as a zoom.
  if (!zoom || *zoom < MIN_ZOOM || *zoom > MAX_ZOOM) {
    throw BadRequest("zoom must be a whole number from " + std::to_string(MIN_ZOOM) + " to " +
                     std::to_string(MAX_ZOOM) + ", got " + shown(text));
  }
  return static_cast<int>(*zoom);
}

// TX or TY: the tile's grid tiles from -2^31 to 2^31 - 1.
int64_t parse_tile_index(std::string_view text, std::string_view what, int zoom) {
  // The span is a power of two, so the division is exact. At zoom 0 it gives 2^32 / 256 = 16777216
  // tiles, indexes -8388608 to 8388607; at zoom -8 it gives 65536 tiles, -32768 to 32767.
  const int64_t count = 2 * GRID_LIMIT / tile_span(zoom);  // tiles along an axis
  std::optional<int64_t> value = parse_decimal(text);
  if (!value || *value < -count / 2 || *value >= count / 2) {
    throw BadRequest(std::string(what) + " at zoom " + std::to_string(zoom) +
                     " must be a whole number from " + std::to_string(-count / 2) + " to " +
                     std::to_string(count / 2 - 1) + ", got " + shown(text));
  }
  return *value;
}

void only_known(const QueryParams& query, const std::set<std::string_view>& known) {
  for (const auto& [name, value] : query) {
    if (!known.contains(name)) throw BadRequest("unknown query parameter " + shown(name));
  }
}

// An absent flag and an explicit 0 give the same address, hence the same canonical path.
bool flag(const QueryParams& query, std::string_view name) {
  auto it = query.find(name);
  if (it == query.end()) return false;
  if (it->second == "1") return true;
  if (it->second == "0") return false;
  throw BadRequest(std::string(name) + " must be 0 or 1, got " + shown(it->second));
}

}  // namespace

int64_t tile_span(int zoom) {
  return zoom >= 0 ? int64_t{TILE_PIXELS} >> zoom : int64_t{TILE_PIXELS} << -zoom;
}

Vec2i tile_origin(int zoom, int64_t tx, int64_t ty) {
  return Vec2i{tx * tile_span(zoom), ty * tile_span(zoom)};
}

TileAddress parse_tile_address(std::string_view seed, std::string_view zoom, std::string_view tx,
                               std::string_view ty, const QueryParams& query) {
  only_known(query, {"look", "grid", "biomes"});
  TileAddress a;
  a.seed = required_int64(seed, "the seed");
  a.zoom = parse_zoom(zoom);
  a.tx = parse_tile_index(tx, "TX", a.zoom);
  a.ty = parse_tile_index(ty, "TY", a.zoom);
  a.grid = flag(query, "grid");
  a.biomes = flag(query, "biomes");
  if (a.zoom >= 0) {
    a.look = default_look(1 << a.zoom);
  }
  if (auto it = query.find("look"); it != query.end()) {
    std::optional<MapLook> look = parse_look(it->second);
    if (!look) throw BadRequest("look must be game or map, got " + shown(it->second));
    // Below zoom 0 a valid look is refused whatever its value, whereas grid=0 passes the grid
    // check below.
    if (a.zoom < 0) {
      throw BadRequest("look is for zoom 0 and above, where a tile is at least a pixel");
    }
    a.look = *look;
  }
  if (a.grid && a.zoom < 0) {
    throw BadRequest("grid is for zoom 0 and above; the page draws the chunk grid itself");
  }
  return a;
}

TileQuery parse_tile_query(const QueryParams& query) {
  only_known(query, {"seed", "x", "y"});
  auto get = [&](std::string_view name) -> int64_t {
    auto it = query.find(name);
    if (it == query.end()) throw BadRequest("missing query parameter " + shown(name));
    return required_int64(it->second, name);
  };
  TileQuery q;
  q.seed = get("seed");
  q.x = get("x");
  q.y = get("y");
  return q;
}

WorldTileAddress parse_world_tile_address(std::string_view zoom, std::string_view tx,
                                          std::string_view ty, const QueryParams& query) {
  only_known(query, {"v"});
  if (auto it = query.find("v"); it != query.end()) {
    // The number is checked and then dropped: it does not reach the address, so it cannot change
    // the picture.
    std::optional<int64_t> v = parse_decimal(it->second);
    if (!v || *v < 0) throw BadRequest("v must be a whole number of 0 or more, got " + shown(it->second));
  }
  WorldTileAddress a;
  a.zoom = parse_zoom(zoom);
  a.tx = parse_tile_index(tx, "TX", a.zoom);
  a.ty = parse_tile_index(ty, "TY", a.zoom);
  return a;
}

std::string canonical_path(const TileAddress& a) {
  std::string path = "/tiles/" + std::to_string(a.seed) + '/' + std::to_string(a.zoom) + '/' +
                     std::to_string(a.tx) + '/' + std::to_string(a.ty) + ".png";
  char separator = '?';
  // The look is written even when it is the default, so an address that names the default and one
  // that leaves it out share one spelling. Below zoom 0 it cannot vary and is left out: seed 7,
  // zoom -5, TX 3, TY -2 with biomes gives /tiles/7/-5/3/-2.png?biomes=1.
  if (a.zoom >= 0) {
    path += "?look=";
    path += a.look == MapLook::GAME ? "game" : "map";
    separator = '&';
  }
  if (a.grid) {
    path += separator;
    path += "grid=1";
    separator = '&';
  }
  if (a.biomes) {
    path += separator;
    path += "biomes=1";
  }
  return path;
}
