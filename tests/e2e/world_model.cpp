/*
 * Supports the end-to-end tests with free functions for tile steps and key names, for checking
 * saved chunk files, and for planning walks. A folder listing splits entries into chunk keys and
 * other names; the keys are held against an expected set, the contents against chunks from a
 * WorldModel, and the other names can go on to be counted as temporaries. Routes come from a
 * breadth-first search that steps with neighbour, so each pair of successive tiles in a path can
 * be turned back into a Dir and then a key.
 */
#include "tests/e2e/world_model.h"

#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>

#include "game/terrain/generation.h"
#include "game/tiles/tile.h"
#include "tests/e2e/harness.h"

namespace e2e {

// y grows downwards: UP from (3, 4) is (3, 3), and DOWN is (3, 5).
Vec2i neighbour(Vec2i g, Dir d) {
  switch (d) {
    case Dir::UP: return {g.x, g.y - 1};
    case Dir::DOWN: return {g.x, g.y + 1};
    case Dir::LEFT: return {g.x - 1, g.y};
    case Dir::RIGHT: return {g.x + 1, g.y};
  }
  return g;
}

const char* move_key(Dir d) {
  // Indexed by the enumerator's value, so the order must stay that of Dir: UP, DOWN, LEFT, RIGHT.
  static const char* keys[] = {"w", "s", "a", "d"};
  return keys[static_cast<int>(d)];
}

const char* arrow_key(Dir d) {
  static const char* keys[] = {"Up", "Down", "Left", "Right"};
  return keys[static_cast<int>(d)];
}

// Streams, not chains of string +, which GCC 12 warns about wrongly.
std::string to_string(Vec2i v) {
  std::ostringstream s;
  s << "(" << v.x << ", " << v.y << ")";
  return s.str();
}

std::string to_string(const ChunkSet& set) {
  std::ostringstream s;
  s << "{";
  // Keys in a set are unique, so only the first equals *set.begin() and goes without a space
  // before it.
  for (Vec2i v : set) s << (v == *set.begin() ? "" : " ") << to_string(v);
  s << "}";
  return s.str();
}

Vec2i chunk_of(Vec2i g) { return {grid_to_chunk(g.x), grid_to_chunk(g.y)}; }
Vec2i local_of(Vec2i g) { return get_local_chunk_pos(g.x, g.y); }

// Compares whole objects, so any padding bytes in Tile count as well as the fields.
bool same_tile_bytes(const Tile& a, const Tile& b) { return std::memcmp(&a, &b, sizeof(Tile)) == 0; }

// --- Chunk files ---------------------------------------------------------

fs::path chunk_file(const fs::path& dir, Vec2i key) {
  return dir / (std::to_string(key.x) + "_" + std::to_string(key.y) + ".chunk");
}

ChunkSet list_chunk_files(const fs::path& dir, std::vector<std::string>* others) {
  ChunkSet set;
  // With an error code, a folder that cannot be opened yields an empty set instead of an
  // exception.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    Vec2i key;
    // A directory that is named like a chunk file counts among the others.
    if (entry.is_regular_file() && parse_chunk_file_name(name, key)) {
      set.insert(key);
    } else if (others) {
      others->push_back(name);
    }
  }
  return set;
}

testing::AssertionResult chunk_files_are(const fs::path& dir, WorldModel& world, const ChunkSet& expected) {
  std::vector<std::string> others;
  ChunkSet found = list_chunk_files(dir, &others);
  // Names are settled before contents, so the loop below can rely on a file for each expected key.
  // A leftover temporary fails here too.
  if (found != expected || !others.empty()) {
    auto r = testing::AssertionFailure() << "chunk files " << to_string(found) << ", expected " << to_string(expected);
    for (const auto& o : others) r << "; unexpected entry " << o;
    return r;
  }
  for (Vec2i key : expected) {
    std::string bytes = read_file(chunk_file(dir, key));
    std::vector<uint8_t> want = chunk_file_bytes(world.chunk(key));
    // The sizes must be equal before memcmp runs, or it could read past the shorter buffer.
    if (bytes.size() != want.size() || std::memcmp(bytes.data(), want.data(), want.size()) != 0) {
      return testing::AssertionFailure() << "chunk file " << chunk_file(dir, key).filename() << " ("
                                         << bytes.size() << " bytes) differs from the chunk expected there";
    }
  }
  return testing::AssertionSuccess();
}

