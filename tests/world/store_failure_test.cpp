// The store where files fail it: short, unreadable and misnamed chunk files,
// saves that cannot be written, and a process killed in the middle of saves.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>

#include "game/terrain/generation.h"
#include "game/world/chunk_file.h"
#include "game/world/store.h"
#include "tests/support/process.h"
#include "world_test_support.h"

namespace fs = std::filesystem;

namespace {

Tile marker_tile(int64_t n, int64_t m) {
  Tile t = nothing_tile;
  t.atlas_pos = Vec2i{n, m};
  return t;
}

bool no_temporary_in(const std::string& dir) {
  for (const std::string& name : list_dir(dir)) {
    if (name.ends_with(".tmp")) return false;
  }
  return true;
}

// In a forked child: check a condition, and end the child with the code of the
// first one that fails.
#define CHILD_CHECK(condition, code) \
  do {                               \
    if (!(condition)) _exit(code);   \
  } while (0)

// A full disk for this process: a file-size limit (which binds root too) of
// 10 000 bytes, less than a chunk file. Returns the limit to restore.
rlimit fill_the_disk() {
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  const rlimit full{10000, limit.rlim_max};
  signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &full);
  return limit;
}

constexpr uid_t NOBODY = 65534;

bool can_switch_to_nobody() {
  return Child([] { return setgid(NOBODY) == 0 && setuid(NOBODY) == 0 ? 0 : 1; }).wait() == 0;
}

}  // namespace

using StoreFailure = StoreTest;

TEST_F(StoreFailure, ShortFileIsReportedAndTheChunkGeneratedAndSavedOverIt) {
  const std::vector<uint8_t> whole = encoded(make_test_chunk({0, 0}, 1));
  for (size_t size : {size_t{0}, size_t{1}, size_t{23571}}) {
    SCOPED_TRACE(size);
    write_file(file_of({0, 0}), std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(size)));
    ::testing::internal::CaptureStderr();
    Chunk& chunk = get_chunk(world, 0, 0);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Chunk file data/worlds/test_world/chunks/0_0.chunk is " + std::to_string(size) +
                       " bytes, not 23572; generating the chunk again\n");
    EXPECT_TRUE(same_chunk(chunk, generate_chunk(0, 0, SEED)));
    EXPECT_EQ(read_file(file_of({0, 0})), encoded(generate_chunk(0, 0, SEED)));
    unload_chunk(0, 0, world);
  }
}

TEST_F(StoreFailure, UnreadableFileIsReportedAndTheGameGoesOnWithTheGeneratedChunk) {
  fs::create_directory(file_of({0, 0}));  // unreadable as a file, even for root
  ::testing::internal::CaptureStderr();
  Chunk& chunk = get_chunk(world, 0, 0);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(same_chunk(chunk, generate_chunk(0, 0, SEED)));
  EXPECT_EQ(err,
            "Chunk file data/worlds/test_world/chunks/0_0.chunk is not a regular file; "
            "generating the chunk again\n"
            "Could not save chunk file data/worlds/test_world/chunks/0_0.chunk: Is a directory\n");
  EXPECT_TRUE(fs::is_directory(file_of({0, 0})));
  EXPECT_TRUE(no_temporary_in(chunks_dir()));
  ::testing::internal::CaptureStderr();
  unload_chunk(0, 0, world);  // unchanged since generated: may go
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(world.chunks.contains({0, 0}));
}

TEST_F(StoreFailure, FileHoldingAnotherPositionIsKeptAndSavedUnderItsOwnName) {
  Chunk stored = make_test_chunk({7, 7}, 2);
  write_file(file_of({3, 4}), encoded(stored));
  ::testing::internal::CaptureStderr();
  Chunk& chunk = get_chunk(world, 3, 4);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Chunk file data/worlds/test_world/chunks/3_4.chunk holds chunk Vec2i{x = 7, y = 7}; "
            "loading it as chunk Vec2i{x = 3, y = 4}\n");
  EXPECT_EQ(chunk.pos, (Vec2i{3, 4}));
  stored.pos = {3, 4};
  EXPECT_TRUE(same_chunk(chunk, stored));
  unload_chunk(3, 4, world);
  EXPECT_EQ(read_file(file_of({3, 4})), encoded(stored));
  EXPECT_FALSE(fs::exists(file_of({7, 7})));
}

