// Shared by the world tests: a fresh temporary working directory per test
// (create_world works relative to it), and small file and chunk helpers
// beside those of tests/support.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "game/tiles/chunk.h"
#include "game/world/game_world.h"
#include "game/world/world.h"
#include "tests/support/test_support.h"

// Runs each test in a new empty directory holding data/worlds, under a umask
// of 022, and removes it afterwards.
class WorldDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path dir_;

 private:
  std::optional<TempWorkingDir> temp_;
  mode_t old_umask_ = 0;
};

// A world "test_world" with the game's seed, created in SetUp.
class StoreTest : public WorldDirTest {
 public:
  static constexpr int64_t SEED = GAME_SEED;
  // data/worlds/test_world/chunks/X_Y.chunk
  static std::string file_of(Vec2i chunk);
  static std::string chunks_dir();

 protected:
  void SetUp() override;

  World world;
};

mode_t file_mode(const std::string& path);  // the permission bits
// A Unix socket's file at path (the socket itself closed).
void make_socket_file(const std::string& path);
// The names in a folder, sorted.
std::vector<std::string> list_dir(const std::string& path);

// Every tile differs from its neighbours and none is a template, so a mix-up
// of indices or fields shows.
Chunk make_test_chunk(Vec2i pos, int32_t biome_id);
inline std::vector<uint8_t> encoded(const Chunk& chunk) { return chunk_file_bytes(chunk); }
// The chunk a file holds, if the file is exactly 23 572 bytes long.
std::optional<Chunk> decode_file(const std::string& path);
