// generate writes the very files the game's own store writes when it first
// needs a chunk, for negative, far-away and extreme chunks and seeds.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <thread>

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

// A 256 KiB file system at `at`, mounted in a mount namespace of this test
// process's own, so that nothing outside sees it and it goes with the process.
// Needs the right to mount (root); else the test is skipped.
class SmallDisk {
 public:
  explicit SmallDisk(const fs::path& at) : at_(at) {
    fs::create_directories(at);
    mounted_ = unshare(CLONE_NEWNS) == 0 &&
               mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               mount("tmpfs", at.c_str(), "tmpfs", 0, "size=256k,mode=0755") == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

// The chunk files in dir that are whole and hold their generated chunk;
// fails on anything else there.
uint64_t count_whole_chunk_files(const fs::path& dir) {
  uint64_t whole = 0;
  for (const std::string& name : list_tree(dir)) {
    long long x = 0, y = 0;
    EXPECT_EQ(std::sscanf(name.c_str(), "%lld_%lld.chunk", &x, &y), 2) << "left in the folder: "
                                                                        << name;
    EXPECT_EQ(read_file(dir / name), chunk_file_bytes(generate_chunk(x, y, 10172020))) << name;
    ++whole;
  }
  return whole;
}

// One line naming a file and the reason, one line with the count of whole
// files written, status 1.
void expect_stopped(const RunResult& result, const std::string& file_prefix,
                    const std::string& reason, uint64_t whole_files) {
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  std::vector<std::string> lines = result.err_lines();
  ASSERT_EQ(lines.size(), 2u) << result.err.substr(0, 2000);
  EXPECT_TRUE(lines[0].starts_with("worldtool: cannot write chunk file " + file_prefix))
      << lines[0];
  EXPECT_TRUE(lines[0].ends_with(".chunk: " + reason)) << lines[0];
  EXPECT_EQ(lines[1], "worldtool: stopped; " + std::to_string(whole_files) +
                          " chunk files were written, each of them whole");
}

class GenerateStopTest : public ToolTest {};

TEST_F(GenerateStopTest, AFullDiskStopsTheRunAtOnce) {
  SmallDisk disk(dir_ / "disk");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here";
  RunResult result =
      run({"generate", "--world", "disk/w", "--radius", "300", "--force", "--jobs", "4"});
  uint64_t whole = count_whole_chunk_files(dir_ / "disk/w/chunks");
  EXPECT_GE(whole, 1u);
  EXPECT_LE(whole, 10u);  // 24 KiB each on 256 KiB
  expect_stopped(result, "disk/w/chunks/", "No space left on device", whole);
}

TEST_F(GenerateStopTest, AVanishedFolderStopsTheRunAtOnce) {
  RunningWorldtool tool({"generate", "--world", "w", "--chunks", "0:149,0:149", "--jobs", "4"},
                        dir_);
  for (auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
       !fs::exists(dir_ / "w/chunks/0_0.chunk");
       std::this_thread::sleep_for(std::chrono::milliseconds(2))) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "no chunk file appeared";
  }
  fs::rename(dir_ / "w/chunks", dir_ / "w/moved");
  RunResult result = tool.wait();
  // A worker between its temporary and the rename may leave the temporary in
  // the moved folder; the whole files are the ones counted.
  uint64_t whole = 0;
  for (const std::string& name : list_tree(dir_ / "w/moved")) whole += name[0] != '.';
  EXPECT_LT(whole, 22500u);
  expect_stopped(result, "w/chunks/", "No such file or directory", whole);
}

TEST_F(GenerateStopTest, ARegionThatDoesNotFitNeedsForce) {
  SmallDisk disk(dir_ / "disk");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here";
  // Eleven files take eleven times six 4 KiB blocks; 256 KiB holds ten.
  RunResult refused = run({"generate", "--world", "disk/w", "--chunks", "0:10,0:0"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err,
            "worldtool: the region's 11 chunk files need 270336 bytes (264.0 KiB) but \"disk/w\" "
            "has 262144 bytes (256.0 KiB) free; --force starts anyway\n");
  EXPECT_EQ(list_tree(dir_ / "disk"), std::vector<std::string>{});

  RunResult fits = run({"generate", "--world", "disk/w", "--chunks", "0:9,0:0"});
  EXPECT_EQ(fits.status, 0) << fits.err;
  EXPECT_EQ(count_whole_chunk_files(dir_ / "disk/w/chunks"), 10u);
}

TEST_F(GenerateStopTest, ARegionOfMoreThanAGibibyteNeedsForce) {
  const std::vector<std::string> args = {"generate", "--world", "w", "--chunks", "0:209,0:209"};
  RunResult refused = run(args);
  EXPECT_EQ(refused.status, 2);
  struct statvfs st;
  ASSERT_EQ(statvfs(dir_.c_str(), &st), 0);
  const uint64_t file_bytes = (23572 + st.f_frsize - 1) / st.f_frsize * st.f_frsize;
  const std::string need = "the region's 44100 chunk files need " +
                           std::to_string(44100 * file_bytes) + " bytes";
  EXPECT_NE(refused.err.find(need), std::string::npos) << refused.err;
  // Where the disk holds less, the free space is what it names.
  EXPECT_TRUE(refused.err.ends_with(", more than 1 GiB; --force allows it\n") ||
              refused.err.ends_with(" free; --force starts anyway\n"))
      << refused.err;
  EXPECT_EQ(list_tree(dir_), std::vector<std::string>{});

  std::vector<std::string> forced = args;
  forced.push_back("--force");
  RunningWorldtool tool(forced, dir_);
  for (auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
       !fs::exists(dir_ / "w/chunks/0_0.chunk");
       std::this_thread::sleep_for(std::chrono::milliseconds(2))) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "--force did not start the run";
  }
  tool.send(SIGINT);
  EXPECT_EQ(tool.wait().status, 130);
}

}  // namespace
