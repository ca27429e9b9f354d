// The real game on a file system that forgets, at a power cut, everything not
// synced (power_cut_fs), cut at the worst moments: right after the line that
// announces a collected tree, and in the middle of a walk across chunk
// borders. Then the game is killed and started again on what the disk kept:
// an announced tree must still be gone, and every chunk file whole or handled
// at the next start. A run of the same file system that ignores every sync
// shows that the test sees the loss a game without its syncs would suffer.
// The world tool's map is cut the moment the tool ends, with syncs kept,
// ignored, and refused for folders.
//
// Needs /dev/fuse and the right to mount; without them each test says in one
// line that it was skipped.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "game/tiles/tile.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/walker.h"
#include "tests/e2e/world_model.h"
#include "tests/support/process.h"

namespace e2e {
namespace {

int run_command(std::vector<std::string> args) {
  SpawnOptions options;
  options.argv = std::move(args);
  options.search_path = true;
  return run_captured(options, "", 20s).status;
}

// power_cut_fs serving `backing` at `mount` while it lives.
class PowerCutDisk {
 public:
  // option: "", "--ignore-sync" or "--no-folder-sync" (see power_cut_fs).
  PowerCutDisk(const fs::path& backing, const fs::path& mount, const std::string& option = "") : mount_(mount) {
    fs::create_directories(mount);
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]), close(in[1]);
      return;
    }
    const fs::path errors = mount.parent_path() / "power_cut_fs.log";
    int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    SpawnOptions options;
    options.argv = {VESK_POWER_CUT_FS};
    if (!option.empty()) options.argv.push_back(option);
    options.argv.push_back(backing.string());
    options.argv.push_back(mount.string());
    options.in = in[0];
    options.out = out[1];
    options.err = err;
    // SIGTERM rather than SIGKILL when the test ends: it then unmounts.
    options.die_with_parent = false;
    const pid_t parent = getpid();
    options.before_exec = [parent] { return prctl(PR_SET_PDEATHSIG, SIGTERM) == 0 && getppid() == parent; };
    server_.emplace(options);
    close(in[0]);
    close(out[1]);
    if (err >= 0) close(err);
    commands_ = in[1];
    answers_ = out[0];
    mounted_ = server_->started() && read_answer(10s) == "ready";
    if (!mounted_) why_ = read_file(errors);
  }
  ~PowerCutDisk() { unmount(); }
  PowerCutDisk(const PowerCutDisk&) = delete;
  PowerCutDisk& operator=(const PowerCutDisk&) = delete;

  bool mounted() const { return mounted_; }
  std::string why_not() const { return why_.empty() ? "it did not start" : why_.substr(0, why_.find('\n')); }

  // The power cut: the backing folder keeps what was synced, and the mount
  // fails every call from now on. True once done.
  bool cut() {
    if (!mounted_ || write(commands_, "cut\n", 4) != 4) return false;
    return read_answer(10s) == "cut";
  }

  // Unmounts; the backing folder then holds what the disk kept.
  void unmount() {
    if (!server_) return;
    if (mounted_ && run_command({"fusermount3", "-u", mount_.string()}) != 0) {
      run_command({"fusermount3", "-u", "-z", mount_.string()});
    }
    if (!server_->wait_for(10s)) server_->kill_and_wait();
    server_.reset();
    close(commands_);
    close(answers_);
    mounted_ = false;
  }

 private:
  std::string read_answer(std::chrono::milliseconds limit) {
    std::string line;
    const auto end = Clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      pollfd p{answers_, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return line;
      char c;
      if (read(answers_, &c, 1) != 1 || c == '\n') return line;
      line += c;
    }
  }

  fs::path mount_;
  std::optional<Child> server_;
  int commands_ = -1, answers_ = -1;
  bool mounted_ = false;
  std::string why_;
};

// Why this machine cannot run the tests, or empty.
std::string fuse_unusable() {
  int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::string("/dev/fuse cannot be opened: ") + std::strerror(errno);
  close(fd);
  return {};
}

#define SKIP_WITHOUT_FUSE()                                                        \
  if (std::string why = fuse_unusable(); !why.empty())                              \
  GTEST_SKIP() << "power-cut test skipped: " << why

// A run: logs and screenshots in the work folder, the disk's backing folder
// ("disk", holding the atlas) and its mount point ("mnt") inside it.
struct PowerCutRun {
  explicit PowerCutRun(const std::string& label) : folder(label) {
    fs::create_directories(disk() / "assets");
    fs::copy_file(folder.path() / "assets/tiles.png", disk() / "assets/tiles.png");
  }
  fs::path disk() const { return folder.path() / "disk"; }
  fs::path mnt() const { return folder.path() / "mnt"; }
  fs::path chunks() const { return disk() / "data/worlds/test_world/chunks"; }
  GameOptions logged() const {
    GameOptions options;
    options.logs = folder.path();
    return options;
  }

