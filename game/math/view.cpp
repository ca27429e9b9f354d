#include "game/math/view.h"

#include <cmath>

#include "game/math/coords.h"

namespace {

// The grid tile holding world pixel p, through double so that no float
// rounding can move the edge inwards.
int64_t tile_of(double p) {
  double t = std::floor(p / TILE_SIZE);
  if (t > 4.0e15) return static_cast<int64_t>(4.0e15);
  if (t < -4.0e15) return static_cast<int64_t>(-4.0e15);
  return static_cast<int64_t>(t);
}

}  // namespace

TileRange visible_tile_range(const Camera2D& camera, int screen_width, int screen_height) {
  double zoom = camera.zoom;
  if (!(zoom > 0.0)) return TileRange{0, 0, -1, -1};
  // screen = (world - target) * zoom + offset, so world = target + (screen - offset) / zoom.
  double left = camera.target.x + (0.0 - camera.offset.x) / zoom;
  double right = camera.target.x + (screen_width - camera.offset.x) / zoom;
  double top = camera.target.y + (0.0 - camera.offset.y) / zoom;
  double bottom = camera.target.y + (screen_height - camera.offset.y) / zoom;
  return TileRange{tile_of(left) - 1, tile_of(top) - 1, tile_of(right) + 1, tile_of(bottom) + 1};
}