// A kill in the middle of a save leaves the chunk's temporary; loading the
// chunk, from its file or by generating it, removes it, and it is never read.
TEST_F(StoreFailure, StaleTemporaryIsNeverLoadedAndGoesWhenItsChunkIsLoaded) {
  const std::vector<uint8_t> stale = encoded(make_test_chunk({0, 0}, 3));
  write_file(chunk_temp_path(world.data_path, 0, 0), stale);
  EXPECT_TRUE(same_chunk(get_chunk(world, 0, 0), generate_chunk(0, 0, SEED)));
  EXPECT_EQ(list_dir(chunks_dir()), (std::vector<std::string>{"0_0.chunk"}));

  unload_chunk(0, 0, world);
  const std::vector<uint8_t> file = read_file(file_of({0, 0}));
  write_file(chunk_temp_path(world.data_path, 0, 0), stale);
  EXPECT_TRUE(same_chunk(get_chunk(world, 0, 0), generate_chunk(0, 0, SEED)));
  EXPECT_EQ(list_dir(chunks_dir()), (std::vector<std::string>{"0_0.chunk"}));
  EXPECT_EQ(read_file(file_of({0, 0})), file);

  write_file(chunk_temp_path(world.data_path, 0, 0), stale);
  load_chunk(0, 0, world);
  EXPECT_EQ(list_dir(chunks_dir()), (std::vector<std::string>{"0_0.chunk"}));
}

// A FIFO (which would block a plain open), a socket or a link to a device
// where a chunk file belongs: one line, then the chunk generated and saved
// in its place.
TEST_F(StoreFailure, SpecialFileInPlaceOfAChunkFileIsReportedAndReplacedByTheChunk) {
  struct Case {
    const char* what;
    void (*make)(const std::string& path);
  };
  const Case cases[] = {
      {"FIFO", [](const std::string& p) { mkfifo(p.c_str(), 0644); }},
      {"socket", make_socket_file},
      {"link to a device", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make(file_of({0, 0}));
    ::testing::internal::CaptureStderr();
    Chunk& chunk = get_chunk(world, 0, 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Chunk file data/worlds/test_world/chunks/0_0.chunk is not a regular file; "
              "generating the chunk again\n");
    EXPECT_TRUE(same_chunk(chunk, generate_chunk(0, 0, SEED)));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file_of({0, 0}))));
    EXPECT_EQ(read_file(file_of({0, 0})), encoded(generate_chunk(0, 0, SEED)));
    unload_chunk(0, 0, world);
    fs::remove(file_of({0, 0}));
  }
}

// A chunk file that is a symbolic link, made before the chunk is loaded or
// swapped in while it is loaded: saving the unchanged chunk replaces the link
// with a file of the chunk, and the link's target (read-only, outside the
// world) keeps every byte, even for root.
TEST_F(StoreFailure, SaveNeverWritesThroughALinkInPlaceOfAChunkFile) {
  const std::string outside = (dir_ / "outside.chunk").string();
  Chunk stored = make_test_chunk({0, 0}, 1);
  std::vector<uint8_t> target = encoded(stored);
  target.resize(CHUNK_FILE_SIZE + 100, 0xAB);  // an in-place rewrite would cut it
  for (bool swapped_in : {false, true}) {
    SCOPED_TRACE(swapped_in ? "swapped in while loaded" : "there before the load");
    write_file(outside, target);
    chmod(outside.c_str(), 0444);
    if (swapped_in) {
      write_file(file_of({0, 0}), encoded(stored));
    } else {
      fs::create_symlink(outside, file_of({0, 0}));
    }
    EXPECT_TRUE(same_chunk(get_chunk(world, 0, 0), stored));  // read through a link, if one
    if (swapped_in) {
      fs::remove(file_of({0, 0}));
      fs::create_symlink(outside, file_of({0, 0}));
    }
    unload_chunk(0, 0, world);
    EXPECT_EQ(read_file(outside), target);
    EXPECT_EQ(file_mode(outside), 0444u);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file_of({0, 0}))));
    EXPECT_EQ(read_file(file_of({0, 0})), encoded(stored));
    EXPECT_TRUE(no_temporary_in(chunks_dir()));
    fs::remove(file_of({0, 0}));
    fs::remove(outside);
  }
}

