#include "tools/worldtool/serve/serve_render.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "game/terrain/generation.h"
#include "tools/png/png_writer.h"
#include "tools/worldtool/map_render.h"
#include "tools/worldtool/tile_looks.h"

namespace {

constexpr size_t ROW_BYTES = TILE_PIXELS * 4;

// Every painter a tile address can ask for, built once: zoom 0 to 4, both
// looks, with and without grid and biomes.
struct Painters {
  std::array<MapPainter, (MAX_ZOOM + 1) * 8> painters;
  // The reduced zooms' colours: a tile's flat map colour by template and
  // chunk biome (ground differs by biome), and each biome's own colour.
  std::array<std::array<Color, BIOME_COUNT>, TILE_TEMPLATE_COUNT> sampled;
  std::array<Color, BIOME_COUNT> biome;
  Color unknown;

  static size_t index(int zoom, MapLook look, bool grid, bool biomes) {
    return static_cast<size_t>(zoom) * 8 + (look == MapLook::GAME ? 4 : 0) + (grid ? 2 : 0) +
           (biomes ? 1 : 0);
  }
};

Color first_pixel(const std::vector<uint8_t>& block) {
  return Color{block[0], block[1], block[2], block[3]};
}

Painters make_painters() {
  Painters p;
  for (int zoom = 0; zoom <= MAX_ZOOM; ++zoom) {
    for (MapLook look : {MapLook::MAP, MapLook::GAME}) {
      for (int flags = 0; flags < 4; ++flags) {
        bool grid = (flags & 2) != 0;
        bool biomes = (flags & 1) != 0;
        p.painters[Painters::index(zoom, look, grid, biomes)] =
            make_map_painter(1 << zoom, look, grid, biomes);
      }
    }
  }
  const MapPainter& one = p.painters[Painters::index(0, MapLook::MAP, false, false)];
  for (size_t k = 0; k < TILE_TEMPLATE_COUNT; ++k) {
    for (size_t id = 0; id < BIOME_COUNT; ++id) {
      p.sampled[k][id] = first_pixel(k == 0 ? one.ground[id] : one.tiles[k]);
    }
  }
  for (size_t id = 0; id < BIOME_COUNT; ++id) p.biome[id] = first_pixel(one.biome_blocks[id]);
  p.unknown = first_pixel(one.black);
  return p;
}

const Painters& painters() {
  static const Painters built = make_painters();
  return built;
}

void put(uint8_t* pixel, Color c) {
  pixel[0] = c.r;
  pixel[1] = c.g;
  pixel[2] = c.b;
  pixel[3] = 255;
}

Color biome_colour(const Painters& p, int32_t id) {
  return id >= 0 && static_cast<size_t>(id) < BIOME_COUNT ? p.biome[static_cast<size_t>(id)] : p.unknown;
}

// Zoom 0 to 3: whole chunks, 8 >> zoom a side. Zoom 4: a quarter of one
// chunk, painted whole into a scratch picture and cropped.
void render_chunks(const TileAddress& a, uint8_t* rgba) {
  const MapPainter& painter = painters().painters[Painters::index(a.zoom, a.look, a.grid, a.biomes)];
  const Vec2i origin = tile_origin(a.zoom, a.tx, a.ty);
  const int chunk_pixels = CHUNK_SIZE << a.zoom;
  if (chunk_pixels <= TILE_PIXELS) {
    const int side = TILE_PIXELS / chunk_pixels;
    for (int cj = 0; cj < side; ++cj) {
      for (int ci = 0; ci < side; ++ci) {
        Chunk chunk = generate_chunk(grid_to_chunk(origin.x) + ci, grid_to_chunk(origin.y) + cj, a.seed);
        paint_chunk(chunk, painter,
                    rgba + static_cast<size_t>(cj) * chunk_pixels * ROW_BYTES +
                        static_cast<size_t>(ci) * chunk_pixels * 4,
                    ROW_BYTES);
      }
    }
    return;
  }
  const int64_t cx = grid_to_chunk(origin.x);
  const int64_t cy = grid_to_chunk(origin.y);
  const size_t scratch_row = static_cast<size_t>(chunk_pixels) * 4;
  std::vector<uint8_t> scratch(scratch_row * chunk_pixels);
  paint_chunk(generate_chunk(cx, cy, a.seed), painter, scratch.data(), scratch_row);
  const size_t left = static_cast<size_t>(origin.x - cx * CHUNK_SIZE) << a.zoom;
  const size_t top = static_cast<size_t>(origin.y - cy * CHUNK_SIZE) << a.zoom;
  for (int r = 0; r < TILE_PIXELS; ++r) {
    std::memcpy(rgba + r * ROW_BYTES, scratch.data() + (top + r) * scratch_row + left * 4, ROW_BYTES);
  }
}

// Zoom -5 to -8: a pixel covers 1, 2 x 2, 4 x 4 or 8 x 8 whole chunks and
// shows the biome most of them have, ties to the lower biome id; one sample
// would be noise, as neighbouring chunks differ.
void render_majority(const TileAddress& a, uint8_t* rgba) {
  const Painters& p = painters();
  const int64_t side = (int64_t{1} << -a.zoom) / CHUNK_SIZE;  // chunks a pixel a side
  const Vec2i origin = tile_origin(a.zoom, a.tx, a.ty);
  const int64_t first_cx = grid_to_chunk(origin.x);
  const int64_t first_cy = grid_to_chunk(origin.y);
  std::vector<uint8_t> ids(static_cast<size_t>(TILE_PIXELS * side));
  std::vector<std::array<uint16_t, BIOME_COUNT>> counts(TILE_PIXELS);
  for (int py = 0; py < TILE_PIXELS; ++py) {
    std::fill(counts.begin(), counts.end(), std::array<uint16_t, BIOME_COUNT>{});
    for (int64_t r = 0; r < side; ++r) {
      get_chunk_biome_ids(first_cx, first_cy + py * side + r, a.seed, ids);
      for (size_t k = 0; k < ids.size(); ++k) {
        if (ids[k] < BIOME_COUNT) ++counts[k / static_cast<size_t>(side)][ids[k]];
      }
    }
    uint8_t* row = rgba + static_cast<size_t>(py) * ROW_BYTES;
    for (int px = 0; px < TILE_PIXELS; ++px) {
      const std::array<uint16_t, BIOME_COUNT>& c = counts[static_cast<size_t>(px)];
      // max_element keeps the first of equal counts: the lower id.
      const auto most = std::max_element(c.begin(), c.end()) - c.begin();
      put(row + px * 4, biome_colour(p, static_cast<int32_t>(most)));
    }
  }
}

// Zoom -1 to -4: one sample per pixel at the centre of the square it covers.
void render_reduced(const TileAddress& a, uint8_t* rgba) {
  const Painters& p = painters();
  const int64_t f = int64_t{1} << -a.zoom;  // tiles per pixel, less than a chunk
  const Vec2i origin = tile_origin(a.zoom, a.tx, a.ty);
  // The chunk biomes the tile's pixels fall in, a row of chunks at a time:
  // a pixel row lies in one row of chunks.
  const int64_t first_chunk_x = grid_to_chunk(origin.x);
  std::vector<uint8_t> row_biomes(static_cast<size_t>(TILE_PIXELS * f / CHUNK_SIZE));
  int64_t row_chunk_y = 0;
  bool have_row = false;
  for (int py = 0; py < TILE_PIXELS; ++py) {
    const int64_t gy = origin.y + py * f + f / 2;
    const int64_t cy = grid_to_chunk(gy);
    if (!have_row || cy != row_chunk_y) {
      get_chunk_biome_ids(first_chunk_x, cy, a.seed, row_biomes);
      row_chunk_y = cy;
      have_row = true;
    }
    uint8_t* row = rgba + static_cast<size_t>(py) * ROW_BYTES;
    for (int px = 0; px < TILE_PIXELS; ++px) {
      const int64_t gx = origin.x + px * f + f / 2;
      const uint8_t id = row_biomes[static_cast<size_t>(grid_to_chunk(gx) - first_chunk_x)];
      if (a.biomes) {
        put(row + px * 4, biome_colour(p, id));
        continue;
      }
      int index = template_index(generate_grid_tile(gx, gy, a.seed, biome_list[id]));
      put(row + px * 4, index < 0 ? p.unknown : p.sampled[static_cast<size_t>(index)][id]);
    }
  }
}

}  // namespace

