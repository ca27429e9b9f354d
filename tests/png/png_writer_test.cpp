// The PNG writer: what libpng reads back is the pixels given, opaque images as
// RGB, banded writing the same as whole, flat pictures compressed to almost
// nothing, and every failure reported instead of a broken file.
#include "tools/png/png_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;

// Pixels that differ from their neighbours, so no filter or match hides a
// misplaced byte. alpha 255 makes an opaque picture.
std::vector<uint8_t> numbered_pixels(int width, int height, bool opaque) {
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
  // The cast keeps the low byte: byte 36 is 252, byte 37 is 259 and wraps to 3. i * 7 alone would
  // repeat every 256 bytes; i / 1021 shifts the pattern by one every 1021 bytes.
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 7 + i / 1021);
  if (opaque) {
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  }
  return rgba;
}

// The colour type byte of the IHDR chunk: 2 RGB, 6 RGBA.
int colour_type(const std::vector<uint8_t>& png) { return png.size() > 25 ? png[25] : -1; }

struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

Decoded decode(const std::vector<uint8_t>& png) {
  Decoded d;
  // EXPECT, since ASSERT would return without a value, which this function cannot do. After a
  // failed decode the caller still gets d and its own checks run too.
  EXPECT_TRUE(decode_png_rgba(png, &d.width, &d.height, &d.rgba)) << "libpng cannot read it";
  return d;
}

TEST(PngWriter, LibpngReadsBackThePixelsOpaqueOnesAsRgb) {
  struct Case {
    int width;
    int height;
    bool opaque;
  };
  const Case cases[] = {
      {1, 1, false}, {1, 1, true}, {3, 2, true}, {5, 7, false}, {1021, 3, true},
      {PNG_MAX_SIDE, 1, true}, {1, PNG_MAX_SIDE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) +
                 (c.opaque ? " opaque" : " with alpha"));
    std::vector<uint8_t> rgba = numbered_pixels(c.width, c.height, c.opaque);
    std::vector<uint8_t> png = encode_png_rgba(c.width, c.height, rgba.data());
    // encode_png_rgba is not told whether the picture is opaque, so it has to find out from the
    // alpha bytes. In the 1 x 1 case with alpha there is a single one, 3 * 7 = 21.
    EXPECT_EQ(colour_type(png), c.opaque ? 2 : 6);
    Decoded d = decode(png);
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    EXPECT_TRUE(d.rgba == rgba);
  }
}

TEST(PngWriter, RefusesSizesOutsideOneTo65535) {
  const uint8_t pixels[4] = {};
  // pixels holds one pixel, so the sizes of 65536 have to be refused before a row is read.
  for (auto [w, h] : {std::pair{0, 1}, {1, 0}, {-1, 5}, {65536, 1}, {1, 65536}}) {
    EXPECT_TRUE(encode_png_rgba(w, h, pixels).empty()) << w << " x " << h;
  }
  EXPECT_TRUE(encode_png_rgba(1, 1, nullptr).empty());
}

// A flat picture with a few stripes, as a map at a small scale is: stored
// rows would take 4 MiB.
TEST(PngWriter, FlatPicturesCompressToAlmostNothing) {
  const int side = 1024;
  std::vector<uint8_t> rgba(static_cast<size_t>(side) * side * 4);
  for (size_t p = 0; p < rgba.size() / 4; ++p) {
    // Columns 0 to 63 are plain, 64 to 127 striped, and so on: 16 bands across, the same in every
    // row.
    bool stripe = (p % side) / 64 % 2 == 1;
    rgba[p * 4] = stripe ? 200 : 30;
    rgba[p * 4 + 1] = 120;
    rgba[p * 4 + 2] = stripe ? 40 : 220;
    rgba[p * 4 + 3] = 255;
  }
  std::vector<uint8_t> png = encode_png_rgba(side, side, rgba.data());
  EXPECT_LT(png.size(), 8000u);
  EXPECT_TRUE(decode(png).rgba == rgba);
}

