/*
 * Builds input frames, pixel positions and crafted chunk files for the player tests, and sets up
 * their fixture. SetUp enters a temporary directory before it creates the world, because the
 * data/worlds paths used here are relative to the working directory.
 */
#include "support.h"

#include <cstdlib>
#include <ostream>

#include "game/terrain/generation.h"
#include "game/world/game_world.h"
#include "game/world/store.h"

namespace fs = std::filesystem;

FrameInput frame(float dt, std::initializer_list<Action> held,
                 std::initializer_list<Action> pressed) {
  FrameInput in;
  in.frame_time = dt;
  for (Action k : held) in.held |= action_bit(k);
  for (Action k : pressed) in.pressed |= action_bit(k);
  return in;
}

Vector2 pixel_of(Vec2i g) {
  return Vector2{static_cast<float>(g.x * TILE_SIZE), static_cast<float>(g.y * TILE_SIZE)};
}

ChunkSet loaded_chunks(const World& world) {
  ChunkSet set;
  for (const auto& entry : world.chunks) set.insert(entry.first);
  return set;
}

fs::path chunk_file(Vec2i c) {
  return fs::path("data/worlds/test_world/chunks") /
         (std::to_string(c.x) + "_" + std::to_string(c.y) + ".chunk");
}

size_t chunk_file_count() {
  size_t n = 0;
  // The iterator throws when the folder is missing instead of giving a count of 0.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("data/worlds/test_world/chunks"))
    ++n;
  return n;
}

// The player's sprite cell with a tint of its own: never a terrain tile.
const Tile marker_tile = {PLAYER_SPRITE_CELL, {1, 2, 3, 255}, FOLIAGE, false, NONE};

WorldModel& game_terrain() {
  static WorldModel terrain(GAME_SEED);
  return terrain;
}

void PlayerWorldTest::SetUp() {
  dir_.emplace("vesk-player");
  fs::create_directories("data/worlds");
  stdout_of([&] { world = create_world(GAME_WORLD_NAME, GAME_SEED); });  // "Data dir: ..."
}

void PlayerWorldTest::TearDown() { dir_.reset(); }

void PlayerWorldTest::write_crafted_chunk(Vec2i c,
                                          std::initializer_list<std::pair<Vec2i, Tile>> tiles) {
  Chunk chunk = uniform_chunk(c, grass_tile, 0);
  for (const auto& [g, t] : tiles) {
    // Grid (32,0) lies in chunk (1,0) but has local position (0,0), so without this check it would
    // silently overwrite a corner of chunk (0,0). A failed ASSERT leaves only this function,
    // before anything is saved; the calling test runs on.
    ASSERT_EQ(world_pos_to_chunk_pos(vec2i_to_vec2(g)), c) << g;
    const Vec2i l = get_local_chunk_pos(g.x, g.y);
    chunk.tiles[l.x][l.y] = t;
  }
  save_chunk(chunk, world);
}

Tile PlayerWorldTest::tile_at(Vec2i g) { return get_world_tile(world, g.x, g.y); }

int PlayerWorldTest::hold_until_step(Action key, float dt, int max_frames) {
  const Vector2 start = player.pos;
  // Counting from 1 leaves 0 free to mean no step: a move in the very first frame gives 1.
  for (int n = 1; n <= max_frames; ++n) {
    run(frame(dt, {key}));
    if (!(player.pos == start)) return n;
  }
  return 0;
}

std::ostream& operator<<(std::ostream& os, const Vector2& v) {
  return os << "(" << v.x << ", " << v.y << ")";
}
