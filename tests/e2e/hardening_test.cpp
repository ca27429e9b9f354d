// The real game where the file system or the session works against it: a
// chunk file that is a symbolic link or a FIFO, a disk that fills up before a
// change is saved, a signal to end, and no window to show. The game writes
// nothing outside its world, never blocks, says what it loses, and does not
// run without a visible window.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "game/tiles/tile.h"
#include "tests/e2e/game_test.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/picture.h"
#include "tests/e2e/walker.h"
#include "tests/e2e/world_model.h"

extern char** environ;

namespace e2e {
namespace {

const std::string CHUNKS = "data/worlds/test_world/chunks/";

std::string as_text(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each table's cases carry their test name.
struct CaseName {
  template <class Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    return info.param.name;
  }
};
constexpr CaseName case_name;

// As root the game runs as user nobody, from a copy of the binary, in a folder
// that nobody owns. Empty if it can run so; else why not.
std::string run_as_nobody(const WorkFolder& folder, const VirtualDisplay& display, GameOptions* options) {
  struct passwd* nobody = getpwnam("nobody");
  options->run_as = true;
  options->uid = nobody ? nobody->pw_uid : 65534;
  options->gid = nobody ? nobody->pw_gid : 65534;
  options->binary = folder.path() / "vesk";
  fs::copy_file(game_binary(), *options->binary);
  if (lchown(folder.path().c_str(), options->uid, options->gid) != 0) return "cannot hand the folder over";
  for (const auto& e : fs::recursive_directory_iterator(folder.path())) {
    if (lchown(e.path().c_str(), options->uid, options->gid) != 0) return "cannot hand over " + e.path().string();
  }
  return cannot_run_as(options->uid, options->gid, *options->binary, folder.path(), display);
}

// --- A chunk file that is a symbolic link ----------------------------------

// The link is at chunk (2, 0), which the first step loads and the third
// makes leave the block, so that it is saved, unchanged. Its target lies
// outside the world and must keep every byte: it is longer than a chunk file
// (an in-place rewrite would cut it) and, when the game runs as root,
// read-only (which does not stop root).
struct LinkCase {
  const char* name;
  bool as_nobody;
  bool swapped_in;  // made while the chunk is loaded, in place of the file it was read from
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class LinkedChunkFile : public GameTestWithParam<LinkCase> {};

TEST_P(LinkedChunkFile, IsReplacedByTheChunkAndItsTargetKeepsEveryByte) {
  const LinkCase& c = GetParam();
  const Vec2i linked{2, 0};
  Chunk marked = world.generated(linked);
  marked.tiles[0][5] = dead_bush_tile;  // read through the link, not generated
  std::vector<uint8_t> target = chunk_file_bytes(marked);
  target.insert(target.end(), 100, 0xAB);
  const fs::path outside = folder.path() / "outside.chunk";
  write_file(outside, target);
  const fs::path link = chunk_file(folder.chunks(), linked);
  fs::create_directories(folder.chunks());
  if (c.swapped_in) {
    write_file(link, chunk_file_bytes(world.generated(linked)));
  } else {
    world.set_chunk(linked, marked);
    fs::create_symlink(outside, link);
  }

  GameOptions options;
  if (c.as_nobody) {
    if (geteuid() != 0) GTEST_SKIP() << "runs as root only, to switch to user nobody";
    std::string why = run_as_nobody(folder, display, &options);
    if (!why.empty()) GTEST_SKIP() << "cannot run the game as user nobody: " << why;
    chmod(outside.c_str(), 0644);  // nobody may write it: only the game's care keeps it whole
  } else {
    chmod(outside.c_str(), 0444);
  }
  struct stat before {};
  ASSERT_EQ(stat(outside.c_str(), &before), 0);

  START_GAME(game, options);
  Walker walker(game, world);
  ASSERT_TRUE(walker.comes_to_expected_picture("start"));
  ASSERT_TRUE(walker.step(Dir::RIGHT));  // loads (2, 0)
  if (c.swapped_in) {
    fs::remove(link);
    fs::create_symlink(outside, link);
  }
  ASSERT_TRUE(walker.step(Dir::LEFT));
  ASSERT_TRUE(walker.step(Dir::LEFT));  // (2, 0) leaves the block and is saved
  game.tap("Escape");
  EXPECT_EQ(game.wait_exit(), 0) << game.stderr_text();

  EXPECT_TRUE(read_file(outside) == as_text(target)) << "the link's target was written";
  struct stat after {};
  ASSERT_EQ(stat(outside.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(link))) << "the link was not replaced";
  EXPECT_TRUE(read_file(link) == as_text(chunk_file_bytes(world.chunk(linked)))) << "the chunk file";
  EXPECT_FALSE(contains(game.stderr_text(), "Could not save")) << game.stderr_text();
}

const LinkCase LINK_CASES[] = {
    {"RootLinkBeforeTheStart", false, false},
    {"RootLinkSwappedIn", false, true},
    {"NobodyLinkBeforeTheStart", true, false},
    {"NobodyLinkSwappedIn", true, true},
};

INSTANTIATE_TEST_SUITE_P(Hardening, LinkedChunkFile, testing::ValuesIn(LINK_CASES),
                         case_name);

// --- A FIFO named like a chunk file ------------------------------------------

using Hardening = GameTest;

// A plain open of a FIFO waits for a writer: the game would freeze in the
// first step, which loads chunk (2, 0).
TEST_F(Hardening, AFifoChunkFileIsReportedAndTheGameStaysResponsive) {
  const Vec2i fifo{2, 0};
  fs::create_directories(folder.chunks());
  ASSERT_EQ(mkfifo(chunk_file(folder.chunks(), fifo).c_str(), 0644), 0);

  START_GAME(game);
  Walker walker(game, world);
  ASSERT_TRUE(walker.comes_to_expected_picture("start"));
  ASSERT_TRUE(walker.step(Dir::RIGHT));
  ASSERT_TRUE(walker.step(Dir::LEFT));
  EXPECT_TRUE(walker.shows_expected_picture("walked"));
  game.tap("Escape");
  EXPECT_EQ(game.wait_exit(), 0) << game.stderr_text();

  const std::string line = "Chunk file " + CHUNKS + "2_0.chunk is not a regular file; generating the chunk again\n";
  EXPECT_TRUE(contains(game.stderr_text(), line)) << game.stderr_text();
  EXPECT_TRUE(fs::is_regular_file(chunk_file(folder.chunks(), fifo)));
  EXPECT_TRUE(read_file(chunk_file(folder.chunks(), fifo)) == as_text(chunk_file_bytes(world.generated(fifo))));
}

// --- A change that cannot be saved before the end ----------------------------

// The disk fills up (a file-size limit put on the running game: every chunk
// write past 20 000 bytes fails) before a tree is collected, so the tree's
// removal is only in memory when the game is told to end.
struct ExitCase {
  const char* name;
  const char* key;  // "Escape", or empty to send the signal
  int signal;
  bool space_freed;  // the limit is lifted before the end
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class ChangeAtTheEnd : public GameTestWithParam<ExitCase> {};

TEST_P(ChangeAtTheEnd, IsSavedOrReportedAsLostWithTheExitStatus) {
  const ExitCase& c = GetParam();
  const Vec2i tree{-1, 0};
  Chunk with_tree = world.generated(chunk_of(tree));
  with_tree.tiles[31][0] = tree_tile;
  world.set_chunk(chunk_of(tree), with_tree);
  const fs::path file = chunk_file(folder.chunks(), chunk_of(tree));
  write_file(file, chunk_file_bytes(with_tree));

  START_GAME(game);
  Walker walker(game, world);
  ASSERT_TRUE(walker.comes_to_expected_picture("start"));
  rlimit full{20000, RLIM_INFINITY};
  ASSERT_EQ(prlimit(game.pid(), RLIMIT_FSIZE, &full, nullptr), 0) << std::strerror(errno);
  ASSERT_TRUE(walker.collect(Dir::LEFT));
  const std::string failed = "Could not save chunk file " + CHUNKS + "-1_0.chunk: File too large";
  EXPECT_TRUE(contains(game.stderr_text(), failed + "\n")) << game.stderr_text();
  EXPECT_TRUE(game.running());

  if (c.space_freed) {
    rlimit freed{RLIM_INFINITY, RLIM_INFINITY};
    ASSERT_EQ(prlimit(game.pid(), RLIMIT_FSIZE, &freed, nullptr), 0) << std::strerror(errno);
  }
  if (*c.key) {
    game.tap(c.key);
  } else {
    ASSERT_EQ(kill(game.pid(), c.signal), 0);
  }
  const int status = game.wait_exit();
  const std::string lost = failed + "; its change is lost\n";
  if (c.space_freed) {
    EXPECT_EQ(status, 0) << game.stderr_text();
    EXPECT_FALSE(contains(game.stderr_text(), lost)) << game.stderr_text();
    EXPECT_TRUE(read_file(file) == as_text(chunk_file_bytes(world.chunk(chunk_of(tree))))) << "the tree is still in the file";
  } else {
    EXPECT_EQ(status, 1) << game.stderr_text();
    EXPECT_TRUE(contains(game.stderr_text(), lost)) << game.stderr_text();
    EXPECT_TRUE(read_file(file) == as_text(chunk_file_bytes(with_tree))) << "the file changed";
  }
  EXPECT_EQ(game.stdout_text(), collected_line(tree));
}

const ExitCase EXIT_CASES[] = {
    {"EscapeOnAFullDisk", "Escape", 0, false},
    {"SigtermOnAFullDisk", "", SIGTERM, false},
    {"SigintOnAFullDisk", "", SIGINT, false},
    {"EscapeAfterSpaceWasFreed", "Escape", 0, true},
    {"SigtermAfterSpaceWasFreed", "", SIGTERM, true},
};

INSTANTIATE_TEST_SUITE_P(Hardening, ChangeAtTheEnd, testing::ValuesIn(EXIT_CASES),
                         case_name);

// --- No window to show ---------------------------------------------------------

// Without X, SDL would fall back to a video driver that shows nothing, and
// the game would run unseen until killed, writing its world.
struct NoWindowCase {
  const char* name;
  bool with_display;       // DISPLAY names a running X server
  const char* sdl_driver;  // SDL_VIDEODRIVER, or empty
};

void PrintTo(const NoWindowCase& c, std::ostream* os) { *os << c.name; }

class NoWindow : public testing::TestWithParam<NoWindowCase> {};

// Runs the game in folder with env; its exit status (128 + signal if killed,
// -1 if it ran on past the limit and was killed) and its standard error.
int run_game(const fs::path& folder, const std::vector<std::string>& env, std::string* err) {
  const fs::path err_file = folder / "stderr.log";
  SpawnOptions spawn{.argv = {game_binary().string()}, .env = env, .cwd = folder};
  spawn.out = open((folder / "stdout.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  spawn.err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int status = -1;
  if (spawn.out >= 0 && spawn.err >= 0) {
    Child game(spawn);
    // Killed with the object if it runs on past the limit.
    status = game.wait_for(30s).value_or(-1);
  }
  for (int fd : {spawn.out, spawn.err}) {
    if (fd >= 0) close(fd);
  }
  *err = read_file(err_file);
  return status;
}

TEST_P(NoWindow, EndsTheGameWithOneLineBeforeItTouchesTheWorld) {
  const NoWindowCase& c = GetParam();
  std::optional<VirtualDisplay> display;
  if (c.with_display) {
    display.emplace();
    ASSERT_TRUE(display->ok()) << "could not start Xvfb";
  }
  WorkFolder folder(std::string("no-window-") + c.name);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    if (!v.starts_with("DISPLAY=") && !v.starts_with("WAYLAND_DISPLAY=") && !v.starts_with("SDL_VIDEODRIVER=")) {
      env.push_back(v);
    }
  }
  if (display) env.push_back("DISPLAY=" + display->name());
  if (*c.sdl_driver) env.push_back(std::string("SDL_VIDEODRIVER=") + c.sdl_driver);

  std::string err;
  EXPECT_EQ(run_game(folder.path(), env, &err), 1) << err;
  EXPECT_TRUE(contains(err, "Vesk game: cannot open the game window (is there a display? DISPLAY=")) << err;
  EXPECT_FALSE(fs::exists(folder.world())) << "the world folder was made";
  EXPECT_EQ(read_file(folder.path() / "stdout.log"), "");
}

const NoWindowCase NO_WINDOW_CASES[] = {
    {"NoDisplay", false, ""},
    {"OffscreenDriver", true, "offscreen"},
};

INSTANTIATE_TEST_SUITE_P(Hardening, NoWindow, testing::ValuesIn(NO_WINDOW_CASES),
                         case_name);

}  // namespace
}  // namespace e2e
