// Playing the real game: starting in an empty folder and again, walking
// across chunk borders, collecting a tree, and wading through water. Every
// expectation comes from the world itself (generation with the game's seed),
// routes are planned over its tiles.
#include <gtest/gtest.h>

#include "game/tiles/tile.h"
#include "tests/e2e/game_test.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/picture.h"
#include "tests/e2e/walker.h"
#include "tests/e2e/world_model.h"

namespace e2e {
namespace {

std::vector<fs::path> entries_under(const fs::path& root) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.push_back(fs::relative(e.path(), root));
  std::sort(out.begin(), out.end());
  return out;
}

const std::vector<fs::path> WORLD_WITH_CHUNK_0_0 = {"worlds", "worlds/test_world", "worlds/test_world/chunks",
                                                    "worlds/test_world/chunks/0_0.chunk"};

// Frames in which a game left alone must load and write nothing more.
constexpr int QUIET_FRAMES = 30;

bool shows_the_overlay(const Picture& p) {
  auto line = line2_pixels(p);
  return std::count(line.begin(), line.end(), true) > 0;
}

// Free tiles only, so that no held key's look-up leaves the streamed block.
std::function<bool(Vec2i)> free_in(WorldModel& world) {
  return [&world](Vec2i g) { return is_free(world.tile(g)); };
}

using Start = GameTest;
using Walk = GameTest;
using Trees = GameTest;
using Water = GameTest;

TEST_F(Start, FirstStartMakesTheWorldSecondStartReadsItBack) {
  {
    START_GAME(game);
    // The first frame loads the chunk under the player, generating and
    // saving it before anything is drawn; nothing else is loaded before a
    // step.
    ASSERT_TRUE(shows_the_overlay(game.wait_for_picture(shows_the_overlay, 30s)));
    EXPECT_TRUE(fs::exists(chunk_file(folder.chunks(), {0, 0})));
    ASSERT_TRUE(game.wait_for_frames(game.frames() + QUIET_FRAMES));
    EXPECT_TRUE(chunk_files_are(folder.chunks(), world, {{0, 0}}));
    EXPECT_EQ(entries_under(folder.path() / "data"), WORLD_WITH_CHUNK_0_0);
    EXPECT_EQ(game.stdout_text(), "Data dir: data/worlds/test_world does not exist\n");
    EXPECT_TRUE(game.running());
    game.tap("Escape");
    EXPECT_EQ(game.wait_exit(), 0) << game.stderr_text();
  }
  {
    START_GAME(game);
    ASSERT_TRUE(shows_the_overlay(game.wait_for_picture(shows_the_overlay, 30s)));
    ASSERT_TRUE(game.wait_for_frames(game.frames() + QUIET_FRAMES));
    EXPECT_TRUE(chunk_files_are(folder.chunks(), world, {{0, 0}}));
    EXPECT_EQ(entries_under(folder.path() / "data"), WORLD_WITH_CHUNK_0_0);
    game.tap("Escape");
    EXPECT_EQ(game.wait_exit(), 0) << game.stderr_text();
    EXPECT_EQ(game.stdout_text(), "");
  }
}

TEST_F(Walk, AcrossChunkBordersKeepsTheFilesOfTheStreamedBlocks) {
  // A chunk whose file differs from generation: streaming loads it, saves it
  // when it leaves the block and reads it back when it enters again, so it
  // must keep this content throughout (a regenerated chunk would not).
  const Vec2i crafted{-3, 0};
  Chunk marked = world.generated(crafted);
  marked.tiles[5][5] = marked.tiles[5][5].type == NOTHING ? dead_bush_tile : nothing_tile;
  world.set_chunk(crafted, marked);
  write_file(chunk_file(folder.chunks(), crafted), chunk_file_bytes(marked));

  START_GAME(game);
  Walker walker(game, world);
  ASSERT_TRUE(walker.comes_to_expected_picture("start"));
  ChunkSet files = walker.touched();
  files.insert(crafted);
  EXPECT_TRUE(chunk_files_are(folder.chunks(), world, files));

  // Round the corner where four chunks meet at the start, twice: every leg
  // crosses a chunk border, in both directions on both axes. Column -3
  // (with the crafted chunk) is in the block while the player is in chunk
  // column -1 and leaves it in column 0. Then over to chunk (1, 0), which
  // brings in column 3, and back.
  const Vec2i legs[] = {{-1, 0}, {0, 0}, {0, -1}, {-1, -1}, {-1, 0}, {0, 0}, {0, -1}, {0, 0}, {1, 0}, {0, 0}};
  for (Vec2i target_chunk : legs) {
    auto path = find_path(walker.grid(), [&](Vec2i g) { return chunk_of(g) == target_chunk; }, free_in(world));
    ASSERT_TRUE(path) << "no free path to chunk " << to_string(target_chunk);
    for (size_t i = 1; i < path->size(); ++i) {
      ASSERT_TRUE(walker.step(direction((*path)[i - 1], (*path)[i])));
      files.insert(walker.touched().begin(), walker.touched().end());
      ASSERT_TRUE(chunk_files_are(folder.chunks(), world, files))
          << "after the step to " << to_string(walker.grid()) << ", loaded " << to_string(walker.loaded());
    }
  }
  EXPECT_TRUE(walker.shows_expected_picture("after-walk"));
  EXPECT_TRUE(overlay_shows_its_rows(game.screenshot()));
  EXPECT_EQ(game.stdout_text(), "");  // the crafted file made the world folder
  game.tap("Escape");
  EXPECT_EQ(game.wait_exit(), 0) << game.stderr_text();
  EXPECT_TRUE(chunk_files_are(folder.chunks(), world, files));
}

// The nearest tree with a free tile beside it that the player can reach; the
// path ends on that tile, and `towards` points from it to the tree.
struct TreeRoute {
  Path path;
  Vec2i tree;
  Dir towards;
};

std::optional<TreeRoute> route_to_a_tree(WorldModel& world, Vec2i from) {
  auto is_tree = [&](Vec2i g) { return world.tile(g).interaction == TREE && world.tile(g).interactable == 1; };
  auto path = find_path(from, [&](Vec2i g) {
    for (Dir d : ALL_DIRS) if (is_tree(neighbour(g, d))) return true;
    return false;
  }, free_in(world));
  if (!path) return std::nullopt;
  for (Dir d : ALL_DIRS)
    if (is_tree(neighbour(path->back(), d))) return TreeRoute{*path, neighbour(path->back(), d), d};
  return std::nullopt;
}

TEST_F(Trees, ACollectedTreeIsGoneAtOnceAndForGood) {
  auto route = route_to_a_tree(world, {0, 0});
  ASSERT_TRUE(route) << "no reachable tree near the start";
  const Vec2i tree_chunk = chunk_of(route->tree);
  const std::string line = collected_line(route->tree);
  {
    START_GAME(game);
    Walker walker(game, world);
    ASSERT_TRUE(walker.walk(route->path));
    ASSERT_TRUE(walker.bump(route->towards));  // the tree blocks

    // Attacking and stealing change nothing.
    const std::string files_before = read_file(chunk_file(folder.chunks(), tree_chunk));
    for (const char* mode : {"2", "3"}) {
      ASSERT_TRUE(walker.change_mode(mode));
      ASSERT_TRUE(walker.press(arrow_key(route->towards)));
      EXPECT_EQ(read_file(chunk_file(folder.chunks(), tree_chunk)), files_before) << "mode key " << mode;
      EXPECT_TRUE(walker.shows_expected_picture(std::string("mode-") + mode));
    }
    EXPECT_EQ(game.stdout_text(), "Data dir: data/worlds/test_world does not exist\n");

    // Interacting collects it: the line comes at once, the tile is empty in
    // the picture and in the file, and the player can step onto it.
    ASSERT_TRUE(walker.change_mode("1"));
    ASSERT_TRUE(walker.collect(route->towards));
    EXPECT_TRUE(game.running());
    EXPECT_TRUE(walker.comes_to_expected_picture("collected", 2s));
    EXPECT_TRUE(chunk_files_are(folder.chunks(), world, walker.touched()));
    ASSERT_TRUE(walker.step(route->towards));
    game.tap("Escape");
    EXPECT_EQ(game.wait_exit(), 0) << game.stderr_text();
    EXPECT_EQ(game.stdout_text(), "Data dir: data/worlds/test_world does not exist\n" + line);
  }
  {
    // After a restart the tile is still empty: the same walk ends on it.
    const ChunkSet files = list_chunk_files(folder.chunks());
    START_GAME(game);
    Walker walker(game, world);
    ASSERT_TRUE(walker.walk(route->path));
    EXPECT_TRUE(walker.step(route->towards));
    EXPECT_TRUE(walker.shows_expected_picture("restarted"));
    game.tap("Escape");
    EXPECT_EQ(game.wait_exit(), 0) << game.stderr_text();
    EXPECT_EQ(game.stdout_text(), "");
    EXPECT_TRUE(chunk_files_are(folder.chunks(), world, files));
  }
}

TEST_F(Water, SlowsThePlayerAfterAStepThatStartsInIt) {
  WorldModel& w = world;
  auto water = [&](Vec2i g) { return w.tile(g).type == WATER; };
  // A dry tile next to water W1, which has water W2 beside it, which has a
  // free tile W3 beside it: the steps W1 to W2 and W2 to W3 start in water.
  Vec2i w1{}, w2{}, w3{};
  auto dry = [&](Vec2i g) { return is_free(w.tile(g)) && !water(g); };
  auto path = find_path({0, 0}, [&](Vec2i g) {
    for (Dir a : ALL_DIRS) {
      w1 = neighbour(g, a);
      if (!water(w1)) continue;
      for (Dir b : ALL_DIRS) {
        w2 = neighbour(w1, b);
        if (w2 == g || !water(w2)) continue;
        for (Dir c : ALL_DIRS) {
          w3 = neighbour(w2, c);
          if (!(w3 == w1) && is_free(w.tile(w3))) return true;
        }
      }
    }
    return false;
  }, dry, 80);
  ASSERT_TRUE(path) << "no water within reach of the start";

  START_GAME(game);
  Walker walker(game, w);
  ASSERT_TRUE(walker.walk(*path));
  ASSERT_TRUE(walker.step(direction(walker.grid(), w1)));  // from dry ground: 0.2 s
  // The step from W1 starts in water: 0.2 s / 0.3 until the next.
  ASSERT_TRUE(walker.step(direction(w1, w2)));
  // The game took that step while its key was down. So no step comes while
  // the 0.67 s cooldown runs, counted from the key's press, the earliest the
  // step can have been (a 0.2 s cooldown would end inside this hold) ...
  const auto pressed = walker.last_step_sent(), released = walker.last_step_released();
  EXPECT_TRUE(walker.timed_step(direction(w2, w3), pressed + 250ms, 250ms, /*taken=*/false));
  // ... and one comes once it has run out, counted from the release, the
  // latest. Either key is held for less than the next step's cooldown.
  EXPECT_TRUE(walker.timed_step(direction(w2, w3), released + 700ms, 300ms, /*taken=*/true));
  EXPECT_TRUE(walker.shows_expected_picture("waded"));
  game.tap("Escape");
  EXPECT_EQ(game.wait_exit(), 0) << game.stderr_text();
}

}  // namespace
}  // namespace e2e
