/*
 * Checks the PNG encoder, its two checksums and the function that writes the result to a file.
 * Encoded bytes are compared with a one-pixel file spelled out byte by byte, or taken apart by
 * decode_stored_png and compared with the pixels that went in. That decoder calls the writer's own
 * png_crc32 and png_adler32, so it relies on PngChecksums to pin both to known values. The file
 * tests work in a temporary folder that their fixture makes and removes.
 */
#include "tools/atlas/png_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

namespace {

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

uint32_t u32_be(const std::vector<uint8_t>& v, size_t at) {
  // The first byte is widened before its shift, because 0x89 << 24 does not fit in an int. PNG
  // lengths, CRCs and the Adler-32 are stored this way, high byte first.
  return uint32_t{v[at]} << 24 | uint32_t{v[at + 1]} << 16 | uint32_t{v[at + 2]} << 8 | v[at + 3];
}

uint16_t u16_le(const std::vector<uint8_t>& v, size_t at) {
  return static_cast<uint16_t>(v[at] | v[at + 1] << 8);
}

// A picture whose every byte depends on its place, so that a swapped row or
// a lost byte shows.
std::vector<uint8_t> numbered_pixels(int width, int height) {
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
  // i * 7 alone repeats every 256 bytes; the second term breaks that, so byte 256 is 1 where byte
  // 0 is 0.
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return rgba;
}

struct DecodedPng {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> header_tail;     // bit depth, colour type, compression, filter, interlace
  std::vector<uint8_t> raw;             // the inflated scanlines
  std::vector<size_t> block_sizes;
};

// Reads back what the writer produces: checks the signature, the order and
// CRC of the chunks, and unpacks the stored deflate blocks and their Adler-32.
DecodedPng decode_stored_png(const std::vector<uint8_t>& png) {
  // ASSERT cannot be used in a function that returns a value, and EXPECT carries on after a
  // failure, so the deflate part below has its own length checks.
  DecodedPng out;
  static constexpr uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  EXPECT_TRUE(png.size() >= 8 && std::equal(std::begin(signature), std::end(signature), png.begin()));
  std::vector<std::string> types;
  std::vector<uint8_t> zlib;
  for (size_t at = 8; at + 12 <= png.size();) {
    uint32_t length = u32_be(png, at);
    // The CRC covers the type and the data but not the length field, hence the start at + 4 and
    // the four extra bytes.
    std::span<const uint8_t> typed(png.data() + at + 4, length + 4);
    std::string type(typed.begin(), typed.begin() + 4);
    EXPECT_EQ(u32_be(png, at + 8 + length), png_crc32(typed)) << type;
    if (type == "IHDR") {
      out.width = u32_be(png, at + 8);
      out.height = u32_be(png, at + 12);
      // Skips the type (4 bytes), width and height (8), leaving the last 5 of the 13 header bytes.
      out.header_tail.assign(typed.begin() + 12, typed.end());
    }
    if (type == "IDAT") zlib.insert(zlib.end(), typed.begin() + 4, typed.end());
    types.push_back(type);
    at += 12 + length;
  }
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  if (zlib.size() < 6) return out;

  EXPECT_EQ((zlib[0] << 8 | zlib[1]) % 31, 0) << "zlib header check bits";
  EXPECT_EQ(zlib[0] & 0x0F, 8) << "deflate";
  size_t at = 2;
  bool final_block = false;
  while (!final_block && at + 5 <= zlib.size()) {
    // Bit 0 marks the last block and the two bits above it give the type, 0 for stored. The rest
    // is padding, so the whole byte must be 0 or 1.
    EXPECT_EQ(zlib[at] & ~1, 0) << "stored block header";
    final_block = zlib[at] & 1;
    uint16_t len = u16_le(zlib, at + 1);
    // The complement is computed as an int, so the cast cuts it back to 16 bits: a length of 5
    // gives 0xFFFA.
    EXPECT_EQ(static_cast<uint16_t>(~len), u16_le(zlib, at + 3));
    at += 5;
    if (at + len > zlib.size()) break;
    out.raw.insert(out.raw.end(), zlib.begin() + at, zlib.begin() + at + len);
    out.block_sizes.push_back(len);
    at += len;
  }
  EXPECT_TRUE(final_block);
  EXPECT_EQ(at + 4, zlib.size()) << "the Adler-32 ends the stream";
  if (at + 4 <= zlib.size()) {
    EXPECT_EQ(u32_be(zlib, at), png_adler32(out.raw));
  }
  return out;
}

TEST(PngChecksums, KnownValues) {
  EXPECT_EQ(png_crc32({}), 0u);
  EXPECT_EQ(png_crc32(bytes_of("123456789")), 0xCBF43926u);
  // IEND carries no data, so the CRC of its type alone is the one that ends a PNG file.
  EXPECT_EQ(png_crc32(bytes_of("IEND")), 0xAE426082u);
  EXPECT_EQ(png_adler32({}), 1u);
  EXPECT_EQ(png_adler32(bytes_of("Wikipedia")), 0x11E60398u);
  // Long runs of 0xFF overflow the sums unless they are reduced in time.
  std::vector<uint8_t> ones(100000, 0xFF);
  // The low half is (1 + 100000 * 255) modulo 65521 = 12332 = 0x302C.
  EXPECT_EQ(png_adler32(ones), 0x149A302Cu);
}

TEST(PngWriter, OnePixelFileIsExact) {
  const uint8_t pixel[] = {255, 0, 0, 128};
  // IDAT holds 16 bytes: 2 of zlib header, 5 of block header, 5 of scanline (filter byte and
  // pixel) and 4 of Adler-32.
  const std::vector<uint8_t> expected = {
      0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A,                    // signature
      0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,                    // IHDR
      0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00,
      0x1F, 0x15, 0xC4, 0x89,
      0x00, 0x00, 0x00, 0x10, 0x49, 0x44, 0x41, 0x54,                    // IDAT
      0x78, 0x01, 0x01, 0x05, 0x00, 0xFA, 0xFF, 0x00, 0xFF, 0x00, 0x00, 0x80,
      0x04, 0x81, 0x01, 0x80,
      0x19, 0x2F, 0x85, 0xB0,
      0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82,  // IEND
  };
  EXPECT_EQ(encode_png_rgba(1, 1, pixel), expected);
}

// Sizes chosen around the 65 535-byte limit of a stored block: the scanlines
// (one filter byte and 4 bytes per pixel per row) fill one block exactly,
// spill two bytes into a second, or fill two blocks exactly.
TEST(PngWriter, ScanlinesSurviveBlockSplitting) {
  struct Case {
    int width;
    int height;
    std::vector<size_t> blocks;
  };
  // A row of 5461 pixels takes 1 + 21844 = 21845 bytes, so three rows make 65535. The cases that
  // end on a full block expect no empty block after it.
  const Case cases[] = {
      {3, 2, {26}},
      {5461, 3, {65535}},
      {16384, 1, {65535, 2}},
      {5461, 6, {65535, 65535}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    std::vector<uint8_t> rgba = numbered_pixels(c.width, c.height);
    DecodedPng png = decode_stored_png(encode_png_rgba(c.width, c.height, rgba.data()));
    EXPECT_EQ(png.width, static_cast<uint32_t>(c.width));
    EXPECT_EQ(png.height, static_cast<uint32_t>(c.height));
    EXPECT_EQ(png.header_tail, (std::vector<uint8_t>{8, 6, 0, 0, 0}));
    EXPECT_EQ(png.block_sizes, c.blocks);

    std::vector<uint8_t> expected;
    size_t row_bytes = static_cast<size_t>(c.width) * 4;
    for (int y = 0; y < c.height; ++y) {
      expected.push_back(0);
      expected.insert(expected.end(), rgba.begin() + row_bytes * y, rgba.begin() + row_bytes * (y + 1));
    }
    EXPECT_EQ(png.raw, expected);
  }
}

TEST(PngWriter, RefusesSizesOutsideOneTo65535) {
  // One pixel is enough, since a size must be refused before any pixel is read: 65536 x 1 would
  // need 262144 bytes.
  const uint8_t pixels[4] = {};
  for (auto [w, h] : {std::pair{0, 1}, {1, 0}, {-1, 5}, {65536, 1}, {1, 65536}}) {
    EXPECT_TRUE(encode_png_rgba(w, h, pixels).empty()) << w << " x " << h;
  }
  EXPECT_TRUE(encode_png_rgba(1, 1, nullptr).empty());
}

class PngFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("vesk_png_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what a run that ended before TearDown may have left under the same name.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

TEST_F(PngFileTest, WritesTheEncodedBytesOverAnOldFile) {
  std::string path = (dir / "image.png").string();
  { std::ofstream(path) << "an older, longer file that must not leave a tail behind the image"; }
  std::vector<uint8_t> rgba = numbered_pixels(2, 2);
  std::string error = "untouched";
  ASSERT_TRUE(write_png_rgba(path, 2, 2, rgba.data(), &error));
  EXPECT_EQ(error, "untouched");
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> written{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(written, encode_png_rgba(2, 2, rgba.data()));
}

TEST_F(PngFileTest, ReportsWhyItFailed) {
  const uint8_t pixel[4] = {};
  // SetUp makes only dir itself, so the parent folder is absent and the file cannot be created.
  std::string missing = (dir / "no such folder" / "image.png").string();
  std::string error;
  EXPECT_FALSE(write_png_rgba(missing, 1, 1, pixel, &error));
  EXPECT_NE(error.find(missing), std::string::npos) << error;

  // Emptied so that the next check cannot be met by the earlier message.
  error.clear();
  EXPECT_FALSE(write_png_rgba((dir / "empty.png").string(), 0, 4, pixel, &error));
  EXPECT_NE(error.find("0 x 4"), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(dir / "empty.png"));

  // The error pointer is optional: without it the return value alone still reports the failure.
  EXPECT_FALSE(write_png_rgba(missing, 1, 1, pixel, nullptr));
}

}  // namespace