  VirtualDisplay display;
  WorkFolder folder;
};

struct TreeRoute {
  Path path;
  Vec2i tree;
  Dir towards;
};

// The nearest tree that can be reached without leaving chunk (0, 0), so the
// game loads the same 25 chunks as a restart that walks there.
std::optional<TreeRoute> route_to_a_tree(WorldModel& world) {
  auto in_spawn_chunk = [](Vec2i g) { return chunk_of(g) == Vec2i{0, 0}; };
  auto tree_at = [&](Vec2i g) { return in_spawn_chunk(g) && is_tree(world.tile(g)); };
  auto path = find_path({0, 0}, [&](Vec2i g) {
    for (Dir d : ALL_DIRS) if (tree_at(neighbour(g, d))) return true;
    return false;
  }, [&](Vec2i g) { return in_spawn_chunk(g) && is_free(world.tile(g)); });
  if (!path) return std::nullopt;
  for (Dir d : ALL_DIRS)
    if (tree_at(neighbour(path->back(), d))) return TreeRoute{*path, neighbour(path->back(), d), d};
  return std::nullopt;
}

// Cuts the power the moment the game's standard output holds `text`.
class CutOnLine {
 public:
  CutOnLine(PowerCutDisk& disk, const Game& game, const std::string& text)
      : thread_([this, &disk, &game, text] {
          const auto give_up = Clock::now() + 120s;
          while (!stop_ && Clock::now() < give_up && game.stdout_text().find(text) == std::string::npos)
            Game::sleep_for(1ms);
          if (!stop_) done_ = disk.cut();
        }) {}
  ~CutOnLine() { finish(); }
  // Waits for the cut; false if there was none.
  bool finish() {
    if (thread_.joinable()) thread_.join();
    return done_;
  }
  void give_up() { stop_ = true; }

 private:
  std::atomic<bool> stop_{false}, done_{false};
  std::thread thread_;
};

