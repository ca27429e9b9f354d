// map draws each tile at its place: x to the right, y downwards, chunk files
// of a world over generated chunks, the atlas cells at scale 16, biome colours
// and chunk outlines; a world folder is only ever read.
#include "game/terrain/biome.h"
#include "game/terrain/generation.h"
#include "support.h"
#include "tools/atlas/atlas_art.h"

namespace {

constexpr Color BLACK_PIXEL = {0, 0, 0, 255};

Color opaque(Color c) { return Color{c.r, c.g, c.b, 255}; }

// What one tile shows at scale 1: its colour, or black for empty ground.
Color pixel_of(const Tile& t) { return t.type == NOTHING ? BLACK_PIXEL : opaque(t.color); }

Color lightened(Color c) {
  return Color{static_cast<uint8_t>((c.r + 255) / 2), static_cast<uint8_t>((c.g + 255) / 2),
               static_cast<uint8_t>((c.b + 255) / 2), 255};
}

class MapTest : public ToolTest {
 protected:
  // A world folder holding chunk (0, 0): grass with a tree at local (0, 1)
  // and water at local (31, 0), in a Forest chunk.
  void make_world() {
    fs::create_directories(dir_ / "world/chunks");
    Chunk chunk = uniform_chunk({0, 0}, grass_tile, forest_biome.id);
    chunk.tiles[0][1] = tree_tile;
    chunk.tiles[31][0] = water_tile;
    write_file(dir_ / "world/chunks/0_0.chunk", chunk_file_bytes(chunk));
  }
};

TEST_F(MapTest, GeneratedChunksShowEachTileAtItsPixel) {
  RunResult result = run({"map", "--seed", "-1", "--chunks", "-1:0,-1:0", "--out", "m.png"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "m.png: 64 x 64 pixels, 4 chunks (0 from the world folder, 4 generated)\n");
  Picture picture = read_png(dir_ / "m.png");
  ASSERT_EQ(picture.width, 64u);
  ASSERT_EQ(picture.height, 64u);
  ASSERT_EQ(picture.rgba.size(), 64u * 64u * 4u);
  for (int64_t cx : {-1, 0}) {
    for (int64_t cy : {-1, 0}) {
      Chunk chunk = generate_chunk(cx, cy, -1);
      for (uint32_t i = 0; i < 32; ++i) {
        for (uint32_t j = 0; j < 32; ++j) {
          uint32_t px = static_cast<uint32_t>((cx + 1) * 32) + i;
          uint32_t py = static_cast<uint32_t>((cy + 1) * 32) + j;
          ASSERT_TRUE(same_color(picture.at(px, py), pixel_of(chunk.tiles[i][j])))
              << "chunk " << cx << "," << cy << " local " << i << "," << j;
        }
      }
    }
  }
}

TEST_F(MapTest, WorldFilesAreDrawnInsteadOfGenerating) {
  make_world();
  RunResult result = run({"map", "--world", "world", "--chunks", "0:0,0:0", "--out", "m.png"});
  ASSERT_EQ(result.status, 0) << result.err;
  Picture picture = read_png(dir_ / "m.png");
  ASSERT_EQ(picture.rgba.size(), 32u * 32u * 4u);
  for (uint32_t x = 0; x < 32; ++x) {
    for (uint32_t y = 0; y < 32; ++y) {
      const Tile& expected = x == 0 && y == 1    ? tree_tile
                             : x == 31 && y == 0 ? water_tile
                                                 : grass_tile;
      ASSERT_TRUE(same_color(picture.at(x, y), pixel_of(expected))) << x << "," << y;
    }
  }
}

TEST_F(MapTest, ScaleSixteenShowsTheTintedAtlasCellOnBlack) {
  make_world();
  RunResult result =
      run({"map", "--world", "world", "--chunks", "0:0,0:0", "--scale", "16", "--out", "m.png"});
  ASSERT_EQ(result.status, 0) << result.err;
  Picture picture = read_png(dir_ / "m.png");
  ASSERT_EQ(picture.width, 512u);
  ASSERT_EQ(picture.rgba.size(), 512u * 512u * 4u);
  const std::vector<uint8_t> atlas = draw_atlas();
  // The tree at local (0, 1) fills pixels x 0..15, y 16..31; grass at (1, 1).
  for (auto [tile, left, top] :
       {std::tuple{tree_tile, 0u, 16u}, std::tuple{grass_tile, 16u, 16u}}) {
    for (uint32_t y = 0; y < 16; ++y) {
      for (uint32_t x = 0; x < 16; ++x) {
        const uint8_t* texel =
            &atlas[((tile.atlas_pos.y * 16 + y) * ATLAS_WIDTH + tile.atlas_pos.x * 16 + x) * 4];
        ASSERT_TRUE(texel[3] == 0 || texel[3] == 255);  // the atlas has no half-transparent texel
        auto tint = [&](int c, uint8_t t) {
          return static_cast<uint8_t>(texel[3] == 0 ? 0 : (texel[c] * t + 127) / 255);
        };
        Color expected{tint(0, tile.color.r), tint(1, tile.color.g), tint(2, tile.color.b), 255};
        ASSERT_TRUE(same_color(picture.at(left + x, top + y), expected)) << x << "," << y;
      }
    }
  }
}

TEST_F(MapTest, BiomesAndGridColourWholeChunksAndTheirBorders) {
  make_world();
  RunResult result = run({"map", "--world", "world", "--chunks", "0:1,0:0", "--biomes", "--grid",
                          "--seed", "3", "--out", "m.png"});
  ASSERT_EQ(result.status, 0) << result.err;
  Picture picture = read_png(dir_ / "m.png");
  ASSERT_EQ(picture.rgba.size(), 64u * 32u * 4u);
  const Color biome_colours[2] = {
      opaque(forest_biome.color),
      opaque(get_biome_from_id(generate_chunk(1, 0, 3).biome_id).color)};
  for (uint32_t x = 0; x < 64; ++x) {
    for (uint32_t y = 0; y < 32; ++y) {
      Color fill = biome_colours[x / 32];
      bool border = x % 32 == 0 || y == 0;
      ASSERT_TRUE(same_color(picture.at(x, y), border ? lightened(fill) : fill)) << x << "," << y;
    }
  }
}

TEST_F(MapTest, ShortAndCorruptFilesAreReportedAndGeneratedAndTheWorldIsUntouched) {
  make_world();  // 0_0 is sound
  Chunk elsewhere = uniform_chunk({5, 5}, grass_tile, 0);
  write_file(dir_ / "world/chunks/1_0.chunk",
             chunk_file_bytes(elsewhere));  // named after another chunk
  write_file(dir_ / "world/chunks/0_1.chunk", std::vector<uint8_t>(100, 0));  // short
  Chunk odd = uniform_chunk({1, 1}, grass_tile, 0);
  odd.tiles[3][4].type = static_cast<TileType>(7);  // no tile of the game
  write_file(dir_ / "world/chunks/1_1.chunk", chunk_file_bytes(odd));
  Chunk lost = uniform_chunk({2, 0}, grass_tile, 9);  // no such biome
  write_file(dir_ / "world/chunks/2_0.chunk", chunk_file_bytes(lost));
  const std::vector<std::string> before = list_tree(dir_ / "world");
  std::vector<std::vector<uint8_t>> contents;
  for (const std::string& name : before) {
    if (fs::is_regular_file(dir_ / "world" / name))
      contents.push_back(read_file(dir_ / "world" / name));
  }

  RunResult result =
      run({"map", "--world", "world", "--chunks", "0:2,0:1", "--seed", "8", "--out", "m.png"});
  ASSERT_EQ(result.status, 0) << result.err;
  std::vector<std::string> lines = result.err_lines();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "worldtool: chunk file world/chunks/0_1.chunk is 100 bytes, not 23572; "
                       "generated instead",
                       "worldtool: chunk file world/chunks/1_0.chunk holds chunk 5,5; generated "
                       "instead",
                       "worldtool: chunk file world/chunks/1_1.chunk has a tile at local 3,4 that "
                       "is none of the game's tiles; generated instead",
                       "worldtool: chunk file world/chunks/2_0.chunk has biome id 9; generated "
                       "instead"}));
  EXPECT_EQ(result.out, "m.png: 96 x 64 pixels, 6 chunks (1 from the world folder, 5 generated)\n");

  Picture picture = read_png(dir_ / "m.png");
  ASSERT_EQ(picture.rgba.size(), 96u * 64u * 4u);
  for (auto [cx, cy] : {std::pair{1, 0}, std::pair{0, 1}, std::pair{1, 1}, std::pair{2, 0}}) {
    Chunk generated = generate_chunk(cx, cy, 8);
    for (uint32_t i = 0; i < 32; ++i) {
      for (uint32_t j = 0; j < 32; ++j) {
        ASSERT_TRUE(
            same_color(picture.at(cx * 32 + i, cy * 32 + j), pixel_of(generated.tiles[i][j])))
            << "chunk " << cx << "," << cy << " local " << i << "," << j;
      }
    }
  }
  EXPECT_TRUE(same_color(picture.at(0, 1), pixel_of(tree_tile)));

  EXPECT_EQ(list_tree(dir_ / "world"), before);
  size_t k = 0;
  for (const std::string& name : before) {
    if (!fs::is_regular_file(dir_ / "world" / name)) continue;
    EXPECT_EQ(read_file(dir_ / "world" / name), contents[k++]) << name;
  }
}

TEST_F(MapTest, ReplacesAnOlderMapAndLeavesNoTemporaryFile) {
  write_file(dir_ / "m.png", {9, 9, 9});
  RunResult result = run({"map", "--chunks", "0:0,0:0", "--out", "m.png"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_png(dir_ / "m.png").width, 32u);
  EXPECT_EQ(list_tree(dir_), std::vector<std::string>{"m.png"});  // no temporary file left
}

}  // namespace
