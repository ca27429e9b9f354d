// The store: world creation, tile and chunk queries, when chunk
// files are written, and the fatal check of save_world.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "game/terrain/generation.h"
#include "game/world/chunk_file.h"
#include "game/world/store.h"
#include "world_test_support.h"

namespace fs = std::filesystem;

namespace {

// A tile no generator makes, so finding it proves the chunk came from a file.
Tile marker_tile(int64_t n) {
  // Starting from nothing_tile leaves the fields not set below at that template's values. n goes
  // into atlas_pos, so markers of different n can be told apart: marker_tile(7) sits at {7, -7}.
  Tile t = nothing_tile;
  t.atlas_pos = Vec2i{n, -n};
  t.color = Color{1, 2, 3, 4};
  return t;
}

size_t chunk_file_count() {
  // The directory_iterator in list_dir throws on a missing folder, so that case counts as zero
  // files here.
  return fs::exists(StoreTest::chunks_dir()) ? list_dir(StoreTest::chunks_dir()).size() : 0;
}

}  // namespace

using StoreCreate = WorldDirTest;

TEST_F(StoreCreate, FirstStartPrintsOnceSecondStartIsSilent) {
  // SetUp left the umask at 022; 002 lets the group's write bit through, so folders asked for with
  // 0777 come out as 0775. TearDown puts the old umask back.
  umask(002);
  ::testing::internal::CaptureStdout();
  World w = create_world("test_world", 42);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Data dir: data/worlds/test_world does not exist\n");
  EXPECT_EQ(w.data_path, "data/worlds/test_world");
  EXPECT_EQ(w.seed, 42);
  EXPECT_TRUE(w.chunks.empty());
  EXPECT_EQ(file_mode("data/worlds/test_world"), 0775u);
  EXPECT_EQ(file_mode("data/worlds/test_world/chunks"), 0775u);
  EXPECT_TRUE(list_dir("data/worlds/test_world/chunks").empty()) << "no chunk before the first query";

  ::testing::internal::CaptureStdout();
  create_world("test_world", 42);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

  // A missing chunks folder alone is made again without a word.
  fs::remove("data/worlds/test_world/chunks");
  ::testing::internal::CaptureStdout();
  create_world("test_world", 42);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(fs::is_directory("data/worlds/test_world/chunks"));
}

TEST_F(StoreTest, TileQueriesFindTheChunkAndLocalTileAlsoAtNegativeCoordinates) {
  struct Case {
    Vec2i grid, chunk, local;
  };
  // Chunks are 32 tiles wide and the division must round down: x = -33 is in chunk -2 at local 31,
  // since -33 + 64 = 31. Truncating division would give chunk -1.
  const Case cases[] = {
      {{-1, -1}, {-1, -1}, {31, 31}}, {{32, 0}, {1, 0}, {0, 0}},  {{-32, 5}, {-1, 0}, {0, 5}},
      {{-33, 31}, {-2, 0}, {31, 31}}, {{31, -64}, {0, -2}, {31, 0}},
  };
  for (const Case& c : cases) {
    Tile& tile = get_world_tile(world, c.grid.x, c.grid.y);
    ASSERT_TRUE(world.chunks.contains(c.chunk)) << c.grid.x << ", " << c.grid.y;
    Chunk& chunk = world.chunks.at(c.chunk);
    // Comparing addresses shows that the query returns the tile inside the world's own chunk, not
    // a copy whose changes would be lost.
    EXPECT_EQ(&tile, &chunk.tiles[c.local.x][c.local.y]) << c.grid.x << ", " << c.grid.y;
    EXPECT_EQ(chunk.pos, c.chunk);
    EXPECT_EQ(&get_chunk_from_world_pos(world, vec2i_to_vec2(c.grid)), &chunk);
  }
}

TEST_F(StoreTest, QueryOfAChunkWithoutFileGeneratesAndWritesItBeforeReturning) {
  EXPECT_EQ(chunk_file_count(), 0u);
  get_world_tile(world, 40, -3);
  // Tile (40, -3) lies in chunk (1, -1): 40 is 32 + 8 and -3 is -32 + 29. No save or unload has
  // run yet, so the query itself must have written the file.
  EXPECT_EQ(read_file(file_of({1, -1})), encoded(generate_chunk(1, -1, SEED)));
  EXPECT_TRUE(same_chunk(world.chunks.at({1, -1}), generate_chunk(1, -1, SEED)));
  EXPECT_EQ(file_mode(file_of({1, -1})), 0644u);
  EXPECT_EQ(list_dir(chunks_dir()), (std::vector<std::string>{"1_-1.chunk"}));
}

