/*
 * Turns RGBA rows into a PNG through libpng and hands the encoded bytes to a sink. Whole-image
 * encoding is built on the row writer: it runs the image through the writer once per filter into
 * memory and keeps the smaller result, which is returned or written to a file. libpng's callbacks
 * reach the sink and the error text through the writer's State. A failure sets a flag there that
 * makes later writes and the finish return false. Decoding stands apart and uses libpng's
 * simplified read API.
 */
#include "tools/png/png_writer.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

#include "game/io/write_all.h"
#include "tools/png/output_file.h"

// libpng reports errors by longjmp to the setjmp of the call in progress:
// every function here that calls libpng sets the jump point itself and keeps
// only trivially destructible locals, so the jump skips no destructor.
struct PngRowWriter::State {
  PngSink* sink;
  int width;
  int height;
  int rows_written = 0;
  bool failed = false;
  // The errno value from the sink, kept here because png_error carries only a text; on_error turns
  // it into the message.
  int sink_error = 0;
  std::string error;
  png_structp png = nullptr;
  png_infop info = nullptr;
};

namespace {

// Keeps the first message only, and prefers the sink's errno text to libpng's "write failed". It
// must not return to libpng, so it ends in the jump to the setjmp of the running method, which
// sets failed.
void on_error(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngRowWriter::State*>(png_get_error_ptr(png));
  if (state->error.empty()) {
    state->error = state->sink_error != 0 ? std::strerror(state->sink_error) : message;
  }
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep data, size_t size) {
  auto* state = static_cast<PngRowWriter::State*>(png_get_io_ptr(png));
  if (int error = state->sink->write(data, size); error != 0) {
    state->sink_error = error;
    // Does not return: it runs on_error, which jumps out of libpng. sink_error has to be set
    // before it.
    png_error(png, "write failed");
  }
}

void on_flush(png_structp) {}

int libpng_filters(PngFilter filter) {
  switch (filter) {
    case PngFilter::NONE:
      return PNG_FILTER_NONE;
    case PngFilter::UP:
      return PNG_FILTER_UP;
    case PngFilter::ADAPTIVE:
      break;
  }
  // ADAPTIVE ends up here: with all filters allowed, libpng chooses one for each row.
  return PNG_ALL_FILTERS;
}

}  // namespace

PngRowWriter::PngRowWriter(PngSink& sink, int width, int height, bool opaque, int level,
                           PngFilter filter)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.sink = &sink;
  s.width = width;
  s.height = height;
  if (width < 1 || width > PNG_MAX_SIDE || height < 1 || height > PNG_MAX_SIDE) {
    s.failed = true;
    s.error = "cannot encode a " + std::to_string(width) + " x " + std::to_string(height) + " image";
    return;
  }
  // The State's address becomes the error pointer that on_error reads back. It lives on the heap
  // behind state_, so it stays valid for as long as libpng holds it.
  s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s, on_error, on_warning);
  if (s.png != nullptr) s.info = png_create_info_struct(s.png);
  if (s.png == nullptr || s.info == nullptr) {
    s.failed = true;
    s.error = "not enough memory for the PNG encoder";
    return;
  }
  // From here a libpng error lands in this branch. png and info are left for the destructor to
  // free.
  if (setjmp(png_jmpbuf(s.png))) {
    s.failed = true;
    return;
  }
  png_set_write_fn(s.png, &s, on_write, on_flush);
  png_set_IHDR(s.png, s.info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(s.png, PNG_FILTER_TYPE_BASE, libpng_filters(filter));
  png_set_compression_level(s.png, level);
  png_set_compression_buffer_size(s.png, 1 << 16);
  // Sends the signature and header to the sink at once, so the settings above must come first and
  // a sink can fail already during construction. The caller learns of that from the first
  // write_rows.
  png_write_info(s.png, s.info);
  // The rows come as RGBA; for an RGB file libpng drops the fourth byte.
  if (opaque) png_set_filler(s.png, 0, PNG_FILLER_AFTER);
}

PngRowWriter::~PngRowWriter() {
  if (state_->png != nullptr) png_destroy_write_struct(&state_->png, &state_->info);
}

bool PngRowWriter::write_rows(const uint8_t* rgba, int rows) {
  State& s = *state_;
  if (s.failed) return false;
  // Compared with the rows still missing, so no sum can overflow: with height 100 and 96 rows
  // written, 4 pass and 5 fail. Zero rows are accepted and write nothing. A refused count ends the
  // whole image, not just this call.
  if (rows < 0 || rows > s.height - s.rows_written) {
    s.failed = true;
    s.error = "more rows than the image has";
    return false;
  }
  const size_t row_bytes = static_cast<size_t>(s.width) * 4;
  if (setjmp(png_jmpbuf(s.png))) {
    s.failed = true;
    return false;
  }
  for (int r = 0; r < rows; ++r) {
    // libpng takes a non-const row but does not change it.
    png_write_row(s.png, const_cast<png_bytep>(rgba + row_bytes * static_cast<size_t>(r)));
  }
  s.rows_written += rows;
  return true;
}

