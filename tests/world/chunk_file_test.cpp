// The chunk file: its byte layout, the codec's round trip, the path names,
// and the three file operations behind save_chunk and load_chunk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <span>
#include <string>

#include "game/world/chunk_file.h"
#include "game/world/store.h"
#include "world_test_support.h"

namespace fs = std::filesystem;

namespace {

// The caller keeps from + count within the vector, as the iterators are not checked. The casts to
// long match the signed offsets that iterators take.
std::vector<uint8_t> slice(const std::vector<uint8_t>& bytes, size_t from, size_t count) {
  return {bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + count)};
}

// One tile takes 23 bytes: two eight-byte atlas coordinates, the colour from offset 16 with red
// first, then type at 20, interactable at 21 and interaction at 22.
const std::vector<uint8_t> NOTHING_BYTES = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                            0, 0, 0, 0xFF, 0, 0, 0};
// The 1 at offset 8 is the low byte of the second coordinate, so this tile's atlas_pos is {0, 1}.
const std::vector<uint8_t> TREE_BYTES = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
                                         0x0A, 0x3C, 0x0F, 0xFF, 1, 1, 1};

// Gives the device and inode that the in-place rewrite checks. stat follows symbolic links, so for
// a link this is the id of its target.
FileId id_of(const std::string& path) {
  // Zeroed because the result of stat is not checked: for a path that does not exist the id comes
  // out as {0, 0}.
  struct stat st {};
  stat(path.c_str(), &st);
  return {st.st_dev, st.st_ino};
}


}  // namespace

TEST(ChunkLayout, EncodingMatchesTheFileLayoutFieldByField) {
  // The extreme coordinates fill all eight bytes of each header field, so a codec that narrowed
  // them to 32 bits would fail here.
  for (Vec2i pos : {Vec2i{0, 0}, Vec2i{-1, 2}, Vec2i{INT64_MIN, INT64_MAX}, Vec2i{12, -305}}) {
    Chunk c = make_test_chunk(pos, -123456789);
    std::vector<uint8_t> bytes = encoded(c);
    // 16 bytes of position, 32 * 32 tiles of 23 bytes (23552) and 4 bytes of biome make 23572.
    ASSERT_EQ(bytes.size(), 23572u);
    EXPECT_EQ(bytes, chunk_layout_bytes(c)) << pos.x << "_" << pos.y;
  }
}

