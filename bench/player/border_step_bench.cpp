// The cost of one step across a chunk border, the frame in which streaming
// moves the 5 x 5 block: into five chunks never visited (generated and saved)
// and into five visited ones (read from their files). Each crossing is timed
// on its own, and the distribution over all crossings is reported as its
// median and 99th percentile, in milliseconds.
//
// Each also counts the heap allocations per frame; a frame without a step
// makes none. The frame that collects a tree is timed the same way.
//
// Run from any directory: each benchmark works in a fresh temporary folder.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "game/player/player.h"
#include "game/world/game_world.h"
#include "game/world/store.h"

namespace fs = std::filesystem;

namespace {
size_t allocations = 0;
}  // namespace

void* operator new(size_t size) {
  ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

constexpr int CROSSINGS = 400;

// A world folder of its own, removed afterwards.
class TemporaryWorld {
 public:
  TemporaryWorld() : previous_(fs::current_path()) {
    std::string templ = (fs::temp_directory_path() / "vesk_bench_XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) std::abort();
    dir_ = templ;
    fs::current_path(dir_);
    fs::create_directories("data/worlds");
    world = create_world(GAME_WORLD_NAME, GAME_SEED);
  }
  ~TemporaryWorld() {
    fs::current_path(previous_);
    fs::remove_all(dir_);
  }
  TemporaryWorld(const TemporaryWorld&) = delete;
  TemporaryWorld& operator=(const TemporaryWorld&) = delete;

  World world;

 private:
  fs::path previous_;
  fs::path dir_;
};

FrameInput holding(Action key) {
  FrameInput in;
  in.held = action_bit(key);
  in.frame_time = 1.0f;  // longer than any cooldown: every frame may step
  return in;
}

Vector2 pixel_of(int64_t gx, int64_t gy) {
  return Vector2{static_cast<float>(gx * TILE_SIZE), static_cast<float>(gy * TILE_SIZE)};
}

bool walkable(World& world, int64_t gx, int64_t gy) {
  return get_world_tile(world, gx, gy).type != SOLID;
}

// Puts the player on the last column of chunk column cx, in a row of chunk
// row 0 where the step right is free. Both tiles are in loaded chunks, so
// nothing is loaded; where no row is free the way is cleared.
void stand_at_east_edge(Player& player, World& world, int64_t cx) {
  const int64_t x = cx * CHUNK_SIZE + CHUNK_SIZE - 1;
  int64_t row = 0;
  while (row < CHUNK_SIZE && !(walkable(world, x, row) && walkable(world, x + 1, row))) ++row;
  if (row == CHUNK_SIZE) {
    row = 0;
    set_tile(world, grass_tile, x, row);
    set_tile(world, grass_tile, x + 1, row);
  }
  player.pos = pixel_of(x, row);
  player.move_timer = 0.0f;
}

struct FrameCost {
  double ms;
  size_t allocations;
};

FrameCost run_frame(Player& player, World& world, const FrameInput& in) {
  const size_t before = allocations;
  const auto start = std::chrono::steady_clock::now();
  player_update(player, world, in);
  const auto end = std::chrono::steady_clock::now();
  return {std::chrono::duration<double, std::milli>(end - start).count(), allocations - before};
}

void report(benchmark::State& state, std::vector<double> ms, size_t frame_allocations) {
  std::sort(ms.begin(), ms.end());
  const auto at = [&](double q) {
    return ms[static_cast<size_t>(q * static_cast<double>(ms.size() - 1))];
  };
  state.counters["median_ms"] = at(0.5);
  state.counters["p99_ms"] = at(0.99);
  state.counters["max_ms"] = ms.back();
  state.counters["allocs_per_frame"] =
      static_cast<double>(frame_allocations) / static_cast<double>(ms.size());
}

// Walks east: every crossing enters a column of five chunks that has no files.
void BM_CrossIntoNewChunks(benchmark::State& state) {
  TemporaryWorld tmp;
  World& world = tmp.world;
  Player player = make_player(1280, 720);
  player_update_chunks(player, world);
  std::vector<double> ms;
  ms.reserve(CROSSINGS);
  size_t allocs = 0;
  int64_t cx = 0;
  for (auto _ : state) {
    stand_at_east_edge(player, world, cx);
    const FrameCost cost = run_frame(player, world, holding(Action::MOVE_RIGHT));
    if (vec2_to_vec2i(get_player_grid_position(player)).x != (cx + 1) * CHUNK_SIZE) {
      state.SkipWithError("the step was blocked");
      break;
    }
    state.SetIterationTime(cost.ms / 1000.0);
    ms.push_back(cost.ms);
    allocs += cost.allocations;
    ++cx;
  }
  if (!ms.empty()) report(state, ms, allocs);
}

// Steps back and forth over one border: every crossing reads five chunks back
// from their files and saves and unloads five.
void BM_CrossIntoVisitedChunks(benchmark::State& state) {
  TemporaryWorld tmp;
  World& world = tmp.world;
  Player player = make_player(1280, 720);
  player_update_chunks(player, world);
  stand_at_east_edge(player, world, 0);
  const Vector2 west = player.pos;
  // One untimed round trip, so both columns have files.
  player_update(player, world, holding(Action::MOVE_RIGHT));
  player_update(player, world, holding(Action::MOVE_LEFT));
  if (!(player.pos.x == west.x && player.pos.y == west.y)) {
    state.SkipWithError("the way across the border is blocked");
    return;
  }
  std::vector<double> ms;
  ms.reserve(CROSSINGS);
  size_t allocs = 0;
  bool east = true;
  for (auto _ : state) {
    const FrameCost cost = run_frame(player, world, holding(east ? Action::MOVE_RIGHT : Action::MOVE_LEFT));
    state.SetIterationTime(cost.ms / 1000.0);
    ms.push_back(cost.ms);
    allocs += cost.allocations;
    east = !east;
  }
  if (!(player.pos.x == west.x && player.pos.y == west.y))
    state.SkipWithError("a step was blocked");
  report(state, ms, allocs);
}

// The frames between steps: the cooldown running, a key held, the tile under
// the player asked for.
void BM_FrameDuringCooldown(benchmark::State& state) {
  TemporaryWorld tmp;
  World& world = tmp.world;
  Player player = make_player(1280, 720);
  player_update_chunks(player, world);
  FrameInput in = holding(Action::MOVE_RIGHT);
  in.frame_time = 0.0f;
  size_t allocs = 0;
  for (auto _ : state) {
    player.move_timer = 0.2f;
    const size_t before = allocations;
    player_update(player, world, in);
    allocs += allocations - before;
  }
  state.counters["allocs_per_frame"] =
      static_cast<double>(allocs) / static_cast<double>(state.iterations());
}

// The frame that collects a tree: its chunk saved durably (synced before
// the rename, the folder after it) before the line is printed; the first of
// a run also syncs the world's folders. A tree is put back beside the player
// before each, untimed.
void BM_CollectTree(benchmark::State& state) {
  TemporaryWorld tmp;
  World& world = tmp.world;
  Player player = make_player(1280, 720);
  player_update_chunks(player, world);
  const Vec2i me = vec2_to_vec2i(get_player_grid_position(player));
  FrameInput in;
  in.pressed = action_bit(Action::ACT_RIGHT);
  in.frame_time = 1.0f;  // the cooldown has run out; no key moves the player
  std::vector<double> ms;
  ms.reserve(CROSSINGS);
  size_t allocs = 0;
  // Each collection's line goes to /dev/null, so the report stays readable.
  std::fflush(stdout);
  const int out = dup(STDOUT_FILENO);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  close(null);
  for (auto _ : state) {
    set_tile(world, tree_tile, me.x + 1, me.y);
    const FrameCost cost = run_frame(player, world, in);
    if (get_world_tile(world, me.x + 1, me.y).interaction == TREE) {
      state.SkipWithError("the tree was not collected");
      break;
    }
    state.SetIterationTime(cost.ms / 1000.0);
    ms.push_back(cost.ms);
    allocs += cost.allocations;
  }
  dup2(out, STDOUT_FILENO);
  close(out);
  if (!ms.empty()) report(state, ms, allocs);
}

}  // namespace

BENCHMARK(BM_CollectTree)
    ->Iterations(CROSSINGS)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CrossIntoNewChunks)
    ->Iterations(CROSSINGS)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CrossIntoVisitedChunks)
    ->Iterations(CROSSINGS)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_FrameDuringCooldown);

BENCHMARK_MAIN();
