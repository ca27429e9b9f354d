// What the game's world should hold, computed from outside the game: chunks
// as generation gives them, cached, unless a test says otherwise (a crafted
// chunk file, a collected tree, the files a run left), and searches for
// known terrain.
#pragma once

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <unordered_map>

#include "game/math/coords.h"
#include "game/terrain/biome.h"
#include "game/tiles/chunk.h"
#include "game/tiles/tile.h"
#include "game/world/game_world.h"

class WorldModel {
 public:
  explicit WorldModel(int64_t seed = GAME_SEED) : seed_(seed) {}

  // The chunk the game holds under key.
  const Chunk& chunk(Vec2i key);
  // What generation gives for key, whatever else was set.
  const Chunk& generated(Vec2i key);
  void set_chunk(Vec2i key, const Chunk& content);
  Tile tile(Vec2i grid);
  void set_tile(Vec2i grid, const Tile& tile);
  // Every chunk file in the chunks folder dir replaces its chunk here.
  void read_files(const std::filesystem::path& dir);

  bool walkable(Vec2i grid) { return tile(grid).type != SOLID; }
  bool dry_ground(Vec2i grid) { return walkable(grid) && tile(grid).type != WATER; }

  // The first grid tile, scanning rings of chunks around chunk (0, 0) whose
  // centre biome has one of the given kinds, for which found() holds.
  std::optional<Vec2i> find(std::initializer_list<BiomeKind> kinds,
                            const std::function<bool(WorldModel&, Vec2i)>& found, int max_ring = 40);

 private:
  int64_t seed_;
  // Pointers, so a reference handed out stays valid as chunks are added.
  std::unordered_map<Vec2i, std::unique_ptr<Chunk>, Vec2iHash> generated_;
  std::unordered_map<Vec2i, std::unique_ptr<Chunk>, Vec2iHash> changed_;
};