TEST_F(StoreTest, LoadChunkReadsTheFileOrGeneratesAndNeverTouchesTheMap) {
  Chunk generated = load_chunk(2, 3, world);
  EXPECT_TRUE(same_chunk(generated, generate_chunk(2, 3, SEED)));
  EXPECT_EQ(read_file(file_of({2, 3})), encoded(generated));

  // The file from the first load is overwritten with values that differ from the generated ones,
  // so a load that generated again would be caught.
  Chunk stored = make_test_chunk({2, 3}, 1);
  write_file(file_of({2, 3}), encoded(stored));
  EXPECT_TRUE(same_chunk(load_chunk(2, 3, world), stored));
  EXPECT_TRUE(world.chunks.empty());
}

TEST_F(StoreTest, UnloadOfAChunkThatIsNotLoadedDoesNothing) {
  unload_chunk(0, 0, world);
  EXPECT_EQ(chunk_file_count(), 0u);
  EXPECT_TRUE(world.chunks.empty());
}

TEST_F(StoreTest, SetTileWritesTheFileAtOnce) {
  set_tile(world, marker_tile(1), -1, -1);
  Chunk expected = generate_chunk(-1, -1, SEED);
  expected.tiles[31][31] = marker_tile(1);
  EXPECT_EQ(read_file(file_of({-1, -1})), encoded(expected));

  // Setting the same tile again must leave the same bytes and no second file, such as a leftover
  // temporary one, in the folder.
  set_tile(world, marker_tile(1), -1, -1);
  EXPECT_EQ(read_file(file_of({-1, -1})), encoded(expected));
  EXPECT_EQ(list_dir(chunks_dir()), (std::vector<std::string>{"-1_-1.chunk"}));
}

TEST_F(StoreTest, UnloadedChunkComesBackFromItsFileWithItsChanges) {
  set_tile(world, marker_tile(7), 5, 6);
  get_world_tile(world, 40, 0);
  unload_chunk(0, 0, world);
  EXPECT_FALSE(world.chunks.contains({0, 0}));
  EXPECT_TRUE(world.chunks.contains({1, 0}));

  EXPECT_TRUE(same_tile(get_world_tile(world, 5, 6), marker_tile(7)));
  Chunk expected = generate_chunk(0, 0, SEED);
  expected.tiles[5][6] = marker_tile(7);
  EXPECT_TRUE(same_chunk(world.chunks.at({0, 0}), expected));
}

TEST_F(StoreTest, UnloadRewritesAnUnchangedChunkByteForByte) {
  // A file with values the generator never writes, then one it wrote.
  const Chunk stored = make_test_chunk({3, -3}, 77);
  write_file(file_of({3, -3}), encoded(stored));
  get_chunk(world, 3, -3);
  fs::remove(file_of({3, -3}));  // shows that the unload writes it
  unload_chunk(3, -3, world);
  EXPECT_EQ(read_file(file_of({3, -3})), encoded(stored));

  get_chunk(world, 0, 0);
  // The bytes written at generation are the reference; unload, reload, save_world and a second
  // unload must end with the same ones.
  const std::vector<uint8_t> generated = read_file(file_of({0, 0}));
  unload_chunk(0, 0, world);
  get_chunk(world, 0, 0);
  save_world(world);
  unload_chunk(0, 0, world);
  EXPECT_EQ(read_file(file_of({0, 0})), generated);
}

TEST_F(StoreTest, SaveWorldWritesEveryLoadedChunkAndKeepsThemLoaded) {
  const Vec2i keys[] = {{0, 0}, {-1, 0}, {4, -9}};
  for (Vec2i k : keys) get_chunk(world, k.x, k.y);
  for (Vec2i k : keys) fs::remove(file_of(k));
  save_world(world);
  EXPECT_EQ(world.chunks.size(), 3u);
  for (Vec2i k : keys) EXPECT_EQ(read_file(file_of(k)), encoded(generate_chunk(k.x, k.y, SEED)));
}

