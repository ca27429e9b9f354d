// Movement: the per-frame tile query, the cooldown gate, the order of the
// movement keys, collision and the water cooldown.
#include <gtest/gtest.h>

#include <filesystem>

#include "game/world/store.h"
#include "support.h"

namespace fs = std::filesystem;
using MovementTest = PlayerWorldTest;

TEST_F(MovementTest, FirstFrameLoadsTheChunkUnderThePlayerAndNothingElse) {
  EXPECT_FALSE(fs::exists(chunk_file({0, 0})));
  run(frame(0.0f));
  EXPECT_EQ(loaded_chunks(world), (ChunkSet{{0, 0}}));
  EXPECT_EQ(fs::file_size(chunk_file({0, 0})), 23572u);
  EXPECT_EQ(chunk_file_count(), 1u);
}

TEST_F(MovementTest, CollisionLooksAtTheNeighbourAndStopsOnlyAtSolidTiles) {
  struct Case {
    const Tile* tile;
    bool blocks;
  };
  const Case cases[] = {
      {&nothing_tile, false},    {&grass_tile, false},     {&tree_tile, true},
      {&double_tree_tile, true}, {&water_tile, false},     {&shallow_water_tile, false},
      {&cactus_tile, true},      {&dead_bush_tile, false},
  };
  place_at({10, 10});
  for (const Case& c : cases) {
    write_crafted_chunk({0, 0}, {{{11, 10}, *c.tile}});
    EXPECT_EQ(will_collide(RIGHT, player, world), c.blocks) << enum_name(c.tile->type);
    const auto [tile, pos] = get_tile_in_direction(RIGHT, player, world);
    EXPECT_EQ(pos, (Vec2i{11, 10}));
    EXPECT_TRUE(same_tile(tile, *c.tile));
    unload_chunk(0, 0, world);  // the next case's file is read afresh
  }
}

TEST_F(MovementTest, NeighbourLookUpCrossesIntoNegativeChunks) {
  const Vec2i expected[] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}};  // UP, DOWN, LEFT, RIGHT
  for (Direction d : {UP, DOWN, LEFT, RIGHT}) {
    EXPECT_EQ(get_tile_in_direction(d, player, world).second, expected[d]) << enum_name(d);
  }
  EXPECT_EQ(loaded_chunks(world), (ChunkSet{{0, -1}, {0, 0}, {-1, 0}}));
}

TEST_F(MovementTest, BlockedStepKeepsPositionAndTimerAndTheOtherKeysAreStillRead) {
  write_crafted_chunk({0, 0}, {{{11, 10}, tree_tile}});
  place_at({10, 10});
  player.move_timer = -0.05f;  // ready, and below zero

  run(frame(0.1f, {Action::MOVE_RIGHT}));
  EXPECT_EQ(grid(), (Vec2i{10, 10}));
  EXPECT_EQ(player.move_timer, -0.05f);
  EXPECT_EQ(loaded_chunks(world), (ChunkSet{{0, 0}})) << "no streaming pass after a blocked step";

  run(frame(0.1f, {Action::MOVE_RIGHT, Action::MOVE_LEFT}));
  EXPECT_EQ(grid(), (Vec2i{9, 10}));
  EXPECT_EQ(player.move_timer, 0.2f);
  EXPECT_EQ(loaded_chunks(world), block_around({0, 0}));
}

TEST_F(MovementTest, TwoKeysTakeTwoStepsAndTheSecondStartsFromTheNewTile) {
  // Straight up from the start is a tree; up from the tile to the right is free.
  write_crafted_chunk({0, 0}, {{{10, 9}, tree_tile}});
  place_at({10, 10});
  run(frame(0.016f, {Action::MOVE_UP, Action::MOVE_RIGHT}));
  EXPECT_EQ(grid(), (Vec2i{11, 9}));
  EXPECT_EQ(player.move_timer, 0.2f);
  EXPECT_EQ(player.camera.target, (Vector2{11 * 16 + 8, 9 * 16 + 8}))
      << "camera follows in the same frame";
}

TEST_F(MovementTest, AllFourKeysAreTriedInTheOrderDAWS) {
  // With these two trees, of the 24 orders only D, A, W, S, each test made
  // from the tile the key before left, ends at (9, 11).
  write_crafted_chunk({0, 0}, {{{11, 10}, tree_tile}, {{9, 9}, tree_tile}});
  place_at({10, 10});
  run(frame(0.016f, {Action::MOVE_DOWN, Action::MOVE_UP, Action::MOVE_LEFT, Action::MOVE_RIGHT}));
  // D blocked, A to (9, 10), W blocked, S to (9, 11).
  EXPECT_EQ(grid(), (Vec2i{9, 11}));
}

TEST_F(MovementTest, TimerRunsOutOnTheFrameItReachesZeroAndOvershootIsDropped) {
  write_crafted_chunk({0, 0});
  place_at({10, 10});
  const float dt = 0.125f;  // exact in binary32

  EXPECT_EQ(hold_until_step(Action::MOVE_RIGHT, dt), 1);
  EXPECT_EQ(player.move_timer, 0.2f);
  // 0.2 - 0.125 > 0 waits; the next frame takes it below zero and steps.
  EXPECT_EQ(hold_until_step(Action::MOVE_RIGHT, dt), 2);
  EXPECT_EQ(player.move_timer, 0.2f) << "the 0.05 below zero is not carried over";

  // Once at or below zero and nothing held, the timer stays where it is.
  run(frame(dt));
  run(frame(dt));
  const float settled = player.move_timer;
  EXPECT_LE(settled, 0.0f);
  run(frame(dt));
  EXPECT_EQ(player.move_timer, settled);
}

