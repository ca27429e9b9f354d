/*
 * Turns chunks into RGBA pixels for the map picture. make_map_painter prepares, once for a scale
 * and look, a block of pixels for each tile kind, ground and biome; paint_chunk then copies these
 * blocks into the caller's buffer and only reads the painter, so threads can share one. The chunks
 * come from chunk_for_map, which takes a world folder's file if fault_in accepts it and generates
 * the chunk otherwise. paint_mark overwrites pixels, so it has to run after the chunks beneath it
 * are painted.
 */
#include "tools/worldtool/map_render.h"

#include <algorithm>
#include <cstring>

#include "game/terrain/biome.h"
#include "game/terrain/generation.h"
#include "game/world/chunk_file.h"
#include "tools/atlas/atlas_art.h"
#include "tools/worldtool/console.h"

// Each tile kind a colour of its own that stays apart from its neighbours:
// grass light, trees dark, water deep and shallow, cacti a green-blue that
// stands out on sand. Ground is duller than anything that grows on it.
const MapPalette map_palette{
    .tiles = {{
        {{0, 0, 0, 255}, "empty ground: the muted colour of its chunk's biome, below"},
        {{118, 190, 72, 255}, "grass"},
        {{34, 110, 40, 255}, "tree (collectable, blocks the way)"},
        {{12, 66, 28, 255}, "double tree (collectable, blocks the way)"},
        {{30, 80, 190, 255}, "deep water (slows the player)"},
        {{95, 165, 228, 255}, "shallow water (slows the player)"},
        {{0, 160, 130, 255}, "cactus (blocks the way)"},
        {{140, 90, 40, 255}, "dead bush"},
    }},
    .ground = {{
        {{152, 162, 112, 255}, "empty ground in Grasslands"},
        {{86, 104, 76, 255}, "empty ground in a Forest"},
        {{222, 202, 150, 255}, "empty ground in a Desert"},
        {{112, 126, 150, 255}, "empty ground in a Lake"},
    }},
};

MapLook default_look(int scale) { return scale >= MAX_SCALE ? MapLook::GAME : MapLook::MAP; }

std::optional<MapLook> parse_look(std::string_view text) {
  if (text == "game") return MapLook::GAME;
  if (text == "map") return MapLook::MAP;
  return std::nullopt;
}

namespace {

// A square of scale x scale pixels, its rows packed without padding, as paint_chunk expects: 16
// bytes at scale 2. Alpha is set to 255 whatever c holds.
std::vector<uint8_t> flat_block(int scale, Color c) {
  std::vector<uint8_t> block;
  block.reserve(static_cast<size_t>(scale) * scale * 4);
  for (int k = 0; k < scale * scale; ++k) block.insert(block.end(), {c.r, c.g, c.b, 255});
  return block;
}

// Halfway to white: visible on every tile colour, and the tile still shows.
void lighten(uint8_t* pixel) {
  // The sum is computed as int, so it cannot overflow a byte: 0 becomes 127 and 190 becomes 222.
  // Alpha is left alone.
  for (int c = 0; c < 3; ++c) pixel[c] = static_cast<uint8_t>((pixel[c] + 255) / 2);
}

}  // namespace

MapPainter make_map_painter(int scale, MapLook look, bool grid, bool biomes) {
  // The clamped value goes into the painter too, so that the block sizes and the scale paint_chunk
  // uses agree.
  scale = std::clamp(scale, 1, MAX_SCALE);
  MapPainter painter{scale, look, grid, biomes, {}, {}, {}, flat_block(scale, {0, 0, 0, 255})};
  if (look == MapLook::GAME) {
    painter.tiles = make_tile_looks(scale, draw_atlas(), ATLAS_WIDTH, ATLAS_HEIGHT).pixels;
  } else {
    for (size_t k = 0; k < painter.tiles.size(); ++k) {
      painter.tiles[k] = flat_block(scale, map_palette.tiles[k].color);
    }
  }
  // Has to follow the filling of tiles: outside the MAP look every biome's ground is a copy of
  // tiles[0].
  for (size_t id = 0; id < biome_list.size(); ++id) {
    painter.ground[id] = look == MapLook::MAP ? flat_block(scale, map_palette.ground[id].color)
                                              : painter.tiles[0];
    painter.biome_blocks[id] = flat_block(scale, biome_list[id].color);
  }
  return painter;
}

