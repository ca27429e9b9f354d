// What the test folders share: temporary folders, whole-file reads and
// writes, chunk files and chunk comparison, the streaming block, standard
// output caught at its file descriptor, and recorded frames replayed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "game/math/coords.h"
#include "game/player/input.h"
#include "game/player/player.h"
#include "game/tiles/chunk.h"
#include "game/tiles/tile.h"
#include "game/world/world.h"

// --- Folders -------------------------------------------------------------

// A new empty folder under the system's temporary folder, named after label,
// removed with everything in it when the object goes (folders a test made
// read-only are made writable first).
class TempDir {
 public:
  explicit TempDir(std::string_view label);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A TempDir that is the working folder while the object lives.
class TempWorkingDir {
 public:
  explicit TempWorkingDir(std::string_view label);
  ~TempWorkingDir();
  TempWorkingDir(const TempWorkingDir&) = delete;
  TempWorkingDir& operator=(const TempWorkingDir&) = delete;
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  std::filesystem::path previous_;
  TempDir dir_;
};

// --- Files ---------------------------------------------------------------

// The whole file; empty if it cannot be read.
std::vector<uint8_t> read_file(const std::filesystem::path& path);
// Creates or truncates the file (and its folder, if missing) and writes bytes.
void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// --- Chunks --------------------------------------------------------------

// The 23 572 bytes of a chunk file, from the game's own encoder.
std::vector<uint8_t> chunk_file_bytes(const Chunk& chunk);
// The same bytes written field by field from the file layout (little-endian,
// tiles column by column), independent of the game's encoder and of the
// record's memory layout.
std::vector<uint8_t> chunk_layout_bytes(const Chunk& chunk);
// A chunk whose every tile is a copy of fill.
Chunk uniform_chunk(Vec2i pos, const Tile& fill, int32_t biome_id);

// Field-by-field comparison with a message naming the first difference.
::testing::AssertionResult same_chunk(const Chunk& a, const Chunk& b);

// Chunk coordinates, row by row from the top.
struct Vec2iLess {
  bool operator()(Vec2i a, Vec2i b) const { return a.y != b.y ? a.y < b.y : a.x < b.x; }
};
using ChunkSet = std::set<Vec2i, Vec2iLess>;
// The 5 x 5 chunks that streaming keeps around the player's chunk.
ChunkSet block_around(Vec2i chunk);

std::ostream& operator<<(std::ostream& os, const Vec2i& v);  // "(x, y)"

// --- Standard streams ----------------------------------------------------

// Points file descriptor fd at target for the life of the object.
class Redirect {
 public:
  Redirect(int fd, int target);
  ~Redirect();
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;

 private:
  int fd_;
  int saved_;
};

// What call wrote to file descriptor 1, read back without flushing stdio, so
// a line still waiting in a buffer is not seen.
std::string stdout_of(const std::function<void()>& call);

// --- Recorded frames -----------------------------------------------------

// Replays recorded frames against the store from player's state, as the
// game's loop runs its update: each frame in turn through player_update.
// Returns what they printed on standard output. A run seen end to end reduces
// to its frames and a unit test.
std::string replay(const std::vector<FrameInput>& frames, Player& player, World& world);
