// The player record at the start, its grid position and the camera.
#include <gtest/gtest.h>

#include "support.h"

TEST(PlayerRecord, StartsOnTileZeroWithTheCameraCentredAtZoomFour) {
  const Player p = make_player(1280, 720);
  EXPECT_EQ(p.pos, (Vector2{0, 0}));
  EXPECT_EQ(p.move_timer, 0.0f);
  EXPECT_EQ(p.mode, INTERACT);
  EXPECT_EQ(p.speed, 1.0f);
  // The offset is the middle of the 1280 x 720 screen, and the target is the middle of the
  // 16-pixel tile at the origin, hence 8.
  EXPECT_EQ(p.camera.offset, (Vector2{640, 360}));
  EXPECT_EQ(p.camera.target, (Vector2{8, 8}));
  EXPECT_EQ(p.camera.rotation, 0.0f);
  EXPECT_EQ(p.camera.zoom, 4.0f);
}

TEST(PlayerRecord, GridPositionIsTheFlooredTile) {
  struct Case {
    Vector2 pos;
    Vector2 grid;
  };
  // Positions are divided by 16 and rounded down, not towards zero: -0.5 gives tile -1, where
  // cutting off the fraction would give 0. Exact multiples stay on their own tile, as -512 gives
  // -32.
  const Case cases[] = {
      {{-16, 32}, {-1, 2}}, {{0, 0}, {0, 0}},         {{-0.5f, 15.99f}, {-1, 0}},
      {{16, -32}, {1, -2}}, {{-512, 496}, {-32, 31}},
  };
  for (const Case& c : cases) {
    Player p = make_player(1280, 720);
    p.pos = c.pos;
    EXPECT_EQ(get_player_grid_position(p), c.grid) << c.pos;
  }
}

TEST(PlayerRecord, CameraFollowsAndTakesTheNewCentreOnlyOnAResize) {
  Player p = make_player(1280, 720);
  p.pos = Vector2{-48, 160};
  FrameInput in = frame(0.016f);
  // The size differs from the one the player was made with, but window_resized is not set yet, so
  // the offset has to stay.
  in.screen_width = 800;
  in.screen_height = 600;
  handle_player_camera(p, in);
  // Half a tile is added to the position: -48 + 8 = -40 and 160 + 8 = 168.
  EXPECT_EQ(p.camera.target, (Vector2{-40, 168}));
  EXPECT_EQ(p.camera.offset, (Vector2{640, 360})) << "no resize reported";

  in.window_resized = true;
  handle_player_camera(p, in);
  EXPECT_EQ(p.camera.offset, (Vector2{400, 300}));
  EXPECT_EQ(p.camera.zoom, 4.0f);
}
