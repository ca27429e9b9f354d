// Chunk streaming: after every step exactly the 5 x 5 chunks around the
// player's chunk stay loaded. The whole block is made present before anything
// outside it is unloaded.
#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "game/player/player.h"
#include "game/world/store.h"

namespace {

constexpr int STREAM_RADIUS = 2;
constexpr int BLOCK_EDGE = 2 * STREAM_RADIUS + 1;

// A step across one border leaves 5 chunks behind; this covers any normal pass
// without touching the heap.
constexpr size_t UNLOAD_BUFFER_SIZE = 64;

using Block = std::array<Vec2i, BLOCK_EDGE * BLOCK_EDGE>;

bool in_block(const Block& block, Vec2i key) {
  for (const Vec2i& k : block) {
    if (k == key) return true;
  }
  return false;
}

void unload_all(std::span<const Vec2i> keys, World& world) {
  for (const Vec2i& k : keys) unload_chunk(k.x, k.y, world);
}

}  // namespace

void player_update_chunks(const Player& player, World& world) {
  const Vector2 grid = get_player_grid_position(player);
  // The centre is read once: the reference does not survive further loads.
  const Vec2i c = get_chunk_from_world_pos(world, grid).pos;

  // Top row first, each row left to right.
  Block block;
  size_t n = 0;
  for (int dy = -STREAM_RADIUS; dy <= STREAM_RADIUS; ++dy) {
    for (int dx = -STREAM_RADIUS; dx <= STREAM_RADIUS; ++dx) {
      const Vec2i k{c.x + dx, c.y + dy};
      get_chunk(world, k.x, k.y);
      block[n++] = k;
    }
  }

  // Keys are collected first, since unloading changes the map being walked.
  std::array<Vec2i, UNLOAD_BUFFER_SIZE> buffer;
  size_t collected = 0;
  size_t outside = 0;
  for (const auto& entry : world.chunks) {
    if (in_block(block, entry.first)) continue;
    if (collected < buffer.size()) buffer[collected++] = entry.first;
    ++outside;
  }
  if (outside <= collected) {
    unload_all(std::span(buffer.data(), collected), world);
    return;
  }

  // More chunks outside than the buffer holds: only after loading many chunks
  // some other way, never from walking.
  std::vector<Vec2i> keys;
  keys.reserve(outside);
  for (const auto& entry : world.chunks) {
    if (!in_block(block, entry.first)) keys.push_back(entry.first);
  }
  unload_all(keys, world);
}
