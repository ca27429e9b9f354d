// Test support for the player: a real world store in a fresh temporary working
// directory, frames of input as data, known terrain found by searching the
// generated world, and hand-made chunk files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "game/math/coords.h"
#include "game/player/input.h"
#include "game/player/player.h"
#include "game/terrain/biome.h"
#include "game/tiles/chunk.h"
#include "game/tiles/tile.h"
#include "game/world/game_world.h"
#include "game/world/world.h"
#include "tests/support/test_support.h"
#include "tests/support/world_model.h"

// One frame: the previous frame's duration, the keys held, the keys that went
// down in this frame.
FrameInput frame(float dt, std::initializer_list<Action> held = {},
                 std::initializer_list<Action> pressed = {});

// The pixel position of grid tile g, the top-left corner of the tile.
Vector2 pixel_of(Vec2i g);

ChunkSet loaded_chunks(const World& world);

std::filesystem::path chunk_file(Vec2i chunk);  // of test_world
size_t chunk_file_count();

// A tile that no generated chunk holds, to tell a chunk read back from its
// file from one generated again.
extern const Tile marker_tile;

// The generated world of the game's seed, one per test process, so the
// chunks a search generated are generated once.
WorldModel& game_terrain();

// Every test runs in a new temporary working directory holding data/worlds,
// with the world test_world created in it and the player at its start.
class PlayerWorldTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes chunk c's file as all grass with the given tiles placed by grid
  // coordinate, so the store reads it instead of generating the chunk.
  void write_crafted_chunk(Vec2i c, std::initializer_list<std::pair<Vec2i, Tile>> tiles = {});

  void place_at(Vec2i g) { player.pos = pixel_of(g); }
  Vec2i grid() const { return vec2_to_vec2i(get_player_grid_position(player)); }
  Tile tile_at(Vec2i g);

  // Runs frames of dt with key held until the player's position changes.
  // Returns the number of frames it took, or 0 if no step came in max_frames.
  int hold_until_step(Action key, float dt, int max_frames = 100);

  void run(const FrameInput& in) { player_update(player, world, in); }
  // Runs one frame and returns what it printed.
  std::string run_printed(const FrameInput& in) {
    return stdout_of([&] { run(in); });
  }

  Player player = make_player(1280, 720);
  World world;

 private:
  std::optional<TempWorkingDir> dir_;
};

inline bool operator==(const Vector2& a, const Vector2& b) { return a.x == b.x && a.y == b.y; }
std::ostream& operator<<(std::ostream& os, const Vector2& v);
