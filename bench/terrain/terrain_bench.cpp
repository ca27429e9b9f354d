// Terrain speed: one noise sample, a batch of samples, one biome decision, the
// edge band's biome fields, the broad field's power, one chunk, and the same
// chunk tile by tile. The batched ones run on each lane path the processor
// has (lanes: 0 plain, 1 SSE2, 2 AVX2). Targets on one core in Release:
// noise_2d <= 12 ns per sample; on AVX2 noise in columns <= 3.0 ns per
// sample, the band's fields <= 8 us and generate_chunk <= 15 us a chunk, at
// least 10 times faster than tile by tile in the same run; on SSE2 alone
// generate_chunk <= 59 us.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "game/terrain/biome.h"
#include "game/terrain/generation.h"
#include "game/terrain/power.h"
#include "game/world/game_world.h"
#include "noise/noise.h"

namespace {

// Forces the lanes of the benchmark's argument; false (and the benchmark
// skipped) where the processor lacks them.
bool use_lanes(benchmark::State& state, int arg) {
  NoiseLanes lanes = static_cast<NoiseLanes>(state.range(arg));
  if (noise_detail::use_noise_lanes(lanes)) return true;
  state.SkipWithError("the processor lacks these lanes");
  return false;
}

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
  if (!use_lanes(state, 0)) return;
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
BENCHMARK(BM_Noise2dPoints)->ArgName("lanes")->DenseRange(0, 2);

void BM_GetBiomeType(benchmark::State& state) {
  int64_t x = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(get_biome_type(x, 3 * x, GAME_SEED));
    ++x;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetBiomeType);

// The edge band's biome fields as generation takes them, in one batch per
// chunk: the band tiles whose hash passes their threshold (about 290 of the
// 448), with their detail samples. Per chunk, over 64 chunks near spawn.
void BM_BandBiomeFields(benchmark::State& state) {
  if (!use_lanes(state, 0)) return;
  constexpr int64_t SEED = 10172020;
  struct Band {
    std::vector<int64_t> x, y;
    std::vector<float> detail;
  };
  std::vector<Band> bands(64);
  size_t tiles = 0;
  for (int64_t c = 0; c < 64; ++c) {
    Band& b = bands[static_cast<size_t>(c)];
    for (int i = 0; i < 32; ++i) {
      for (int j = 0; j < 32; ++j) {
        int e = std::min(std::min(i, 31 - i), std::min(j, 31 - j));
        int64_t wx = c * 32 + i, wy = -c * 32 + j;
        if (e >= 4 || !(hash_noise(wx, wy, SEED) > edge_band_threshold(e))) continue;
        b.x.push_back(wx);
        b.y.push_back(wy);
        b.detail.push_back(get_vegetation_samples(wx, wy, SEED).t1);
      }
    }
    tiles += b.x.size();
  }
  std::vector<BiomeFields> out(32 * 32);
  size_t c = 0;
  for (auto _ : state) {
    const Band& b = bands[c++ % bands.size()];
    get_biome_fields_many(b.x, b.y, SEED, b.detail, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["band_tiles"] = static_cast<double>(tiles) / static_cast<double>(bands.size());
}
BENCHMARK(BM_BandBiomeFields)->ArgName("lanes")->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// The broad field's power over 1 024 bases from noise samples, in one batch
// as the band takes them: the terrain's own (0) and, for comparison, the C
// library's powf (1). Per base.
void BM_BroadPower(benchmark::State& state) {
  std::vector<float> bases(1024), powers(bases.size());
  for (size_t k = 0; k < bases.size(); ++k) {
    const double t = static_cast<double>(k);
    bases[k] = 0.5f * noise_2d(10172020, t * 0.37, t * 0.11) + 0.5f;
  }
  const bool own = state.range(0) == 0;
  for (auto _ : state) {
    if (own) {
      power_three_halves_many(bases, powers);
    } else {
      for (size_t k = 0; k < bases.size(); ++k) powers[k] = ::powf(bases[k], 1.5f);
    }
    benchmark::DoNotOptimize(powers.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(bases.size()));
}
BENCHMARK(BM_BroadPower)->ArgName("libc")->DenseRange(0, 1);

// Different chunks each time, near spawn (far 0) and far away (far 1).
void generate_chunks(benchmark::State& state, Chunk (*generate)(int64_t, int64_t, int64_t)) {
  int64_t cx = state.range(0) ? 50'000'000 : 0;
  for (auto _ : state) {
    Chunk chunk = generate(cx, -cx, GAME_SEED);
    benchmark::DoNotOptimize(chunk);
    ++cx;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_GenerateChunk(benchmark::State& state) {
  if (use_lanes(state, 1)) generate_chunks(state, generate_chunk);
}
BENCHMARK(BM_GenerateChunk)
    ->ArgNames({"far", "lanes"})
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->Unit(benchmark::kMicrosecond);

// The same chunks tile by tile, one noise sample at a time: what
// generate_chunk is measured against.
void BM_GenerateChunkTileByTile(benchmark::State& state) {
  generate_chunks(state, generate_chunk_tile_by_tile);
}
BENCHMARK(BM_GenerateChunkTileByTile)->ArgName("far")->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