// Collects the PNG in memory and can play a full disk. A write that would take the total past
// fail_after is refused whole: with 100 set and 60 stored, 40 more bytes pass and 41 give ENOSPC.
// The result is an errno value, 0 for success, and a negative fail_after sets no limit.
class MemorySink : public PngSink {
 public:
  int write(const uint8_t* bytes, size_t size) override {
    if (fail_after >= 0 && out.size() + size > static_cast<size_t>(fail_after)) return ENOSPC;
    out.insert(out.end(), bytes, bytes + size);
    return 0;
  }
  std::vector<uint8_t> out;
  long fail_after = -1;
};

TEST(PngRowWriter, BandsOfAnySizeMakeTheSamePicture) {
  const int width = 300;
  const int height = 50;
  std::vector<uint8_t> rgba = numbered_pixels(width, height, true);
  for (auto [band, filter] : {std::pair{1, PngFilter::UP}, {7, PngFilter::NONE}, {50, PngFilter::ADAPTIVE}}) {
    SCOPED_TRACE("bands of " + std::to_string(band) + " rows");
    MemorySink sink;
    PngRowWriter writer(sink, width, height, true, PNG_LEVEL_LARGE, filter);
    // Bands of 7 reach row 49 after seven writes; std::min cuts the last one to the single row
    // left.
    for (int row = 0; row < height; row += band) {
      ASSERT_TRUE(writer.write_rows(&rgba[static_cast<size_t>(row) * width * 4],
                                    std::min(band, height - row)))
          << writer.error();
    }
    ASSERT_TRUE(writer.finish()) << writer.error();
    EXPECT_TRUE(decode(sink.out).rgba == rgba);
  }
}

TEST(PngRowWriter, WrongRowCountsAndSinkFailuresAreErrors) {
  std::vector<uint8_t> rgba = numbered_pixels(64, 64, false);
  {
    MemorySink sink;
    PngRowWriter writer(sink, 64, 64, false, PNG_LEVEL_LARGE, PngFilter::UP);
    // One row short is no error yet, since more rows could follow; only finish can tell.
    ASSERT_TRUE(writer.write_rows(rgba.data(), 63));
    EXPECT_FALSE(writer.finish());
    EXPECT_EQ(writer.error(), "the image is missing rows");
  }
  {
    MemorySink sink;
    PngRowWriter writer(sink, 64, 64, false, PNG_LEVEL_LARGE, PngFilter::UP);
    // rgba holds 64 rows, so the count has to be refused before the rows are read.
    EXPECT_FALSE(writer.write_rows(rgba.data(), 65));
    EXPECT_FALSE(writer.write_rows(rgba.data(), 1));  // stays failed
  }
  {
    MemorySink sink;
    sink.fail_after = 100;  // the disk fills up after the header
    PngRowWriter writer(sink, 64, 64, false, PNG_LEVEL_LARGE, PngFilter::UP);
    // The failure may show in write_rows or only in finish, depending on how much output is held
    // back, so either one counts.
    bool written = writer.write_rows(rgba.data(), 64) && writer.finish();
    EXPECT_FALSE(written);
    EXPECT_EQ(writer.error(), std::strerror(ENOSPC));
  }
}

// Gives each test a new folder and removes it with its contents afterwards. Tests compare names(),
// the whole listing, so a temporary file left beside the picture fails them; it is sorted because
// directory iteration has no fixed order.
class PngFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vesk-png-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }
  std::vector<uint8_t> read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::vector<std::string> names() {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir)) found.push_back(e.path().filename());
    std::sort(found.begin(), found.end());
    return found;
  }
  fs::path dir;
};

