// PNG writer on libpng: 8-bit RGBA input, zlib-compressed output. An image
// whose every pixel is opaque is stored as RGB, a quarter smaller before
// compression; one with any transparency keeps its alpha.
//
// Small images are encoded whole (encode_png_rgba, write_png_rgba); large
// ones are handed to a PngRowWriter a band of rows at a time, so that the
// whole picture never has to be in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The sides a PNG of ours may have.
constexpr int PNG_MAX_SIDE = 65535;

// How hard zlib works: the smallest files for small images, where the time
// does not matter, and a fast level for large maps, whose one encoder must
// keep up with painting on every core. A 16 384 x 16 384 map at 16 pixels a
// tile: level 3 gives 9.4 MB in 2-3 s, level 6 4.9 MB in 5-6 s, level 9
// 4.2 MB in 17 s; at one pixel a tile, level 3 45 MB in under 10 s.
constexpr int PNG_LEVEL_SMALLEST = 9;
constexpr int PNG_LEVEL_LARGE = 3;
// Whole images (encode_png_rgba, write_png_rgba): zlib's default, for the
// atlas, the icons and the tests' pictures, made once each. (The explorer's
// tiles go through a PngRowWriter at a level of their own, TILE_PNG_LEVEL.)
constexpr int PNG_LEVEL_WHOLE = 6;

// The PNG row filter: what zlib gets to see in place of the raw rows.
enum class PngFilter {
  NONE,      // the rows themselves: best where a row does not repeat the one
             // above (pictures of tiles, one pixel per tile)
  UP,        // each row less the row above: best where rows repeat (flat
             // colours several pixels high), which become runs of zeros
  ADAPTIVE,  // libpng picks a filter for each row by a guess; slower, and on
             // our pictures no smaller than the better of the two above
};

// Receives the encoded bytes in order; returns 0, or an errno value that
// ends the image.
class PngSink {
 public:
  virtual ~PngSink() = default;
  virtual int write(const uint8_t* bytes, size_t size) = 0;
};

// Writes to an open file descriptor, which it does not close.
class FilePngSink : public PngSink {
 public:
  explicit FilePngSink(int fd) : fd_(fd) {}
  int write(const uint8_t* bytes, size_t size) override;

 private:
  int fd_;
};

// A PNG made a band of rows at a time: construct, write_rows until height
// rows are in, finish. After a failure every call returns false and error()
// says why in one line.
class PngRowWriter {
 public:
  // sink must outlive the writer. opaque: every alpha byte given is 255,
  // and the file stores RGB. level: zlib's 0 to 9.
  PngRowWriter(PngSink& sink, int width, int height, bool opaque, int level, PngFilter filter);
  ~PngRowWriter();
  PngRowWriter(const PngRowWriter&) = delete;
  PngRowWriter& operator=(const PngRowWriter&) = delete;

  // rows * width RGBA pixels, rows top to bottom without padding.
  bool write_rows(const uint8_t* rgba, int rows);
  // Ends the image; false unless exactly height rows were written.
  bool finish();
  const std::string& error() const;

  struct State;  // libpng's records and the progress, for its callbacks

 private:
  std::unique_ptr<State> state_;
};

// The whole PNG file for `width` x `height` pixels, `rgba` holding 4 bytes per
// pixel (r, g, b, a), rows top to bottom without padding, at PNG_LEVEL_WHOLE,
// unfiltered or with the up filter, whichever is smaller. Empty if a side is
// not from 1 to 65535 pixels.
std::vector<uint8_t> encode_png_rgba(int width, int height, const uint8_t* rgba);

// Encodes as above and replaces the file at `path` whole (see output_file.h:
// a temporary beside it renamed over it, a link followed to its target). On
// failure returns false, leaves any old file as it was and, if `error` is not
// null, sets it to a one-line reason naming the file.
bool write_png_rgba(const std::string& path, int width, int height, const uint8_t* rgba,
                    std::string* error);

// The pixels of a PNG file as RGBA8, whatever its colour type; for checks and
// tests. False if the bytes are no PNG libpng can read.
bool decode_png_rgba(const std::vector<uint8_t>& file, int* width, int* height,
                     std::vector<uint8_t>* rgba);
