// PNG writer: 8-bit RGBA images, non-interlaced, every row with filter "none",
// the pixels in stored (uncompressed) deflate blocks of a zlib stream. The file
// is about as big as the pixels themselves, which suits small tool output and
// keeps the encoder short and plainly correct. No decoder, no external library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The CRC-32 of PNG chunks and gzip (polynomial 0xEDB88320, reflected).
uint32_t png_crc32(std::span<const uint8_t> bytes);

// The Adler-32 checksum that closes a zlib stream.
uint32_t png_adler32(std::span<const uint8_t> bytes);

// The whole PNG file for `width` x `height` pixels, `rgba` holding 4 bytes per
// pixel (r, g, b, a), rows top to bottom without padding. Empty if a side is
// not from 1 to 65535 pixels.
std::vector<uint8_t> encode_png_rgba(int width, int height, const uint8_t* rgba);

// Encodes as above and writes the file at `path`, replacing it. On failure
// returns false and, if `error` is not null, sets it to a one-line reason.
bool write_png_rgba(const std::string& path, int width, int height, const uint8_t* rgba,
                    std::string* error);
