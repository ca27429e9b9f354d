// The CPU time of a steady frame's draw_world with the 25 chunks of the
// streaming block loaded, culled to the camera's view and, for comparison,
// unculled. Each iteration times draw_world and the flush of the quads it
// submitted, inside a real frame of a real window (under Xvfb when there is
// no display).
//
// Run from any directory with the atlas at assets/tiles.png below it, or let
// scripts/bench do it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <raylib.h>
#include <rlgl.h>

#include "game/player/player.h"
#include "game/tiles/atlas_shell.h"
#include "game/world/game_world.h"
#include "game/world/store.h"
#include "game/world/world_draw_shell.h"

namespace fs = std::filesystem;

namespace {

struct Scene {
  Player player;
  World world;
};

// The window, the atlas and a world with the 5 x 5 block around the start
// loaded, made once for all benchmarks.
Scene& scene() {
  static Scene* s = [] {
    std::string templ = (fs::temp_directory_path() / "vesk_draw_bench_XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) std::abort();
    fs::path source = fs::current_path();
    fs::current_path(templ);
    fs::create_directories("data/worlds");
    fs::create_directories("assets");
    fs::copy_file(source / "assets/tiles.png", "assets/tiles.png");
    SetTraceLogLevel(LOG_WARNING);
    InitWindow(1280, 720, "Vesk game");
    SetTargetFPS(0);
    load_tilemap();
    auto* sc = new Scene{make_player(GetScreenWidth(), GetScreenHeight()), create_world(GAME_WORLD_NAME, GAME_SEED)};
    player_update_chunks(sc->player, sc->world);
    return sc;
  }();
  return *s;
}

// Every tile of every loaded chunk, as drawing was before it was culled.
void draw_world_unculled(const World& world) {
  for (const auto& [key, chunk] : world.chunks) draw_chunk_part(key, chunk, {0, 0, CHUNK_SIZE - 1, CHUNK_SIZE - 1});
}

template <class Draw>
void time_frames(benchmark::State& state, Draw draw) {
  Scene& s = scene();
  for (auto _ : state) {
    BeginDrawing();
    ClearBackground(BLACK);
    BeginMode2D(s.player.camera);
    auto start = std::chrono::steady_clock::now();
    draw(s);
    rlDrawRenderBatchActive();
    auto end = std::chrono::steady_clock::now();
    EndMode2D();
    EndDrawing();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.counters["chunks"] = static_cast<double>(s.world.chunks.size());
}

void BM_DrawWorldCulled(benchmark::State& state) {
  time_frames(state, [](Scene& s) { draw_world(s.world, s.player.camera, GetScreenWidth(), GetScreenHeight()); });
}
BENCHMARK(BM_DrawWorldCulled)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DrawWorldUnculled(benchmark::State& state) {
  time_frames(state, [](Scene& s) { draw_world_unculled(s.world); });
}
BENCHMARK(BM_DrawWorldUnculled)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
