// Chunk storage costs: one chunk saved to a new file, over a changed one and
// over an unchanged one, a truncating rewrite for comparison, one load, and
// the chunk work of a step across a chunk border (5 chunks loaded, 5 saved
// and unloaded) into never-visited and into visited chunks, as a distribution
// over 300 crossings.
//
// Each benchmark works in its own world under data/worlds of the working
// directory (scripts/bench runs in a fresh temporary folder) and removes it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "game/platform/platform.h"
#include "game/terrain/generation.h"
#include "game/world/chunk_file.h"
#include "game/world/game_world.h"
#include "game/world/store.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t SEED = GAME_SEED;

// A world of its own, made beforehand so create_world prints nothing.
struct BenchWorld {
  explicit BenchWorld(const std::string& name) {
    fs::create_directories("data/worlds/" + name + "/chunks");
    world = create_world(name, SEED);
  }
  ~BenchWorld() { fs::remove_all(world.data_path); }
  World world;
};

void BM_SaveNewFile(benchmark::State& state) {
  BenchWorld w("save_new");
  Chunk chunk = generate_chunk(0, 0, SEED);
  for (auto _ : state) {
    ++chunk.pos.x;
    save_chunk(chunk, w.world);
  }
}
BENCHMARK(BM_SaveNewFile);

void BM_SaveChangedFile(benchmark::State& state) {
  BenchWorld w("save_changed");
  get_chunk(w.world, 0, 0);
  bool tree = false;
  for (auto _ : state) {
    set_tile(w.world, (tree = !tree) ? tree_tile : nothing_tile, 3, 3);
  }
}
BENCHMARK(BM_SaveChangedFile);

void BM_SaveUnchangedFile(benchmark::State& state) {
  BenchWorld w("save_unchanged");
  Chunk& chunk = get_chunk(w.world, 0, 0);
  for (auto _ : state) save_chunk(chunk, w.world);
}
BENCHMARK(BM_SaveUnchangedFile);

// What every save would cost written with truncation: ext4 starts writing
// the data out when a file truncated to zero is closed.
void BM_TruncatingRewrite(benchmark::State& state) {
  BenchWorld w("truncating");
  get_chunk(w.world, 0, 0);
  ChunkBytes bytes;
  encode_chunk(w.world.chunks.at({0, 0}), bytes);
  const std::string path = chunk_file_path(w.world.data_path, 0, 0);
  for (auto _ : state) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    benchmark::DoNotOptimize(write(fd, bytes.data(), bytes.size()));
    close(fd);
  }
}
BENCHMARK(BM_TruncatingRewrite);

// A new chunk file through replace_chunk_file, crash-safe (0) or durable
// (1): what syncing every generated chunk would add to a step across a
// border, five times over.
void BM_ReplaceNewFile(benchmark::State& state) {
  BenchWorld w("replace_new");
  const Durability durability = state.range(0) ? Durability::DURABLE : Durability::CRASH_SAFE;
  Chunk chunk = generate_chunk(0, 0, SEED);
  ChunkBytes bytes;
  for (auto _ : state) {
    ++chunk.pos.x;
    encode_chunk(chunk, bytes);
    int error = replace_chunk_file(chunk_file_path(w.world.data_path, chunk.pos.x, 0),
                                   chunk_temp_path(w.world.data_path, chunk.pos.x, 0), bytes, durability);
    if (error != 0) state.SkipWithError("the save failed");
  }
}
BENCHMARK(BM_ReplaceNewFile)->Arg(0)->Arg(1);

// One sync of the chunks folder after five new chunk files: the least a step
// into new chunks would pay to keep their names.
void BM_SyncFolderAfterFiveNewFiles(benchmark::State& state) {
  BenchWorld w("sync_folder");
  ChunkBytes bytes;
  encode_chunk(generate_chunk(0, 0, SEED), bytes);
  const std::string chunks = chunks_dir_path(w.world.data_path);
  int64_t x = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 5; ++i, ++x) {
      replace_chunk_file(chunk_file_path(w.world.data_path, x, 0), chunk_temp_path(w.world.data_path, x, 0),
                         bytes, Durability::CRASH_SAFE);
    }
    state.ResumeTiming();
    if (platform::sync_folder(chunks) != 0) state.SkipWithError("the sync failed");
  }
}
BENCHMARK(BM_SyncFolderAfterFiveNewFiles);

void BM_LoadChunk(benchmark::State& state) {
  BenchWorld w("load");
  get_chunk(w.world, 0, 0);
  for (auto _ : state) benchmark::DoNotOptimize(load_chunk(0, 0, w.world));
}
BENCHMARK(BM_LoadChunk);

// One step across a border to the right, as streaming does it: the column
// that enters is loaded first, then the column that leaves is unloaded.
void cross_right(World& world, int64_t centre_x) {
  for (int64_t dy = -2; dy <= 2; ++dy) get_chunk(world, centre_x + 2, dy);
  for (int64_t dy = -2; dy <= 2; ++dy) unload_chunk(centre_x - 3, dy, world);
}

void cross_left(World& world, int64_t centre_x) {
  for (int64_t dy = -2; dy <= 2; ++dy) get_chunk(world, centre_x - 2, dy);
  for (int64_t dy = -2; dy <= 2; ++dy) unload_chunk(centre_x + 3, dy, world);
}

void load_block(World& world, int64_t centre_x) {
  for (int64_t dy = -2; dy <= 2; ++dy) {
    for (int64_t dx = -2; dx <= 2; ++dx) get_chunk(world, centre_x + dx, dy);
  }
}

void report_distribution(benchmark::State& state, std::vector<double>& micros) {
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[(micros.size() * 99) / 100];
  state.counters["max_us"] = micros.back();
}

constexpr int CROSSINGS = 300;

void BM_CrossIntoNewChunks(benchmark::State& state) {
  BenchWorld w("cross_new");
  load_block(w.world, 0);
  std::vector<double> micros;
  int64_t centre = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    cross_right(w.world, ++centre);
    auto end = std::chrono::steady_clock::now();
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  report_distribution(state, micros);
}
BENCHMARK(BM_CrossIntoNewChunks)->Iterations(CROSSINGS)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_CrossIntoVisitedChunks(benchmark::State& state) {
  BenchWorld w("cross_visited");
  load_block(w.world, 0);
  cross_right(w.world, 1);  // both columns of the border now have files
  cross_left(w.world, 0);
  std::vector<double> micros;
  bool right = true;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (right) cross_right(w.world, 1); else cross_left(w.world, 0);
    auto end = std::chrono::steady_clock::now();
    right = !right;
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  report_distribution(state, micros);
}
BENCHMARK(BM_CrossIntoVisitedChunks)->Iterations(CROSSINGS)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
