// Recorded frames replayed against a store: the reduction of an end-to-end
// run to its input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/world/store.h"
#include "support.h"

using ReplayTest = PlayerWorldTest;

// Two steps east, a press of the down arrow at the tree below, then a step
// south onto the emptied tile; the same frames twice give the same run.
TEST_F(ReplayTest, ARecordedWalkAndCollectionReplaysExactly) {
  const std::vector<FrameInput> recording = {
      frame(0.25f, {Action::MOVE_RIGHT}),
      frame(0.25f, {Action::MOVE_RIGHT}),
      frame(0.25f, {}, {Action::ACT_DOWN}),
      frame(0.25f, {Action::MOVE_DOWN}),
  };
  write_crafted_chunk({0, 0}, {{{2, 1}, tree_tile}});

  EXPECT_EQ(replay(recording, player, world), "Collected Tree from Vec2i{x = 2, y = 1}\n");
  EXPECT_EQ(grid(), (Vec2i{2, 1}));
  EXPECT_TRUE(same_tile(tile_at({2, 1}), nothing_tile));
  const std::vector<uint8_t> saved = read_file(chunk_file({0, 0}));

  // Again from the start, on the chunk file the first run left: the tree is
  // gone for good, so nothing is printed, and the player ends where it did.
  Player again = make_player(1280, 720);
  EXPECT_EQ(replay(recording, again, world), "");
  EXPECT_EQ(vec2_to_vec2i(get_player_grid_position(again)), (Vec2i{2, 1}));
  EXPECT_EQ(read_file(chunk_file({0, 0})), saved);
}
