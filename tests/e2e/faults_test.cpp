// The real game under faults of its surroundings: no atlas, a file where the
// world folder belongs, a chunks folder it may not write, damaged chunk
// files. Each ends as it should (the game still running, or the one failure
// exit), and nothing already saved is lost.
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "game/tiles/tile.h"
#include "tests/e2e/game_test.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/picture.h"
#include "tests/e2e/walker.h"
#include "tests/e2e/world_model.h"

namespace e2e {
namespace {

const std::string CHUNKS = "data/worlds/test_world/chunks/";

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }
std::string as_text(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

using Faults = GameTest;

TEST_F(Faults, WithoutTheAtlasTheWorldIsInvisibleAndStillPlayed) {
  fs::remove_all(folder.path() / "assets");  // no atlas
  // A saved change under the player, which must survive the run.
  Chunk saved = world.generated({0, 0});
  saved.tiles[3][3] = saved.tiles[3][3].type == NOTHING ? grass_tile : nothing_tile;
  world.set_chunk({0, 0}, saved);
  write_file(chunk_file(folder.chunks(), {0, 0}), chunk_file_bytes(saved));

  START_GAME(game);
  Walker walker(game, world, View{}, /*with_atlas=*/false);
  EXPECT_TRUE(walker.comes_to_expected_picture("start"));
  ASSERT_TRUE(walker.step(Dir::RIGHT));
  ASSERT_TRUE(walker.step(Dir::LEFT));
  EXPECT_TRUE(walker.shows_expected_picture("walked"));
  EXPECT_TRUE(overlay_shows_its_rows(game.window_shot()));
  EXPECT_TRUE(chunk_files_are(folder.chunks(), world, walker.touched()));
  EXPECT_TRUE(game.running());
  game.tap("Escape");
  EXPECT_EQ(game.wait_exit(), 0) << game.stderr_text();
  EXPECT_EQ(game.stdout_text(), "");
}

TEST_F(Faults, AFileInPlaceOfTheWorldFolderEndsTheGameWithoutWriting) {
  const fs::path world_file = folder.world();
  write_file(world_file, bytes_of("not a folder\n"));

  Game game(display, folder.path());
  int status = game.wait_exit(30s);
  EXPECT_EQ(status, 1) << game.stderr_text();
  EXPECT_NE(game.stderr_text().find("World has invalid data_path"), std::string::npos) << game.stderr_text();
  EXPECT_EQ(game.stdout_text(), "Data dir: data/worlds/test_world does not exist\n");
  EXPECT_EQ(read_file(world_file), "not a folder\n");
  std::vector<fs::path> entries;
  for (const auto& e : fs::recursive_directory_iterator(folder.path() / "data")) entries.push_back(e.path());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<fs::path>{world_file.parent_path(), world_file}));
}

// --- A chunks folder the game may not write ------------------------------

