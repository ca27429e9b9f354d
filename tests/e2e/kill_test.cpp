// The real game killed (SIGKILL) at random moments while it walks across
// chunk borders and collects trees, and started again in the same folder each
// time. Whatever the moment, every chunk file stays whole and right: the
// saves replace files whole, and a collection is announced only once saved.
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "game/tiles/tile.h"
#include "tests/e2e/game_test.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/walker.h"
#include "tests/e2e/world_model.h"

namespace e2e {
namespace {

constexpr int KILLS = 21;

std::vector<Vec2i> announced_trees(const std::string& out) {
  static const std::regex line("Collected Tree from Vec2i\\{x = (-?[0-9]+), y = (-?[0-9]+)\\}\n");
  std::vector<Vec2i> trees;
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it)
    trees.push_back({std::stoll((*it)[1]), std::stoll((*it)[2])});
  return trees;
}

// The chunks folder after any kill: only chunk files and the game's
// temporaries (".X_Y.chunk.tmp", which no chunk name matches); each chunk file
// 23 572 bytes, decoding to its own coordinate and to generation's content
// but for collected trees. Every announced tree is collected; a tree whose
// save landed in the instant between the save and its line is allowed once
// per kill. Returns the number of temporaries left.
int check_chunks_folder(const fs::path& dir, const std::vector<Vec2i>& announced, int kills) {
  WorldModel generation;
  std::vector<std::string> others;
  ChunkSet files = list_chunk_files(dir, &others);
  const int temporaries = count_temporaries(others);
  std::vector<Vec2i> collected;
  for (Vec2i key : files) {
    std::string bytes = read_file(chunk_file(dir, key));
    EXPECT_EQ(bytes.size(), CHUNK_FILE_SIZE) << "chunk file " << to_string(key);
    auto chunk = decode_chunk(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    if (!chunk || bytes.size() != CHUNK_FILE_SIZE) continue;
    std::vector<Vec2i> trees = collected_trees(*chunk, key, generation);
    collected.insert(collected.end(), trees.begin(), trees.end());
  }
  for (Vec2i tree : announced) {
    EXPECT_TRUE(std::count(collected.begin(), collected.end(), tree))
        << "the announced tree at " << to_string(tree) << " is back";
  }
  int unannounced = 0;
  for (Vec2i tree : collected) unannounced += !std::count(announced.begin(), announced.end(), tree);
  EXPECT_LE(unannounced, kills) << "trees collected without their line";
  return temporaries;
}

// The keys after which the game writes chunk files (a step into another
// chunk, which streams chunks in and out; a collection), as the walker sends
// them: a kill aimed at a save comes a moment after one of these.
struct SaveKeys {
  std::atomic<bool> armed{false};  // the walker's next key may save
  std::atomic<int> sent{0};
  std::atomic<Clock::rep> last{0};  // when the last one went down
};

// One run: from the start, perhaps round the corner of the four chunks there,
// then from tree to tree, until the game is killed. A step or collection
// that fails before the kill is a failure of the test.
void play_until_killed(Game& game, WorldModel& world, std::mt19937& rng, const std::atomic<bool>& killed,
                       SaveKeys& saves) {
  auto ok = [&](const testing::AssertionResult& r) {
    if (!r && !killed) ADD_FAILURE() << r.message();
    return static_cast<bool>(r);
  };
  Walker walker(game, world);
  walker.set_key_hook([&saves] {
    if (!saves.armed) return;
    saves.last = Clock::now().time_since_epoch().count();
    ++saves.sent;
  });
  auto step = [&](Vec2i to) {
    saves.armed = !(chunk_of(to) == chunk_of(walker.grid()));
    bool r = ok(walker.step(direction(walker.grid(), to)));
    saves.armed = false;
    return r;
  };
  if (!ok(walker.comes_to_expected_picture("start"))) return;
  if (rng() % 2) {
    for (Vec2i target : {Vec2i{-1, 0}, Vec2i{0, 0}}) {
      if (is_free(world.tile(target)) && !step(target)) return;
    }
  }
  while (!killed) {
    auto path = find_path(walker.grid(), [&](Vec2i g) {
      for (Dir d : ALL_DIRS) if (is_tree(world.tile(neighbour(g, d)))) return true;
      return false;
    }, [&](Vec2i g) { return is_free(world.tile(g)); });
    if (!path) {
      ADD_FAILURE() << "no tree left within reach";
      return;
    }
    for (size_t i = 1; i < path->size(); ++i)
      if (!step((*path)[i])) return;
    for (Dir d : ALL_DIRS) {
      if (is_tree(world.tile(neighbour(walker.grid(), d)))) {
        saves.armed = true;
        bool r = ok(walker.collect(d));
        saves.armed = false;
        if (!r) return;
        break;
      }
    }
  }
}

// The kills are shared among parts that run in parallel, each with its own
// display, folder and random seed; each part plays on in its folder from kill
// to kill.
constexpr int PARTS = 3;
constexpr int KILLS_PER_PART = KILLS / PARTS;

class KillRuns : public GameTestWithParam<int> {};

TEST_P(KillRuns, AtRandomMomentsLeaveEveryChunkFileWholeAndEveryAnnouncedTreeCollected) {
  const int part = GetParam();
  const unsigned seed = std::getenv("VESK_E2E_SEED") ? static_cast<unsigned>(std::atoi(std::getenv("VESK_E2E_SEED")))
                                                     : std::random_device{}();
  RecordProperty("seed", static_cast<int>(seed));
  std::printf("part %d: random seed %u (set VESK_E2E_SEED to repeat a run)\n", part, seed);
  std::fflush(stdout);
  std::mt19937 rng(seed);

  std::vector<Vec2i> announced;
  int temporaries = 0;
  for (int kill = 1; kill <= KILLS_PER_PART; ++kill) {
    WorldModel world;
    world.read_files(folder.chunks());  // the routes follow what was saved
    // Half the kills come at a random moment from the process start (the
    // window opening, the first frame, the walk), half a random moment of up
    // to 40 ms after one of the first keys that make the game save. The last
    // one waits for a collection.
    enum { ANY_MOMENT, AFTER_SAVE_KEY, AFTER_A_TREE } how =
        kill == KILLS_PER_PART ? AFTER_A_TREE : rng() % 2 ? AFTER_SAVE_KEY : ANY_MOMENT;
    const auto kill_at = Clock::now() + std::chrono::milliseconds(300 + rng() % 8700);
    const int save_key = 1 + static_cast<int>(rng() % 4);
    const auto delay = std::chrono::milliseconds(how == AFTER_A_TREE ? rng() % 1500 : rng() % 40);
    SaveKeys saves;
    Game game(display, folder.path());
    std::atomic<bool> killed{false};
    std::thread killer([&game, &killed, &saves, how, kill_at, save_key, delay] {
      const auto give_up = Clock::now() + 60s;
      switch (how) {
        case ANY_MOMENT: Game::sleep_until(kill_at); break;
        case AFTER_SAVE_KEY:
          while (Clock::now() < give_up && saves.sent < save_key) Game::sleep_for(1ms);
          Game::sleep_until(Clock::time_point(Clock::duration(saves.last)) + delay);
          break;
        case AFTER_A_TREE:
          while (Clock::now() < give_up && game.stdout_text().find("Collected Tree") == std::string::npos)
            Game::sleep_for(20ms);
          Game::sleep_for(delay);
          break;
      }
      killed = true;
      ::kill(game.pid(), SIGKILL);
    });
    if (game.wait_for_window(30s)) play_until_killed(game, world, rng, killed, saves);
    else EXPECT_TRUE(killed) << "run " << kill << ": no window; " << game.stderr_text();
    killer.join();
    EXPECT_EQ(game.wait_exit(10s), 128 + SIGKILL) << "run " << kill << ": " << game.stderr_text();
    game.release_keys();
    const auto trees = announced_trees(game.stdout_text());
    announced.insert(announced.end(), trees.begin(), trees.end());
    temporaries = std::max(temporaries, check_chunks_folder(folder.chunks(), announced, kill));
    std::printf("part %d: kill %d of %d, %zu trees announced so far\n", part, kill, KILLS_PER_PART, announced.size());
    std::fflush(stdout);
    if (HasFailure()) FAIL() << "after kill " << kill << " of " << KILLS_PER_PART;
  }

  // A last run ends normally, with what the kills left.
  START_GAME(game);
  world.read_files(folder.chunks());
  Walker walker(game, world);
  EXPECT_TRUE(walker.comes_to_expected_picture("last-start"));
  game.tap("Escape");
  EXPECT_EQ(game.wait_exit(), 0) << game.stderr_text();
  check_chunks_folder(folder.chunks(), announced, KILLS_PER_PART);
  std::printf("part %d: %d kills, %zu trees announced, at most %d temporaries left\n", part, KILLS_PER_PART,
              announced.size(), temporaries);
  EXPECT_GT(announced.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Kill, KillRuns, testing::Range(1, PARTS + 1),
                         [](const testing::TestParamInfo<int>& info) { return "Part" + std::to_string(info.param); });

}  // namespace
}  // namespace e2e