TEST_F(StoreTest, SaveWorldOnARemovedWorldDirectoryEndsTheProgramWritingNothing) {
  get_chunk(world, 0, 0);
  fs::remove_all("data/worlds/test_world");
  // EXPECT_EXIT runs save_world in a child process and matches the text against its standard
  // error. The test process lives on, and since both share the file system, the next line can
  // check what the child left.
  EXPECT_EXIT(save_world(world), ::testing::ExitedWithCode(EXIT_FAILURE), "World has invalid data_path");
  EXPECT_TRUE(fs::is_empty("data/worlds"));
}

TEST_F(StoreTest, SavesKeepTheBitsOfAnExistingFile) {
  get_chunk(world, 0, 0);
  unload_chunk(0, 0, world);
  // A new file would get 0644 under the 022 umask, so 0600 shows whether a save keeps the mode of
  // the file it found.
  chmod(file_of({0, 0}).c_str(), 0600);
  get_chunk(world, 0, 0);
  unload_chunk(0, 0, world);  // unchanged: rewritten in place
  EXPECT_EQ(file_mode(file_of({0, 0})), 0600u);
  set_tile(world, marker_tile(2), 0, 0);  // changed: replaced
  EXPECT_EQ(file_mode(file_of({0, 0})), 0600u);
  EXPECT_TRUE(same_tile(decode_file(file_of({0, 0})).value().tiles[0][0], marker_tile(2)));
}

// save_chunk of a copy: an equal one is saved as the loaded record would be
// (in place, its change then on disk); a different one leaves the loaded
// record to be written whole at its unload.
TEST_F(StoreTest, SaveOfACopyKeepsTheLoadedChunksFileStateTrue) {
  // The inode number identifies the file itself: writing in place keeps it, while renaming a new
  // file over the old path brings another number.
  auto inode = [](const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_ino;
  };
  get_chunk(world, 0, 0);
  const ino_t first = inode(file_of({0, 0}));
  save_chunk(Chunk(world.chunks.at({0, 0})), world);
  EXPECT_EQ(inode(file_of({0, 0})), first) << "an unchanged copy is rewritten in place";

  change_chunk_tile(world, {0, 0}, marker_tile(3), 2, 2);
  EXPECT_TRUE(world.file_states.at({0, 0}).unsaved_change);
  save_chunk(Chunk(world.chunks.at({0, 0})), world);
  EXPECT_FALSE(world.file_states.at({0, 0}).unsaved_change);
  Chunk changed = generate_chunk(0, 0, SEED);
  changed.tiles[2][2] = marker_tile(3);
  EXPECT_EQ(read_file(file_of({0, 0})), encoded(changed));

  // This copy has a marker at [4][4] that the loaded chunk lacks. Once it is saved, the file no
  // longer matches the loaded record, so the unload must write that record and the marker is gone
  // again.
  Chunk other = changed;
  other.tiles[4][4] = marker_tile(4);
  save_chunk(other, world);
  EXPECT_EQ(read_file(file_of({0, 0})), encoded(other));
  unload_chunk(0, 0, world);
  EXPECT_EQ(read_file(file_of({0, 0})), encoded(changed));
}

TEST_F(StoreTest, LongerFileLoadsNormallyAndIsCutAtItsNextSave) {
  enum class Save { UNLOAD, SET_TILE, SAVE_WORLD };
  for (Save save : {Save::UNLOAD, Save::SET_TILE, Save::SAVE_WORLD}) {
    SCOPED_TRACE(static_cast<int>(save));
    Chunk stored = make_test_chunk({0, 0}, 2);
    std::vector<uint8_t> bytes = encoded(stored);
    // A chunk file is 23572 bytes, so this appends 6428 bytes of 0x77, which loading ignores and a
    // save must cut off.
    bytes.resize(30000, 0x77);
    write_file(file_of({0, 0}), bytes);
    EXPECT_TRUE(same_chunk(get_chunk(world, 0, 0), stored));
    if (save == Save::UNLOAD) unload_chunk(0, 0, world);
    if (save == Save::SET_TILE) set_tile(world, stored.tiles[1][1], 1, 1);
    if (save == Save::SAVE_WORLD) save_world(world);
    EXPECT_EQ(read_file(file_of({0, 0})), encoded(stored));
    // Empties the map so the next round loads its new long file. After the UNLOAD round the chunk
    // is already gone and this does nothing.
    unload_chunk(0, 0, world);
  }
}
