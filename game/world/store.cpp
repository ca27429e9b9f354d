// The world and chunk store. Every loaded chunk has a ChunkFileState beside it
// in the world record, which decides how its next save is written:
//
//   matches_file    the file holds exactly the chunk's bytes, so a save may
//                   overwrite it in place (a torn write still leaves the same
//                   bytes) and skip the rename, which on ext4 forces the data
//                   out and costs about a millisecond;
//   unsaved_change  a tile was set and no save has reached the file since, so
//                   unload_chunk keeps the chunk rather than lose the change.
//
// Tiles change only through set_tile and set_chunk_tile(world, ...), which
// keep that state true. A write through the reference of get_chunk_tile or
// get_world_tile bypasses it, and a later in-place save would then not be
// crash-safe; callers only read through those references.
#include "game/world/store.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "game/terrain/generation.h"
#include "game/text/format.h"
#include "game/world/chunk_file.h"

namespace {

// Writes chunk's file and records the outcome in state, the state of the
// record being saved. A failure is reported and leaves the chunk as it is.
void write_chunk(const Chunk& chunk, const World& world, ChunkFileState& state) {
  ChunkBytes bytes;
  encode_chunk(chunk, bytes);
  std::string path = chunk_file_path(world.data_path, chunk.pos.x, chunk.pos.y);
  int error = state.matches_file ? rewrite_chunk_file_in_place(path, bytes) : ENOENT;
  if (error == ENOENT) {  // a new content, or a file that has gone since
    error = replace_chunk_file(path, chunk_temp_path(world.data_path, chunk.pos.x, chunk.pos.y),
                               bytes);
  }
  if (error != 0) {
    print_error("Could not save chunk file %v: %v", std::string_view(path), std::strerror(error));
    state.matches_file = false;
    return;
  }
  state.matches_file = true;
  state.unsaved_change = false;
}

// The state of chunk if it is the record loaded under its own pos, else null.
ChunkFileState* loaded_state(World& world, const Chunk& chunk) {
  auto it = world.chunks.find(chunk.pos);
  if (it == world.chunks.end() || &it->second != &chunk) return nullptr;
  return &world.file_states[chunk.pos];
}

// Saves a chunk that is not the loaded record of its pos (a copy, or one about
// to be loaded). The loaded record of that pos, if any, no longer matches the
// file afterwards.
void write_chunk_copy(const Chunk& chunk, World& world, ChunkFileState& state) {
  write_chunk(chunk, world, state);
  auto it = world.file_states.find(chunk.pos);
  if (it != world.file_states.end()) it->second.matches_file = false;
}

struct LoadedChunk {
  Chunk chunk;
  ChunkFileState state;
};

// A file that cannot be used as it is gets the chunk generated from the seed,
// saved over it.
LoadedChunk read_or_generate(int64_t x, int64_t y, World& world) {
  std::string path = chunk_file_path(world.data_path, x, y);
  ChunkBytes bytes;
  ChunkFileRead read = read_chunk_file(path, bytes);
  if (read.status == ChunkReadStatus::OK) {
    LoadedChunk loaded{decode_chunk(bytes), {.matches_file = true}};
    Vec2i asked{x, y};
    if (loaded.chunk.pos != asked) {
      // Saved under its stored pos it would overwrite another chunk's file.
      print_error("Chunk file %v holds chunk %v; loading it as chunk %v", std::string_view(path),
                  loaded.chunk.pos, asked);
      loaded.chunk.pos = asked;
      loaded.state.matches_file = false;
    }
    return loaded;
  }
  if (read.status == ChunkReadStatus::SHORT) {
    print_error("Chunk file %v is %v bytes, not %v; generating the chunk again",
                std::string_view(path), read.size, CHUNK_FILE_SIZE);
  } else if (read.status == ChunkReadStatus::UNREADABLE) {
    print_error("Could not read chunk file %v: %v; generating the chunk again",
                std::string_view(path), std::strerror(read.error));
  }
  LoadedChunk generated{generate_chunk(x, y, world.seed), {}};
  write_chunk_copy(generated.chunk, world, generated.state);
  return generated;
}

}  // namespace

World create_world(std::string_view name, int64_t seed) {
  std::string path = format_text("%v/%v", "data/worlds", name);
  if (!is_directory(path)) {
    print_message("Data dir: %v does not exist", std::string_view(path));
    mkdir(path.c_str(), 0775);
  }
  std::string chunks = chunks_dir_path(path);
  if (!is_directory(chunks)) mkdir(chunks.c_str(), 0775);
  World world;
  world.data_path = path;
  world.seed = seed;
  return world;
}

void save_world(World& world) {
  if (!is_directory(world.data_path)) {
    print_error("World has invalid data_path");
    std::exit(EXIT_FAILURE);
  }
  for (auto& [key, chunk] : world.chunks) save_chunk(chunk, world);
}

Chunk& get_chunk(World& world, int64_t x, int64_t y) {
  Vec2i key{x, y};
  auto it = world.chunks.find(key);
  if (it != world.chunks.end()) return it->second;
  LoadedChunk loaded = read_or_generate(x, y, world);
  world.file_states[key] = loaded.state;
  return world.chunks.emplace(key, loaded.chunk).first->second;
}

Chunk& get_chunk_from_world_pos(World& world, Vector2 grid_pos) {
  Vec2i c = world_pos_to_chunk_pos(grid_pos);
  return get_chunk(world, c.x, c.y);
}

Tile& get_world_tile(World& world, int64_t x, int64_t y) {
  Vec2i c = world_pos_to_chunk_pos(vec2i_to_vec2(Vec2i{x, y}));
  Vec2i local = get_local_chunk_pos(x, y);
  return get_chunk_tile(get_chunk(world, c.x, c.y), local.x, local.y);
}

Chunk load_chunk(int64_t x, int64_t y, World& world) {
  return read_or_generate(x, y, world).chunk;
}

void unload_chunk(int64_t x, int64_t y, World& world) {
  Vec2i key{x, y};
  auto it = world.chunks.find(key);
  if (it == world.chunks.end()) return;
  save_chunk(it->second, world);
  // A change that did not reach the file stays in memory; the next unload
  // tries the save again.
  if (world.file_states[key].unsaved_change) return;
  world.chunks.erase(it);
  world.file_states.erase(key);
}

Tile& get_chunk_tile(Chunk& chunk, int64_t x, int64_t y) { return chunk.tiles[x][y]; }

void set_chunk_tile(Chunk& chunk, Tile tile, int64_t x, int64_t y) { chunk.tiles[x][y] = tile; }

void set_chunk_tile(World& world, Chunk& chunk, Tile tile, int64_t x, int64_t y) {
  set_chunk_tile(chunk, tile, x, y);
  if (ChunkFileState* state = loaded_state(world, chunk)) {
    state->matches_file = false;
    state->unsaved_change = true;
  }
}

void set_tile(World& world, Tile tile, int64_t x, int64_t y) {
  Chunk& chunk = get_chunk_from_world_pos(world, vec2i_to_vec2(Vec2i{x, y}));
  Vec2i local = get_local_chunk_pos(x, y);
  set_chunk_tile(world, chunk, tile, local.x, local.y);
  save_chunk(chunk, world);
}

void save_chunk(const Chunk& chunk, World& world) {
  if (ChunkFileState* state = loaded_state(world, chunk)) {
    write_chunk(chunk, world, *state);
    return;
  }
  ChunkFileState unknown;
  write_chunk_copy(chunk, world, unknown);
}