// Permission bits do not stop root, so as root the game runs as nobody, in a
// folder nobody owns, with the chunks folder and its files left to root.
TEST_F(Faults, AReadOnlyChunksFolderKeepsTheChangesInMemory) {
  // Saved chunks along the row y = 0: a tree left of the start, and the row
  // free of solid tiles for 80 tiles to the right.
  const Vec2i tree{-1, 0};
  for (int64_t cx = -1; cx <= 2; ++cx) {
    Chunk c = world.generated({cx, 0});
    for (auto& column : c.tiles)
      if (column[0].type == SOLID) column[0] = grass_tile;
    if (cx == -1) c.tiles[31][0] = tree_tile;
    world.set_chunk({cx, 0}, c);
    write_file(chunk_file(folder.chunks(), {cx, 0}), chunk_file_bytes(c));
  }
  const ChunkSet saved = list_chunk_files(folder.chunks());

  GameOptions options;
  if (geteuid() == 0) {
    struct passwd* nobody = getpwnam("nobody");
    options.run_as = true;
    options.uid = nobody ? nobody->pw_uid : 65534;
    options.gid = nobody ? nobody->pw_gid : 65534;
    options.binary = folder.path() / "vesk";
    fs::copy_file(game_binary(), *options.binary);
    for (const auto& e : fs::recursive_directory_iterator(folder.path())) {
      if (e.path().parent_path() != folder.chunks() && e.path() != folder.chunks()) {
        ASSERT_EQ(lchown(e.path().c_str(), options.uid, options.gid), 0) << e.path();
      }
    }
    ASSERT_EQ(chown(folder.path().c_str(), options.uid, options.gid), 0);
    std::string why = cannot_run_as(options.uid, options.gid, *options.binary, folder.path(), display);
    if (!why.empty()) GTEST_SKIP() << "cannot run the game as user nobody: " << why;
  } else {
    fs::permissions(folder.chunks(), fs::perms::owner_read | fs::perms::owner_exec);
  }

  START_GAME(game, options);
  Walker walker(game, world);
  ASSERT_TRUE(walker.comes_to_expected_picture("start"));
  ASSERT_TRUE(walker.collect(Dir::LEFT));
  const std::string line = collected_line(tree);
  const std::string failed_save = "Could not save chunk file " + CHUNKS + "-1_0.chunk";
  EXPECT_EQ(count_of(game.stderr_text(), failed_save), 1) << game.stderr_text();

  // Far enough right that chunk (-1, 0) leaves the block: its save fails
  // again (and again at every later step out there), and the game keeps it
  // rather than lose the change.
  ASSERT_TRUE(walker.run(Dir::RIGHT, 16s));
  while (walker.grid().x < 64) ASSERT_TRUE(walker.step(Dir::RIGHT));
  EXPECT_GE(count_of(game.stderr_text(), failed_save), 2) << game.stderr_text();
  ASSERT_TRUE(walker.run(Dir::LEFT, std::chrono::milliseconds(200 * (walker.grid().x - 3))));
  while (walker.grid().x > 0) ASSERT_TRUE(walker.step(Dir::LEFT));
  EXPECT_TRUE(walker.step(Dir::LEFT)) << "the collected tree came back";
  EXPECT_TRUE(walker.shows_expected_picture("back"));

  EXPECT_GT(count_of(game.stderr_text(), "Could not save chunk file"), 10);
  EXPECT_EQ(game.stdout_text(), line);
  EXPECT_EQ(list_chunk_files(folder.chunks()), saved);
  for (Vec2i key : saved) {
    Chunk c = world.generated(key);
    for (auto& column : c.tiles)
      if (column[0].type == SOLID) column[0] = grass_tile;
    if (key == chunk_of(tree)) c.tiles[31][0] = tree_tile;
    EXPECT_EQ(read_file(chunk_file(folder.chunks(), key)), as_text(chunk_file_bytes(c)))
        << "the saved file of " << to_string(key) << " changed";
  }
  EXPECT_TRUE(game.running());
  game.tap("Escape");
  // The tree's removal never reached its file: the end says so.
  EXPECT_EQ(game.wait_exit(), 1) << game.stderr_text();
  EXPECT_EQ(count_of(game.stderr_text(), failed_save + ": Permission denied; its change is lost\n"), 1)
      << game.stderr_text();
}

// --- Damaged chunk files -------------------------------------------------

// Each case damages the files of three chunks: (0, 0) under the player,
// (-1, 0) that the walk enters, and (2, 0) that the walk makes leave the
// block, so that it is saved.
struct Damage {
  const char* name;
  // The file's bytes, from the chunk generation gives for it.
  std::vector<uint8_t> (*file)(const Chunk& generated);
  // The chunk the game should hold then; generation's if it is not usable.
  Chunk (*held)(const Chunk& generated);
  const char* message;  // what standard error says about each file, or ""
};

Chunk as_generated(const Chunk& c) { return c; }

