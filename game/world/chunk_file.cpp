// The chunk file codec and the file operations behind save_chunk and
// load_chunk. On a little-endian host the chunk record in memory is the file's
// byte layout (Tile is packed and the offsets are checked below), so encoding
// and decoding are one copy.
#include "game/world/chunk_file.h"

#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "game/io/write_all.h"
#include "game/text/decimal.h"
#include "game/text/format.h"
#include "game/platform/platform.h"

static_assert(std::endian::native == std::endian::little,
              "chunk files are little-endian and encoded by copying the record");
static_assert(offsetof(Chunk, pos) == 0);
static_assert(offsetof(Chunk, tiles) == 16);
static_assert(offsetof(Chunk, biome_id) == 23568);
static_assert(sizeof(Chunk) >= CHUNK_FILE_SIZE);
static_assert(sizeof(Chunk::tiles) == 1024 * 23);
static_assert(offsetof(Tile, atlas_pos) == 0 && offsetof(Tile, color) == 16 &&
              offsetof(Tile, type) == 20 && offsetof(Tile, interactable) == 21 &&
              offsetof(Tile, interaction) == 22);
static_assert(sizeof(Color) == 4);

namespace {

// close() is where some file systems first report a failed write.
int close_checked(int fd, int error) {
  int closed = platform::close_file(fd);
  return error != 0 ? error : closed;
}

// The folder holding the file at path ("." for a bare name).
std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// data holds at least CHUNK_FILE_SIZE bytes.
Chunk decode_whole_chunk(const uint8_t* data) {
  Chunk chunk;
  std::memcpy(&chunk, data, CHUNK_FILE_SIZE);
  return chunk;
}

}  // namespace

void encode_chunk(const Chunk& chunk, ChunkBytes& out) {
  std::memcpy(out.data(), &chunk, CHUNK_FILE_SIZE);
}

Chunk decode_chunk(const ChunkBytes& bytes) { return decode_whole_chunk(bytes.data()); }

bool same_chunk_content(const Chunk& a, const Chunk& b) {
  return std::memcmp(&a, &b, CHUNK_FILE_SIZE) == 0;  // the record's first bytes are the file's
}

std::optional<Chunk> decode_chunk(std::span<const uint8_t> bytes) {
  if (bytes.size() < CHUNK_FILE_SIZE) return std::nullopt;
  return decode_whole_chunk(bytes.data());
}

std::string chunks_dir_path(std::string_view data_path) {
  return format_text("%v/%v", data_path, "chunks");
}

std::string chunk_file_path(std::string_view data_path, int64_t x, int64_t y) {
  std::string dir = chunks_dir_path(data_path);
  return format_text("%v/%v_%v.chunk", std::string_view(dir), x, y);
}

std::string chunk_temp_path(std::string_view data_path, int64_t x, int64_t y) {
  std::string dir = chunks_dir_path(data_path);
  return format_text("%v/.%v_%v.chunk.tmp", std::string_view(dir), x, y);
}

bool parse_chunk_file_name(std::string_view name, Vec2i& chunk) {
  constexpr std::string_view SUFFIX = ".chunk";
  if (!name.ends_with(SUFFIX)) return false;
  name.remove_suffix(SUFFIX.size());
  size_t sep = name.find('_', 1);  // a leading minus is no separator
  if (sep == std::string_view::npos) return false;
  std::optional<int64_t> x = parse_decimal(name.substr(0, sep));
  std::optional<int64_t> y = parse_decimal(name.substr(sep + 1));
  if (!x || !y) return false;
  chunk = Vec2i{*x, *y};
  return true;
}