bool is_tree(const Tile& t) { return t.interaction == TREE && t.interactable == 1; }

std::vector<Vec2i> collected_trees(const Chunk& stored, Vec2i key, WorldModel& generation) {
  const Chunk& want = generation.generated(key);
  // EXPECT rather than ASSERT: a function that returns a value cannot use ASSERT, and the tiles
  // are still compared after a mismatch here.
  EXPECT_TRUE(stored.pos == key) << "chunk file " << to_string(key) << " holds " << to_string(stored.pos);
  EXPECT_EQ(stored.biome_id, want.biome_id) << "chunk " << to_string(key);
  std::vector<Vec2i> collected;
  for (int i = 0; i < CHUNK_SIZE; ++i) {
    for (int j = 0; j < CHUNK_SIZE; ++j) {
      const Tile& got = stored.tiles[i][j];
      if (same_tile_bytes(got, want.tiles[i][j])) continue;
      // The first index runs along x, the second along y. With 32 tiles a side, key (-1, 0) and i
      // = 31 give x = -32 + 31 = -1.
      Vec2i grid{key.x * CHUNK_SIZE + i, key.y * CHUNK_SIZE + j};
      if (is_tree(want.tiles[i][j]) && same_tile_bytes(got, nothing_tile)) collected.push_back(grid);
      else ADD_FAILURE() << "chunk " << to_string(key) << " tile " << to_string(grid) << " differs from generation";
    }
  }
  return collected;
}

int count_temporaries(const std::vector<std::string>& others) {
  int temporaries = 0;
  for (const auto& name : others) {
    // Filled by the parser but not used. ".3_-1.chunk.tmp" has 15 characters, so substr(1, 10)
    // leaves "3_-1.chunk". The size test keeps a bare ".tmp" from wrapping size() - 5 below zero.
    Vec2i chunk;
    // ".X_Y.chunk.tmp": the dot, a chunk file's name, ".tmp".
    const bool temporary = name.size() > 5 && name.starts_with('.') && name.ends_with(".tmp") &&
                           parse_chunk_file_name(std::string_view(name).substr(1, name.size() - 5), chunk);
    if (temporary) ++temporaries;
    else ADD_FAILURE() << "unexpected entry " << name << " in the chunks folder";
  }
  return temporaries;
}

// --- Routes --------------------------------------------------------------

bool is_free(const Tile& t) { return t.type != SOLID; }

// The start is never tested with passable, but every other tile is, the goal included. If the
// start meets the goal, the path is that one tile; if nothing reachable does, the result is
// nullopt.
std::optional<Path> find_path(Vec2i from, const std::function<bool(Vec2i)>& goal,
                              const std::function<bool(Vec2i)>& passable, int radius) {
  auto inside = [&](Vec2i v) { return std::abs(v.x - from.x) <= radius && std::abs(v.y - from.y) <= radius; };
  // Serves as both the visited set and the way back. The start maps to itself, so it is never
  // queued again.
  std::unordered_map<Vec2i, Vec2i, Vec2iHash> came_from{{from, from}};
  std::deque<Vec2i> queue{from};
  while (!queue.empty()) {
    Vec2i at = queue.front();
    queue.pop_front();
    // The queue hands out tiles in order of distance, so the first one that meets the goal ends a
    // shortest path.
    if (goal(at)) {
      Path path{at};
      while (!(path.back() == from)) path.push_back(came_from[path.back()]);
      return Path(path.rbegin(), path.rend());
    }
    for (Dir d : ALL_DIRS) {
      Vec2i next = neighbour(at, d);
      if (!inside(next) || came_from.count(next) || !passable(next)) continue;
      // Marked when queued, not when taken out, so a tile reachable from two sides enters the
      // queue once.
      came_from[next] = at;
      queue.push_back(next);
    }
  }
  return std::nullopt;
}

Dir direction(Vec2i from, Vec2i to) {
  for (Dir d : ALL_DIRS)
    if (neighbour(from, d) == to) return d;
  // Records the failure without stopping the test; the UP returned after it is only a filler.
  ADD_FAILURE() << to_string(from) << " and " << to_string(to) << " are not neighbours";
  return Dir::UP;
}

}  // namespace e2e
