// Terrain speed: one noise sample, a batch of samples, one biome decision, one
// chunk. Targets on one core in Release: noise_2d <= 12 ns per sample,
// generate_chunk <= 80 us.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "game/terrain/biome.h"
#include "game/terrain/generation.h"
#include "game/world/game_world.h"
#include "noise/noise.h"

namespace {

// Sample points the way generation takes them: tile positions walked in
// order, times the vegetation scale.
void BM_Noise2d(benchmark::State& state) {
  int64_t x = 0, y = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(noise_2d(GAME_SEED, static_cast<double>(x) * 0.07,
                                      static_cast<double>(y) * 0.07));
    if (++y == 32) {
      y = 0;
      ++x;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Noise2d);

// The same walk, one column of 32 samples per call: what generation pays per
// vegetation sample.
void BM_Noise2dPoints(benchmark::State& state) {
  double x[32], y[32];
  float out[32];
  int64_t column = 0;
  for (auto _ : state) {
    for (int j = 0; j < 32; ++j) {
      x[j] = static_cast<double>(column) * 0.07;
      y[j] = static_cast<double>(j) * 0.07;
    }
    noise_2d_points(GAME_SEED, x, y, out);
    benchmark::DoNotOptimize(out);
    ++column;
  }
  state.SetItemsProcessed(state.iterations() * 32);
}
BENCHMARK(BM_Noise2dPoints);

void BM_GetBiomeType(benchmark::State& state) {
  int64_t x = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(get_biome_type(x, 3 * x, GAME_SEED));
    ++x;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetBiomeType);

// Different chunks each time, near spawn (arg 0) and far away (arg 1).
void BM_GenerateChunk(benchmark::State& state) {
  const int64_t base = state.range(0) ? 50'000'000 : 0;
  int64_t cx = base;
  for (auto _ : state) {
    Chunk chunk = generate_chunk(cx, -cx, GAME_SEED);
    benchmark::DoNotOptimize(chunk);
    ++cx;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GenerateChunk)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