ChunkFileRead read_chunk_file(const std::string& path, ChunkBytes& out) {
  using platform::FileKind;
  int fd = -1;
  if (int error = platform::open_for_reading(path, fd); error != 0) {
    if (error == ENOENT) return {ChunkReadStatus::MISSING, 0, error, {}};
    platform::FileStatus st;  // a socket, or a device without a driver, cannot be opened
    if (platform::status_of(path, st) == 0 && st.kind != FileKind::REGULAR) {
      return {ChunkReadStatus::NOT_REGULAR, 0, 0, {}};
    }
    return {ChunkReadStatus::UNREADABLE, 0, error, {}};
  }
  platform::FileStatus st;
  if (int error = platform::status_of_open(fd, st); error != 0) {
    platform::close_file(fd);
    return {ChunkReadStatus::UNREADABLE, 0, error, {}};
  }
  if (st.kind != FileKind::REGULAR) {
    platform::close_file(fd);
    return {ChunkReadStatus::NOT_REGULAR, 0, 0, {}};
  }
  size_t got = 0;
  int error = 0;
  while (got < out.size()) {
    long n = platform::read_some(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  platform::close_file(fd);
  if (error != 0) return {ChunkReadStatus::UNREADABLE, got, error, st.id};
  if (got < out.size()) return {ChunkReadStatus::SHORT, got, 0, st.id};
  return {ChunkReadStatus::OK, got, 0, st.id};
}

int replace_chunk_file(const std::string& path, const std::string& temp_path,
                       const ChunkBytes& bytes, Durability durability, FileId* written) {
  const bool durable = durability == Durability::DURABLE;
  // The link itself: a symbolic link is replaced, so its target tells nothing.
  platform::FileStatus existing;
  bool regular = platform::link_status_of(path, existing) == 0 &&
                 existing.kind == platform::FileKind::REGULAR;
  if (regular) {
    if (int error = platform::check_writable(path); error != 0) return error;
  }

  // A temporary left by a killed process is stale: start it afresh.
  int fd = -1;
  int error = platform::create_new_file(temp_path, 0644, fd);
  if (error == EEXIST && platform::remove_file(temp_path) == 0) {
    error = platform::create_new_file(temp_path, 0644, fd);
  }
  if (error != 0) return error;

  if (regular) error = platform::set_permissions(fd, existing.permissions);
  if (error == 0) error = write_all(fd, bytes.data(), bytes.size());
  // The bytes before the name: renamed unsynced, a power cut can leave the
  // new name on an empty file and the old content gone.
  if (error == 0 && durable) error = platform::sync_file_data(fd);
  platform::FileStatus st;
  if (error == 0 && written != nullptr) error = platform::status_of_open(fd, st);
  error = close_checked(fd, error);
  if (error == 0) error = platform::replace_file(temp_path, path);
  if (error != 0) {
    platform::remove_file(temp_path);
    return error;
  }
  if (written != nullptr) *written = st.id;
  return durable ? platform::sync_folder(folder_of(path)) : 0;
}

int rewrite_chunk_file_in_place(const std::string& path, const ChunkBytes& bytes,
                                const FileId& expected) {
  // Never through a link swapped in (its target would be overwritten), and
  // never waiting on a FIFO swapped in.
  int fd = -1;
  if (int error = platform::open_for_rewrite(path, fd); error != 0) {
    // Gone, a link, a FIFO without reader, a directory: not the file read.
    if (error == ENOENT || error == ELOOP || error == ENXIO || error == EISDIR) return ESTALE;
    return error;
  }
  platform::FileStatus st;
  int error = platform::status_of_open(fd, st);
  if (error == 0 && (st.kind != platform::FileKind::REGULAR || st.links != 1 || st.id != expected)) {
    error = ESTALE;
  }
  if (error == 0) error = write_all(fd, bytes.data(), bytes.size());
  if (error == 0 && st.size > bytes.size()) error = platform::truncate_file(fd, bytes.size());
  return close_checked(fd, error);
}

std::string read_fault(std::string_view path, const ChunkFileRead& read) {
  const std::string file = "chunk file " + std::string(path);
  switch (read.status) {
    case ChunkReadStatus::OK:
    case ChunkReadStatus::MISSING:
      return {};
    case ChunkReadStatus::SHORT:
      return file + " is " + std::to_string(read.size) + " bytes, not " +
             std::to_string(CHUNK_FILE_SIZE);
    case ChunkReadStatus::UNREADABLE:
      return "cannot read " + file + ": " + std::strerror(read.error);
    case ChunkReadStatus::NOT_REGULAR:
      return file + " is not a regular file";
  }
  return {};
}

bool is_directory(const std::string& path) {
  platform::FileStatus st;
  return platform::status_of(path, st) == 0 && st.kind == platform::FileKind::DIRECTORY;
}
