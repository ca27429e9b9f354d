// The end-to-end tests' side of the world model (tests/support/world_model.h):
// directions and keys, the chunk files on disk, and routes planned over the
// tiles.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "game/math/coords.h"
#include "game/tiles/chunk.h"
#include "game/world/chunk_file.h"
#include "game/world/game_world.h"
#include "tests/support/test_support.h"
#include "tests/support/world_model.h"

namespace e2e {

namespace fs = std::filesystem;

// --- Coordinates ---------------------------------------------------------

enum class Dir { UP, DOWN, LEFT, RIGHT };
constexpr Dir ALL_DIRS[] = {Dir::UP, Dir::DOWN, Dir::LEFT, Dir::RIGHT};

Vec2i neighbour(Vec2i grid, Dir d);
const char* move_key(Dir d);   // "w", "s", "a", "d"
const char* arrow_key(Dir d);  // "Up", "Down", "Left", "Right"
std::string to_string(Vec2i v);  // "(x, y)"
Vec2i chunk_of(Vec2i grid);
Vec2i local_of(Vec2i grid);

std::string to_string(const ChunkSet& set);

bool same_tile_bytes(const Tile& a, const Tile& b);

// --- Chunk files ---------------------------------------------------------

fs::path chunk_file(const fs::path& chunks_dir, Vec2i key);  // DIR/X_Y.chunk

// The coordinates named by the X_Y.chunk files in dir; the names of all other
// entries go to others.
ChunkSet list_chunk_files(const fs::path& dir, std::vector<std::string>* others = nullptr);

// dir holds exactly one file per chunk of expected, each exactly the chunk
// that world holds under its name, and nothing else.
testing::AssertionResult chunk_files_are(const fs::path& dir, WorldModel& world, const ChunkSet& expected);

bool is_tree(const Tile& t);  // a tree the player can collect

// The trees collected in `stored`, the content of chunk key's file: every
// tile that differs from generation's must be a tree there and empty ground
// here; any other difference, or another pos or biome, is a test failure.
std::vector<Vec2i> collected_trees(const Chunk& stored, Vec2i key, WorldModel& generation);

// The game's temporaries (".X_Y.chunk.tmp") among the other entries of a
// chunks folder (from list_chunk_files); anything else is a test failure.
int count_temporaries(const std::vector<std::string>& others);

// --- Routes --------------------------------------------------------------

using Path = std::vector<Vec2i>;  // grid tiles, each next to the one before

bool is_free(const Tile& t);  // anything but SOLID can be walked onto

// The shortest path from `from` to a tile for which goal holds, over tiles for
// which passable holds, within `radius` tiles of `from` on each axis. The path
// starts with `from`.
std::optional<Path> find_path(Vec2i from, const std::function<bool(Vec2i)>& goal,
                              const std::function<bool(Vec2i)>& passable, int radius = 64);

Dir direction(Vec2i from, Vec2i to);  // of two neighbouring tiles

}  // namespace e2e
