// Chunk streaming: after every step exactly the 5 x 5 chunks around the
// player's chunk are loaded; the entering row or column is read or generated,
// the leaving one saved and unloaded.
#include <gtest/gtest.h>

#include <filesystem>

#include "game/world/store.h"
#include "support.h"

namespace fs = std::filesystem;
using StreamingTest = PlayerWorldTest;

TEST_F(StreamingTest, BlockIsCentredOnThePlayersChunkAtAnySign) {
  struct Case {
    Vec2i grid;
    Vec2i chunk;
  };
  const Case cases[] = {
      {{-1, -1}, {-1, -1}},  // block from (-3, -3) to (1, 1)
      {{-32, 5}, {-1, 0}},  {{-33, 0}, {-2, 0}}, {{31, 31}, {0, 0}}, {{32, -1}, {1, -1}},
  };
  for (const Case& c : cases) {
    place_at(c.grid);
    player_update_chunks(player, world);
    EXPECT_EQ(loaded_chunks(world), block_around(c.chunk)) << c.grid;
  }
}

TEST_F(StreamingTest, EveryChunkOutsideTheBlockIsUnloadedHoweverManyThereAre) {
  // More chunks away from the player than any step leaves behind.
  for (int64_t y = 100; y < 110; ++y) {
    for (int64_t x = 100; x < 110; ++x) write_crafted_chunk({x, y});
  }
  for (int64_t y = 100; y < 110; ++y) {
    for (int64_t x = 100; x < 110; ++x) get_chunk(world, x, y);
  }
  player_update_chunks(player, world);
  EXPECT_EQ(loaded_chunks(world), block_around({0, 0}));
  EXPECT_EQ(chunk_file_count(), 125u);
}

TEST_F(StreamingTest, FirstStepLoadsTheWholeBlockAndAStepInsideTheChunkChangesNothing) {
  write_crafted_chunk({0, 0});
  place_at({10, 10});
  run(frame(0.016f));
  ASSERT_EQ(loaded_chunks(world), (ChunkSet{{0, 0}}));

  run(frame(0.016f, {Action::MOVE_RIGHT}));
  EXPECT_EQ(loaded_chunks(world), block_around({0, 0}));
  EXPECT_EQ(chunk_file_count(), 25u);

  EXPECT_EQ(hold_until_step(Action::MOVE_DOWN, 0.1f), 2);
  EXPECT_EQ(grid(), (Vec2i{11, 11}));
  EXPECT_EQ(loaded_chunks(world), block_around({0, 0}));
  EXPECT_EQ(chunk_file_count(), 25u);
}

// A chunk border with free tiles on both sides, found in the generated world:
// the player stands at local x 31 and can step right into the next chunk.
class BorderTest : public PlayerWorldTest {
 protected:
  void SetUp() override {
    PlayerWorldTest::SetUp();
    static const std::optional<Vec2i> spot =
        game_terrain().find({GRASSLANDS, FOREST, DESERT, LAKE}, [](WorldModel& t, Vec2i g) {
          return get_local_chunk_pos(g.x, g.y).x == 31 && t.walkable(g) &&
                 t.walkable({g.x + 1, g.y});
        });
    ASSERT_TRUE(spot.has_value());
    west = *spot;
    west_chunk = world_pos_to_chunk_pos(vec2i_to_vec2(west));
    place_at(west);
    player_update_chunks(player, world);
    ASSERT_EQ(loaded_chunks(world), block_around(west_chunk));
  }

  // Chunk (column, dy) counted from the west chunk.
  Vec2i at(int64_t dx, int64_t dy) const { return {west_chunk.x + dx, west_chunk.y + dy}; }

