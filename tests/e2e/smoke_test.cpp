// The real game starts, shows the player on black and ends on Escape.
#include <gtest/gtest.h>

#include "game/tiles/tile.h"
#include "tests/e2e/game_test.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/picture.h"
#include "tests/e2e/world_model.h"

namespace e2e {
namespace {

Chunk empty_chunk(Vec2i key) {
  Chunk c{};
  c.pos = key;
  for (auto& column : c.tiles)
    for (auto& t : column) t = nothing_tile;
  return c;
}

using Smoke = GameTest;

TEST_F(Smoke, OpensTheWindowShowsThePlayerOnBlackAndQuitsOnEscape) {
  // An empty chunk under the player: the first frame loads only this one, so
  // the player's cell is all there is to see.
  world.set_chunk({0, 0}, empty_chunk({0, 0}));
  write_file(chunk_file(folder.chunks(), {0, 0}), chunk_file_bytes(world.chunk({0, 0})));

  START_GAME(game);
  int w, h;
  game.window_size(&w, &h);
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 720);
  EXPECT_EQ(game.window_title(), "Vesk game");

  const Picture want = expected_picture(world, {{0, 0}}, {0, 0});
  Picture shot =
      game.wait_for_picture([&](const Picture& p) { return compare_pictures(p, want).mismatches == 0; }, 30s);
  save_picture(shot, folder.path() / "smoke.png");
  EXPECT_TRUE(picture_matches(shot, want, folder.path(), "smoke"));
  EXPECT_TRUE(overlay_shows_its_rows(shot));

  // The player's tint covers exactly the 64 x 64 square from (608, 328) to
  // (671, 391), where the atlas cell is opaque, and nothing else outside the
  // text rows is lit.
  int min_x = 9999, min_y = 9999, max_x = -1, max_y = -1, lit_outside = 0;
  for (int y = 70; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      const uint8_t* px = shot.at(x, y);
      if (px[0] == 0 && px[1] == 0 && px[2] == 0) continue;
      if (x < 608 || x > 671 || y < 328 || y > 391) ++lit_outside;
      min_x = std::min(min_x, x), max_x = std::max(max_x, x);
      min_y = std::min(min_y, y), max_y = std::max(max_y, y);
    }
  }
  EXPECT_EQ(lit_outside, 0);
  EXPECT_EQ(min_x, 608);
  EXPECT_EQ(min_y, 328);
  EXPECT_EQ(max_x, 671);
  EXPECT_EQ(max_y, 391);
  // A white texel shows the tint itself.
  EXPECT_TRUE(shot.at(640, 360)[0] == 30 && shot.at(640, 360)[1] == 100 && shot.at(640, 360)[2] == 120);

  game.tap("Escape");
  EXPECT_EQ(game.wait_exit(), 0) << game.stderr_text();
}

}  // namespace
}  // namespace e2e
