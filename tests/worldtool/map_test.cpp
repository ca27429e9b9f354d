// map draws each tile at its place: x to the right, y downwards, chunk files
// of a world over generated chunks, in the game's look or the map palette,
// the atlas cells at scale 16, biome colours, chunk outlines and marks, in
// bands that come out in order; a world folder is only ever read, and the
// output replaces only a regular file.
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include "game/terrain/biome.h"
#include "game/terrain/generation.h"
#include "support.h"
#include "tools/atlas/atlas_art.h"
#include "tools/worldtool/map_render.h"
#include "tools/worldtool/tile_looks.h"

namespace {

constexpr Color BLACK_PIXEL = {0, 0, 0, 255};

Color opaque(Color c) { return Color{c.r, c.g, c.b, 255}; }

// What one tile shows at scale 1 in the game's look: its colour, or black
// for empty ground.
Color pixel_of(const Tile& t) { return t.type == NOTHING ? BLACK_PIXEL : opaque(t.color); }

// ... and in the map palette, where empty ground takes its chunk's biome.
Color map_pixel_of(const Tile& t, int32_t biome_id) {
  int index = template_index(t);
  EXPECT_GE(index, 0);
  if (index == 0) return map_palette.ground[biome_id].color;
  return map_palette.tiles[index].color;
}

bool is_mark(Color c) { return same_color(c, MARK_COLOUR); }

enum class Look { GAME, MAP };

// Every tile of chunk c, generated, at its pixel of a scale-1 picture whose
// top-left chunk is `corner`.
::testing::AssertionResult shows_generated(const Picture& picture, Vec2i corner, Vec2i c,
                                           int64_t seed, Look look) {
  Chunk chunk = generate_chunk(c.x, c.y, seed);
  for (uint32_t i = 0; i < 32; ++i) {
    for (uint32_t j = 0; j < 32; ++j) {
      uint32_t px = static_cast<uint32_t>((c.x - corner.x) * 32) + i;
      uint32_t py = static_cast<uint32_t>((c.y - corner.y) * 32) + j;
      const Tile& t = chunk.tiles[i][j];
      Color expected = look == Look::GAME ? pixel_of(t) : map_pixel_of(t, chunk.biome_id);
      if (auto same = same_color(picture.at(px, py), expected); !same) {
        return same << " at chunk " << c.x << "," << c.y << " local " << i << "," << j;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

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

TEST_F(MapTest, GeneratedChunksShowEachTileAtItsPixelInEitherLook) {
  for (bool game_look : {false, true}) {
    SCOPED_TRACE(game_look ? "--look game" : "the default look at scale 1, map");
    std::vector<std::string> args = {"map", "--seed", "-1", "--chunks", "-1:0,-1:0", "--out", "m.png"};
    if (game_look) args.insert(args.end(), {"--look", "game"});
    RunResult result = run(args);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "m.png: 64 x 64 pixels, 4 chunks (0 from the world folder, 4 generated)\n");
    Picture picture = read_png(dir_ / "m.png");
    ASSERT_EQ(picture.width, 64u);
    ASSERT_EQ(picture.height, 64u);
    ASSERT_EQ(picture.rgba.size(), 64u * 64u * 4u);
    for (int64_t cx : {-1, 0}) {
      for (int64_t cy : {-1, 0}) {
        EXPECT_TRUE(shows_generated(picture, {-1, -1}, {cx, cy}, -1,
                                    game_look ? Look::GAME : Look::MAP));
      }
    }
  }
}

// 70 bands of one chunk row each, more than are ever in memory at once, so
// band buffers are reused while other workers still paint.
TEST_F(MapTest, ManyBandsComeOutInOrder) {
  RunResult result = run({"map", "--seed", "5", "--chunks", "-1:0,-30:39", "--jobs", "4",
                          "--out", "m.png"});
  ASSERT_EQ(result.status, 0) << result.err;
  Picture picture = read_png(dir_ / "m.png");
  ASSERT_EQ(picture.width, 64u);
  ASSERT_EQ(picture.height, 70u * 32u);
  for (int64_t cy = -30; cy <= 39; ++cy) {
    for (int64_t cx : {-1, 0}) {
      ASSERT_TRUE(shows_generated(picture, {-1, -30}, {cx, cy}, 5, Look::MAP));
    }
  }
}

TEST_F(MapTest, WorldFilesAreDrawnInsteadOfGenerating) {
  make_world();
  RunResult result = run({"map", "--world", "world", "--chunks", "0:0,0:0", "--look", "game",
                          "--out", "m.png"});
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
      if (x < 4 && y < 4 && is_mark(picture.at(x, y))) continue;  // the origin's cross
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
      run({"map", "--world", "world", "--chunks", "0:2,0:1", "--seed", "8", "--look", "game",
           "--out", "m.png"});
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
  for (Vec2i c : {Vec2i{1, 0}, Vec2i{0, 1}, Vec2i{1, 1}, Vec2i{2, 0}}) {
    EXPECT_TRUE(shows_generated(picture, {0, 0}, c, 8, Look::GAME));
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

TEST_F(MapTest, TheMapLookAtSixteenIsFlat) {
  make_world();
  RunResult result = run({"map", "--world", "world", "--chunks", "0:0,0:0", "--scale", "16",
                          "--look", "map", "--out", "m.png"});
  ASSERT_EQ(result.status, 0) << result.err;
  Picture picture = read_png(dir_ / "m.png");
  ASSERT_EQ(picture.width, 512u);
  // The tree at local (0, 1) fills pixels x 0..15, y 16..31; grass at (1, 1).
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      ASSERT_TRUE(same_color(picture.at(x, 16 + y), map_palette.tiles[2].color)) << x << "," << y;
      ASSERT_TRUE(same_color(picture.at(16 + x, 16 + y), map_palette.tiles[1].color))
          << x << "," << y;
    }
  }
}

// Where the crosses fall, found from the picture: the bounding box of the
// marked pixels around each tile.
struct Box {
  int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
};

Box marked_box(const Picture& p, int64_t cx, int64_t cy, int64_t reach) {
  Box box;
  for (int64_t y = std::max<int64_t>(0, cy - reach); y <= cy + reach && y < p.height; ++y) {
    for (int64_t x = std::max<int64_t>(0, cx - reach); x <= cx + reach && x < p.width; ++x) {
      if (!is_mark(p.at(static_cast<uint32_t>(x), static_cast<uint32_t>(y)))) continue;
      box.x0 = std::min(box.x0, x);
      box.y0 = std::min(box.y0, y);
      box.x1 = std::max(box.x1, x);
      box.y1 = std::max(box.y1, y);
    }
  }
  return box;
}

TEST_F(MapTest, MarkDrawsACrossOnItsTileAndTheGridMarksTheOrigin) {
  // Scale 4, chunks -1..0: grid tile (-32, -32) is the top-left pixel block,
  // tile (0, 0) starts at pixel 128, on the border of two bands.
  RunResult result = run({"map", "--chunks", "-1:0,-1:0", "--scale", "4", "--grid", "--mark",
                          "-20,7", "--out", "m.png"});
  ASSERT_EQ(result.status, 0) << result.err;
  Picture picture = read_png(dir_ / "m.png");
  ASSERT_EQ(picture.width, 256u);
  for (auto [tx, ty] : {std::pair{-20, 7}, std::pair{0, 0}}) {
    SCOPED_TRACE("tile " + std::to_string(tx) + "," + std::to_string(ty));
    const int64_t left = (tx + 32) * 4;
    const int64_t top = (ty + 32) * 4;
    Box box = marked_box(picture, left + 2, top + 2, 20);
    // Arms two tiles long on every side of the tile, centred on it.
    EXPECT_EQ(box.x0, left - 8);
    EXPECT_EQ(box.x1, left + 11);
    EXPECT_EQ(box.y0, top - 8);
    EXPECT_EQ(box.y1, top + 11);
    EXPECT_TRUE(is_mark(picture.at(static_cast<uint32_t>(left + 1), static_cast<uint32_t>(top + 2))));
    EXPECT_FALSE(is_mark(picture.at(static_cast<uint32_t>(left), static_cast<uint32_t>(top))));
  }

  // Cut at the picture's edge; and nothing marked without --mark and --grid.
  result = run({"map", "--chunks", "-1:0,-1:0", "--mark", "-32,31", "--out", "corner.png"});
  ASSERT_EQ(result.status, 0) << result.err;
  Picture corner = read_png(dir_ / "corner.png");
  Box box = marked_box(corner, 0, 63, 8);
  EXPECT_EQ(box.x0, 0);
  EXPECT_EQ(box.x1, 3);
  EXPECT_EQ(box.y0, 60);
  EXPECT_EQ(box.y1, 63);
  result = run({"map", "--chunks", "-1:0,-1:0", "--out", "plain.png"});
  ASSERT_EQ(result.status, 0) << result.err;
  Picture plain = read_png(dir_ / "plain.png");
  for (uint32_t y = 0; y < plain.height; ++y) {
    for (uint32_t x = 0; x < plain.width; ++x) ASSERT_FALSE(is_mark(plain.at(x, y)));
  }
}

// The output is replaced only where it is a regular file; a link is followed
// to its target, and a name as long as the file system allows still works.
TEST_F(MapTest, OutputReplacesOnlyARegularFile) {
  fs::create_directory(dir_ / "folder");
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0644), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string socket_path = (dir_ / "socket").string();
  ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // A device node of its own (the null device's numbers) where the test may
  // make one, so that no real device is put at risk.
  bool device = mknod((dir_ / "device").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  fs::create_symlink("fifo", dir_ / "link-to-fifo");

  struct Refusal {
    std::string out;
    std::string says;
  };
  std::vector<Refusal> refusals = {{"folder", "the output \"folder\" is a folder"},
                                   {"fifo", "the output \"fifo\" is a FIFO"},
                                   {"socket", "the output \"socket\" is a socket"},
                                   {"link-to-fifo", "the output \"link-to-fifo\" is a FIFO"}};
  if (device) refusals.push_back({"device", "the output \"device\" is a device"});
  const std::vector<std::string> before = list_tree(dir_);
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.out);
    RunResult result = run({"map", "--chunks", "0:0,0:0", "--out", r.out});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "worldtool: " + r.says + "\n");
    EXPECT_EQ(list_tree(dir_), before);
  }
  close(sock);
  struct stat st;
  ASSERT_EQ(lstat((dir_ / "fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  // A link: the target gets the map and the link stays.
  fs::create_directory(dir_ / "maps");
  write_file(dir_ / "maps/real.png", {1, 2, 3});
  fs::create_symlink("maps/real.png", dir_ / "link.png");
  RunResult result = run({"map", "--chunks", "0:0,0:0", "--out", "link.png"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.png"));
  EXPECT_EQ(read_png(dir_ / "maps/real.png").width, 32u);

  // 250 characters, the output's own name: the temporary must fit beside it.
  const std::string long_name = std::string(246, 'm') + ".png";
  result = run({"map", "--chunks", "0:0,0:0", "--out", "maps/" + long_name});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_png(dir_ / "maps" / long_name).width, 32u);
  EXPECT_EQ(list_tree(dir_ / "maps"), (std::vector<std::string>{long_name, "real.png"}));
}

// A file that cannot be written is status 1, as the help says; nothing is
// left behind.
TEST_F(MapTest, AnUnwritableOutputIsStatusOne) {
  write_file(dir_ / "file", {1});
  struct Case {
    std::string out;
    std::string says;
  };
  const Case cases[] = {
      {"file/map.png", "worldtool: cannot write the output \"file/map.png\": Not a directory\n"},
      {"missing/map.png",
       "worldtool: cannot write the output \"missing/map.png\": No such file or directory\n"},
  };
  for (const Case& c : cases) {
    RunResult result = run({"map", "--chunks", "0:0,0:0", "--out", c.out});
    EXPECT_EQ(result.status, 1) << c.out;
    EXPECT_EQ(result.err, c.says);
    EXPECT_EQ(result.out, "");
  }
  EXPECT_EQ(list_tree(dir_), std::vector<std::string>{"file"});
}

// A disk that fills up while the picture is written (a file-size limit,
// inherited by the tool, with SIGXFSZ ignored so that write fails instead):
// one line, status 1, the older map untouched and no temporary left.
TEST_F(MapTest, AWriteThatFailsMidwayKeepsTheOlderMap) {
  write_file(dir_ / "m.png", {9, 9, 9});
  rlimit old_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  small.rlim_cur = 16384;
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  RunResult result = run({"map", "--chunks", "-4:4,-4:4", "--scale", "4", "--look", "game",
                          "--jobs", "3", "--out", "m.png"});
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "worldtool: cannot write the output \"m.png\": File too large\n");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(read_file(dir_ / "m.png"), (std::vector<uint8_t>{9, 9, 9}));
  EXPECT_EQ(list_tree(dir_), std::vector<std::string>{"m.png"});
}

TEST_F(MapTest, AWorldFolderMustHoldAChunksFolder) {
  make_world();
  fs::create_directories(dir_ / "empty");
  fs::create_directories(dir_ / "loose");
  write_file(dir_ / "loose/0_0.chunk", read_file(dir_ / "world/chunks/0_0.chunk"));
  const std::string looks_like =
      "; a world folder looks like data/worlds/NAME, with the chunk files in NAME/chunks\n";
  const std::pair<std::string, std::string> cases[] = {
      {"world/chunks", "worldtool: the world folder \"world/chunks\" is a chunks folder"},
      {"loose", "worldtool: the world folder \"loose\" is a chunks folder"},
      {"empty", "worldtool: the world folder \"empty\" has no chunks folder"},
  };
  for (const auto& [world, says] : cases) {
    RunResult result = run({"map", "--world", world, "--chunks", "0:0,0:0", "--out", "m.png"});
    EXPECT_EQ(result.status, 2) << world;
    EXPECT_EQ(result.err, says + looks_like);
    EXPECT_FALSE(fs::exists(dir_ / "m.png"));
  }
}

}  // namespace
