#include "game/status/status_lines.h"

#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "game/player/input.h"
#include "game/player/player.h"
#include "game/text/format.h"
#include "game/tiles/tile.h"
#include "game/world/game_world.h"
#include "game/world/world.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;


// A world folder of its own under the system's temporary directory, removed
// afterwards. The store is pointed at it directly, so the tests never touch
// the working directory.
class TempWorld {
 public:
  TempWorld() {
    fs::create_directory(dir_.path() / "chunks");
    world.data_path = dir_.path().string();
    world.seed = GAME_SEED;
  }

  fs::path chunk_file(int64_t x, int64_t y) const {
    return dir_.path() / "chunks" / (std::to_string(x) + "_" + std::to_string(y) + ".chunk");
  }

  World world;

 private:
  TempDir dir_{"vesk-status"};
};

// A crafted chunk file: every tile grass except the one at `local`, whose
// type byte is `type_byte`; the stored position and biome id as given.
struct CraftedChunk {
  Vec2i name;        // the coordinate in the file's name
  Vec2i stored_pos;  // the coordinate in its first 16 bytes
  Vec2i local;
  uint8_t type_byte;
  int32_t biome_id;
};

void write_chunk_file(const TempWorld& temp, const CraftedChunk& c) {
  Chunk chunk = uniform_chunk(c.stored_pos, grass_tile, c.biome_id);
  chunk.tiles[c.local.x][c.local.y].type = static_cast<TileType>(c.type_byte);
  write_file(temp.chunk_file(c.name.x, c.name.y), chunk_file_bytes(chunk));
}

Player player_at(Vector2 pixel_pos, InteractMode mode) {
  Player p = make_player(1280, 720);
  p.pos = pixel_pos;
  p.mode = mode;
  return p;
}

struct OverlayCase {
  const char* what;
  Vector2 pixel_pos;
  InteractMode mode;
  CraftedChunk chunk;
  const char* line1;
  const char* line2;
};

// The biomes here come from the crafted files, not from the world's terrain.
const OverlayCase overlay_cases[] = {
    {"west of the origin, in a Forest chunk", {-16, 528}, INTERACT,
     {{-1, 1}, {-1, 1}, {31, 1}, FOLIAGE, 1},
     "POS: [-1,33] : FOLIAGE | Chunk: [-1,1] : Forest | MODE: INTERACT",
     "Grid: (-1,33) Chunk: (-1,1) Local: (31,1)"},
    {"start position", {0, 0}, INTERACT,
     {{0, 0}, {0, 0}, {0, 0}, NOTHING, 0},
     "POS: [0,0] : NOTHING | Chunk: [0,0] : Grasslands | MODE: INTERACT",
     "Grid: (0,0) Chunk: (0,0) Local: (0,0)"},
    {"biome id without a biome", {0, 0}, INTERACT,
     {{0, 0}, {0, 0}, {0, 0}, NOTHING, 7},
     "POS: [0,0] : NOTHING | Chunk: [0,0] :  | MODE: INTERACT",
     "Grid: (0,0) Chunk: (0,0) Local: (0,0)"},
    {"negative biome id", {0, 0}, STEAL,
     {{0, 0}, {0, 0}, {0, 0}, SOLID, -1},
     "POS: [0,0] : SOLID | Chunk: [0,0] :  | MODE: STEAL",
     "Grid: (0,0) Chunk: (0,0) Local: (0,0)"},
    {"type byte without a name", {0, 0}, INTERACT,
     {{0, 0}, {0, 0}, {0, 0}, 7, 0},
     "POS: [0,0] : %!(BAD ENUM VALUE=7) | Chunk: [0,0] : Grasslands | MODE: INTERACT",
     "Grid: (0,0) Chunk: (0,0) Local: (0,0)"},
    {"grid -32 is local 0, grid -33 local 31", {-512, -528}, ATTACK,
     {{-1, -2}, {-1, -2}, {0, 31}, WATER, 3},
     "POS: [-32,-33] : WATER | Chunk: [-1,-2] : Lake | MODE: ATTACK",
     "Grid: (-32,-33) Chunk: (-1,-2) Local: (0,31)"},
    {"grid -33 across, -32 down", {-528, -512}, INTERACT,
     {{-2, -1}, {-2, -1}, {31, 0}, SOLID, 2},
     "POS: [-33,-32] : SOLID | Chunk: [-2,-1] : Desert | MODE: INTERACT",
     "Grid: (-33,-32) Chunk: (-2,-1) Local: (31,0)"},
    {"last tile of a chunk", {496, 496}, INTERACT,
     {{0, 0}, {0, 0}, {31, 31}, WATER, 0},
     "POS: [31,31] : WATER | Chunk: [0,0] : Grasslands | MODE: INTERACT",
     "Grid: (31,31) Chunk: (0,0) Local: (31,31)"},
    // The store keeps such a chunk under the coordinate it was asked for, so
    // both lines name the same chunk.
    {"stored position differs from the file name", {0, 0}, INTERACT,
     {{0, 0}, {5, 7}, {0, 0}, FOLIAGE, 1},
     "POS: [0,0] : FOLIAGE | Chunk: [0,0] : Forest | MODE: INTERACT",
     "Grid: (0,0) Chunk: (0,0) Local: (0,0)"},
};

TEST(StatusLines, FromCraftedChunkFiles) {
  for (const OverlayCase& c : overlay_cases) {
    TempWorld temp;
    write_chunk_file(temp, c.chunk);
    Player player = player_at(c.pixel_pos, c.mode);
    StatusLines lines = format_status_lines(player, temp.world);
    EXPECT_STREQ(lines.line1, c.line1) << c.what;
    EXPECT_STREQ(lines.line2, c.line2) << c.what;
    // Both store queries named the one chunk: nothing else was loaded.
    EXPECT_EQ(temp.world.chunks.size(), 1u) << c.what;
  }
}

TEST(StatusLines, ModeKeysShowInTheSameFrame) {
  struct ModeCase {
    Action key;
    const char* ending;
  };
  const ModeCase cases[] = {
      {Action::MODE_ATTACK, "| MODE: ATTACK"},
      {Action::MODE_STEAL, "| MODE: STEAL"},
      {Action::MODE_INTERACT, "| MODE: INTERACT"},
  };
  TempWorld temp;
  write_chunk_file(temp, {{0, 0}, {0, 0}, {0, 0}, NOTHING, 0});
  Player player = player_at({0, 0}, INTERACT);
  for (const ModeCase& c : cases) {
    FrameInput input;
    input.pressed = action_bit(c.key);
    input.frame_time = 1.0f / 60;
    player_update(player, temp.world, input);
    std::string line1 = format_status_lines(player, temp.world).line1;
    EXPECT_TRUE(line1.ends_with(c.ending)) << line1;
  }
}

TEST(StatusLines, WaterShowsAsSoonAsTheStepIsTaken) {
  TempWorld temp;
  write_chunk_file(temp, {{0, 0}, {0, 0}, {1, 0}, WATER, 0});
  Player player = player_at({0, 0}, INTERACT);
  FrameInput input;
  input.held = action_bit(Action::MOVE_RIGHT);
  input.frame_time = 1.0f / 60;
  player_update(player, temp.world, input);
  StatusLines lines = format_status_lines(player, temp.world);
  EXPECT_STREQ(lines.line1, "POS: [1,0] : WATER | Chunk: [0,0] : Grasslands | MODE: INTERACT");
  EXPECT_STREQ(lines.line2, "Grid: (1,0) Chunk: (0,0) Local: (1,0)");
}

}  // namespace
