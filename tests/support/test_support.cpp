/*
 * Backs the tests with scratch folders, chunk bytes built in two ways, chunk comparison and
 * captured standard output. The folder and descriptor helpers are scope objects: the constructor
 * changes process state, the destructor puts it back and drops errors, so cleanup does not throw.
 * Capture builds on that: replay hands its frame loop to stdout_of, which holds a Redirect just
 * while the call runs and then reads the temporary file back. The working folder and descriptor 1
 * belong to the whole process, so nested uses must end in reverse order.
 */
#include "tests/support/test_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "game/world/chunk_file.h"

namespace fs = std::filesystem;

TempDir::TempDir(std::string_view label) {
  // A new folder of a random name, made by this process alone (0700 on POSIX,
  // as mkdtemp makes it).
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = fs::temp_directory_path() / (std::string(label) + "-" + std::to_string(random()));
    std::error_code error;
    // create_directory returns false when the name already exists, so a folder someone else made
    // is never adopted; the loop draws another number, up to 100 times, before giving up.
    if (fs::create_directory(candidate, error)) {
      fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, error);
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no temporary folder for " + std::string(label));
}

TempDir::~TempDir() {
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    // The iterator enters a folder on its next increment, so the permissions have to be added
    // while it still stands on the entry. Otherwise a locked folder could be neither listed nor
    // emptied.
    if (it->is_directory(ignored)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

// previous_ is declared before dir_, so the old working folder is recorded first. On the way out
// the destructor body leaves the folder before dir_'s own destructor removes it.
TempWorkingDir::TempWorkingDir(std::string_view label) : previous_(fs::current_path()), dir_(label) {
  fs::current_path(dir_.path());
}

TempWorkingDir::~TempWorkingDir() {
  std::error_code ignored;
  fs::current_path(previous_, ignored);
}

std::vector<uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::error_code ignored;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> chunk_file_bytes(const Chunk& chunk) {
  ChunkBytes bytes;
  encode_chunk(chunk, bytes);
  return {bytes.begin(), bytes.end()};
}

std::vector<uint8_t> chunk_layout_bytes(const Chunk& c) {
  std::vector<uint8_t> out;
  // Appends the lowest bytes first: put(0x0102, 2) adds 02, then 01. Signed values are cast to
  // unsigned by the callers, which keeps their two's complement bits.
  auto put = [&out](uint64_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
  };
  put(static_cast<uint64_t>(c.pos.x), 8);
  put(static_cast<uint64_t>(c.pos.y), 8);
  // The outer index is x, so tiles go out column by column. Each takes 8 + 8 + 4 + 3 = 23 bytes;
  // 1024 of them with the 16 bytes of position and 4 of biome id make 23 572.
  for (int i = 0; i < CHUNK_SIZE; ++i) {
    for (int j = 0; j < CHUNK_SIZE; ++j) {
      const Tile t = c.tiles[i][j];
      put(static_cast<uint64_t>(t.atlas_pos.x), 8);
      put(static_cast<uint64_t>(t.atlas_pos.y), 8);
      out.insert(out.end(), {t.color.r, t.color.g, t.color.b, t.color.a});
      out.insert(out.end(), {static_cast<uint8_t>(t.type), static_cast<uint8_t>(t.interactable),
                             static_cast<uint8_t>(t.interaction)});
    }
  }
  put(static_cast<uint32_t>(c.biome_id), 4);
  return out;
}

Chunk uniform_chunk(Vec2i pos, const Tile& fill, int32_t biome_id) {
  Chunk chunk{};
  chunk.pos = pos;
  chunk.biome_id = biome_id;
  for (auto& column : chunk.tiles) {
    for (Tile& t : column) t = fill;
  }
  return chunk;
}

::testing::AssertionResult same_chunk(const Chunk& a, const Chunk& b) {
  if (a.pos != b.pos) return ::testing::AssertionFailure() << "pos " << a.pos << " vs " << b.pos;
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

ChunkSet block_around(Vec2i c) {
  ChunkSet set;
  for (int64_t dy = -2; dy <= 2; ++dy) {
    for (int64_t dx = -2; dx <= 2; ++dx) set.insert({c.x + dx, c.y + dy});
  }
  return set;
}

std::ostream& operator<<(std::ostream& os, const Vec2i& v) { return os << "(" << v.x << ", " << v.y << ")"; }

// The duplicate must be taken before dup2 replaces fd, or the old target could not be restored.
Redirect::Redirect(int fd, int target) : fd_(fd), saved_(dup(fd)) { dup2(target, fd); }

Redirect::~Redirect() {
  dup2(saved_, fd_);
  close(saved_);
}

std::string replay(const std::vector<FrameInput>& frames, Player& player, World& world) {
  return stdout_of([&] {
    for (const FrameInput& in : frames) player_update(player, world, in);
  });
}

std::string stdout_of(const std::function<void()>& call) {
  // Text buffered before the call would otherwise be flushed into the capture file and counted as
  // the call's output.
  std::fflush(stdout);
  // An unnamed file in the temporary folder: the working folder may be read-only.
  std::FILE* file = std::tmpfile();
  if (file == nullptr) throw std::runtime_error("no temporary file for standard output");
  {
    // The inner scope gives descriptor 1 back before the file is read and closed.
    Redirect redirect(STDOUT_FILENO, fileno(file));
    call();
  }
  std::string text;
  // The redirected descriptor shares its file offset with this stream, so after the call it stands
  // at the end of the output.
  std::rewind(file);
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  std::fclose(file);
  return text;
}
