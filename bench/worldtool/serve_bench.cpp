// The seed explorer's tiles, uncached, on one core: a 256 x 256 tile per
// zoom from 16 pixels per tile (4) to 256 tiles per pixel (-8), its pixels
// alone and the whole answer (pixels and PNG). Each iteration renders a tile
// never rendered before, so that no chunk is reused.
#include <benchmark/benchmark.h>

#include <vector>

#include "tools/worldtool/serve/serve_render.h"

namespace {

constexpr int64_t SEED = 10172020;

TileAddress address(int zoom, int64_t k) {
  TileAddress a;
  a.seed = SEED;
  a.zoom = zoom;
  a.tx = 1000 + k;  // walks east through tiles not seen before
  a.ty = -300;
  a.look = zoom >= 0 ? default_look(1 << zoom) : MapLook::MAP;
  return a;
}

void BM_TilePixels(benchmark::State& state) {
  const int zoom = static_cast<int>(state.range(0));
  std::vector<uint8_t> rgba(TILE_PIXELS * TILE_PIXELS * 4);
  render_tile(address(zoom, -1), rgba.data());  // the painters, built once
  int64_t k = 0;
  for (auto _ : state) {
    render_tile(address(zoom, k++), rgba.data());
    benchmark::DoNotOptimize(rgba.data());
  }
}

void BM_TilePng(benchmark::State& state) {
  const int zoom = static_cast<int>(state.range(0));
  render_tile_png(address(zoom, -1));
  int64_t k = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    std::vector<uint8_t> png = render_tile_png(address(zoom, k++));
    bytes += png.size();
    benchmark::DoNotOptimize(png.data());
  }
  state.counters["png_bytes"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}

}  // namespace

BENCHMARK(BM_TilePixels)->DenseRange(MIN_ZOOM, MAX_ZOOM)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TilePng)->DenseRange(MIN_ZOOM, MAX_ZOOM)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
