// Action modes and tree collection.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "game/world/game_world.h"
#include "game/world/store.h"
#include "support.h"

namespace fs = std::filesystem;
using InteractionTest = PlayerWorldTest;

namespace {

// The exact line expected for one collected tile. It says "Tree" for a double tree as well, and
// its line end lets the lines of several collections be joined with +.
std::string collected_line(Vec2i g) {
  return "Collected Tree from Vec2i{x = " + std::to_string(g.x) + ", y = " + std::to_string(g.y) +
         "}\n";
}

// A tile of the given template with a free tile below it, in the generated
// world: the player stands below and looks up.
std::optional<Vec2i> find_below(const Tile& wanted, std::initializer_list<BiomeKind> kinds) {
  // y grows downwards, so the tile below is y + 1. It has to be walkable because the tests put the
  // player there and press the up arrow.
  return game_terrain().find(kinds, [&](WorldModel& t, Vec2i g) {
    return same_tile(t.tile(g), wanted) && t.walkable({g.x, g.y + 1});
  });
}

}  // namespace

// The parameter is a pointer to the tile template, so the same test body runs for the single and
// the double tree.
class GeneratedTreeTest : public PlayerWorldTest,
                          public ::testing::WithParamInterface<const Tile*> {};

TEST_P(GeneratedTreeTest, OnePressCollectsItSavesItsChunkAndPrintsOneLine) {
  const std::optional<Vec2i> found = find_below(*GetParam(), {FOREST, GRASSLANDS});
  ASSERT_TRUE(found.has_value());
  const Vec2i tree = *found;
  place_at({tree.x, tree.y + 1});
  // A frame without keys comes first, and the tree is then checked to be still there, so its
  // disappearance below can only come from the press.
  run(frame(0.016f));
  ASSERT_TRUE(same_tile(tile_at(tree), *GetParam()));

  EXPECT_EQ(run_printed(frame(0.016f, {}, {Action::ACT_UP})), collected_line(tree))
      << "the line has reached the descriptor";
  EXPECT_TRUE(same_tile(tile_at(tree), nothing_tile));
  // The world position is split into a chunk and a place within it, to find the same tile in the
  // copy that load_chunk returns, apart from the one held in memory.
  const Vec2i c = world_pos_to_chunk_pos(vec2i_to_vec2(tree));
  const Vec2i l = get_local_chunk_pos(tree.x, tree.y);
  EXPECT_TRUE(same_tile(load_chunk(c.x, c.y, world).tiles[l.x][l.y], nothing_tile))
      << "file rewritten";
  EXPECT_EQ(player.mode, INTERACT);
  EXPECT_EQ(grid(), (Vec2i{tree.x, tree.y + 1}));

  EXPECT_EQ(run_printed(frame(0.016f, {}, {Action::ACT_UP})), "") << "a second press";

  // The emptied tile can be walked onto.
  run(frame(0.016f, {Action::MOVE_UP}));
  EXPECT_EQ(grid(), tree);
}

INSTANTIATE_TEST_SUITE_P(TreeAndDoubleTree, GeneratedTreeTest,
                         ::testing::Values(&tree_tile, &double_tree_tile), [](const auto& info) {
                           // Comparing addresses is enough, as the parameters are the two pointers
                           // given above. Each name has to be unique within the suite.
                           return std::string(info.param == &tree_tile ? "Tree" : "DoubleTree");
                         });

TEST_F(InteractionTest, CactusIsNotCollected) {
  const std::optional<Vec2i> found = find_below(cactus_tile, {DESERT});
  ASSERT_TRUE(found.has_value());
  const Vec2i cactus = *found;
  place_at({cactus.x, cactus.y + 1});
  // The cactus is right above the player, so the empty output is not due to a press that missed
  // it.
  EXPECT_EQ(run_printed(frame(0.016f, {}, {Action::ACT_UP})), "");
  EXPECT_TRUE(same_tile(tile_at(cactus), cactus_tile));
}

TEST_F(InteractionTest, OnlyTheInteractableByteOneCountsAsCollectable) {
  // A file written by something else may hold any byte there; only 1 is true.
  place_at({0, 0});
  Tile odd = tree_tile;
  // 7 is not zero, so a plain truth test would accept it. Only a comparison with 1 leaves this
  // tree standing.
  odd.interactable = 7;
  set_tile(world, odd, 0, -1);
  EXPECT_EQ(run_printed(frame(0.016f, {}, {Action::ACT_UP})), "");
  EXPECT_EQ(tile_at({0, -1}).interactable, 7);
}

TEST_F(InteractionTest, ArrowsInOneFrameCollectInTheOrderUpDownLeftRight) {
  write_crafted_chunk({0, 0}, {{{10, 9}, tree_tile},
                               {{10, 11}, double_tree_tile},
                               {{9, 10}, tree_tile},
                               {{11, 10}, double_tree_tile}});
  place_at({10, 10});
  // The keys are listed in exactly the reverse of the expected order, so the output cannot simply
  // follow the list.
  const FrameInput arrows =
      frame(0.016f, {}, {Action::ACT_RIGHT, Action::ACT_LEFT, Action::ACT_DOWN, Action::ACT_UP});
  EXPECT_EQ(run_printed(arrows), collected_line({10, 9}) + collected_line({10, 11}) +
                                     collected_line({9, 10}) + collected_line({11, 10}));
  for (Vec2i g : {Vec2i{10, 9}, Vec2i{10, 11}, Vec2i{9, 10}, Vec2i{11, 10}}) {
    EXPECT_TRUE(same_tile(tile_at(g), nothing_tile)) << g;
  }
}

