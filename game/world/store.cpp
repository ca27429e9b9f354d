// The world and chunk store. Every loaded chunk has a ChunkFileState beside it
// in the world record, which decides how its next save is written:
//
//   matches_file    the file holds exactly the chunk's bytes, so a save may
//                   overwrite it in place (a torn write still leaves the same
//                   bytes) and skip the rename, which on ext4 forces the data
//                   out and costs about a millisecond; the in-place write only
//                   goes to the very file (device and inode) read or written;
//   unsaved_change  a tile was set and no save has reached the file since, so
//                   unload_chunk keeps the chunk rather than lose the change,
//                   and save_unsaved_changes tries once more at exit;
//   from_seed       the chunk is as generated; every other replacement of a
//                   file is durable (synced before the rename, the folder
//                   after it, and the world's folders once a run), so a
//                   change survives a power cut before it is announced.
//
// The two maps change together, only through insert_loaded and erase_loaded.
// Tiles change only through set_tile and change_chunk_tile, which keep that
// state true. A write through the reference of get_chunk_tile or
// get_world_tile bypasses it, and a later in-place save would then not be
// crash-safe; callers only read through those references.
#include "game/world/store.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "game/terrain/generation.h"
#include "game/text/format.h"
#include "game/world/chunk_file.h"
#include "game/platform/platform.h"

namespace {

// Syncs a folder above the chunks folder. One this user may pass through but
// not read cannot be opened to be synced; it is not the game's own.
int sync_folder_above(const std::string& folder) {
  int error = platform::sync_folder(folder);
  return error == EACCES ? 0 : error;
}

// Syncs the world folder and each folder above it that its path names (up to
// the working folder for a relative path): a world folder made in this run or
// an earlier one reaches the chunks folder only through their names. Once a
// run, at the first durable save, which is when it first matters.
int sync_world_folders(World& world) {
  if (world.folders_synced) return 0;
  std::string folder = world.data_path;
  for (;;) {
    if (int error = sync_folder_above(folder); error != 0) return error;
    size_t slash = folder.find_last_of('/');
    if (slash == std::string::npos || slash == 0) break;
    folder = folder.substr(0, slash);
  }
  if (!world.data_path.starts_with('/')) {
    if (int error = sync_folder_above("."); error != 0) return error;
  }
  world.folders_synced = true;
  return 0;
}

// Writes chunk's file and records the outcome in state, the state of the
// record being saved. Returns 0 or the errno of the failed step; a failure
// leaves the file as it was, or holding the new content not known to be
// durable, and either way the next save writes it again.
int write_chunk(const Chunk& chunk, World& world, ChunkFileState& state) {
  ChunkBytes bytes;
  encode_chunk(chunk, bytes);
  std::string path = chunk_file_path(world.data_path, chunk.pos.x, chunk.pos.y);
  int error = state.matches_file ? rewrite_chunk_file_in_place(path, bytes, state.file) : ESTALE;
  if (error == ESTALE) {  // a new content, or not the file it was read from
    // A lost generated chunk comes back from the seed: syncing the five of
    // a step across a border would cost more than the step itself.
    Durability durability = state.from_seed ? Durability::CRASH_SAFE : Durability::DURABLE;
    error = replace_chunk_file(path, chunk_temp_path(world.data_path, chunk.pos.x, chunk.pos.y),
                               bytes, durability, &state.file);
    if (error == 0 && durability == Durability::DURABLE) error = sync_world_folders(world);
  }
  if (error != 0) {
    state.matches_file = false;
    return error;
  }
  state.matches_file = true;
  state.unsaved_change = false;
  return 0;
}

void report_failed_save(const Chunk& chunk, const World& world, int error, const char* outcome) {
  std::string path = chunk_file_path(world.data_path, chunk.pos.x, chunk.pos.y);
  print_error("Could not save chunk file %v: %v%v", std::string_view(path), std::strerror(error),
              outcome);
}

// Saves, reporting a failure in one line; the game runs on.
void save_reporting(const Chunk& chunk, World& world, ChunkFileState& state) {
  if (int error = write_chunk(chunk, world, state); error != 0) {
    report_failed_save(chunk, world, error, "");
  }
}

// Saves the loaded record under key.
void save_loaded(World& world, Vec2i key) {
  save_reporting(world.chunks.at(key), world, world.file_states.at(key));
}

struct LoadedChunk {
  Chunk chunk;
  ChunkFileState state;
};

// The one way in and out of the map: a chunk and its file state together.
Chunk& insert_loaded(World& world, Vec2i key, const LoadedChunk& loaded) {
  world.file_states.insert_or_assign(key, loaded.state);
  return world.chunks.insert_or_assign(key, loaded.chunk).first->second;
}

void erase_loaded(World& world, Vec2i key) {
  world.chunks.erase(key);
  world.file_states.erase(key);
}

// Saves a chunk that is not known to be the loaded record of its pos (a copy,
// or one about to be loaded). The loaded record of that pos, if any, no
// longer matches the file afterwards.
void save_copy(const Chunk& chunk, World& world, ChunkFileState& state) {
  save_reporting(chunk, world, state);
  auto it = world.file_states.find(chunk.pos);
  if (it != world.file_states.end()) it->second.matches_file = false;
}

// A file that cannot be used as it is gets the chunk generated from the seed,
// saved over it. A temporary that a killed save left for this chunk goes.
LoadedChunk read_or_generate(int64_t x, int64_t y, World& world) {
  platform::remove_file(chunk_temp_path(world.data_path, x, y));
  std::string path = chunk_file_path(world.data_path, x, y);
  ChunkBytes bytes;
  ChunkFileRead read = read_chunk_file(path, bytes);
  if (read.status == ChunkReadStatus::OK) {
    LoadedChunk loaded{decode_chunk(bytes), {.matches_file = true, .file = read.file}};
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
  if (std::string fault = read_fault(path, read); !fault.empty()) {
    fault[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(fault[0])));
    print_error("%v; generating the chunk again", std::string_view(fault));
  }
  LoadedChunk generated{generate_chunk(x, y, world.seed), {}};
  generated.state.from_seed = true;
  save_copy(generated.chunk, world, generated.state);
  return generated;
}

}  // namespace

