// The real game starts, shows the player on black and ends on Escape.
#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace e2e {
namespace {

// The status text sits in the top-left corner; everything else of the
// picture is ours to check.
bool in_text_area(int x, int y) { return x < 700 && y < 70; }

bool is_black(const uint8_t* px) { return px[0] == 0 && px[1] == 0 && px[2] == 0; }

TEST(Smoke, OpensTheWindowShowsThePlayerAndQuitsOnEscape) {
  VirtualDisplay display;
  ASSERT_TRUE(display.ok()) << "could not start Xvfb";
  WorkFolder folder("smoke");
  Game game(display, folder.path());
  ASSERT_NE(game.wait_for_window(), 0u) << game.stderr_text();

  int w, h;
  game.window_size(&w, &h);
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 720);
  EXPECT_EQ(game.window_title(), "Vesk game");
  EXPECT_TRUE(fs::is_directory(folder.path() / "data/worlds"));

  // The player's cell is drawn tinted (30, 100, 120) over the 64 x 64 square
  // from (608, 328) to (671, 391); the rest of the world may be terrain, but
  // nothing of the player lies outside that square.
  Picture shot = game.wait_for_picture([](const Picture& p) {
    return p.width == 1280 && !is_black(p.at(640, 391));
  });
  ASSERT_EQ(shot.width, 1280);
  save_picture(shot, folder.path() / "smoke.ppm");
  int min_x = 9999, min_y = 9999, max_x = -1, max_y = -1;
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      const uint8_t* px = shot.at(x, y);
      if (px[0] == 30 && px[1] == 100 && px[2] == 120) {
        min_x = std::min(min_x, x); max_x = std::max(max_x, x);
        min_y = std::min(min_y, y); max_y = std::max(max_y, y);
      }
    }
  }
  EXPECT_EQ(min_x, 608);
  EXPECT_EQ(min_y, 328);
  EXPECT_EQ(max_x, 671);
  EXPECT_EQ(max_y, 391);

  game.tap("Escape");
  EXPECT_EQ(game.wait_exit(), 0) << game.stderr_text();
}

TEST(Smoke, RunsWithoutTheAtlasAndQuitsOnEscape) {
  VirtualDisplay display;
  ASSERT_TRUE(display.ok()) << "could not start Xvfb";
  WorkFolder folder("no-atlas", /*with_atlas=*/false);
  Game game(display, folder.path());
  ASSERT_NE(game.wait_for_window(), 0u) << game.stderr_text();
  Game::sleep_for(500ms);
  EXPECT_TRUE(game.running());
  // The world and the player are invisible: black outside the text.
  Picture shot = game.screenshot();
  ASSERT_EQ(shot.width, 1280);
  int lit = 0;
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x)
      if (!in_text_area(x, y) && !is_black(shot.at(x, y))) ++lit;
  EXPECT_EQ(lit, 0);
  game.tap("Escape");
  EXPECT_EQ(game.wait_exit(), 0) << game.stderr_text();
}

}  // namespace
}  // namespace e2e
