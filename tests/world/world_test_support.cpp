/*
 * Gives each world test its own working directory and a ready world, and builds and inspects the
 * chunks and files the tests compare. The base SetUp must enter the temporary directory before the
 * world is created, because the paths are relative to it; the teardown undoes both directory and
 * umask. Test chunks are built here, encoded by the game's code, and read back with decode_file.
 */
#include "world_test_support.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "game/world/chunk_file.h"
#include "game/world/game_world.h"
#include "game/world/store.h"

namespace fs = std::filesystem;

void WorldDirTest::SetUp() {
  old_umask_ = umask(022);
  dir_ = temp_.emplace("vesk-world").path();
  fs::create_directories("data/worlds");
}

void WorldDirTest::TearDown() {
  temp_.reset();
  umask(old_umask_);
}

void StoreTest::SetUp() {
  WorldDirTest::SetUp();
  ::testing::internal::CaptureStdout();  // the first start's message
  world = create_world(GAME_WORLD_NAME, SEED);
  ::testing::internal::GetCapturedStdout();
}

std::string StoreTest::file_of(Vec2i chunk) {
  return chunk_file_path("data/worlds/test_world", chunk.x, chunk.y);
}

std::string StoreTest::chunks_dir() { return "data/worlds/test_world/chunks"; }

mode_t file_mode(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  // Drops the file type bits, which st_mode also holds.
  return st.st_mode & 07777;
}

void make_socket_file(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  close(fd);
}

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

Chunk make_test_chunk(Vec2i pos, int32_t biome_id) {
  Chunk chunk{};
  chunk.pos = pos;
  chunk.biome_id = biome_id;
  for (int i = 0; i < CHUNK_SIZE; ++i) {
    for (int j = 0; j < CHUNK_SIZE; ++j) {
      Tile& t = chunk.tiles[i][j];
      // At i = 1, j = 2 this is {102, -202}. The extra -1 keeps y below zero even at [0][0], and
      // no two tiles share a position.
      t.atlas_pos = Vec2i{i * 100 + j, -(j * 100 + i) - 1};
      t.color = Color{static_cast<unsigned char>(i), static_cast<unsigned char>(j),
                      static_cast<unsigned char>(i + j), static_cast<unsigned char>(255 - j)};
      t.type = static_cast<TileType>((i + j) % 4);
      t.interactable = (i * 3 + j) % 2 == 1;
      t.interaction = static_cast<InteractionKind>((i + 2 * j) % 2);
    }
  }
  return chunk;
}

std::optional<Chunk> decode_file(const std::string& path) {
  std::vector<uint8_t> bytes = read_file(path);
  // Stricter than the game's loader, which accepts longer files: a file not cut to size gives no
  // chunk.
  if (bytes.size() != CHUNK_FILE_SIZE) return std::nullopt;
  return decode_chunk(std::span<const uint8_t>(bytes));
}
