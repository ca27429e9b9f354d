#include "tools/atlas/png_writer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// Sides above this are refused so that the byte count of an image stays far
// from overflowing; no tool of ours comes near it.
constexpr int MAX_SIDE = 65535;

// A stored deflate block holds at most this many bytes.
constexpr size_t MAX_STORED_BLOCK = 65535;

// Adler-32 sums stay below 2^32 for this many bytes between reductions.
constexpr size_t ADLER_RUN = 5552;

constexpr std::array<uint32_t, 256> make_crc_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> crc_table = make_crc_table();

void put_u32_be(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void put_u16_le(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

// Length, type, data, and the CRC over type and data.
void put_chunk(std::vector<uint8_t>& out, const char (&type)[5], std::span<const uint8_t> data) {
  put_u32_be(out, static_cast<uint32_t>(data.size()));
  size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put_u32_be(out, png_crc32(std::span(out).subspan(start)));
}

// The scanlines as the decoder sees them: a filter byte of 0 before each row.
std::vector<uint8_t> scanlines(int width, int height, const uint8_t* rgba) {
  size_t row_bytes = static_cast<size_t>(width) * 4;
  std::vector<uint8_t> raw;
  raw.reserve((row_bytes + 1) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = rgba + row_bytes * static_cast<size_t>(y);
    raw.push_back(0);
    raw.insert(raw.end(), row, row + row_bytes);
  }
  return raw;
}

// A zlib stream of stored blocks: header, blocks, Adler-32 of the raw bytes.
std::vector<uint8_t> zlib_stored(std::span<const uint8_t> raw) {
  std::vector<uint8_t> out;
  out.reserve(raw.size() + raw.size() / MAX_STORED_BLOCK * 5 + 16);
  out.push_back(0x78);  // deflate, 32 KiB window
  out.push_back(0x01);  // no preset dictionary; makes the header a multiple of 31
  size_t pos = 0;
  do {
    size_t len = std::min(MAX_STORED_BLOCK, raw.size() - pos);
    bool last = pos + len == raw.size();
    out.push_back(last ? 1 : 0);  // BFINAL, BTYPE 00: stored
    put_u16_le(out, static_cast<uint16_t>(len));
    put_u16_le(out, static_cast<uint16_t>(~len));
    out.insert(out.end(), raw.begin() + pos, raw.begin() + pos + len);
    pos += len;
  } while (pos < raw.size());
  put_u32_be(out, png_adler32(raw));
  return out;
}

}  // namespace

uint32_t png_crc32(std::span<const uint8_t> bytes) {
  uint32_t c = 0xFFFFFFFFu;
  for (uint8_t b : bytes) c = crc_table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

uint32_t png_adler32(std::span<const uint8_t> bytes) {
  uint32_t a = 1;
  uint32_t b = 0;
  while (!bytes.empty()) {
    size_t run = std::min(ADLER_RUN, bytes.size());
    for (uint8_t v : bytes.first(run)) {
      a += v;
      b += a;
    }
    a %= 65521;
    b %= 65521;
    bytes = bytes.subspan(run);
  }
  return (b << 16) | a;
}

std::vector<uint8_t> encode_png_rgba(int width, int height, const uint8_t* rgba) {
  if (width < 1 || width > MAX_SIDE || height < 1 || height > MAX_SIDE || rgba == nullptr) return {};

  static constexpr uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> png(std::begin(signature), std::end(signature));

  std::vector<uint8_t> header;
  put_u32_be(header, static_cast<uint32_t>(width));
  put_u32_be(header, static_cast<uint32_t>(height));
  header.insert(header.end(), {
                                  8,  // bits per channel
                                  6,  // colour type: RGBA
                                  0,  // compression: deflate
                                  0,  // filter method: adaptive
                                  0,  // no interlace
                              });
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", zlib_stored(scanlines(width, height, rgba)));
  put_chunk(png, "IEND", {});
  return png;
}

bool write_png_rgba(const std::string& path, int width, int height, const uint8_t* rgba,
                    std::string* error) {
  auto fail = [&](std::string reason) {
    if (error) *error = std::move(reason);
    return false;
  };
  std::vector<uint8_t> png = encode_png_rgba(width, height, rgba);
  if (png.empty()) {
    return fail("cannot encode a " + std::to_string(width) + " x " + std::to_string(height) +
                " image" + (rgba ? "" : " without pixels"));
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return fail("cannot open " + path + ": " + std::strerror(errno));
  bool written = std::fwrite(png.data(), 1, png.size(), file) == png.size();
  int write_errno = errno;
  if (std::fclose(file) != 0 && written) {
    written = false;
    write_errno = errno;
  }
  if (!written) return fail("cannot write " + path + ": " + std::strerror(write_errno));
  return true;
}
