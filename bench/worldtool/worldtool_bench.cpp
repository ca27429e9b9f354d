// Chunks generated per second by worldtool's thread pool, on one core and on
// every core the process may use: generation alone, and generate's whole work
// per chunk (generation, encoding, the crash-safe write of a new file).
//
// The map's PNG encoder on one band of the 16 384-pixel-wide map at 16 pixels
// a tile (32 chunks in the game's look), at each zlib level: the one encoder
// must keep up with the painting workers, which sets the level large maps use.
//
// find's search for the nearest Lakes from the origin, at radius 32 and 256
// on one core and 4096 on every core: the targets are 5 ms, 100 ms and 2 s.
//
// scripts/bench pins every benchmark to one core; run this one directly to
// see the gain of the other cores. The file benchmark writes into a folder of
// its own under the working directory and removes it.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>

#include "game/terrain/generation.h"
#include "game/world/chunk_file.h"
#include "game/world/game_world.h"
#include "tools/png/png_writer.h"
#include "tools/worldtool/find/find.h"
#include "tools/worldtool/generate_files.h"
#include "tools/worldtool/map_render.h"
#include "tools/worldtool/pool.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t SEED = GAME_SEED;
const Region REGION{-12, 11, -10, 9};  // 24 x 20 chunks
// Generation alone: a region large enough that starting the threads is lost
// in the work, as in a map or a pre-generation of any size.
const Region GENERATE_REGION{-64, 63, -48, 47};  // 128 x 96 chunks

void BM_GenerateChunks(benchmark::State& state) {
  const RunOptions run{static_cast<int>(state.range(0)), true, "bench"};
  std::atomic<int64_t> checksum{0};
  for (auto _ : state) {
    run_parallel(GENERATE_REGION.count(), run, [&](uint64_t k) {
      Vec2i c = GENERATE_REGION.chunk(k);
      checksum.fetch_add(generate_chunk(c.x, c.y, SEED).biome_id);
    });
  }
  benchmark::DoNotOptimize(checksum.load());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * GENERATE_REGION.count()));
}

void BM_WriteChunkFiles(benchmark::State& state) {
  const fs::path world = "worldtool_bench_world";
  const GenerateJob job{world.string(), REGION, SEED, false};
  const RunOptions run{static_cast<int>(state.range(0)), true, "bench"};
  for (auto _ : state) {
    // New files every time, as a first generate makes them: a rename over an
    // existing file costs ext4 a flush of the data.
    state.PauseTiming();
    fs::remove_all(world);
    fs::create_directories(world / "chunks");
    state.ResumeTiming();
    GenerateCounts counts = generate_chunk_files(job, run);
    if (counts.written != REGION.count()) state.SkipWithError("a chunk file was not written");
  }
  fs::remove_all(world);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * REGION.count()));
}

class DiscardSink : public PngSink {
 public:
  int write(const uint8_t*, size_t size) override {
    bytes += size;
    return 0;
  }
  uint64_t bytes = 0;
};

void BM_EncodeMapBand(benchmark::State& state) {
  constexpr int SCALE = 16;
  constexpr int CHUNKS = 32;
  constexpr int WIDTH = CHUNKS * CHUNK_SIZE * SCALE;
  constexpr int ROWS = CHUNK_SIZE * SCALE;
  const size_t stride = static_cast<size_t>(WIDTH) * 4;
  std::vector<uint8_t> band(stride * ROWS);
  const MapPainter painter = make_map_painter(SCALE, MapLook::GAME, false, false);
  for (int k = 0; k < CHUNKS; ++k) {
    paint_chunk(generate_chunk(k, 0, SEED), painter, band.data() + k * CHUNK_SIZE * SCALE * 4,
                stride);
  }
  const int level = static_cast<int>(state.range(0));
  uint64_t compressed = 0;
  for (auto _ : state) {
    DiscardSink sink;
    PngRowWriter writer(sink, WIDTH, ROWS, true, level, PngFilter::NONE);
    if (!writer.write_rows(band.data(), ROWS) || !writer.finish()) state.SkipWithError("encoder");
    compressed = sink.bytes;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * band.size()));
  state.counters["ratio"] = static_cast<double>(band.size()) / static_cast<double>(compressed);
}

// Arguments: the radius, then the threads (0: every core).
void BM_FindRegions(benchmark::State& state) {
  FindQuery q;
  q.seed = SEED;
  q.x = 16;
  q.y = 16;
  q.biome_id = lake_biome.id;
  q.radius = state.range(0);
  const int jobs = state.range(1) == 0 ? available_cores() : static_cast<int>(state.range(1));
  size_t found = 0;
  for (auto _ : state) found += find_regions(q, jobs).size();
  benchmark::DoNotOptimize(found);
  const int64_t side = 2 * q.radius + 1;
  state.SetItemsProcessed(state.iterations() * side * side);
}

void with_core_counts(benchmark::internal::Benchmark* b) {
  b->ArgName("jobs")->Arg(1);
  if (available_cores() > 1) b->Arg(available_cores());
  b->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_GenerateChunks)->Apply(with_core_counts);
BENCHMARK(BM_WriteChunkFiles)->Apply(with_core_counts);
BENCHMARK(BM_FindRegions)->ArgNames({"radius", "jobs"})->Args({32, 1})->Args({256, 1})->Args({4096, 0})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeMapBand)->ArgName("level")->Arg(PNG_LEVEL_LARGE)->Arg(6)->Arg(PNG_LEVEL_SMALLEST)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