void render_tile(const TileAddress& address, uint8_t* rgba) {
  if (address.zoom >= 0) {
    render_chunks(address, rgba);
  } else if (address.zoom < SAMPLED_TILES_MIN_ZOOM) {
    render_majority(address, rgba);
  } else {
    render_reduced(address, rgba);
  }
}

std::vector<uint8_t> encode_tile_png(const uint8_t* rgba, bool opaque, PngFilter filter) {
  struct Bytes : PngSink {
    std::vector<uint8_t> out;
    int write(const uint8_t* bytes, size_t size) override {
      out.insert(out.end(), bytes, bytes + size);
      return 0;
    }
  } sink;
  PngRowWriter writer(sink, TILE_PIXELS, TILE_PIXELS, opaque, TILE_PNG_LEVEL, filter);
  if (!writer.write_rows(rgba, TILE_PIXELS) || !writer.finish()) return {};
  sink.out.shrink_to_fit();  // kept in the cache: no slack
  return std::move(sink.out);
}

std::vector<uint8_t> render_tile_png(const TileAddress& address) {
  std::vector<uint8_t> rgba(ROW_BYTES * TILE_PIXELS);
  render_tile(address, rgba.data());
  // Flat colours several pixels high repeat their rows; tile art and one
  // pixel per tile do not.
  const bool rows_repeat = address.zoom >= 1 && (address.look == MapLook::MAP || address.biomes);
  return encode_tile_png(rgba.data(), true, rows_repeat ? PngFilter::UP : PngFilter::NONE);
}