// A full disk, made with a file-size limit (which binds root too): the write
// of the temporary stops short, the chunk file keeps its old bytes, and the
// changed chunk stays loaded until a save gets through.
TEST_F(StoreFailure, DiskFullKeepsTheOldFileAndTheChangedChunkUntilASaveSucceeds) {
  get_chunk(world, 0, 0);
  get_chunk(world, 1, 0);
  const std::vector<uint8_t> old0 = read_file(file_of({0, 0}));
  const std::vector<uint8_t> old1 = read_file(file_of({1, 0}));
  auto child = [&] {
        const rlimit limit = fill_the_disk();
        set_tile(world, marker_tile(9, 9), 3, 3);
        CHILD_CHECK(same_tile(world.chunks.at({0, 0}).tiles[3][3], marker_tile(9, 9)), 2);
        CHILD_CHECK(read_file(file_of({0, 0})) == old0, 3);
        CHILD_CHECK(no_temporary_in(chunks_dir()), 4);
        unload_chunk(0, 0, world);
        unload_chunk(0, 0, world);
        CHILD_CHECK(world.chunks.contains({0, 0}), 5);
        unload_chunk(1, 0, world);  // no change to lose: it may go
        CHILD_CHECK(!world.chunks.contains({1, 0}), 6);
        setrlimit(RLIMIT_FSIZE, &limit);
        unload_chunk(0, 0, world);
        CHILD_CHECK(!world.chunks.contains({0, 0}), 7);
        _exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0),
      "^Could not save chunk file data/worlds/test_world/chunks/0_0.chunk: File too large\n"
      "Could not save chunk file data/worlds/test_world/chunks/0_0.chunk: File too large\n"
      "Could not save chunk file data/worlds/test_world/chunks/0_0.chunk: File too large\n"
      "Could not save chunk file data/worlds/test_world/chunks/1_0.chunk: File too large\n$");
  Chunk expected = generate_chunk(0, 0, SEED);
  expected.tiles[3][3] = marker_tile(9, 9);
  EXPECT_EQ(read_file(file_of({0, 0})), encoded(expected));
  EXPECT_EQ(read_file(file_of({1, 0})), old1);
  EXPECT_TRUE(no_temporary_in(chunks_dir()));
}

// At exit each change that never reached its file gets one more save; one
// that fails again is reported as lost. Nothing else is written then.
TEST_F(StoreFailure, SaveAtExitTriesEachUnsavedChangeOnceMoreAndReportsWhatIsLost) {
  get_chunk(world, 0, 0);
  get_chunk(world, 1, 0);
  Chunk expected = generate_chunk(0, 0, SEED);
  expected.tiles[3][3] = marker_tile(9, 9);
  auto child = [&] {
        const rlimit limit = fill_the_disk();
        set_tile(world, marker_tile(9, 9), 3, 3);
        CHILD_CHECK(!save_unsaved_changes(world), 2);
        setrlimit(RLIMIT_FSIZE, &limit);
        fs::remove(file_of({1, 0}));  // unchanged: not saved at exit
        CHILD_CHECK(save_unsaved_changes(world), 3);
        CHILD_CHECK(read_file(file_of({0, 0})) == encoded(expected), 4);
        CHILD_CHECK(!fs::exists(file_of({1, 0})), 5);
        fs::remove(file_of({0, 0}));
        CHILD_CHECK(save_unsaved_changes(world), 6);  // saved already
        CHILD_CHECK(list_dir(chunks_dir()).empty(), 7);
        _exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0),
      "^Could not save chunk file data/worlds/test_world/chunks/0_0.chunk: File too large\n"
      "Could not save chunk file data/worlds/test_world/chunks/0_0.chunk: File too large; its "
      "change is lost\n$");
}

// A chunks folder the process may not write to. Root writes anywhere, so as
// root the child switches to user nobody, for whom the root-owned folder is
// read-only while the chunk files (handed to nobody) stay writable.
TEST_F(StoreFailure, ReadOnlyChunksFolderReportsTheSaveAndKeepsTheChange) {
  const bool as_root = geteuid() == 0;
  if (as_root && !can_switch_to_nobody()) {
    GTEST_SKIP() << "running as root, which a read-only folder does not stop, and cannot switch to "
                    "user nobody";
  }
  get_chunk(world, 0, 0);
  get_chunk(world, 1, 0);
  if (as_root) {
    for (const fs::path& p : {dir_, fs::path("data"), fs::path("data/worlds"), fs::path(world.data_path)}) {
      chmod(p.c_str(), 0755);
    }
    for (Vec2i k : {Vec2i{0, 0}, Vec2i{1, 0}}) ASSERT_EQ(chown(file_of(k).c_str(), NOBODY, NOBODY), 0);
  } else {
    chmod(chunks_dir().c_str(), 0555);
  }
  const std::vector<uint8_t> old0 = read_file(file_of({0, 0}));
  auto child = [&] {
        if (as_root) CHILD_CHECK(setgid(NOBODY) == 0 && setuid(NOBODY) == 0, 1);
        set_tile(world, marker_tile(4, 4), 2, 2);
        CHILD_CHECK(same_tile(world.chunks.at({0, 0}).tiles[2][2], marker_tile(4, 4)), 2);
        CHILD_CHECK(read_file(file_of({0, 0})) == old0, 3);
        unload_chunk(0, 0, world);
        CHILD_CHECK(world.chunks.contains({0, 0}), 4);
        unload_chunk(1, 0, world);  // unchanged: rewritten in place, which works
        CHILD_CHECK(!world.chunks.contains({1, 0}), 5);
        _exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0),
      "^Could not save chunk file data/worlds/test_world/chunks/0_0.chunk: Permission denied\n"
      "Could not save chunk file data/worlds/test_world/chunks/0_0.chunk: Permission denied\n$");
  EXPECT_EQ(read_file(file_of({0, 0})), old0);
  EXPECT_TRUE(no_temporary_in(chunks_dir()));
}

