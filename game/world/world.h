// The world record: where its chunk files live, the loaded chunks, the seed.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "game/math/coords.h"
#include "game/tiles/chunk.h"
#include "game/world/chunk_file.h"

// What the store knows of a loaded chunk's file, kept beside the chunk so the
// chunk record itself stays exactly what the file holds.
struct ChunkFileState {
  // The file `file` is known to hold exactly this chunk's bytes (it was read
  // from it or last saved to it, unchanged since).
  bool matches_file = false;
  FileId file;
  // A change (a collected tree) that has not reached the file yet because a
  // save failed. Such a chunk is never dropped from memory.
  bool unsaved_change = false;
  // The chunk is exactly what generation made and was never changed: a file
  // a power cut empties comes back the same from the seed, so its saves need
  // no sync. Anything else (a change, a chunk read from its file) may hold
  // what the player did, and a save that replaces its file is durable.
  bool from_seed = false;
};

struct World {
  std::string data_path;  // the world's directory, e.g. data/worlds/test_world
  std::unordered_map<Vec2i, Chunk, Vec2iHash> chunks;  // the loaded chunks
  int64_t seed = 0;
  // One entry per key of chunks: the store adds and removes the two together.
  std::unordered_map<Vec2i, ChunkFileState, Vec2iHash> file_states;
  // The world folder and the folders above it have been synced in this run,
  // so the names that lead to the chunks folder survive a power cut.
  bool folders_synced = false;
};
