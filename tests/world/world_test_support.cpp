#include "world_test_support.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "game/world/chunk_file.h"
#include "game/world/store.h"

namespace fs = std::filesystem;

void WorldDirTest::SetUp() {
  old_cwd_ = fs::current_path();
  old_umask_ = umask(022);
  std::string pattern = (fs::temp_directory_path() / "vesk-world-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
  fs::current_path(dir_);
  fs::create_directories("data/worlds");
}

void WorldDirTest::TearDown() {
  fs::current_path(old_cwd_);
  umask(old_umask_);
  std::error_code ignored;
  // Folders a test made read-only must be writable again to be removed.
  for (auto it = fs::recursive_directory_iterator(dir_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(dir_, ignored);
}

void StoreTest::SetUp() {
  WorldDirTest::SetUp();
  ::testing::internal::CaptureStdout();  // the first start's message
  world = create_world("test_world", SEED);
  ::testing::internal::GetCapturedStdout();
}

std::string StoreTest::file_of(Vec2i chunk) {
  return chunk_file_path("data/worlds/test_world", chunk.x, chunk.y);
}

std::string StoreTest::chunks_dir() { return "data/worlds/test_world/chunks"; }

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

mode_t file_mode(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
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

std::vector<uint8_t> encoded(const Chunk& chunk) {
  ChunkBytes bytes;
  encode_chunk(chunk, bytes);
  return {bytes.begin(), bytes.end()};
}

std::optional<Chunk> decode_file(const std::string& path) {
  std::vector<uint8_t> bytes = read_file(path);
  if (bytes.size() != CHUNK_FILE_SIZE) return std::nullopt;
  return decode_chunk(std::span<const uint8_t>(bytes));
}

::testing::AssertionResult same_chunk(const Chunk& a, const Chunk& b) {
  if (a.pos != b.pos) {
    return ::testing::AssertionFailure() << "pos (" << a.pos.x << ", " << a.pos.y << ") vs (" << b.pos.x
                                         << ", " << b.pos.y << ")";
  }
  if (a.biome_id != b.biome_id) {
    return ::testing::AssertionFailure() << "biome_id " << a.biome_id << " vs " << b.biome_id;
  }
  for (int i = 0; i < CHUNK_SIZE; ++i) {
    for (int j = 0; j < CHUNK_SIZE; ++j) {
      if (!same_tile(a.tiles[i][j], b.tiles[i][j])) {
        return ::testing::AssertionFailure() << "tiles[" << i << "][" << j << "] differ";
      }
    }
  }
  return ::testing::AssertionSuccess();
}