// What a power cut may leave in the chunks folder: chunk files and the game's
// temporaries; each chunk file whole and right (generation's content but
// for the trees collected, every announced one among them), or empty, or
// missing, if it held no announced change. Returns the chunks whose files are
// empty.
ChunkSet check_after_cut(const fs::path& dir, const std::vector<Vec2i>& announced) {
  WorldModel generation;
  std::vector<std::string> others;
  ChunkSet files = fs::is_directory(dir) ? list_chunk_files(dir, &others) : ChunkSet{};
  count_temporaries(others);
  ChunkSet empty;
  std::vector<Vec2i> collected;
  for (Vec2i key : files) {
    std::string bytes = read_file(chunk_file(dir, key));
    if (bytes.empty()) {
      empty.insert(key);
      continue;
    }
    auto chunk = decode_chunk(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    if (bytes.size() != CHUNK_FILE_SIZE || !chunk) {
      ADD_FAILURE() << "chunk file " << to_string(key) << " is " << bytes.size() << " bytes";
      continue;
    }
    std::vector<Vec2i> trees = collected_trees(*chunk, key, generation);
    collected.insert(collected.end(), trees.begin(), trees.end());
  }
  for (Vec2i tree : announced) {
    EXPECT_TRUE(std::count(collected.begin(), collected.end(), tree))
        << "the announced tree at " << to_string(tree) << " is back after the power cut";
  }
  return empty;
}

// The tree's chunk file holds the tree collected.
bool tree_is_collected_on_disk(const fs::path& chunks, Vec2i tree) {
  std::string bytes = read_file(chunk_file(chunks, chunk_of(tree)));
  auto chunk = decode_chunk(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  if (!chunk) return false;
  Vec2i local = local_of(tree);
  return same_tile_bytes(chunk->tiles[local.x][local.y], nothing_tile);
}

// Walks to the route's tree on the power-cut disk and collects it, the power
// cut the moment the line comes; then the game is killed and the disk
// unmounted. False (with a failure) where the run could not get that far.
bool collect_then_cut(PowerCutRun& run, PowerCutDisk& disk, const TreeRoute& route) {
  WorldModel world;
  Game game(run.display, run.mnt(), run.logged());
  if (game.wait_for_window() == 0) {
    ADD_FAILURE() << "no window: " << game.stderr_text();
    return false;
  }
  Walker walker(game, world);
  CutOnLine cutter(disk, game, collected_line(route.tree));
  bool walked = static_cast<bool>(walker.walk(route.path));
  EXPECT_TRUE(walked) << "the walk to the tree";
  bool collected = walked && static_cast<bool>(walker.collect(route.towards));
  if (!collected) cutter.give_up();
  EXPECT_TRUE(collected) << "the tree at " << to_string(route.tree);
  bool cut = cutter.finish();
  EXPECT_TRUE(!collected || cut) << "the power cut";
  game.kill_now();
  disk.unmount();
  return collected && cut;
}

// The game started again on what the disk kept: it walks the same route,
// steps onto the collected tree's tile, and Escape ends it. Its standard error
// and the chunks it loaded, for the checks of the files.
struct NextStart {
  std::string stderr_text;
  ChunkSet touched;
};

NextStart start_again_onto_the_tree(PowerCutRun& run, WorldModel& world, const TreeRoute& route) {
  Game game(run.display, run.disk(), run.logged());
  NextStart next;
  [&] {
    ASSERT_NE(game.wait_for_window(), 0u) << game.stderr_text();
    Walker walker(game, world);
    ASSERT_TRUE(walker.walk(route.path));
    EXPECT_TRUE(walker.step(route.towards)) << "the player steps onto the collected tree's tile";
    next.touched = walker.touched();
    game.tap("Escape");
    EXPECT_EQ(game.wait_exit(), 0) << game.stderr_text();
  }();
  next.stderr_text = game.stderr_text();
  return next;
}

TEST(PowerCut, RightAfterACollectedTreesLineTheTreeStaysCollectedAndEveryChunkFileWhole) {
  SKIP_WITHOUT_FUSE();
  PowerCutRun run("power-cut-tree");
  ASSERT_TRUE(run.display.ok()) << "could not start Xvfb";
  WorldModel world;
  auto route = route_to_a_tree(world);
  ASSERT_TRUE(route) << "no tree in reach in chunk (0, 0)";
  {
    PowerCutDisk disk(run.disk(), run.mnt());
    if (!disk.mounted()) GTEST_SKIP() << "power-cut test skipped: cannot mount power_cut_fs: " << disk.why_not();
    ASSERT_TRUE(collect_then_cut(run, disk, *route));
  }
  const ChunkSet empty = check_after_cut(run.chunks(), {route->tree});
  ASSERT_TRUE(tree_is_collected_on_disk(run.chunks(), route->tree)) << "the collected tree came back";

  // Started again on what the disk kept: the tile is empty (the same walk
  // ends on it) and every empty file is generated again, the tree's never.
  world.set_tile(route->tree, nothing_tile);
  const NextStart next = start_again_onto_the_tree(run, world, *route);
  if (HasFatalFailure()) return;
  for (Vec2i key : empty) {
    EXPECT_NE(next.stderr_text.find(chunk_file("data/worlds/test_world/chunks", key).string() + " is 0 bytes"),
              std::string::npos)
        << "the empty file of chunk " << to_string(key) << " was not reported";
  }
  EXPECT_TRUE(chunk_files_are(run.chunks(), world, next.touched));
}

// The same run on a disk that ignores every sync, as the game would run
// without its syncs: the collected tree comes back. The tests above can see
// the loss they guard against.
TEST(PowerCut, WithoutItsSyncsTheCollectedTreeWouldComeBack) {
  SKIP_WITHOUT_FUSE();
  PowerCutRun run("power-cut-nosync");
  ASSERT_TRUE(run.display.ok()) << "could not start Xvfb";
  WorldModel world;
  auto route = route_to_a_tree(world);
  ASSERT_TRUE(route) << "no tree in reach in chunk (0, 0)";
  PowerCutDisk disk(run.disk(), run.mnt(), "--ignore-sync");
  if (!disk.mounted()) GTEST_SKIP() << "power-cut test skipped: cannot mount power_cut_fs: " << disk.why_not();
  ASSERT_TRUE(collect_then_cut(run, disk, *route));
  EXPECT_FALSE(tree_is_collected_on_disk(run.chunks(), route->tree));
}

// A cut at a random moment of a walk across three chunk borders, after a
// tree was collected: every chunk file is whole, empty or missing, the announced tree
// is still collected, and the next start generates what is empty again.
TEST(PowerCut, DuringAWalkLosesNothingAnnouncedAndTheNextStartHandlesEveryFile) {
  SKIP_WITHOUT_FUSE();
  PowerCutRun run("power-cut-walk");
  ASSERT_TRUE(run.display.ok()) << "could not start Xvfb";
  WorldModel world;
  auto route = route_to_a_tree(world);
  ASSERT_TRUE(route) << "no tree in reach in chunk (0, 0)";
  const unsigned seed = std::getenv("VESK_E2E_SEED") ? static_cast<unsigned>(std::atoi(std::getenv("VESK_E2E_SEED")))
                                                     : std::random_device{}();
  RecordProperty("seed", static_cast<int>(seed));
  std::printf("random seed %u (set VESK_E2E_SEED to repeat a run)\n", seed);
  std::mt19937 rng(seed);
  {
    PowerCutDisk disk(run.disk(), run.mnt());
    if (!disk.mounted()) GTEST_SKIP() << "power-cut test skipped: cannot mount power_cut_fs: " << disk.why_not();
    Game game(run.display, run.mnt(), run.logged());
    ASSERT_NE(game.wait_for_window(), 0u) << game.stderr_text();
    Walker walker(game, world);
    ASSERT_TRUE(walker.walk(route->path));
    ASSERT_TRUE(walker.collect(route->towards));

    // Then east across three chunk borders, the last of which unloads the
    // tree's chunk; the cut comes 0 to 40 ms after the key of a random step
    // of the way.
    auto east = find_path(walker.grid(), [](Vec2i g) { return g.x >= 3 * CHUNK_SIZE + 2; },
                          [&](Vec2i g) { return is_free(world.tile(g)); }, 112);
    ASSERT_TRUE(east) << "no way east";
    const int cut_step = 1 + static_cast<int>(rng() % (east->size() - 1));
    const auto delay = std::chrono::milliseconds(rng() % 40);
    std::atomic<int> keys{0};
    std::atomic<bool> cut{false};
    walker.set_key_hook([&] { ++keys; });
    std::thread cutter([&] {
      const auto give_up = Clock::now() + 120s;
      while (keys < cut_step && Clock::now() < give_up) Game::sleep_for(1ms);
      Game::sleep_for(delay);
      cut = disk.cut();
    });
    for (size_t i = 1; i < east->size() && !cut; ++i) {
      auto r = walker.step(direction(walker.grid(), (*east)[i]));
      if (!r && !cut) ADD_FAILURE() << r.message();
      if (!r) break;
    }
    cutter.join();
    ASSERT_TRUE(cut) << "no power cut";
    std::printf("cut %d ms after the key of step %d of %zu\n", static_cast<int>(delay.count()), cut_step,
                east->size() - 1);
    game.kill_now();
    disk.unmount();
  }
  const ChunkSet empty = check_after_cut(run.chunks(), {route->tree});

  // The next start: one step loads the 25 chunks around the start, each
  // whole afterwards, an empty file among them generated again.
  world = WorldModel();
  world.set_tile(route->tree, nothing_tile);
  const NextStart next = start_again_onto_the_tree(run, world, *route);
  if (HasFatalFailure()) return;
  for (Vec2i key : next.touched) {
    EXPECT_EQ(read_file(chunk_file(run.chunks(), key)).size(), CHUNK_FILE_SIZE) << "chunk " << to_string(key);
  }
  check_after_cut(run.chunks(), {route->tree});
  std::printf("%zu chunk files were empty after the cut\n", empty.size());
}

// The world tool's map, cut the moment the tool has ended: the map it
// reported is on the disk whole; on the disk that ignores syncs it is not; on
// one that cannot sync folders the tool still succeeds (as the game's saves
// do: the same sync of a folder) and the map's name is what it cannot keep.
TEST(PowerCut, AMapTheWorldToolHasWrittenSurvivesTheCut) {
  SKIP_WITHOUT_FUSE();
  struct Case {
    const char* option;
    bool kept;
  };
  for (const Case& c : {Case{"", true}, Case{"--ignore-sync", false}, Case{"--no-folder-sync", false}}) {
    SCOPED_TRACE(*c.option ? c.option : "syncs kept");
    WorkFolder folder("power-cut-map", false);
    const fs::path disk = folder.path() / "disk", mnt = folder.path() / "mnt";
    fs::create_directories(disk / "maps");
    std::string written;
    {
      PowerCutDisk power(disk, mnt, c.option);
      if (!power.mounted()) GTEST_SKIP() << "power-cut test skipped: cannot mount power_cut_fs: " << power.why_not();
      ASSERT_EQ(run_command({VESK_WORLDTOOL, "map", "--chunks", "0:1,0:1", "--out", (mnt / "maps/m.png").string()}), 0);
      written = read_file(mnt / "maps/m.png");
      ASSERT_GT(written.size(), 0u);
      ASSERT_TRUE(power.cut());
    }
    EXPECT_EQ(fs::exists(disk / "maps/m.png") && read_file(disk / "maps/m.png") == written, c.kept);
  }
}

}  // namespace
}  // namespace e2e