TEST_F(MovementTest, KeysDuringTheCooldownDoNothingAndAreNotRemembered) {
  write_crafted_chunk({0, 0}, {{{11, 9}, tree_tile}});
  place_at({10, 10});
  run(frame(0.016f, {Action::MOVE_RIGHT}));
  ASSERT_EQ(grid(), (Vec2i{11, 10}));

  // Cooldown still running: a held key, an arrow at the tree, a mode key.
  EXPECT_EQ(run_printed(frame(0.05f, {Action::MOVE_DOWN}, {Action::ACT_UP, Action::MODE_STEAL})), "");
  EXPECT_EQ(run_printed(frame(0.05f, {}, {Action::MOVE_RIGHT})), "");
  // The timer runs out with nothing pressed any more.
  EXPECT_EQ(run_printed(frame(0.2f)), "");
  EXPECT_EQ(run_printed(frame(0.016f)), "");
  EXPECT_EQ(grid(), (Vec2i{11, 10}));
  EXPECT_EQ(player.mode, INTERACT);
  EXPECT_TRUE(same_tile(tile_at({11, 9}), tree_tile));
  EXPECT_LE(player.move_timer, 0.0f);
}

TEST_F(MovementTest, SpeedIsRewrittenEveryFrameFromTheTileUnderThePlayer) {
  write_crafted_chunk({0, 0}, {{{10, 10}, water_tile}});
  place_at({10, 10});
  player.move_timer = 1.0f;  // the gate stays shut
  run(frame(0.016f));
  EXPECT_EQ(player.speed, 0.3f);
  place_at({12, 10});
  run(frame(0.016f));
  EXPECT_EQ(player.speed, 1.0f);
}

// Dry ground with two water tiles to its right, found in the generated world.
class WaterEdgeTest : public PlayerWorldTest {
 protected:
  void SetUp() override {
    PlayerWorldTest::SetUp();
    static const std::optional<Vec2i> spot =
        game_terrain().find({LAKE, GRASSLANDS, FOREST}, [](WorldModel& t, Vec2i g) {
          return t.dry_ground(g) && t.tile({g.x + 1, g.y}).type == WATER &&
                 t.tile({g.x + 2, g.y}).type == WATER;
        });
    ASSERT_TRUE(spot.has_value()) << "no water next to dry ground";
    dry = *spot;
  }
  Vec2i dry{};
};

TEST_F(WaterEdgeTest, StepsThatStartInWaterWaitTwoThirdsOfASecond) {
  const float dt = 0.125f;
  const float slow = 0.2f / 0.3f;  // 0.6666666 in binary32
  ASSERT_EQ(slow, 0.6666666f);
  place_at(dry);
  struct Step {
    Action key;
    int to_dx;   // position after the step, relative to the dry tile
    int frames;  // frames the key was held until the step came
    float cooldown;
  };
  const Step walk[] = {
      {Action::MOVE_RIGHT, 1, 1, 0.2f},  // into the water: the step left dry ground
      {Action::MOVE_RIGHT, 2, 2, slow},  // through the water
      {Action::MOVE_LEFT, 1, 6, slow},  // back, still in the water
      {Action::MOVE_LEFT, 0, 6, slow},  // out: this step started in the water
      {Action::MOVE_RIGHT, 1, 6, 0.2f},  // from dry ground again
  };
  for (const Step& s : walk) {
    SCOPED_TRACE(s.to_dx);
    EXPECT_EQ(hold_until_step(s.key, dt), s.frames);
    EXPECT_EQ(grid(), (Vec2i{dry.x + s.to_dx, dry.y}));
    EXPECT_EQ(player.move_timer, s.cooldown);
  }
}

TEST_F(WaterEdgeTest, CooldownFollowsTheSpeedOfThePreviousFrame) {
  // Frames so long that a step is due in every one: each cooldown then shows
  // the tile the player stood on at the start of the frame before.
  const float slow = 0.2f / 0.3f;
  place_at(dry);
  struct Step {
    Action key;
    int to_dx;
    float cooldown;
  };
  const Step walk[] = {
      {Action::MOVE_RIGHT, 1, 0.2f},  // the first frame: the initial speed
      {Action::MOVE_RIGHT, 2, 0.2f},  // frame before stood on dry ground
      {Action::MOVE_LEFT, 1, slow}, {Action::MOVE_LEFT, 0, slow},
      {Action::MOVE_RIGHT, 1, slow},  // from dry ground, but the frame before was in water
      {Action::MOVE_RIGHT, 2, 0.2f},
  };
  for (const Step& s : walk) {
    SCOPED_TRACE(s.to_dx);
    EXPECT_EQ(hold_until_step(s.key, 1.0f, 1), 1);
    EXPECT_EQ(grid(), (Vec2i{dry.x + s.to_dx, dry.y}));
    EXPECT_EQ(player.move_timer, s.cooldown);
  }
}