TEST_F(PngFileTest, ReplacesAnOldFileWholeKeepingItsPermissionsAndLeavesNoTemporary) {
  std::string path = (dir / "image.png").string();
  { std::ofstream(path) << "an older, longer file that must not leave a tail behind the image"; }
  // Mode 0640 differs from the 0600 that mkstemp gives and from the usual 0644 of a new file, so
  // finding it afterwards shows it was carried over.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  std::vector<uint8_t> rgba = numbered_pixels(2, 2, false);
  std::string error = "untouched";
  ASSERT_TRUE(write_png_rgba(path, 2, 2, rgba.data(), &error));
  EXPECT_EQ(error, "untouched");
  EXPECT_EQ(read(path), encode_png_rgba(2, 2, rgba.data()));
  EXPECT_EQ(fs::status(path).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(names(), std::vector<std::string>{"image.png"});
}

// A link is followed: its target gets the picture, the link stays a link.
TEST_F(PngFileTest, WritesThroughALinkToItsTarget) {
  fs::create_directories(dir / "sub");
  { std::ofstream(dir / "real.png") << "old"; }
  // A relative target counts from the link's own folder, so this one means real.png in dir,
  // whatever the working directory is.
  fs::create_symlink("../real.png", dir / "sub" / "link.png");
  // new.png does not exist yet: writing through this link has to create it.
  fs::create_symlink("new.png", dir / "dangling.png");
  std::vector<uint8_t> rgba = numbered_pixels(3, 3, true);
  std::string error;
  ASSERT_TRUE(write_png_rgba((dir / "sub" / "link.png").string(), 3, 3, rgba.data(), &error))
      << error;
  ASSERT_TRUE(write_png_rgba((dir / "dangling.png").string(), 3, 3, rgba.data(), &error)) << error;
  EXPECT_TRUE(fs::is_symlink(dir / "sub" / "link.png"));
  EXPECT_TRUE(fs::is_symlink(dir / "dangling.png"));
  EXPECT_EQ(read(dir / "real.png"), encode_png_rgba(3, 3, rgba.data()));
  EXPECT_EQ(read(dir / "new.png"), encode_png_rgba(3, 3, rgba.data()));
  EXPECT_EQ(names(), (std::vector<std::string>{"dangling.png", "new.png", "real.png", "sub"}));
}

TEST_F(PngFileTest, ReportsWhyItFailedAndLeavesNothing) {
  const uint8_t pixel[4] = {};
  std::string missing = (dir / "no such folder" / "image.png").string();
  std::string error;
  EXPECT_FALSE(write_png_rgba(missing, 1, 1, pixel, &error));
  EXPECT_EQ(error, "cannot write \"" + missing + "\": No such file or directory");

  // Cleared so that text from the previous failure cannot satisfy the next check.
  error.clear();
  fs::create_directory(dir / "folder");
  EXPECT_FALSE(write_png_rgba((dir / "folder").string(), 1, 1, pixel, &error));
  EXPECT_NE(error.find("is a folder"), std::string::npos) << error;

  error.clear();
  EXPECT_FALSE(write_png_rgba((dir / "empty.png").string(), 0, 4, pixel, &error));
  EXPECT_NE(error.find("0 x 4"), std::string::npos) << error;

  // The error pointer may be null: the call still returns false.
  EXPECT_FALSE(write_png_rgba(missing, 1, 1, pixel, nullptr));
  EXPECT_EQ(names(), std::vector<std::string>{"folder"});
}

// A file this process may not write stays as it is, though the folder would
// let a rename replace it. As root the check runs as another user.
TEST_F(PngFileTest, LeavesAFileItMayNotWrite) {
  const fs::path path = dir / "read-only.png";
  { std::ofstream(path) << "keep"; }
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // mkdtemp makes the folder for its owner only. Opened to all, it lets the refusal come from the
  // file's own mode and not from the folder's.
  fs::permissions(dir, fs::perms::all);
  const uint8_t pixel[4] = {1, 2, 3, 255};
  // A change of user cannot be undone, so it happens in a child and the test itself keeps its
  // rights for the checks and the clean-up.
  Child child([&] {
    // The group goes first, because after setuid the process no longer has the right to change it.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 3;
    std::string error;
    bool written = write_png_rgba(path.string(), 1, 1, pixel, &error);
    return written ? 1 : error == "cannot write \"" + path.string() + "\": Permission denied" ? 0 : 2;
  });
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.wait(), 0) << "1: replaced, 2: another message, 3: no other user";
  EXPECT_EQ(read(path), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
  EXPECT_EQ(names(), std::vector<std::string>{"read-only.png"});
}

}  // namespace
