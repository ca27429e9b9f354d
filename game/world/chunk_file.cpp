// The chunk file codec and the file operations behind save_chunk and
// load_chunk. On a little-endian host the chunk record in memory is the file's
// byte layout (Tile is packed and the offsets are checked below), so encoding
// and decoding are one copy.
#include "game/world/chunk_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "game/io/write_all.h"
#include "game/platform/durable_sync.h"
#include "game/text/decimal.h"
#include "game/text/format.h"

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
  if (close(fd) != 0 && error == 0) return errno;
  return error;
}

// The folder holding the file at path ("." for a bare name).
std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

FileId file_id(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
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
  // O_NONBLOCK: opening a FIFO without a writer would wait for one.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    if (error == ENOENT) return {ChunkReadStatus::MISSING, 0, error, {}};
    struct stat st;  // a socket, or a device without a driver, cannot be opened
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      return {ChunkReadStatus::NOT_REGULAR, 0, 0, {}};
    }
    return {ChunkReadStatus::UNREADABLE, 0, error, {}};
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int error = errno;
    close(fd);
    return {ChunkReadStatus::UNREADABLE, 0, error, {}};
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return {ChunkReadStatus::NOT_REGULAR, 0, 0, {}};
  }
  const FileId file = file_id(st);
  size_t got = 0;
  int error = 0;
  while (got < out.size()) {
    ssize_t n = read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  if (error != 0) return {ChunkReadStatus::UNREADABLE, got, error, file};
  if (got < out.size()) return {ChunkReadStatus::SHORT, got, 0, file};
  return {ChunkReadStatus::OK, got, 0, file};
}

int replace_chunk_file(const std::string& path, const std::string& temp_path,
                       const ChunkBytes& bytes, Durability durability, FileId* written) {
  const bool durable = durability == Durability::DURABLE;
  // lstat: a symbolic link is replaced itself, so its target tells nothing.
  struct stat existing;
  bool regular = lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  if (regular && faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return errno;

  // A temporary left by a killed process is stale: start it afresh.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
  int fd = open(temp_path.c_str(), flags, 0644);
  if (fd < 0 && errno == EEXIST && unlink(temp_path.c_str()) == 0) {
    fd = open(temp_path.c_str(), flags, 0644);
  }
  if (fd < 0) return errno;

  int error = 0;
  if (regular && fchmod(fd, existing.st_mode & 07777) != 0) error = errno;
  if (error == 0) error = write_all(fd, bytes.data(), bytes.size());
  // The bytes before the name: renamed unsynced, a power cut can leave the
  // new name on an empty file and the old content gone.
  if (error == 0 && durable) error = sync_file_data(fd);
  struct stat st;
  if (error == 0 && written != nullptr && fstat(fd, &st) != 0) error = errno;
  error = close_checked(fd, error);
  if (error == 0 && rename(temp_path.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    unlink(temp_path.c_str());
    return error;
  }
  if (written != nullptr) *written = file_id(st);
  return durable ? sync_folder(folder_of(path)) : 0;
}

int rewrite_chunk_file_in_place(const std::string& path, const ChunkBytes& bytes,
                                const FileId& expected) {
  // O_NOFOLLOW: a link swapped in would have its target overwritten.
  // O_NONBLOCK: a FIFO swapped in would wait for a reader.
  int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // Gone, a link, a FIFO without reader, a directory: not the file read.
    if (errno == ENOENT || errno == ELOOP || errno == ENXIO || errno == EISDIR) return ESTALE;
    return errno;
  }
  struct stat st;
  int error = fstat(fd, &st) != 0 ? errno : 0;
  if (error == 0 && (!S_ISREG(st.st_mode) || st.st_nlink != 1 || file_id(st) != expected)) {
    error = ESTALE;
  }
  if (error == 0) error = write_all(fd, bytes.data(), bytes.size());
  if (error == 0 && st.st_size > static_cast<off_t>(bytes.size()) &&
      ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) {
    error = errno;
  }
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
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
