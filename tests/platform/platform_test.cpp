// The platform calls as the store and the tools rely on them, on whichever
// system the tests run (Linux, or Windows under wine).
#include "game/platform/platform.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using platform::FileKind;
using platform::FileStatus;

// Writes text into a new file at path through the platform calls.
void make_file(const std::string& path, std::string_view text) {
  int fd = -1;
  // A failed ASSERT returns from this helper only, so the calling test is marked as failed but
  // runs on. The path must not exist yet, as creating over an existing file gives EEXIST.
  ASSERT_EQ(platform::create_new_file(path, 0644, fd), 0) << path;
  // One call has to take the whole text: a short write fails here and is not continued.
  ASSERT_EQ(platform::write_some(fd, text.data(), text.size()), static_cast<long>(text.size()));
  ASSERT_EQ(platform::close_file(fd), 0);
}

// Reads the whole file back through the platform calls. A file that cannot be opened, for whatever
// reason, gives "<missing>", so a comparison fails with readable text.
std::string contents(const std::string& path) {
  int fd = -1;
  if (platform::open_for_reading(path, fd) != 0) return "<missing>";
  std::string text;
  char buffer[256];
  // Takes up to 256 bytes a round until a read returns 0 or less, so a read error ends the text
  // early, just as the end of the file does. Appending by count keeps zero bytes.
  for (long n; (n = platform::read_some(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  platform::close_file(fd);
  return text;
}

TEST(PlatformFiles, BytesGoOutAndComeBackUnchangedLineEndsIncluded) {
  TempDir dir("platform");
  const std::string path = (dir.path() / "a.bin").string();
  // A text-mode stream would turn "\n" into "\r\n" and stop reading at ^Z.
  static constexpr char bytes[] = "one\ntwo\r\n\0three\n\x1a";
  // The size is given because a plain C string would end at the \0 in the middle. Of the array's
  // 18 bytes, the 1 taken off is the terminating zero, which leaves 17.
  const std::string text(bytes, sizeof bytes - 1);
  make_file(path, text);
  EXPECT_EQ(contents(path), text);
  FileStatus st;
  ASSERT_EQ(platform::status_of(path, st), 0);
  EXPECT_EQ(st.kind, FileKind::REGULAR);
  EXPECT_EQ(st.size, text.size());
  EXPECT_EQ(st.links, 1u);
}

TEST(PlatformFiles, ReplaceSwapsInTheNewFileWholeAndTheNameNowNamesIt) {
  TempDir dir("platform");
  const std::string target = (dir.path() / "1_2.chunk").string();
  const std::string temp = (dir.path() / ".1_2.chunk.tmp").string();
  make_file(target, "old contents");
  make_file(temp, "new");
  FileStatus old_file, new_file, after;
  ASSERT_EQ(platform::status_of(target, old_file), 0);
  ASSERT_EQ(platform::status_of(temp, new_file), 0);
  // Both files exist at this point, so their ids must differ. Without that, the id check after the
  // replacement could not tell which of the two the name stands for.
  EXPECT_NE(old_file.id, new_file.id);

  ASSERT_EQ(platform::replace_file(temp, target), 0);
  EXPECT_EQ(contents(target), "new");
  // The replacement moves the file and does not copy it: the temporary name is gone, which also
  // lets make_file create it again below.
  EXPECT_FALSE(fs::exists(temp));
  ASSERT_EQ(platform::status_of(target, after), 0);
  EXPECT_EQ(after.id, new_file.id);

  // Over a name that does not exist yet, too.
  const std::string fresh = (dir.path() / "3_4.chunk").string();
  make_file(temp, "first");
  ASSERT_EQ(platform::replace_file(temp, fresh), 0);
  EXPECT_EQ(contents(fresh), "first");
}

TEST(PlatformFiles, AnOpenFileHasTheIdentityOfItsNameUntilTheNameIsReplaced) {
  TempDir dir("platform");
  const std::string path = (dir.path() / "f").string();
  make_file(path, "abcdef");
  FileStatus by_name, by_fd;
  ASSERT_EQ(platform::status_of(path, by_name), 0);
  int fd = -1;
  // Opening for rewriting must keep the old bytes, since the expected result below still ends in
  // one of them.
  ASSERT_EQ(platform::open_for_rewrite(path, fd), 0);
  ASSERT_EQ(platform::status_of_open(fd, by_fd), 0);
  EXPECT_EQ(by_fd.id, by_name.id);
  // Rewritten in place and cut: still the same file.
  ASSERT_EQ(platform::write_some(fd, "XY", 2), 2);
  // The two bytes turn "abcdef" into "XYcdef", and the cut to a total length of 3 leaves "XYc".
  ASSERT_EQ(platform::truncate_file(fd, 3), 0);
  ASSERT_EQ(platform::sync_file_data(fd), 0);
  ASSERT_EQ(platform::close_file(fd), 0);
  EXPECT_EQ(contents(path), "XYc");
  FileStatus again;
  ASSERT_EQ(platform::status_of(path, again), 0);
  EXPECT_EQ(again.id, by_name.id);
  EXPECT_EQ(again.size, 3u);
}

TEST(PlatformFiles, ErrorsAreTheErrnoValuesTheCallersLookFor) {
  TempDir dir("platform");
  const std::string existing = (dir.path() / "here").string();
  const std::string missing = (dir.path() / "gone").string();
  const std::string orphan = (dir.path() / "no" / "such").string();
  make_file(existing, "keep");
  FileStatus st;
  int fd = -1;
  // The calls run while the array is being filled, from top to bottom, and the loop below only
  // compares their results. Each error is taken from the return value, not from the global errno.
  struct Case {
    const char* what;
    int got;
    int want;
  } cases[] = {
      {"reading a missing file", platform::open_for_reading(missing, fd), ENOENT},
      {"rewriting a missing file", platform::open_for_rewrite(missing, fd), ENOENT},
      {"the status of a missing file", platform::status_of(missing, st), ENOENT},
      {"the link status of a missing file", platform::link_status_of(missing, st), ENOENT},
      {"creating an existing file", platform::create_new_file(existing, 0644, fd), EEXIST},
      {"removing a missing file", platform::remove_file(missing), ENOENT},
      {"replacing from a missing file", platform::replace_file(missing, existing), ENOENT},
      {"a folder over a file", platform::make_directory(existing), EEXIST},
      {"a folder without its parent", platform::make_directory(orphan), ENOENT},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // Neither the failed creation nor the failed replacement may have touched the file that was
  // already there.
  EXPECT_EQ(contents(existing), "keep");
}

TEST(PlatformFiles, FoldersAreMadeOnceAndSeenAsFolders) {
  TempDir dir("platform");
  const std::string folder = (dir.path() / "worlds").string();
  ASSERT_EQ(platform::make_directory(folder), 0);
  // A second attempt reports EEXIST, so a caller that only needs the folder to be there has to
  // accept that value as well as 0.
  EXPECT_EQ(platform::make_directory(folder), EEXIST);
  FileStatus st;
  ASSERT_EQ(platform::status_of(folder, st), 0);
  EXPECT_EQ(st.kind, FileKind::DIRECTORY);
  EXPECT_EQ(platform::check_writable(folder), 0);

  std::optional<std::string> real = platform::real_path(folder);
  ASSERT_TRUE(real);
  EXPECT_TRUE(fs::path(*real).is_absolute()) << *real;
  // The detour through ".." must resolve to the same text, so two spellings of one folder can be
  // compared by their real paths.
  EXPECT_EQ(platform::real_path((dir.path() / "worlds" / ".." / "worlds").string()), real);
  // A path that does not exist gives an empty optional, not a cleaned-up spelling of the name.
  EXPECT_FALSE(platform::real_path((dir.path() / "nothing").string()));
}

TEST(PlatformMachine, HasProcessorsAndFreeSpace) {
  EXPECT_GE(platform::cpu_count(), 1);
  TempDir dir("platform");
  std::optional<platform::FreeSpace> space = platform::free_space(dir.path().string());
  // The optional is checked with ASSERT because the lines below dereference it.
  ASSERT_TRUE(space);
  EXPECT_GT(space->block_size, 0u);
  EXPECT_GT(space->available_blocks, 0u);
  EXPECT_FALSE(platform::free_space((dir.path() / "nothing").string()));
}

}  // namespace