// pixels is the chunk's top left corner inside a wider picture and stride the bytes of a whole
// picture row. Only the chunk's own square is written, so workers can paint different chunks of
// one band at once.
void paint_chunk(const Chunk& chunk, const MapPainter& painter, uint8_t* pixels, size_t stride) {
  const int scale = painter.scale;
  const size_t row_bytes = static_cast<size_t>(scale) * 4;
  // The id indexes the painter's arrays, so one outside biome_list takes the black block instead.
  const bool known_biome =
      chunk.biome_id >= 0 && chunk.biome_id < static_cast<int32_t>(biome_list.size());
  const std::vector<uint8_t>& ground = known_biome ? painter.ground[chunk.biome_id] : painter.black;
  const std::vector<uint8_t>& biome_block =
      known_biome ? painter.biome_blocks[chunk.biome_id] : painter.black;
  for (int i = 0; i < CHUNK_SIZE; ++i) {
    for (int j = 0; j < CHUNK_SIZE; ++j) {
      const std::vector<uint8_t>* block = &biome_block;
      if (!painter.biomes) {
        int index = template_index(chunk.tiles[i][j]);
        // A negative index is a tile without a template and is painted black; index 0 is empty
        // ground, whose look depends on the biome.
        block = index < 0 ? &painter.black : index == 0 ? &ground : &painter.tiles[index];
      }
      // The first tile index runs to the right and the second downwards. At scale 2, tile [3][1]
      // starts 2 rows down and 24 bytes in.
      uint8_t* at = pixels + static_cast<size_t>(j) * scale * stride + row_bytes * i;
      for (int r = 0; r < scale; ++r) {
        std::memcpy(at + r * stride, block->data() + r * row_bytes, row_bytes);
      }
    }
  }
  if (painter.grid) {
    const size_t side = static_cast<size_t>(CHUNK_SIZE) * scale;
    for (size_t k = 0; k < side; ++k) lighten(pixels + k * 4);
    // Starts at 1 because the corner pixel was lightened by the loop above; a second pass would
    // make it brighter than the rest of the line. Only the top and left edges are drawn, so
    // neighbouring chunks share a line one pixel wide.
    for (size_t k = 1; k < side; ++k) lighten(pixels + k * stride);
  }
}

// Draws only the part of the mark that falls into the rows starting at first_row, so a mark
// crossing several bands is completed by one call for each. tx and ty count tiles from the
// picture's corner.
void paint_mark(int64_t tx, int64_t ty, int scale, uint64_t width, uint64_t height,
                uint64_t first_row, uint64_t rows, uint8_t* pixels, size_t stride) {
  // A plus sign over the tile, its arms reaching two tiles (at least three
  // pixels) beyond it, a quarter of a tile thick (one pixel below 3 pixels a
  // tile, where thicker could not be centred on the tile).
  const int64_t s = scale;
  const int64_t thick = s < 3 ? 1 : std::max<int64_t>(2, s / 4);
  // At scale 8 the mark is 2 pixels thick with arms of 16, and centre is 3; at scale 1 these are
  // 1, 3 and 0.
  const int64_t arm = std::max<int64_t>(3, 2 * s);
  const int64_t left = tx * s;
  const int64_t top = ty * s;
  const int64_t centre = (s - thick) / 2;
  auto fill = [&](int64_t x0, int64_t x1, int64_t y0, int64_t y1) {  // half-open
    x0 = std::max<int64_t>(x0, 0);
    x1 = std::min<int64_t>(x1, static_cast<int64_t>(width));
    y0 = std::max<int64_t>(y0, static_cast<int64_t>(first_row));
    // Cut to both the band and the picture. A bar wholly outside ends up with an empty range and
    // draws nothing.
    y1 = std::min<int64_t>(y1, static_cast<int64_t>(std::min(height, first_row + rows)));
    for (int64_t y = y0; y < y1; ++y) {
      for (int64_t x = x0; x < x1; ++x) {
        uint8_t* p = pixels + static_cast<size_t>(y - static_cast<int64_t>(first_row)) * stride +
                     static_cast<size_t>(x) * 4;
        p[0] = MARK_COLOUR.r;
        p[1] = MARK_COLOUR.g;
        p[2] = MARK_COLOUR.b;
        p[3] = 255;
      }
    }
  };
  fill(left - arm, left + s + arm, top + centre, top + centre + thick);
  fill(left + centre, left + centre + thick, top - arm, top + s + arm);
}

// Returns an empty string for a usable chunk, otherwise words that continue "chunk file PATH" in
// chunk_for_map's report. The position is compared first, since a file holding another chunk would
// put its terrain in the wrong place.
std::string fault_in(const Chunk& chunk, Vec2i asked) {
  if (chunk.pos != asked) {
    return "holds chunk " + std::to_string(chunk.pos.x) + "," + std::to_string(chunk.pos.y);
  }
  if (chunk.biome_id < 0 || chunk.biome_id >= static_cast<int32_t>(biome_list.size())) {
    return "has biome id " + std::to_string(chunk.biome_id);
  }
  for (int i = 0; i < CHUNK_SIZE; ++i) {
    for (int j = 0; j < CHUNK_SIZE; ++j) {
      if (template_index(chunk.tiles[i][j]) < 0) {
        return "has a tile at local " + std::to_string(i) + "," + std::to_string(j) +
               " that is none of the game's tiles";
      }
    }
  }
  return {};
}

// A file that cannot be used does not end the map: the chunk is generated from the seed instead.
// from_file, which may be null, becomes true only when the file's chunk is returned.
Chunk chunk_for_map(Vec2i c, int64_t seed, const std::optional<std::string>& world,
                    bool* from_file) {
  if (from_file) *from_file = false;
  if (world) {
    std::string path = chunk_file_path(*world, c.x, c.y);
    ChunkBytes bytes;
    ChunkFileRead read = read_chunk_file(path, bytes);
    if (read.status == ChunkReadStatus::OK) {
      Chunk chunk = decode_chunk(bytes);
      std::string fault = fault_in(chunk, c);
      if (fault.empty()) {
        if (from_file) *from_file = true;
        return chunk;
      }
      report_line("chunk file " + path + " " + fault + "; generated instead");
    } else if (std::string fault = read_fault(path, read); !fault.empty()) {
      report_line(fault + "; generated instead");
    }
  }
  return generate_chunk(c.x, c.y, seed);
}