  // Writes marker_tile into the file of every chunk in columns -2 to 3 that
  // has a file but is not loaded, so a later load shows where it came from.
  void stamp_unloaded_files() {
    for (int64_t dx = -2; dx <= 3; ++dx) {
      for (int64_t dy = -2; dy <= 2; ++dy) {
        const Vec2i c = at(dx, dy);
        if (world.chunks.contains(c) || !fs::exists(chunk_file(c))) continue;
        Chunk chunk = load_chunk(c.x, c.y, world);
        chunk.tiles[0][0] = marker_tile;
        save_chunk(chunk, world);
      }
    }
  }

  bool has_marker(Vec2i c) {
    return same_tile(get_chunk(world, c.x, c.y).tiles[0][0], marker_tile);
  }

  Vec2i west{};
  Vec2i west_chunk{};
};

TEST_F(BorderTest, CrossingLoadsTheEnteringColumnAndSavesAndUnloadsTheLeavingOne) {
  for (int64_t dy = -2; dy <= 2; ++dy) {
    EXPECT_FALSE(fs::exists(chunk_file(at(3, dy))));
    // Changed in memory and on disk, then the file taken away: only the
    // save on unloading can bring the change back.
    set_tile(world, marker_tile, at(-2, dy).x * CHUNK_SIZE, at(-2, dy).y * CHUNK_SIZE);
    fs::remove(chunk_file(at(-2, dy)));
  }

  run(frame(0.016f, {Action::MOVE_RIGHT}));
  ASSERT_EQ(grid(), (Vec2i{west.x + 1, west.y}));

  EXPECT_EQ(loaded_chunks(world), block_around(at(1, 0)));
  for (int64_t dy = -2; dy <= 2; ++dy) {
    SCOPED_TRACE(dy);
    EXPECT_EQ(fs::file_size(chunk_file(at(3, dy))), 23572u) << "entering chunk saved";
    ASSERT_TRUE(fs::exists(chunk_file(at(-2, dy)))) << "leaving chunk saved";
    EXPECT_TRUE(same_tile(load_chunk(at(-2, dy).x, at(-2, dy).y, world).tiles[0][0], marker_tile));
  }
  EXPECT_EQ(chunk_file_count(), 30u);
}

TEST_F(BorderTest, StepAndStepBackInOneFrameStreamTwice) {
  set_tile(world, marker_tile, at(-2, 0).x * CHUNK_SIZE, at(-2, 0).y * CHUNK_SIZE);

  run(frame(0.016f, {Action::MOVE_RIGHT, Action::MOVE_LEFT}));

  EXPECT_EQ(grid(), west);
  EXPECT_EQ(player.move_timer, 0.2f);
  EXPECT_EQ(loaded_chunks(world), block_around(west_chunk));
  // The first pass made the east column; the second one read the west column
  // back and dropped the east one again.
  for (int64_t dy = -2; dy <= 2; ++dy) EXPECT_TRUE(fs::exists(chunk_file(at(3, dy)))) << dy;
  EXPECT_TRUE(has_marker(at(-2, 0)));
}

TEST_F(BorderTest, BackAndForthReadsFilesAndNeverGeneratesAChunkTwice) {
  for (int crossing = 0; crossing < 6; ++crossing) {
    SCOPED_TRACE(crossing);
    const bool east = crossing % 2 == 0;
    stamp_unloaded_files();
    const size_t files_before = chunk_file_count();

    run(frame(1.0f, {east ? Action::MOVE_RIGHT : Action::MOVE_LEFT}));

    ASSERT_EQ(grid(), (Vec2i{west.x + (east ? 1 : 0), west.y}));
    const int64_t entering = east ? 3 : -2;
    EXPECT_EQ(loaded_chunks(world), block_around(at(east ? 1 : 0, 0)));
    for (int64_t dy = -2; dy <= 2; ++dy) {
      // Only the very first visit to the east column generates it.
      EXPECT_EQ(has_marker(at(entering, dy)), crossing > 0) << dy;
    }
    EXPECT_EQ(chunk_file_count(), crossing == 0 ? files_before + 5 : files_before);
  }
  EXPECT_EQ(chunk_file_count(), 30u);
}
