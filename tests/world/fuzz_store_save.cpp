// libFuzzer target: the store loading one chunk file of any bytes and length
// and saving it again, in a scratch world folder, while the file is swapped
// for a link, removed or replaced between the load and the save. Every save
// must leave exactly 23 572 bytes in a regular file that decode to the chunk
// in memory, no temporary, and the link's target outside the world as it was.
//
// Input: one control byte, then the file's bytes.
//   bits 0-2  the file's length: 0 as given, 1 empty, 2 23 571, 3 23 572,
//             4 23 573, 5 one MiB and one, 6 no file, 7 as given
//             (the bytes given, repeated or cut to that length)
//   bit 3     a tile is set (a changed chunk) before the unload
//   bits 4-5  between load and save the file is 0 left, 1 swapped for a link
//             to a file outside the world, 2 removed, 3 replaced by another
//   bit 6     a stale temporary lies beside the file at the load
//   bit 7     saved by save_world before the unload
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "game/terrain/generation.h"
#include "game/tiles/tile.h"
#include "game/world/chunk_file.h"
#include "game/world/game_world.h"
#include "game/world/store.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t SEED = GAME_SEED;
// Absolute paths in the scratch folder: libFuzzer's corpus paths are
// relative to the working folder, which stays as it is.
std::string WORLD;
std::string OUTSIDE;  // beside data/, outside the world

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Whole reads and block copies: this code is instrumented too, and a byte
// at a time would make the fuzzer crawl.
std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0)));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// The store reports every odd file on standard error; the fuzzer's own
// report must still get through when a check fails.
int saved_stderr = -1;
int null_fd = -1;
void quiet() { dup2(null_fd, STDERR_FILENO); }
[[noreturn]] void fail(const char* what) {
  dup2(saved_stderr, STDERR_FILENO);
  std::fprintf(stderr, "fuzz_store_save: %s\n", what);
  std::abort();
}
#define CHECK(condition) \
  do {                   \
    if (!(condition)) fail(#condition); \
  } while (0)

// The scratch folder, made once and removed at exit.
void enter_scratch_folder() {
  static std::string folder;
  if (!folder.empty()) return;
  std::string pattern = (fs::temp_directory_path() / "vesk-fuzz-store-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) fail("no scratch folder");
  folder = pattern;
  WORLD = folder + "/data/worlds/fuzz";
  OUTSIDE = folder + "/outside";
  fs::create_directories(WORLD + "/chunks");
  saved_stderr = dup(STDERR_FILENO);
  null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  });
}

std::optional<std::vector<uint8_t>> file_content(uint8_t control, const uint8_t* data, size_t size) {
  static constexpr size_t LENGTHS[] = {0, 0, CHUNK_FILE_SIZE - 1, CHUNK_FILE_SIZE, CHUNK_FILE_SIZE + 1,
                                       (size_t{1} << 20) + 1, 0, 0};
  const unsigned mode = control & 7;
  if (mode == 6) return std::nullopt;
  if (mode == 0 || mode == 7) return std::vector<uint8_t>(data, data + size);
  std::vector<uint8_t> bytes(LENGTHS[mode], 0);
  for (size_t at = 0; size > 0 && at < bytes.size(); at += size) {
    std::memcpy(bytes.data() + at, data, std::min(size, bytes.size() - at));
  }
  return bytes;
}

// After a save: the chunk file is a regular file of exactly 23 572 bytes
// holding `held`, no temporary is left, and the outside file is untouched.
void check_saved(const std::string& path, const std::string& temp, const Chunk& held,
                 const std::vector<uint8_t>& outside) {
  struct stat st {};
  CHECK(lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode));
  std::vector<uint8_t> bytes = read_bytes(path);
  CHECK(bytes.size() == CHUNK_FILE_SIZE);
  std::optional<Chunk> stored = decode_chunk(std::span<const uint8_t>(bytes));
  CHECK(stored.has_value() && same_chunk_content(*stored, held));
  CHECK(!fs::exists(fs::symlink_status(temp)));
  CHECK(read_bytes(OUTSIDE) == outside);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  enter_scratch_folder();
  const uint8_t control = data[0];
  const std::optional<std::vector<uint8_t>> content = file_content(control, data + 1, size - 1);
  const std::string path = chunk_file_path(WORLD, 0, 0);
  const std::string temp = chunk_temp_path(WORLD, 0, 0);
  std::error_code ignored;
  fs::remove(path, ignored);
  fs::remove(temp, ignored);
  const std::vector<uint8_t> outside(CHUNK_FILE_SIZE + 9, static_cast<uint8_t>(control ^ 0xA5));
  fs::remove(OUTSIDE, ignored);
  write_bytes(OUTSIDE, outside);
  chmod(OUTSIDE.c_str(), 0444);
  if (content) write_bytes(path, *content);
  if (control & 0x40) write_bytes(temp, std::vector<uint8_t>(100, 0x11));

  quiet();
  World world;
  world.data_path = WORLD;
  world.seed = SEED;
  static const Chunk generated = generate_chunk(0, 0, SEED);
  Chunk expected = generated;
  if (content && content->size() >= CHUNK_FILE_SIZE) {
    expected = *decode_chunk(std::span<const uint8_t>(*content));
    expected.pos = Vec2i{0, 0};  // loaded under the name it has
  }
  CHECK(same_chunk_content(get_chunk(world, 0, 0), expected));
  CHECK(!fs::exists(fs::symlink_status(temp)));

  switch ((control >> 4) & 3) {
    case 1:
      fs::remove(path, ignored);
      fs::create_symlink(OUTSIDE, path);
      break;
    case 2:
      fs::remove(path, ignored);
      break;
    case 3:
      write_bytes(path + ".other", std::vector<uint8_t>(CHUNK_FILE_SIZE, 0x22));
      fs::rename(path + ".other", path);
      break;
  }
  if (control & 0x08) {
    Tile t = tree_tile;
    t.atlas_pos = Vec2i{static_cast<int64_t>(size), -1};  // a tile no file holds
    set_tile(world, t, static_cast<int64_t>(size % CHUNK_SIZE), static_cast<int64_t>(control % CHUNK_SIZE));
    check_saved(path, temp, world.chunks.at({0, 0}), outside);
  }
  if (control & 0x80) {
    save_world(world);
    check_saved(path, temp, world.chunks.at({0, 0}), outside);
  }
  const Chunk held = world.chunks.at({0, 0});
  unload_chunk(0, 0, world);
  CHECK(world.chunks.empty());
  check_saved(path, temp, held, outside);
  CHECK(save_unsaved_changes(world));
  dup2(saved_stderr, STDERR_FILENO);
  return 0;
}
