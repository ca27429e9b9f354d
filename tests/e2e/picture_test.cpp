// The real game's picture, pixel by pixel: crafted chunk files and generated
// chunks drawn from the atlas through the camera, before and after the first
// step, and after the window is resized.
#include <random>

#include <gtest/gtest.h>

#include "game/tiles/tile.h"
#include "tests/e2e/game_test.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/picture.h"
#include "tests/e2e/walker.h"
#include "tests/e2e/world_model.h"

namespace e2e {
namespace {

// Every tile a copy of a random template with a random tint, so that the
// picture shows each tile's own cell times its own colour.
Chunk crafted_chunk(Vec2i pos, unsigned seed) {
  const Tile templates[] = {nothing_tile, grass_tile, tree_tile, double_tree_tile, water_tile,
                            shallow_water_tile, cactus_tile, dead_bush_tile};
  std::mt19937 rng(seed);
  Chunk c{};
  c.pos = pos;
  c.biome_id = static_cast<int32_t>(rng() % 4);
  for (auto& column : c.tiles) {
    for (auto& t : column) {
      t = templates[rng() % 8];
      t.color = Color{static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), 255};
    }
  }
  return c;
}

using Picture = GameTest;

TEST_F(Picture, CraftedAndGeneratedChunksAreDrawnAtTheirKeys) {
  // The four chunks that meet at the start tile; the file of (-1, -1)
  // stores another position, and the game holds it as (-1, -1) all the same.
  const Vec2i odd{-1, -1}, stored{5, 7};
  for (Vec2i key : {Vec2i{0, 0}, Vec2i{-1, 0}, Vec2i{0, -1}, odd}) {
    Chunk c = crafted_chunk(key, static_cast<unsigned>(key.x * 7 + key.y * 3 + 100));
    if (key == Vec2i{0, 0}) c.tiles[1][0] = grass_tile;  // the first step's tile
    world.set_chunk(key, c);
    if (key == odd) c.pos = stored;
    write_file(chunk_file(folder.chunks(), key), chunk_file_bytes(c));
  }

  START_GAME(game);
  Walker walker(game, world);
  // Only the chunk under the player is loaded before the first step: the
  // other three quarters of the view stay black.
  EXPECT_TRUE(walker.comes_to_expected_picture("start"));
  ASSERT_TRUE(walker.step(Dir::RIGHT));
  EXPECT_TRUE(walker.shows_expected_picture("after-step"));

  std::string err = game.stderr_text();
  const std::string odd_name = "data/worlds/test_world/chunks/-1_-1.chunk";
  EXPECT_NE(err.find(odd_name), std::string::npos) << err;
  EXPECT_EQ(err.find(odd_name), err.rfind(odd_name)) << "named more than once: " << err;
  EXPECT_FALSE(fs::exists(chunk_file(folder.chunks(), stored)));
  game.tap("Escape");
  EXPECT_EQ(game.wait_exit(), 0) << game.stderr_text();
}

TEST_F(Picture, FollowsAWindowResize) {
  START_GAME(game);
  Walker walker(game, world);
  ASSERT_TRUE(walker.step(Dir::RIGHT));  // the whole view is loaded now

  // No window manager runs, so nothing stops the resize: the window simply
  // gets the new size, and the game centres the camera on the new screen.
  game.resize_window(800, 600);
  int w, h;
  game.window_size(&w, &h);
  ASSERT_EQ(w, 800);
  ASSERT_EQ(h, 600);
  walker.set_view(View{800, 600, 400, 300});
  EXPECT_TRUE(walker.comes_to_expected_picture("resized"));
  EXPECT_TRUE(walker.step(Dir::LEFT));
  EXPECT_TRUE(walker.shows_expected_picture("resized-step"));
  game.tap("Escape");
  EXPECT_EQ(game.wait_exit(), 0) << game.stderr_text();
}

}  // namespace
}  // namespace e2e
