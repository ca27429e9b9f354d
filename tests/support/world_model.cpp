/*
 * Predicts the world's content by laying changed chunks over generated ones. Reads go through
 * chunk(), which prefers changed_ and falls back to generated(); writes touch changed_ alone, so
 * the generated copy stays as a reference. Both maps fill lazily, which is why even reads are not
 * const.
 */
#include "tests/support/world_model.h"

#include <cstdlib>

#include "game/terrain/generation.h"
#include "game/world/chunk_file.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

const Chunk& WorldModel::generated(Vec2i key) {
  auto& slot = generated_[key];
  if (!slot) slot = std::make_unique<Chunk>(generate_chunk(key.x, key.y, seed_));
  return *slot;
}

const Chunk& WorldModel::chunk(Vec2i key) {
  auto it = changed_.find(key);
  return it != changed_.end() ? *it->second : generated(key);
}

void WorldModel::set_chunk(Vec2i key, const Chunk& content) { changed_[key] = std::make_unique<Chunk>(content); }

Tile WorldModel::tile(Vec2i g) {
  const Vec2i l = get_local_chunk_pos(g.x, g.y);
  return chunk({grid_to_chunk(g.x), grid_to_chunk(g.y)}).tiles[l.x][l.y];
}

void WorldModel::set_tile(Vec2i g, const Tile& t) {
  const Vec2i key{grid_to_chunk(g.x), grid_to_chunk(g.y)};
  const Vec2i l = get_local_chunk_pos(g.x, g.y);
  // The first write to a chunk copies the generated one, so its other tiles keep their values;
  // later writes edit that copy.
  if (!changed_.count(key)) set_chunk(key, generated(key));
  changed_[key]->tiles[l.x][l.y] = t;
}

void WorldModel::read_files(const fs::path& dir) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    Vec2i key;
    if (!entry.is_regular_file() || !parse_chunk_file_name(entry.path().filename().string(), key)) continue;
    std::vector<uint8_t> bytes = read_file(entry.path());
    // A file that does not decode leaves the model's chunk as it was.
    if (auto chunk = decode_chunk(bytes)) set_chunk(key, *chunk);
  }
}

std::optional<Vec2i> WorldModel::find(std::initializer_list<BiomeKind> kinds,
                                      const std::function<bool(WorldModel&, Vec2i)>& found,
                                      int max_ring) {
  auto wanted = [&](Vec2i c) {
    const BiomeKind k = get_chunk_biome(c.x, c.y, seed_).kind;
    for (BiomeKind w : kinds) {
      if (w == k) return true;
    }
    return false;
  };
  for (int64_t r = 0; r <= max_ring; ++r) {
    for (int64_t cy = -r; cy <= r; ++cy) {
      for (int64_t cx = -r; cx <= r; ++cx) {
        // Only the rim of the square is visited, as inner chunks were scanned at smaller r: r = 1
        // gives 8 chunks, not 9. The ring test comes first, which spares a biome lookup for the
        // rest.
        if (std::max(std::abs(cx), std::abs(cy)) != r || !wanted({cx, cy})) continue;
        for (int64_t j = 0; j < CHUNK_SIZE; ++j) {
          for (int64_t i = 0; i < CHUNK_SIZE; ++i) {
            const Vec2i g{cx * CHUNK_SIZE + i, cy * CHUNK_SIZE + j};
            if (found(*this, g)) return g;
          }
        }
      }
    }
  }
  return std::nullopt;
}
