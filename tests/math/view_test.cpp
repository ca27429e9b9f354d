// The culling range must hold every tile that can put a pixel on the screen.
#include <gtest/gtest.h>

#include <cmath>

#include "game/math/coords.h"
#include "game/math/view.h"

namespace {

struct ViewCase {
  const char* name;
  Vector2 target;
  Vector2 offset;
  int width, height;
};

// A tile can show when its projected square overlaps the screen rectangle.
bool tile_shows(const Camera2D& cam, int w, int h, int64_t tx, int64_t ty) {
  double x0 = (tx * 16.0 - cam.target.x) * cam.zoom + cam.offset.x;
  double y0 = (ty * 16.0 - cam.target.y) * cam.zoom + cam.offset.y;
  double x1 = x0 + 16.0 * cam.zoom, y1 = y0 + 16.0 * cam.zoom;
  return x1 > 0 && x0 < w && y1 > 0 && y0 < h;
}

TEST(VisibleTileRange, HoldsEveryTileThatShows) {
  const ViewCase cases[] = {
      {"start", {8, 8}, {640, 360}, 1280, 720},
      {"negative", {-1000 * 16 + 8, -37 * 16 + 8}, {640, 360}, 1280, 720},
      {"resized larger", {8, 8}, {960, 540}, 1920, 1080},
      {"resized smaller", {72, -24}, {200, 150}, 400, 300},
      {"stale offset after a resize", {8, 8}, {640, 360}, 1920, 1080},
      {"far", {16.0f * 5000000 + 8, 16.0f * -3000000 + 8}, {640, 360}, 1280, 720},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Camera2D cam{c.offset, c.target, 0.0f, 4.0f};
    TileRange r = visible_tile_range(cam, c.width, c.height);
    int64_t cx = static_cast<int64_t>(std::floor(c.target.x / 16)), cy = static_cast<int64_t>(std::floor(c.target.y / 16));
    int shown = 0;
    for (int64_t ty = cy - 60; ty <= cy + 60; ++ty) {
      for (int64_t tx = cx - 60; tx <= cx + 60; ++tx) {
        if (!tile_shows(cam, c.width, c.height, tx, ty)) continue;
        ++shown;
        EXPECT_TRUE(tx >= r.min_x && tx <= r.max_x && ty >= r.min_y && ty <= r.max_y) << tx << "," << ty;
      }
    }
    EXPECT_GT(shown, 0);
    // The range stays close to the screen: a margin of a tile or two.
    EXPECT_LE(r.max_x - r.min_x + 1, c.width / 64 + 4);
    EXPECT_LE(r.max_y - r.min_y + 1, c.height / 64 + 4);
  }
}

TEST(VisibleTileRange, NoZoomShowsNothing) {
  Camera2D cam{{640, 360}, {8, 8}, 0.0f, 0.0f};
  TileRange r = visible_tile_range(cam, 1280, 720);
  EXPECT_GT(r.min_x, r.max_x);
}

}  // namespace