// Pins the layout with literal offsets and bytes, so an encoder and decoder that changed together
// would still fail here, though their round trip would pass.
TEST(ChunkLayout, HeaderTilesAndTrailerSitAtTheirOffsets) {
  struct Case {
    Vec2i pos;
    std::vector<uint8_t> header;
  };
  // Coordinates are stored as two's complement with the low byte first: -1 becomes eight 0xFF
  // bytes, and 2 becomes a 2 followed by seven zeros.
  const Case cases[] = {
      {{0, 0}, std::vector<uint8_t>(16, 0)},
      {{-1, 2}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Chunk chunk = uniform_chunk(c.pos, nothing_tile, 0);
    chunk.biome_id = 3;
    // Different tiles at [0][1] and [1][0] show which index runs fastest; with equal ones, a
    // swapped order would go unnoticed.
    chunk.tiles[0][1] = tree_tile;
    chunk.tiles[1][0] = cactus_tile;
    chunk.tiles[31][31] = double_tree_tile;
    std::vector<uint8_t> bytes = encoded(chunk);
    EXPECT_EQ(slice(bytes, 0, 16), c.header);
    EXPECT_EQ(slice(bytes, 16, 23), NOTHING_BYTES) << "tiles[0][0] occupies bytes 16 to 38";
    // The second index is the fast one: tiles[0][1] directly follows tiles[0][0], at 16 + 23 = 39.
    EXPECT_EQ(slice(bytes, 39, 23), TREE_BYTES) << "tiles[0][1] occupies bytes 39 to 61";
    // A step of the first index skips 32 tiles, 32 * 23 = 736 bytes, so tiles[1][0] starts at 16 +
    // 736 = 752.
    EXPECT_EQ(bytes[752 + 16], 5) << "tiles[1][0] starts at 752 (cactus red)";
    // 16 + 31 * 736 + 31 * 23 = 23545, the start of the last tile, where the low byte of its first
    // atlas coordinate lies.
    EXPECT_EQ(bytes[23545], 3) << "tiles[31][31] starts at 23545 (double tree column)";
    EXPECT_EQ(bytes[23567], 1) << "tiles[31][31] ends at 23567 (interaction TREE)";
    // The biome id follows the last tile as four bytes, low byte first.
    EXPECT_EQ(slice(bytes, 23568, 4), (std::vector<uint8_t>{3, 0, 0, 0}));
  }
}

TEST(ChunkLayout, RoundTripKeepsEveryFieldAndReencodesIdentically) {
  Chunk c = make_test_chunk({-7, 9}, 2);
  ChunkBytes bytes;
  encode_chunk(c, bytes);
  // A ChunkBytes has the full length by its type, so this overload returns a plain Chunk; the one
  // taking a span can get too few bytes and returns an optional.
  Chunk back = decode_chunk(bytes);
  EXPECT_TRUE(same_chunk(back, c));
  EXPECT_EQ(encoded(back), encoded(c));
}

TEST(ChunkLayout, DecodingTakesTheFirst23572BytesAndRejectsFewer) {
  std::vector<uint8_t> bytes = encoded(make_test_chunk({1, 2}, 1));
  // Covers nothing at all, a part of the header, the header alone, and one byte less than a whole
  // file.
  for (size_t size : {size_t{0}, size_t{1}, size_t{16}, size_t{23571}}) {
    EXPECT_FALSE(decode_chunk(std::span<const uint8_t>(bytes.data(), size)).has_value()) << size;
  }
  // Growing the vector keeps the 23572 encoded bytes and adds 6428 bytes of 0xEE behind them,
  // which must not reach the decoded chunk.
  bytes.resize(30000, 0xEE);
  std::optional<Chunk> longer = decode_chunk(std::span<const uint8_t>(bytes));
  ASSERT_TRUE(longer.has_value());
  EXPECT_TRUE(same_chunk(*longer, make_test_chunk({1, 2}, 1)));
}

TEST(ChunkLayout, StoredValuesAreKeptUnvalidated) {
  std::vector<uint8_t> bytes = encoded(uniform_chunk({4, 4}, nothing_tile, 0));
  // 16 + 1472 + 115 = 1603, so the three bytes changed below are at 1623, 1624 and 1625.
  const size_t tile = 16 + 736 * 2 + 23 * 5;  // tiles[2][5]
  bytes[tile + 20] = 200;                     // no such tile type
  bytes[tile + 21] = 7;                       // neither 0 nor 1
  bytes[tile + 22] = 99;                      // no such interaction
  const int32_t biome = -42;
  // Copies the number in the host's byte order, which agrees with the file's on a little-endian
  // machine.
  std::memcpy(&bytes[23568], &biome, 4);
  Chunk c = *decode_chunk(std::span<const uint8_t>(bytes));
  const Tile t = c.tiles[2][5];
  EXPECT_EQ(static_cast<int>(t.type), 200);
  // A decoder that turned this byte into a bool would give 1 here instead of 7.
  EXPECT_EQ(t.interactable, 7);
  EXPECT_EQ(static_cast<int>(t.interaction), 99);
  EXPECT_EQ(c.biome_id, -42);
  // Encoding again must not tidy the odd values either, so loading and saving a chunk leaves them
  // in its file.
  EXPECT_EQ(encoded(c)[tile + 20], 200);
  EXPECT_EQ(encoded(c)[tile + 21], 7);
}

TEST(ChunkPaths, NamesUseSignedDecimalCoordinates) {
  struct Case {
    int64_t x, y;
    const char* file;
    const char* temp;
  };
  const Case cases[] = {
      {0, 0, "data/worlds/w/chunks/0_0.chunk", "data/worlds/w/chunks/.0_0.chunk.tmp"},
      {-1, 0, "data/worlds/w/chunks/-1_0.chunk", "data/worlds/w/chunks/.-1_0.chunk.tmp"},
      {12, -305, "data/worlds/w/chunks/12_-305.chunk", "data/worlds/w/chunks/.12_-305.chunk.tmp"},
      {INT64_MIN, INT64_MAX, "data/worlds/w/chunks/-9223372036854775808_9223372036854775807.chunk",
       "data/worlds/w/chunks/.-9223372036854775808_9223372036854775807.chunk.tmp"},
  };
  EXPECT_EQ(chunks_dir_path("data/worlds/w"), "data/worlds/w/chunks");
  for (const Case& c : cases) {
    EXPECT_EQ(chunk_file_path("data/worlds/w", c.x, c.y), c.file);
    // The temporary lies in the same folder as the chunk file, so a rename from one to the other
    // stays within one file system.
    EXPECT_EQ(chunk_temp_path("data/worlds/w", c.x, c.y), c.temp);
    // A folder's listing gives the names back: each is its chunk's, and a
    // temporary is no chunk.
    const std::string file = fs::path(c.file).filename();
    Vec2i parsed{};
    EXPECT_TRUE(parse_chunk_file_name(file, parsed)) << file;
    EXPECT_EQ(parsed, (Vec2i{c.x, c.y})) << file;
    EXPECT_FALSE(parse_chunk_file_name(fs::path(c.temp).filename().string(), parsed)) << c.temp;
  }
}

// Each position has exactly one valid name. Spellings such as 00_1, 1_-0 or +1_2 would otherwise
// give a second file for the same chunk, and 9223372036854775808 is one more than an int64_t
// holds.
TEST(ChunkPaths, OnlyTheNamesTheGameWritesAreChunks) {
  Vec2i c{};
  for (const char* bad : {"0_0.chunk.tmp", "00_1.chunk", "1_-0.chunk", "+1_2.chunk", "1_2",
                          "1__2.chunk", "a_b.chunk", "1_2_3.chunk", "_1.chunk", "-_1.chunk",
                          "1_9223372036854775808.chunk", "1_2.Chunk", " 1_2.chunk"}) {
    EXPECT_FALSE(parse_chunk_file_name(bad, c)) << bad;
  }
}

// The file operations, each on a scratch file in a fresh directory.
class ChunkFileOps : public WorldDirTest {
 protected:
  // The file operations take both paths from their caller, so these tests can work directly in
  // data/worlds without a chunks folder.
  const std::string path_ = "data/worlds/5_6.chunk";
  const std::string temp_ = "data/worlds/.5_6.chunk.tmp";
  ChunkBytes bytes_{};

  void SetUp() override {
    // This override hides the base class's SetUp from the test runner, so it has to be called here
    // for the scratch directory to be there.
    WorldDirTest::SetUp();
    encode_chunk(make_test_chunk({5, 6}, 1), bytes_);
  }
  std::vector<uint8_t> bytes() const { return {bytes_.begin(), bytes_.end()}; }
};

TEST_F(ChunkFileOps, ReadTellsMissingShortWholeAndUnreadableApart) {
  ChunkBytes out;
  EXPECT_EQ(read_chunk_file(path_, out).status, ChunkReadStatus::MISSING);

  const std::vector<uint8_t> whole = bytes();
  for (size_t size : {size_t{0}, size_t{100}, size_t{23571}}) {
    write_file(path_, std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(size)));
    ChunkFileRead r = read_chunk_file(path_, out);
    EXPECT_EQ(r.status, ChunkReadStatus::SHORT) << size;
    // A short read also reports the length it found, which the store's message to the player's
    // console needs.
    EXPECT_EQ(r.size, size);
  }

  std::vector<uint8_t> longer = whole;
  // 28 bytes too many: a longer file still reads as OK, and only its first 23572 bytes are
  // returned.
  longer.resize(23600, 0xAB);
  write_file(path_, longer);
  EXPECT_EQ(read_chunk_file(path_, out).status, ChunkReadStatus::OK);
  EXPECT_EQ(out, bytes_);

  struct stat st {};
  stat(path_.c_str(), &st);
  // The read hands back the file's identity, which a later in-place rewrite takes to make sure it
  // still has the same file.
  EXPECT_EQ(read_chunk_file(path_, out).file, (FileId{st.st_dev, st.st_ino}));

  chmod(path_.c_str(), 0);
  if (geteuid() != 0) {  // root reads anyway
    ChunkFileRead r = read_chunk_file(path_, out);
    EXPECT_EQ(r.status, ChunkReadStatus::UNREADABLE);
    EXPECT_EQ(r.error, EACCES);
  }
}

