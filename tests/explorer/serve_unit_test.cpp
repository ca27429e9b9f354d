// The explorer's pieces without a server: tile addresses, the reduced zooms
// against the map's own pixels, and the tile cache's bounds.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <latch>
#include <thread>

#include "game/terrain/generation.h"
#include "tools/worldtool/map_render.h"
#include "tools/worldtool/serve/serve_cache.h"
#include "tools/worldtool/serve/serve_find.h"
#include "tools/worldtool/serve/serve_render.h"
#include "tools/worldtool/serve/serve_request.h"
#include "tools/worldtool/serve/serve_world.h"

TEST(TileAddresses, RangesHoldTheGridWithinThirtyTwoBits) {
  // At zoom 0 a tile covers 256 grid tiles: TX from -2^23 to 2^23 - 1.
  EXPECT_EQ(parse_tile_address("1", "0", "8388607", "-8388608", {}).tx, 8388607);
  EXPECT_THROW(parse_tile_address("1", "0", "8388608", "0", {}), BadRequest);
  EXPECT_THROW(parse_tile_address("1", "0", "0", "-8388609", {}), BadRequest);
  // At zoom -8 a tile covers 65536: TX from -32768 to 32767.
  EXPECT_EQ(parse_tile_address("1", "-8", "-32768", "32767", {}).ty, 32767);
  EXPECT_THROW(parse_tile_address("1", "-8", "32768", "0", {}), BadRequest);
  EXPECT_THROW(parse_tile_address("1", "5", "0", "0", {}), BadRequest);
  EXPECT_THROW(parse_tile_address("1", "-9", "0", "0", {}), BadRequest);
  EXPECT_THROW(parse_tile_address("1", "0", "0", "0", {{"grid", "yes"}}), BadRequest);
  EXPECT_THROW(parse_tile_address("1", "0", "0", "0", {{"size", "1"}}), BadRequest);
  EXPECT_THROW(parse_tile_address("1", "-1", "0", "0", {{"look", "game"}}), BadRequest);
  // Zoom 4 defaults to the game's look, like a map at 16 pixels per tile.
  EXPECT_EQ(parse_tile_address("1", "4", "0", "0", {}).look, MapLook::GAME);
  EXPECT_EQ(parse_tile_address("1", "3", "0", "0", {}).look, MapLook::MAP);
  // Spellings of one tile share one key.
  EXPECT_EQ(canonical_path(parse_tile_address("5", "2", "-1", "3", {{"look", "map"}, {"biomes", "0"}})),
            canonical_path(parse_tile_address("5", "2", "-1", "3", {})));
}


// Zoom -1 shows, for each 2 x 2 square, the tile at its centre's pixel of
// zoom 0 (the square's bottom-right tile), and zoom -5 each chunk's biome
// colour as the biomes layer paints it.
TEST(ReducedZooms, PixelsAreTheMapsPixelsAtTheirSamples) {
  const int64_t seed = 10172020;
  std::vector<uint8_t> reduced(TILE_PIXELS * TILE_PIXELS * 4), full(reduced.size());
  TileAddress half{seed, -1, -1, 0, MapLook::MAP, false, false};
  render_tile(half, reduced.data());
  // The reduced tile (-1, 0) covers grid x -512..-1: zoom-0 tiles -2 and -1.
  for (int64_t t : {-2, -1}) {
    TileAddress one{seed, 0, t, 0, MapLook::MAP, false, false};
    render_tile(one, full.data());
    for (int py = 0; py < TILE_PIXELS / 2; ++py) {
      for (int px = 0; px < TILE_PIXELS / 2; ++px) {
        int rx = static_cast<int>((t + 2) * 128 + px);
        const uint8_t* a = &reduced[(py * TILE_PIXELS + rx) * 4];
        const uint8_t* b = &full[((2 * py + 1) * TILE_PIXELS + 2 * px + 1) * 4];
        ASSERT_EQ(std::memcmp(a, b, 4), 0) << "tile " << t << " pixel " << px << "," << py;
      }
    }
  }
  TileAddress chunks{seed, -5, 0, 0, MapLook::MAP, false, false};
  TileAddress biomes{seed, 0, 0, 0, MapLook::MAP, false, true};
  render_tile(chunks, reduced.data());
  render_tile(biomes, full.data());
  for (int c = 0; c < 8; ++c) {  // the chunks along the top of both
    EXPECT_EQ(std::memcmp(&reduced[c * 4], &full[c * 32 * 4], 4), 0) << "chunk " << c;
  }
}

