// The chunk file: the 23 572-byte encoding of a chunk, the paths of a world's
// chunk files, and reading and writing one file.
//
// A chunk file is the chunk record's fields in declaration order, little-endian,
// with no header, padding or checksum:
//
//   offset      size    field
//   0           8       pos.x
//   8           8       pos.y
//   16          23 552  tiles[i][j], i outer, 23 bytes each at 16 + 736 i + 23 j
//   23 568      4       biome_id
//
// Saves never truncate a file in place: a new content goes to a temporary file
// in the same folder (".X_Y.chunk.tmp", which no chunk name can match) that is
// then renamed over the chunk file, so a kill or a full disk leaves either the
// old file or the new one, never a torn one. Only the same bytes are written
// over a file in place, and only into the very file they were read from.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "game/tiles/chunk.h"
#include "game/platform/platform.h"

constexpr size_t CHUNK_FILE_SIZE = 23572;
using ChunkBytes = std::array<uint8_t, CHUNK_FILE_SIZE>;

void encode_chunk(const Chunk& chunk, ChunkBytes& out);

// The chunk held by the first 23 572 bytes; bytes beyond them are ignored, and
// a shorter input gives nothing. Values are kept as stored, unvalidated.
std::optional<Chunk> decode_chunk(std::span<const uint8_t> bytes);
Chunk decode_chunk(const ChunkBytes& bytes);

// True if the two chunks encode to the same file bytes.
bool same_chunk_content(const Chunk& a, const Chunk& b);

// True if path names an existing directory, symbolic links followed.
bool is_directory(const std::string& path);

// DATA_PATH/chunks, DATA_PATH/chunks/X_Y.chunk and DATA_PATH/chunks/.X_Y.chunk.tmp.
std::string chunks_dir_path(std::string_view data_path);
std::string chunk_file_path(std::string_view data_path, int64_t x, int64_t y);
std::string chunk_temp_path(std::string_view data_path, int64_t x, int64_t y);

// The chunk a file in the chunks folder is named after: X and Y of "X_Y.chunk"
// in the one decimal form chunk_file_path writes. False for any other name,
// the temporaries included.
bool parse_chunk_file_name(std::string_view name, Vec2i& chunk);

// Which file a path named when the chunk was read or written, so that an
// in-place rewrite can check it still writes that very file.
using FileId = platform::FileId;

// NOT_REGULAR: a FIFO, socket, device or directory where the file should be.
enum class ChunkReadStatus { OK, MISSING, SHORT, UNREADABLE, NOT_REGULAR };

struct ChunkFileRead {
  ChunkReadStatus status;
  size_t size;  // bytes read, at most CHUNK_FILE_SIZE
  int error;    // errno for UNREADABLE, else 0
  FileId file;  // the file read (symbolic links followed), for OK and SHORT
};

// Reads the first 23 572 bytes of the file at path into out. Only a file that
// does not exist is MISSING; a file that ends early is SHORT. The open never
// blocks (a FIFO without a writer, a device) and anything but a regular file
// is NOT_REGULAR, unread.
ChunkFileRead read_chunk_file(const std::string& path, ChunkBytes& out);

// Why the file at path could not be used, as the game and the tools report it:
// "chunk file PATH is 7 bytes, not 23572", "cannot read chunk file PATH:
// REASON" or "chunk file PATH is not a regular file"; empty for OK and
// MISSING.
std::string read_fault(std::string_view path, const ChunkFileRead& read);

// How far a replaced chunk file is safe. CRASH_SAFE: the rename makes the
// replacement atomic, so a kill or a crash of the process leaves the old or
// the new file; a power cut may still leave the new name on an empty file.
// DURABLE: the temporary is synced before the rename and the folder after it,
// so the new file survives a power cut too, at about a millisecond more.
enum class Durability { CRASH_SAFE, DURABLE };

// Writes bytes to temp_path and renames it over path. An existing regular
// file's permission bits are carried over; a new file, or one replacing a
// symbolic link or special file, gets 0644 less the umask (the link is
// replaced, its target never touched). An existing regular file this process
// may not write is left alone (EACCES), as a plain rewrite would be refused.
// No temporary file remains whatever the outcome. Returns 0 or the errno of
// the step that failed; *written (if given) is the new file once it is in
// place. A DURABLE replacement whose folder could not be synced returns that
// error with the new file already in place: saving it again is the remedy.
int replace_chunk_file(const std::string& path, const std::string& temp_path,
                       const ChunkBytes& bytes, Durability durability,
                       FileId* written = nullptr);

// Overwrites the file at path from offset 0 without truncating it first, and
// cuts a longer file to 23 572 bytes, if path still names the regular file
// `expected` (not through a symbolic link, and no other name links to it).
// Only for bytes that file already holds: then a torn write still leaves the
// same bytes. Returns 0, ESTALE when path names anything else or nothing
// (the caller then replaces it), or the errno of a failed write.
int rewrite_chunk_file_in_place(const std::string& path, const ChunkBytes& bytes,
                                const FileId& expected);