// Tiles of kinds no template has: a type, an interaction and an interactable
// byte without a name, and a biome id outside the table. Every eighth tile,
// and the first step's tile (1, 0).
Chunk garbage(const Chunk& generated) {
  Chunk c = generated;
  c.biome_id = 99;
  for (int i = 0; i < CHUNK_SIZE; ++i) {
    for (int j = 0; j < CHUNK_SIZE; ++j) {
      if ((i * CHUNK_SIZE + j) % 8 != 0 && !(i == 1 && j == 0)) continue;
      Tile& t = c.tiles[i][j];
      t.type = static_cast<TileType>(7);
      t.interaction = static_cast<InteractionKind>(9);
      t.interactable = 2;
      t.atlas_pos = grass_tile.atlas_pos;
    }
  }
  return c;
}

// A longer file: the chunk (marked, so it cannot pass for a regenerated one)
// and then 100 more bytes.
Chunk marked(const Chunk& generated) {
  Chunk c = generated;
  c.tiles[0][5] = dead_bush_tile;
  c.tiles[0][5].color = Color{255, 0, 255, 255};
  return c;
}

const Damage DAMAGES[] = {
    {"Empty", [](const Chunk&) { return std::vector<uint8_t>{}; }, as_generated, "is 0 bytes, not 23572"},
    {"Short",
     [](const Chunk& g) {
       auto b = chunk_file_bytes(g);
       b.resize(23571);
       return b;
     },
     as_generated, "is 23571 bytes, not 23572"},
    {"Long",
     [](const Chunk& g) {
       auto b = chunk_file_bytes(marked(g));
       b.insert(b.end(), 100, 0xAB);
       return b;
     },
     marked, ""},
    {"Garbage", [](const Chunk& g) { return chunk_file_bytes(garbage(g)); }, garbage, ""},
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class DamagedFiles : public GameTestWithParam<Damage> {};

TEST_P(DamagedFiles, AreReadOrReplacedAndTheGameRunsOn) {
  const Damage& damage = GetParam();
  const Vec2i damaged[] = {{0, 0}, {-1, 0}, {2, 0}};
  std::vector<std::vector<uint8_t>> files;
  for (Vec2i key : damaged) {
    world.set_chunk(key, damage.held(world.generated(key)));
    files.push_back(damage.file(world.generated(key)));
    write_file(chunk_file(folder.chunks(), key), files.back());
  }

  START_GAME(game);
  Walker walker(game, world);
  EXPECT_TRUE(walker.comes_to_expected_picture("start"));
  ASSERT_TRUE(walker.step(Dir::RIGHT));  // loads (2, 0)
  ASSERT_TRUE(walker.step(Dir::LEFT));
  ASSERT_TRUE(walker.step(Dir::LEFT));   // (2, 0) leaves the block
  EXPECT_TRUE(walker.shows_expected_picture("walked"));
  EXPECT_TRUE(game.running());

  const std::string err = game.stderr_text();
  for (size_t k = 0; k < std::size(damaged); ++k) {
    const Vec2i key = damaged[k];
    const std::string name = CHUNKS + chunk_file("", key).string();
    const std::string file = read_file(chunk_file(folder.chunks(), key));
    EXPECT_EQ(count_of(err, name), *damage.message ? 1 : 0) << err;
    if (*damage.message) {
      EXPECT_NE(err.find(name + " " + damage.message), std::string::npos) << err;
    }
    // A chunk read from a damaged but usable file keeps that file until its
    // next save, which writes exactly the chunk held.
    bool saved_since = *damage.message || key == Vec2i{2, 0};
    EXPECT_EQ(file, as_text(saved_since ? chunk_file_bytes(world.chunk(key)) : files[k])) << "chunk file " << to_string(key);
  }
  ChunkSet others = walker.touched();
  for (Vec2i key : damaged) others.erase(key);
  for (Vec2i key : others)
    EXPECT_EQ(read_file(chunk_file(folder.chunks(), key)), as_text(chunk_file_bytes(world.chunk(key)))) << to_string(key);
  game.tap("Escape");
  EXPECT_EQ(game.wait_exit(), 0) << game.stderr_text();
}

INSTANTIATE_TEST_SUITE_P(Faults, DamagedFiles, testing::ValuesIn(DAMAGES),
                         [](const testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