// From zoom -6 down a pixel covers 2 x 2 to 8 x 8 chunks and shows the biome
// most of them have, ties to the lower id: each pixel against the chunks'
// biomes counted one by one, at tiles across the origin and far out.
TEST(ReducedZooms, FarZoomsShowTheMajorityOfTheirChunks) {
  const MapPainter painter = make_map_painter(1, MapLook::MAP, false, true);
  struct Case {
    int64_t seed;
    int zoom;
    int64_t tx, ty;
    int rows;  // pixel rows checked from the top
    bool biomes;
  };
  const Case cases[] = {
      {10172020, -6, -1, 0, 64, false}, {0, -6, 3, -2, 32, true}, {10172020, -7, 0, -1, 16, false},
      {-77, -8, 32767, -32768, 2, false},
  };
  bool had_tie = false, had_mixed = false;
  std::vector<uint8_t> rgba(TILE_PIXELS * TILE_PIXELS * 4);
  for (const Case& c : cases) {
    {
      render_tile(TileAddress{c.seed, c.zoom, c.tx, c.ty, MapLook::MAP, false, c.biomes}, rgba.data());
      const int64_t side = (int64_t{1} << -c.zoom) / 32;
      const Vec2i origin = tile_origin(c.zoom, c.tx, c.ty);
      for (int py = 0; py < c.rows; ++py) {
        for (int px = 0; px < TILE_PIXELS; ++px) {
          int count[4] = {};
          for (int64_t j = 0; j < side; ++j) {
            for (int64_t i = 0; i < side; ++i) {
              ++count[get_chunk_biome((origin.x >> 5) + px * side + i,
                                      (origin.y >> 5) + py * side + j, c.seed).id];
            }
          }
          int most = 0;
          for (int id = 1; id < 4; ++id) {
            if (count[id] > count[most]) most = id;
          }
          for (int id = 0; id < 4; ++id) {
            had_tie |= id != most && count[id] == count[most];
            had_mixed |= count[id] > 0 && count[id] < side * side;
          }
          ASSERT_EQ(std::memcmp(&rgba[(py * TILE_PIXELS + px) * 4], painter.biome_blocks[most].data(), 4), 0)
              << "zoom " << c.zoom << " pixel " << px << "," << py << " biome " << most;
        }
      }
    }
  }
  EXPECT_TRUE(had_tie);
  EXPECT_TRUE(had_mixed);
}

// Searches beyond the gate's places are refused at once, and a bad query is
// a 400 whether or not there is room.
TEST(FindGate, SearchesBeyondItsPlacesGet503) {
  FindGate gate;
  const QueryParams query{{"seed", "1"}, {"x", "0"}, {"y", "0"}, {"biome", "Lake"}, {"radius", "3"}};
  for (int k = 0; k < FIND_CONCURRENCY; ++k) ASSERT_TRUE(gate.try_enter());
  FindAnswer full = answer_find(gate, query, 1);
  EXPECT_EQ(full.status, 503);
  EXPECT_EQ(full.json.rfind("{\"error\":\"", 0), 0u) << full.json;
  EXPECT_THROW(answer_find(gate, {{"seed", "1"}}, 1), BadRequest);
  gate.leave();
  FindAnswer room = answer_find(gate, query, 1);
  EXPECT_EQ(room.status, 200) << room.json;
  EXPECT_EQ(room.json.rfind("{\"results\":[", 0), 0u) << room.json;
  // The search gave its place back.
  EXPECT_TRUE(gate.try_enter());
  EXPECT_FALSE(gate.try_enter());
}

TEST(TileCache, KeepsTheMostRecentlyUsedWithinItsBudget) {
  // Each image costs its 1000 bytes plus bookkeeping: three fit, four do not.
  TileCache cache(3 * 1400, 2, 16);
  std::atomic<int> renders{0};
  auto image = [&](uint8_t v) {
    return [&renders, v] {
      ++renders;
      return std::vector<uint8_t>(1000, v);
    };
  };
  EXPECT_EQ((*cache.get("a", image(1)))[0], 1);
  cache.get("b", image(2));
  cache.get("c", image(3));
  cache.get("a", image(9));  // a hit; now b is the least recently used
  cache.get("d", image(4));  // evicts b
  EXPECT_EQ(renders.load(), 4);
  EXPECT_EQ((*cache.get("a", image(9)))[0], 1);
  EXPECT_EQ(renders.load(), 4);
  EXPECT_EQ((*cache.get("b", image(5)))[0], 5);  // rendered again
  EXPECT_EQ(renders.load(), 5);
  EXPECT_LE(cache.stats().bytes, 3u * 1400);
  EXPECT_EQ(cache.stats().entries, 3u);
}

// Waits for a state of the cache, never for a time.
void wait_for(const TileCache& cache, const std::function<bool(const TileCache::Stats&)>& state) {
  while (!state(cache.stats())) std::this_thread::yield();
}

TEST(TileCache, OneRenderServesEveryoneWaitingAndAFullQueueIsRefused) {
  TileCache cache(1 << 20, 1, 2);
  std::latch started(1), release(1);
  std::atomic<int> renders{0};
  auto slow = [&] {
    ++renders;
    started.count_down();
    release.wait();
    return std::vector<uint8_t>(10, 7);
  };
  auto quick = [] { return std::vector<uint8_t>(10, 1); };
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  clients.emplace_back([&] { answered += cache.get("x", slow) != nullptr; });
  started.wait();  // the one render thread is busy with x
  for (int k = 0; k < 3; ++k) clients.emplace_back([&] { answered += cache.get("x", slow) != nullptr; });
  wait_for(cache, [](const TileCache::Stats& s) { return s.joined == 3; });
  clients.emplace_back([&] { answered += cache.get("q1", quick) != nullptr; });
  clients.emplace_back([&] { answered += cache.get("q2", quick) != nullptr; });
  wait_for(cache, [](const TileCache::Stats& s) { return s.queued == 2; });
  EXPECT_EQ(cache.get("q3", quick), nullptr);  // the queue is full
  release.count_down();
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(renders.load(), 1);
  EXPECT_EQ(answered.load(), 6);
  EXPECT_EQ(cache.stats().refused, 1u);
  EXPECT_NE(cache.get("q3", quick), nullptr);  // room again
}