// A child saves three chunks over and over, each save with a new marker tile,
// and is killed at a random moment of a random round of saves (counted, not
// timed: a durable save's time is the disk's); every chunk file must then be
// whole and hold either the generated chunk or the generated chunk with one
// of the markers it was given.
TEST_F(StoreFailure, KillDuringSavesLeavesEveryChunkFileWhole) {
  constexpr int64_t CHUNKS = 3;
  const Vec2i marked_tile{5, 7};
  Chunk generated[CHUNKS];
  for (int64_t c = 0; c < CHUNKS; ++c) generated[c] = generate_chunk(c, 0, SEED);

  std::mt19937 random(12345);
  int64_t highest_marker = 0;
  for (int round = 0; round < 40; ++round) {
    int rounds[2];  // a byte from the child after each of its rounds of saves
    ASSERT_EQ(pipe(rounds), 0);
    Child saver([&] {
      close(rounds[0]);
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      for (int64_t n = 1; std::chrono::steady_clock::now() < end; ++n) {
        for (int64_t c = 0; c < CHUNKS; ++c) {
          set_tile(world, marker_tile(n, c), c * CHUNK_SIZE + marked_tile.x, marked_tile.y);
        }
        if (n % 4 == 0) {
          for (int64_t c = 0; c < CHUNKS; ++c) unload_chunk(c, 0, world);
        }
        if (write(rounds[1], "n", 1) != 1) return 0;
      }
      return 0;
    });
    close(rounds[1]);
    ASSERT_TRUE(saver.started());
    // Killed after 0 to 11 rounds, a moment into the next.
    const int wait_rounds = std::uniform_int_distribution<int>(0, 11)(random);
    char byte;
    for (int n = 0; n < wait_rounds && read(rounds[0], &byte, 1) == 1; ++n) {
    }
    usleep(std::uniform_int_distribution<useconds_t>(0, 3000)(random));
    const int status = saver.kill_and_wait();
    close(rounds[0]);  // only now: a child writing to a closed pipe would end between rounds
    ASSERT_EQ(status, 128 + SIGKILL) << "the child ended on its own";

    for (int64_t c = 0; c < CHUNKS; ++c) {
      const std::string path = file_of({c, 0});
      if (!fs::exists(path)) continue;  // killed before its first save
      SCOPED_TRACE("round " + std::to_string(round) + ", " + path);
      std::optional<Chunk> stored = decode_file(path);
      ASSERT_TRUE(stored.has_value()) << fs::file_size(path) << " bytes";
      const Tile t = stored->tiles[marked_tile.x][marked_tile.y];
      Chunk expected = generated[c];
      if (!same_tile(t, expected.tiles[marked_tile.x][marked_tile.y])) {
        ASSERT_TRUE(same_tile(t, marker_tile(t.atlas_pos.x, c)) && t.atlas_pos.x >= 1);
        highest_marker = std::max(highest_marker, t.atlas_pos.x);
        expected.tiles[marked_tile.x][marked_tile.y] = t;
      }
      EXPECT_TRUE(same_chunk(*stored, expected));
    }
  }
  EXPECT_GT(highest_marker, 5) << "the children saved too little to show anything";

  // A kill may leave a temporary behind; the next save of its chunk clears it.
  for (int64_t c = 0; c < CHUNKS; ++c) set_tile(world, nothing_tile, c * CHUNK_SIZE, 0);
  EXPECT_TRUE(no_temporary_in(chunks_dir()));
  EXPECT_EQ(list_dir(chunks_dir()).size(), static_cast<size_t>(CHUNKS));
}