// Anything but a regular file is refused without blocking and without
// reading, also behind a symbolic link; a link to a regular file is read.
TEST_F(ChunkFileOps, ReadRefusesWhatIsNotARegularFileWithoutBlocking) {
  // Absolute, because a relative link target would be resolved from the folder of the link, not
  // from the working directory.
  const std::string target = fs::absolute("data/target").string();
  write_file(target, bytes());
  struct Case {
    const char* what;
    void (*make)(const std::string& path, const std::string& target);
    ChunkReadStatus status;
  };
  const Case cases[] = {
      {"FIFO", [](const std::string& p, const std::string&) { mkfifo(p.c_str(), 0644); },
       ChunkReadStatus::NOT_REGULAR},
      {"directory", [](const std::string& p, const std::string&) { fs::create_directory(p); },
       ChunkReadStatus::NOT_REGULAR},
      {"socket", [](const std::string& p, const std::string&) { make_socket_file(p); },
       ChunkReadStatus::NOT_REGULAR},
      {"link to a device", [](const std::string& p, const std::string&) { fs::create_symlink("/dev/zero", p); },
       ChunkReadStatus::NOT_REGULAR},
      {"link to a FIFO",
       [](const std::string& p, const std::string&) {
         mkfifo("data/fifo", 0644);
         fs::create_symlink(fs::absolute("data/fifo"), p);
       },
       ChunkReadStatus::NOT_REGULAR},
      {"link to a chunk file", [](const std::string& p, const std::string& t) { fs::create_symlink(t, p); },
       ChunkReadStatus::OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case made. A link is removed itself and not followed, so the target
    // is still there for the last case.
    fs::remove_all(path_);
    fs::remove("data/fifo");
    c.make(path_, target);
    ChunkBytes out{};
    ChunkFileRead r = read_chunk_file(path_, out);  // a blocking open would hang here
    EXPECT_EQ(r.status, c.status);
    // A refusal by file type is not a failed system call, so no errno value comes with it.
    EXPECT_EQ(r.error, 0);
    if (c.status == ChunkReadStatus::OK) {
      EXPECT_EQ(out, bytes_);
    }
  }
}

TEST_F(ChunkFileOps, ReplaceCreates0644LessTheUmaskAndKeepsAnExistingFilesBits) {
  // 0644 less 022 stays 0644, while 0644 less 077 leaves 0600.
  for (mode_t mask : {mode_t{022}, mode_t{077}}) {
    fs::remove(path_);
    umask(mask);
    ASSERT_EQ(replace_chunk_file(path_, temp_, bytes_, Durability::CRASH_SAFE), 0);
    EXPECT_EQ(file_mode(path_), 0644 & ~mask);
  }
  // The umask belongs to the whole process, so the strict one from the loop must not stay for what
  // follows.
  umask(022);
  // 0640 is not what a new file would get under this umask, so finding it afterwards proves that
  // the bits were carried over.
  chmod(path_.c_str(), 0640);
  ASSERT_EQ(replace_chunk_file(path_, temp_, bytes_, Durability::CRASH_SAFE), 0);
  EXPECT_EQ(file_mode(path_), 0640u);
  EXPECT_EQ(read_file(path_), bytes());
  EXPECT_EQ(list_dir("data/worlds"), (std::vector<std::string>{"5_6.chunk"})) << "no temporary stays";
}

TEST_F(ChunkFileOps, ReplaceStartsAStaleTemporaryAfresh) {
  // Longer than a chunk and with other bits than a new file's: reusing it without a fresh start
  // would leave a tail of 0x55 or mode 0600 on the chunk file.
  write_file(temp_, std::vector<uint8_t>(40000, 0x55));
  chmod(temp_.c_str(), 0600);
  ASSERT_EQ(replace_chunk_file(path_, temp_, bytes_, Durability::CRASH_SAFE), 0);
  EXPECT_EQ(read_file(path_), bytes());
  EXPECT_EQ(file_mode(path_), 0644u);
  EXPECT_FALSE(fs::exists(temp_));
}

TEST_F(ChunkFileOps, ReplaceThatFailsLeavesTheOldFileAndNoTemporary) {
  fs::create_directory(path_);  // a directory cannot be renamed over
  EXPECT_NE(replace_chunk_file(path_, temp_, bytes_, Durability::CRASH_SAFE), 0);
  EXPECT_TRUE(fs::is_directory(path_));
  EXPECT_FALSE(fs::exists(temp_));
}

TEST_F(ChunkFileOps, InPlaceRewriteCutsALongerFileAndKeepsItsBits) {
  std::vector<uint8_t> longer = bytes();
  // Without the cut, the last 28 bytes of 0xAB would remain behind the new content.
  longer.resize(23600, 0xAB);
  write_file(path_, longer);
  chmod(path_.c_str(), 0604);
  ASSERT_EQ(rewrite_chunk_file_in_place(path_, bytes_, id_of(path_)), 0);
  EXPECT_EQ(read_file(path_), bytes());
  EXPECT_EQ(file_mode(path_), 0604u);
}

// The in-place rewrite writes only into the regular file it was given (by
// device and inode) under its own name. Whatever else the name holds now is
// left exactly as it is, and ESTALE sends the caller to the replacing save.
TEST_F(ChunkFileOps, InPlaceRewriteTouchesNothingButTheFileItWasGiven) {
  const std::string outside = fs::absolute("outside").string();  // beyond the folder of the chunk
  // Longer than a chunk file, so both an overwrite and a truncation would show.
  std::vector<uint8_t> precious(30000, 0x5C);
  struct Case {
    const char* what;
    // Turns path, the chunk file whose id the rewrite gets, into something else.
    void (*swap)(const std::string& path, const std::string& outside);
  };
  const Case cases[] = {
      {"removed", [](const std::string& p, const std::string&) { fs::remove(p); }},
      {"a link to an outside file",
       [](const std::string& p, const std::string& o) {
         fs::remove(p);
         fs::create_symlink(o, p);
       }},
      {"a link to the file itself, moved outside",
       [](const std::string& p, const std::string& o) {
         fs::remove(o);
         // The link now leads to the very inode the rewrite was given, so comparing ids through
         // the link would match; the name itself must be seen to be a link.
         fs::rename(p, o);
         fs::create_symlink(o, p);
       }},
      {"another file",
       [](const std::string& p, const std::string& o) {
         // The copy is made under another name while the old file still exists, so it cannot be
         // given the same inode number.
         fs::copy_file(o, p + ".new");
         fs::rename(p + ".new", p);
       }},
      {"hard-linked to an outside file",
       [](const std::string& p, const std::string& o) {
         fs::remove(o);
         // Both names share one regular file with the expected device and inode; only its link
         // count of 2 tells that a write would also change the outside file.
         fs::create_hard_link(p, o);
       }},
      {"a FIFO", [](const std::string& p, const std::string&) {
         fs::remove(p);
         mkfifo(p.c_str(), 0644);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(path_);
    write_file(path_, bytes());
    // Taken before the swap, as a load would have done, so the rewrite gets the id of the file
    // that used to be here.
    const FileId read_from = id_of(path_);
    fs::remove(outside);
    write_file(outside, precious);
    chmod(outside.c_str(), 0444);  // root writes it all the same
    c.swap(path_, outside);
    // Read after the swap, because some cases put the chunk's own file in the outside file's
    // place.
    const std::vector<uint8_t> outside_before = read_file(outside);
    const mode_t outside_mode = file_mode(outside);
    // symlink_status looks at the name itself without following a link, so a link counts as
    // present and keeps its own type.
    const bool was_there = fs::exists(fs::symlink_status(path_));
    const fs::file_type type = fs::symlink_status(path_).type();

    EXPECT_EQ(rewrite_chunk_file_in_place(path_, bytes_, read_from), ESTALE);
    EXPECT_EQ(read_file(outside), outside_before);
    EXPECT_EQ(file_mode(outside), outside_mode);
    EXPECT_EQ(fs::exists(fs::symlink_status(path_)), was_there) << "never creates a file";
    EXPECT_EQ(fs::symlink_status(path_).type(), type);
  }
}

// Replacing a symbolic link replaces the link: its target keeps its bytes and
// bits, and the new file gets the bits of a new one.
TEST_F(ChunkFileOps, ReplaceOverALinkLeavesItsTargetAlone) {
  const std::string outside = fs::absolute("outside").string();
  const std::vector<uint8_t> precious(100, 0x5C);
  write_file(outside, precious);
  chmod(outside.c_str(), 0400);
  fs::create_symlink(outside, path_);
  // Receives the id of the file just written, so the caller can rewrite it in place later without
  // reading it first.
  FileId written;
  ASSERT_EQ(replace_chunk_file(path_, temp_, bytes_, Durability::CRASH_SAFE, &written), 0);
  EXPECT_EQ(read_file(outside), precious);
  // The link target's 0400 must neither change nor pass to the new file, which gets 0644 like one
  // created where nothing was.
  EXPECT_EQ(file_mode(outside), 0400u);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path_)));
  EXPECT_EQ(read_file(path_), bytes());
  EXPECT_EQ(file_mode(path_), 0644u);
  EXPECT_EQ(written, id_of(path_));
  EXPECT_EQ(rewrite_chunk_file_in_place(path_, bytes_, written), 0) << "the new file may be rewritten";
}