bool PngRowWriter::finish() {
  State& s = *state_;
  if (s.failed) return false;
  // Checked before png_write_end, so a short image gets this message and no end chunk.
  if (s.rows_written != s.height) {
    s.failed = true;
    s.error = "the image is missing rows";
    return false;
  }
  if (setjmp(png_jmpbuf(s.png))) {
    s.failed = true;
    return false;
  }
  png_write_end(s.png, s.info);
  return true;
}

const std::string& PngRowWriter::error() const { return state_->error; }

int FilePngSink::write(const uint8_t* bytes, size_t size) { return write_all(fd_, bytes, size); }

namespace {

class MemorySink : public PngSink {
 public:
  int write(const uint8_t* bytes, size_t size) override {
    out.insert(out.end(), bytes, bytes + size);
    return 0;
  }
  std::vector<uint8_t> out;
};

bool all_opaque(int width, int height, const uint8_t* rgba) {
  // Widened before multiplying: 65535 x 65535 is 4294836225, too large for an int.
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  for (size_t k = 0; k < pixels; ++k) {
    if (rgba[k * 4 + 3] != 255) return false;
  }
  return true;
}

// The smaller of the unfiltered file and the up-filtered one: rows that
// repeat the row above, as in flat pictures, pack far better filtered, and
// detailed pictures better unfiltered; libpng's own guess per row is slower
// and picks worse on our pictures.
bool encode_whole(int width, int height, const uint8_t* rgba, std::vector<uint8_t>& out,
                  std::string& error) {
  // Only for valid sides; with a bad side the writer's constructor gives the size error instead,
  // and the pixels are never read.
  if (rgba == nullptr && width >= 1 && height >= 1) {
    error = "cannot encode an image without pixels";
    return false;
  }
  // The side checks come first, so that all_opaque never walks the pixels with a zero, negative or
  // oversized side.
  bool opaque = width >= 1 && width <= PNG_MAX_SIDE && height >= 1 && height <= PNG_MAX_SIDE &&
                all_opaque(width, height, rgba);
  out.clear();
  for (PngFilter filter : {PngFilter::NONE, PngFilter::UP}) {
    MemorySink sink;
    PngRowWriter writer(sink, width, height, opaque, PNG_LEVEL_WHOLE, filter);
    if (!writer.write_rows(rgba, height) || !writer.finish()) {
      error = writer.error();
      return false;
    }
    // The first pass finds out empty and fills it; the second replaces it only if strictly
    // smaller, so a tie keeps the unfiltered file.
    if (out.empty() || sink.out.size() < out.size()) out = std::move(sink.out);
  }
  return true;
}

}  // namespace

std::vector<uint8_t> encode_png_rgba(int width, int height, const uint8_t* rgba) {
  std::vector<uint8_t> png;
  std::string error;
  // If the second pass fails, png still holds the first pass's file, hence the explicit empty
  // result.
  if (!encode_whole(width, height, rgba, png, error)) return {};
  return png;
}

bool write_png_rgba(const std::string& path, int width, int height, const uint8_t* rgba,
                    std::string* error) {
  auto fail = [&](const std::string& reason) {
    if (error) *error = reason;
    return false;
  };
  std::vector<uint8_t> png;
  std::string reason;
  // Encoding comes before the OutputFile is made, so an image that cannot be encoded never gets as
  // far as the file.
  if (!encode_whole(width, height, rgba, png, reason)) {
    return fail(reason + " for \"" + path + "\"");
  }
  OutputFile file(path);
  if (file.outcome() == OutputFile::Outcome::NOT_REGULAR) {
    return fail("\"" + path + "\" " + file.error() + "; only a regular file is replaced");
  }
  if (!file.create()) return fail("cannot write \"" + path + "\": " + file.error());
  int e = write_all(file.fd(), png.data(), png.size());
  if (e == 0) e = file.commit();
  if (e != 0) return fail("cannot write \"" + path + "\": " + std::strerror(e));
  return true;
}

bool decode_png_rgba(const std::vector<uint8_t>& file, int* width, int* height,
                     std::vector<uint8_t>* rgba) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return false;
  image.format = PNG_FORMAT_RGBA;
  // PNG_IMAGE_SIZE depends on the format set just above: a 3 x 2 image as RGBA needs 24 bytes.
  rgba->assign(PNG_IMAGE_SIZE(image), 0);
  if (!png_image_finish_read(&image, nullptr, rgba->data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  *width = static_cast<int>(image.width);
  *height = static_cast<int>(image.height);
  return true;
}
