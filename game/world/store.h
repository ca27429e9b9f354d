// The world and chunk store: the only owner of chunks. Hands out references to
// chunks and tiles by chunk or grid coordinate, loading a chunk from its file
// or generating (and saving) it the first time it is asked for.
//
// A reference returned here stays valid only until the next chunk is added to
// or removed from the map; use it at once.
#pragma once

#include <cstdint>
#include <string_view>

#include <raylib.h>

#include "game/math/coords.h"
#include "game/tiles/chunk.h"
#include "game/tiles/tile.h"
#include "game/world/world.h"

// Makes data/worlds/NAME and its chunks folder if missing (printing
// "Data dir: %v does not exist" once for a new world folder); an empty map.
World create_world(std::string_view name, int64_t seed);

// Checks the world folder (ending the program with "World has invalid
// data_path" on standard error if it is not a directory), then saves every
// loaded chunk, which stays loaded.
void save_world(World& world);

// At exit: tries once more to save every loaded chunk holding a change that
// never reached its file, and nothing else. Each that still fails is
// reported in one line saying its change is lost. True if none was lost.
bool save_unsaved_changes(World& world);

Chunk& get_chunk(World& world, int64_t x, int64_t y);
Chunk& get_chunk_from_world_pos(World& world, Vector2 grid_pos);
Tile& get_world_tile(World& world, int64_t x, int64_t y);

// Reads chunk (x, y) from its file, or generates and saves it. Never touches
// the map. Removes the chunk's temporary file if a killed save left one.
Chunk load_chunk(int64_t x, int64_t y, World& world);

// If chunk (x, y) is loaded: saves it, then removes it from the map.
void unload_chunk(int64_t x, int64_t y, World& world);

// Local coordinates x and y are 0 to 31. Change the world's tiles only
// through set_tile or change_chunk_tile: a write through this reference, or
// set_chunk_tile on a loaded chunk, goes unnoticed by the store, whose next
// save of the chunk may then skip the crash-safe path.
Tile& get_chunk_tile(Chunk& chunk, int64_t x, int64_t y);
void set_chunk_tile(Chunk& chunk, Tile tile, int64_t x, int64_t y);

// Sets tiles[x][y] of chunk `chunk` (loading it if needed) and marks it as
// changed, so its next save goes through a temporary file and an unload
// whose save fails keeps it in memory. Does not save.
void change_chunk_tile(World& world, Vec2i chunk, Tile tile, int64_t x, int64_t y);

// Sets the tile at grid (x, y) and saves its chunk at once and durably: once
// it returns, the change survives a power cut (a failed save is reported).
void set_tile(World& world, Tile tile, int64_t x, int64_t y);

// Writes the chunk's file, named after the chunk's own pos. A failure is
// reported in one line on standard error.
void save_chunk(const Chunk& chunk, World& world);
