// generate writes the very files the game's own store writes when it first
// needs a chunk, for negative, far-away and extreme chunks and seeds.
#include <sys/stat.h>

#include <cstdint>
#include <limits>

#include "game/terrain/generation.h"
#include "game/world/store.h"
#include "support.h"

namespace {

constexpr int64_t MIN = std::numeric_limits<int64_t>::min();
constexpr int64_t MAX = std::numeric_limits<int64_t>::max();

struct RegionCase {
  int64_t x0, x1, y0, y1;
};

std::string chunks_arg(const RegionCase& r) {
  return std::to_string(r.x0) + ":" + std::to_string(r.x1) + "," + std::to_string(r.y0) + ":" +
         std::to_string(r.y1);
}

class GenerateTest : public ToolTest {};

TEST_F(GenerateTest, FilesEqualWhatTheGamesStoreWrites) {
  const int64_t seeds[] = {0, -1, MIN, MAX, 10172020};
  const RegionCase regions[] = {
      {-1, 0, -1, 0},                          // the four chunks around the origin
      {1000000, 1000001, -3000000, -2999999},  // far away
      {MAX - 1, MAX, MIN, MIN + 1},            // the ends of the coordinate range
  };
  int run_number = 0;
  for (int64_t seed : seeds) {
    for (const RegionCase& r : regions) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", chunks " + chunks_arg(r));
      fs::path tool = dir_ / ("tool" + std::to_string(run_number));
      fs::path game = dir_ / ("game" + std::to_string(run_number++));
      RunResult result = run({"generate", "--world", tool.string(), "--seed", std::to_string(seed),
                              "--chunks", chunks_arg(r), "--quiet"});
      ASSERT_EQ(result.status, 0) << result.err;

      fs::create_directories(game / "chunks");
      World world;
      world.data_path = game.string();
      world.seed = seed;
      for (int64_t x = r.x0;; ++x) {
        for (int64_t y = r.y0;; ++y) {
          load_chunk(x, y, world);  // generates the chunk and saves it
          if (y == r.y1) break;
        }
        if (x == r.x1) break;
      }

      std::vector<std::string> names = list_tree(game / "chunks");
      ASSERT_EQ(names.size(), 4u);
      EXPECT_EQ(list_tree(tool / "chunks"), names);  // no temporary file is left
      for (const std::string& name : names) {
        EXPECT_EQ(read_file(tool / "chunks" / name), read_file(game / "chunks" / name)) << name;
      }
    }
  }
}

TEST_F(GenerateTest, SkipsExistingFilesUnlessOverwriting) {
  fs::create_directories(dir_ / "w/chunks");
  const fs::path kept = dir_ / "w/chunks/0_0.chunk";
  write_file(kept, {1, 2, 3});
  chmod(kept.c_str(), 0600);

  RunResult first = run({"generate", "--world", "w", "--chunks", "0:1,0:0", "--seed", "5"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "w/chunks: 1 chunk files written, 1 skipped (already there), 0 failed\n");
  EXPECT_EQ(read_file(kept), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(read_file(dir_ / "w/chunks/1_0.chunk"), chunk_file_bytes(generate_chunk(1, 0, 5)));

  RunResult second =
      run({"generate", "--world", "w", "--chunks", "0:1,0:0", "--seed", "5", "--overwrite"});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, "w/chunks: 2 chunk files written, 0 skipped (already there), 0 failed\n");
  EXPECT_EQ(read_file(kept), chunk_file_bytes(generate_chunk(0, 0, 5)));
  struct stat st;
  ASSERT_EQ(stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // the game's replacement keeps the file's permissions
}

TEST_F(GenerateTest, DefaultsToTheGamesSeedAndTheSeventeenChunksAroundTheOrigin) {
  RunResult result = run({"generate", "--world", "w"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(list_tree(dir_ / "w/chunks").size(), 17u * 17u);
  EXPECT_EQ(read_file(dir_ / "w/chunks/-8_8.chunk"),
            chunk_file_bytes(generate_chunk(-8, 8, 10172020)));
}

}  // namespace