TEST_F(InteractionTest, ArrowActsFromTheTileReachedByAStepInTheSameFrame) {
  write_crafted_chunk({0, 0}, {{{10, 9}, tree_tile}, {{11, 9}, tree_tile}});
  place_at({10, 10});
  // The step leads to (11, 10), and up from there is (11, 9). Had the arrow acted first, it would
  // have taken the tree at (10, 9), which is why both tiles have a tree.
  EXPECT_EQ(run_printed(frame(0.016f, {Action::MOVE_RIGHT}, {Action::ACT_UP})), collected_line({11, 9}));
  EXPECT_TRUE(same_tile(tile_at({10, 9}), tree_tile));
}

TEST_F(InteractionTest, ModeKeyInTheSameFrameActsAfterTheArrows) {
  write_crafted_chunk({0, 0}, {{{10, 9}, tree_tile}, {{10, 11}, tree_tile}});
  place_at({10, 10});
  // The mode key would stop the collection if it were handled first, since a tree is left alone in
  // attack mode.
  EXPECT_EQ(run_printed(frame(0.016f, {}, {Action::ACT_UP, Action::MODE_ATTACK})), collected_line({10, 9}))
      << "collected in the old mode";
  EXPECT_EQ(player.mode, ATTACK);

  EXPECT_EQ(run_printed(frame(0.016f, {}, {Action::ACT_DOWN})), "");
  EXPECT_TRUE(same_tile(tile_at({10, 11}), tree_tile)) << "attack leaves a tree alone";
}

TEST_F(InteractionTest, LastModeKeyInKeyOrderWins) {
  struct Case {
    InteractMode from;
    std::initializer_list<Action> pressed;
    InteractMode to;
  };
  // Keys count in the order interact, attack, steal, whatever their order in the list: steal
  // followed by interact still ends in STEAL. The last case shows that the mode stays when no mode
  // key is pressed.
  const Case cases[] = {
      {STEAL, {Action::MODE_INTERACT}, INTERACT},
      {INTERACT, {Action::MODE_ATTACK}, ATTACK},
      {INTERACT, {Action::MODE_STEAL}, STEAL},
      {INTERACT, {Action::MODE_INTERACT, Action::MODE_ATTACK, Action::MODE_STEAL}, STEAL},
      {INTERACT, {Action::MODE_STEAL, Action::MODE_INTERACT}, STEAL},
      {STEAL, {Action::MODE_ATTACK, Action::MODE_INTERACT}, ATTACK},
      {ATTACK, {}, ATTACK},
  };
  for (const Case& c : cases) {
    player.mode = c.from;
    run(frame(0.016f, {}, c.pressed));
    EXPECT_EQ(player.mode, c.to) << "from " << enum_name(c.from) << " with " << c.pressed.size()
                                 << " keys";
  }
}

TEST_F(InteractionTest, AttackLoadsTheNeighbouringChunkAndChangesNothing) {
  player.mode = ATTACK;
  EXPECT_EQ(run_printed(frame(0.016f, {}, {Action::ACT_LEFT})), "");
  // Left of tile (0, 0) is x = -1, which belongs to chunk (-1, 0). Attack looks that tile up, and
  // this alone loads the chunk and leaves a file for it.
  EXPECT_EQ(loaded_chunks(world), (ChunkSet{{0, 0}, {-1, 0}}));
  EXPECT_EQ(fs::file_size(chunk_file({-1, 0})), 23572u);
  const Chunk& left = get_chunk(world, -1, 0);
  const Chunk generated = load_chunk(-1, 0, world);
  // The chunk in memory is compared byte for byte with the one load_chunk returns, so a change to
  // a single tile would show.
  EXPECT_EQ(0, std::memcmp(left.tiles, generated.tiles, sizeof left.tiles));
  EXPECT_EQ(player.mode, ATTACK);
}

TEST_F(InteractionTest, StealDoesNothingAtAll) {
  write_crafted_chunk({0, 0}, {{{10, 9}, tree_tile}});
  place_at({10, 10});
  player.mode = STEAL;
  // The up arrow points at a tree that interact mode would collect, so the silence comes from the
  // mode.
  EXPECT_EQ(run_printed(frame(0.016f, {}, {Action::ACT_UP, Action::ACT_LEFT})), "");
  EXPECT_TRUE(same_tile(tile_at({10, 9}), tree_tile));
  EXPECT_EQ(loaded_chunks(world), (ChunkSet{{0, 0}}));
}

TEST_F(InteractionTest, CollectedTreeIsStillGoneInTheWorldCreatedAgain) {
  const std::optional<Vec2i> found = find_below(tree_tile, {FOREST, GRASSLANDS});
  ASSERT_TRUE(found.has_value());
  const Vec2i tree = *found;
  place_at({tree.x, tree.y + 1});
  ASSERT_EQ(run_printed(frame(0.016f, {}, {Action::ACT_UP})), collected_line(tree));
  // The new world has the same name and seed but no chunks in memory. Generating the chunk from
  // the seed again would bring the tree back, so the empty tile must come from the saved file.
  world = create_world(GAME_WORLD_NAME, GAME_SEED);
  ASSERT_TRUE(world.chunks.empty());
  EXPECT_TRUE(same_tile(tile_at(tree), nothing_tile));
}