World create_world(std::string_view name, int64_t seed) {
  std::string path = format_text("%v/%v", "data/worlds", name);
  if (!is_directory(path)) {
    print_message("Data dir: %v does not exist", std::string_view(path));
    platform::make_directory(path);
  }
  std::string chunks = chunks_dir_path(path);
  if (!is_directory(chunks)) platform::make_directory(chunks);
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
  for (auto& [key, chunk] : world.chunks) save_loaded(world, key);
}

bool save_unsaved_changes(World& world) {
  bool all_saved = true;
  for (auto& [key, chunk] : world.chunks) {
    ChunkFileState& state = world.file_states.at(key);
    if (!state.unsaved_change) continue;
    if (int error = write_chunk(chunk, world, state); error != 0) {
      report_failed_save(chunk, world, error, "; its change is lost");
      all_saved = false;
    }
  }
  return all_saved;
}

Chunk& get_chunk(World& world, int64_t x, int64_t y) {
  Vec2i key{x, y};
  auto it = world.chunks.find(key);
  if (it != world.chunks.end()) return it->second;
  return insert_loaded(world, key, read_or_generate(x, y, world));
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
  if (!world.chunks.contains(key)) return;
  save_loaded(world, key);
  // A change that did not reach the file stays in memory; the next unload
  // tries the save again.
  if (world.file_states.at(key).unsaved_change) return;
  erase_loaded(world, key);
}

Tile& get_chunk_tile(Chunk& chunk, int64_t x, int64_t y) { return chunk.tiles[x][y]; }

void set_chunk_tile(Chunk& chunk, Tile tile, int64_t x, int64_t y) { chunk.tiles[x][y] = tile; }

void change_chunk_tile(World& world, Vec2i chunk, Tile tile, int64_t x, int64_t y) {
  set_chunk_tile(get_chunk(world, chunk.x, chunk.y), tile, x, y);
  ChunkFileState& state = world.file_states.at(chunk);
  state.matches_file = false;
  state.unsaved_change = true;
  state.from_seed = false;
}

void set_tile(World& world, Tile tile, int64_t x, int64_t y) {
  Vec2i chunk = world_pos_to_chunk_pos(vec2i_to_vec2(Vec2i{x, y}));
  Vec2i local = get_local_chunk_pos(x, y);
  change_chunk_tile(world, chunk, tile, local.x, local.y);
  save_loaded(world, chunk);
}

void save_chunk(const Chunk& chunk, World& world) {
  // The loaded record's content (the record itself, or an equal copy) keeps
  // its file state, so an unchanged chunk is still rewritten in place.
  auto it = world.chunks.find(chunk.pos);
  if (it != world.chunks.end() && same_chunk_content(it->second, chunk)) {
    save_loaded(world, chunk.pos);
    return;
  }
  ChunkFileState unknown;
  save_copy(chunk, world, unknown);
}
