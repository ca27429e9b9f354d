// map: a PNG of a region of chunks, one pixel (or scale x scale pixels) per
// tile, x to the right and y downwards as in the game. Chunks come from the
// world folder where it has their file and are generated otherwise; the
// world folder is only read.
//
// The picture is never whole in memory: it is made in bands, one chunk row
// each, painted by the workers and handed to the PNG encoder in order by
// whichever worker finishes the band next in line, so compression runs beside
// painting and only a few bands exist at once, whatever the size.
//
// The image is written to a temporary file beside the output and renamed
// over it only when it is complete, so Ctrl-C or a failure leaves no partial
// picture and an older map in its place stays untouched.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "tools/png/output_file.h"
#include "tools/png/png_writer.h"
#include "tools/worldtool/console.h"
#include "tools/worldtool/interrupts.h"
#include "tools/worldtool/map_render.h"
#include "tools/worldtool/options.h"
#include "tools/worldtool/pool.h"
#include "tools/worldtool/temporaries.h"
#include "tools/worldtool/world_folder.h"
#include "tools/worldtool/worldtool.h"

namespace {

constexpr uint64_t PIXEL_LIMIT = uint64_t{1} << 28;  // 16384 x 16384 without --force

// The bands in memory at once take about this much, but there are always at
// least two (one being encoded, one being painted) and at most MAX_BANDS.
constexpr uint64_t BAND_BUDGET = uint64_t{128} << 20;
constexpr uint64_t MAX_BANDS = 64;

constexpr uint64_t ROWS_PER_WRITE = 16;

// Up to this many raw bytes (2048 x 2048 pixels) the smallest file is worth
// the time: at most about a second.
constexpr uint64_t SMALL_PICTURE = uint64_t{16} << 20;

using namespace std::chrono_literals;

struct Mark {
  int64_t x;  // tile from the picture's left
  int64_t y;  // tile from the picture's top
};

// The bands of the picture between the workers and the encoder.
class BandPipeline {
 public:
  BandPipeline(const Region& region, int scale, uint64_t slots, PngRowWriter& writer,
               std::vector<Mark> marks)
      : region_(region),
        scale_(scale),
        width_(region.width() * CHUNK_SIZE * static_cast<uint64_t>(scale)),
        band_rows_(static_cast<uint64_t>(CHUNK_SIZE) * static_cast<uint64_t>(scale)),
        writer_(writer),
        marks_(std::move(marks)),
        buffers_(slots),
        left_(region.height(), region.width()) {
    for (auto& b : buffers_) b.resize(width_ * 4 * band_rows_);
  }

  size_t stride() const { return width_ * 4; }

  // Paints chunk k (in the region's row order) into its band.
  void paint(uint64_t k, const MapPainter& painter, int64_t seed,
             const std::optional<std::string>& world) {
    const uint64_t band = k / region_.width();
    uint8_t* pixels;
    {
      std::unique_lock lock(mutex_);
      // The band's buffer is free once the band it held before is encoded.
      while (!slot_free(band)) {
        if (stopped()) return;
        freed_.wait_for(lock, 50ms);
      }
      if (stopped()) return;
      pixels = buffers_[band % buffers_.size()].data();
    }
    bool from_file = false;
    Chunk chunk = chunk_for_map(region_.chunk(k), seed, world, &from_file);
    if (from_file) from_files_.fetch_add(1);
    const uint64_t column = k % region_.width();
    paint_chunk(chunk, painter, pixels + column * band_rows_ * 4, stride());

    std::unique_lock lock(mutex_);
    if (--left_[band] == 0 && !encoding_) encode_ready(lock);
  }

  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }
  uint64_t from_files() const { return from_files_.load(); }

 private:
  bool slot_free(uint64_t band) const { return band < next_ + buffers_.size(); }
  bool stopped() const { return failed_ || interrupted(); }

  // Encodes every band that is complete and next in line, unlocking while it
  // encodes. Caller holds the lock and encoding_ is false.
  void encode_ready(std::unique_lock<std::mutex>& lock) {
    encoding_ = true;
    while (next_ < left_.size() && left_[next_] == 0 && !stopped()) {
      const uint64_t band = next_;
      lock.unlock();
      uint8_t* pixels = buffers_[band % buffers_.size()].data();
      const uint64_t first_row = band * band_rows_;
      for (const Mark& m : marks_) {
        paint_mark(m.x, m.y, scale_, width_, left_.size() * band_rows_, first_row, band_rows_,
                   pixels, stride());
      }
      // A few rows at a time, so that Ctrl-C is seen within a band too.
      bool ok = true;
      for (uint64_t row = 0; ok && row < band_rows_ && !interrupted(); row += ROWS_PER_WRITE) {
        int rows = static_cast<int>(std::min(ROWS_PER_WRITE, band_rows_ - row));
        ok = writer_.write_rows(pixels + row * stride(), rows);
      }
      lock.lock();
      if (!ok) {
        failed_ = true;
        error_ = writer_.error();
      }
      ++next_;
      freed_.notify_all();
    }
    encoding_ = false;
  }

  const Region region_;
  const int scale_;
  const uint64_t width_;
  const uint64_t band_rows_;
  PngRowWriter& writer_;
  const std::vector<Mark> marks_;
  std::vector<std::vector<uint8_t>> buffers_;
  std::atomic<uint64_t> from_files_{0};

  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<uint64_t> left_;  // chunks of each band still to paint
  uint64_t next_ = 0;           // the band the encoder wants next
  bool encoding_ = false;
  bool failed_ = false;
  std::string error_;
};

void check_image_size(uint64_t width, uint64_t height, bool force) {
  std::string size = std::to_string(width) + " x " + std::to_string(height) + " pixels";
  if (width > PNG_MAX_SIDE || height > PNG_MAX_SIDE) {
    throw UsageError("the map would be " + size + "; a side can be at most " +
                     std::to_string(PNG_MAX_SIDE) + " pixels");
  }
  if (width * height > PIXEL_LIMIT && !force) {
    throw UsageError("the map would be " + size + "; more than " + std::to_string(PIXEL_LIMIT) +
                     " pixels needs --force");
  }
}

// --mark X,Y in grid tiles, as a tile of the picture; it must lie on the map.
std::optional<Mark> mark_option(const CommandLine& line, const Region& region) {
  auto text = line.value("--mark");
  if (!text) return std::nullopt;
  size_t comma = text->find(',');
  if (comma == std::string_view::npos || text->find(',', comma + 1) != std::string_view::npos) {
    throw UsageError("--mark wants X,Y, got " + in_quotes(*text));
  }
  int64_t x = parse_int64(text->substr(0, comma), "a grid coordinate in --mark");
  int64_t y = parse_int64(text->substr(comma + 1), "a grid coordinate in --mark");
  int64_t cx = grid_to_chunk(x);
  int64_t cy = grid_to_chunk(y);
  if (cx < region.x0 || cx > region.x1 || cy < region.y0 || cy > region.y1) {
    throw UsageError("--mark " + in_quotes(*text) + " lies outside the map");
  }
  // Less than 65536 tiles from the map's corner, so the wrapped difference
  // is the distance.
  auto from_corner = [](int64_t tile, int64_t first_chunk) {
    return static_cast<int64_t>(static_cast<uint64_t>(tile) -
                                static_cast<uint64_t>(first_chunk) * CHUNK_SIZE);
  };
  return Mark{from_corner(x, region.x0), from_corner(y, region.y0)};
}

// The grid's origin, tile (0, 0), if it lies on the map.
std::optional<Mark> origin_mark(const Region& region) {
  if (region.x0 > 0 || region.x1 < 0 || region.y0 > 0 || region.y1 < 0) return std::nullopt;
  return Mark{-region.x0 * CHUNK_SIZE, -region.y0 * CHUNK_SIZE};
}

std::vector<AcceptedOption> map_command_options() {
  std::vector<AcceptedOption> accepted = region_command_options();
  accepted.insert(accepted.end(), {{"--out", true},
                                   {"--scale", true},
                                   {"--look", true},
                                   {"--grid", false},
                                   {"--mark", true},
                                   {"--biomes", false},
                                   {"--world", true}});
  return accepted;
}

}  // namespace

int run_map(const std::vector<std::string>& words) {
  CommandLine line = split_command_line("map", words, map_command_options());
  if (!line.arguments.empty()) {
    throw UsageError("map takes no arguments, got " + in_quotes(line.arguments.front()));
  }
  const int64_t seed = seed_option(line);
  const Region region = region_option(line);
  const int jobs = jobs_option(line);
  int scale = 1;
  if (auto text = line.value("--scale")) {
    int64_t s = parse_int64(*text, "--scale");
    if (s < 1 || s > MAX_SCALE) {
      throw UsageError("--scale must be from 1 to " + std::to_string(MAX_SCALE) + ", got " +
                       in_quotes(*text));
    }
    scale = static_cast<int>(s);
  }
  MapLook look = default_look(scale);
  if (auto text = line.value("--look")) {
    std::optional<MapLook> parsed = parse_look(*text);
    if (!parsed) throw UsageError("--look must be game or map, got " + in_quotes(*text));
    look = *parsed;
  }
  const bool grid = line.has("--grid");
  std::vector<Mark> marks;
  if (std::optional<Mark> m = mark_option(line, region)) marks.push_back(*m);
  if (grid) {
    if (std::optional<Mark> m = origin_mark(region)) marks.push_back(*m);
  }
  std::optional<std::string> world;
  if (auto dir = line.value("--world")) {
    world = std::string(*dir);
    check_world_folder(*world);
  }
  const std::string out(line.value("--out").value_or("map.png"));
  if (out.empty() || out.ends_with('/')) throw UsageError("--out needs a file name");

  const uint64_t chunk_pixels = static_cast<uint64_t>(CHUNK_SIZE) * scale;
  const uint64_t width = region.width() * chunk_pixels;
  const uint64_t height = region.height() * chunk_pixels;
  check_image_size(width, height, line.has("--force"));

  OutputFile output(out);
  if (output.outcome() == OutputFile::Outcome::NOT_REGULAR) {
    throw UsageError("the output " + in_quotes(out) + " " + output.error());
  }
  if (world && output.outcome() == OutputFile::Outcome::RESOLVED) {
    std::string world_real = resolved_path(*world);
    const std::string& target = output.target();
    if (!world_real.empty() && target.starts_with(world_real + "/")) {
      throw UsageError("the output " + in_quotes(out) + " is inside the world folder " +
                       in_quotes(*world) + ", which the map only reads");
    }
  }
  if (!output.create()) {
    report_line("cannot write the output " + in_quotes(out) + ": " + output.error());
    return EXIT_FAILED;
  }
  // Removed also if the process is ended before it can clean up.
  const TemporaryName removed_if_killed(output.temp_path());

  const MapPainter painter = make_map_painter(scale, look, grid, line.has("--biomes"));
  const uint64_t band_bytes = width * 4 * chunk_pixels;
  const uint64_t slots =
      std::min({std::max<uint64_t>(2, BAND_BUDGET / band_bytes), MAX_BANDS, region.height()});
  const int level = width * height * 4 <= SMALL_PICTURE ? PNG_LEVEL_SMALLEST : PNG_LEVEL_LARGE;
  FilePngSink sink(output.fd());
  // Flat colours repeat each row scale times: the up filter turns them into
  // zeros. Atlas pictures and one pixel a tile repeat along the row instead.
  const bool rows_repeat = painter.biomes || (scale > 1 && look == MapLook::MAP);
  PngRowWriter writer(sink, static_cast<int>(width), static_cast<int>(height), true, level,
                      rows_repeat ? PngFilter::UP : PngFilter::NONE);

  std::optional<BandPipeline> pipeline;
  try {
    pipeline.emplace(region, scale, slots, writer, std::move(marks));
  } catch (const std::bad_alloc&) {
    report_line("not enough memory for a map of " + std::to_string(width) + " x " +
                std::to_string(height) + " pixels");
    return EXIT_FAILED;
  }
  run_parallel(region.count(), {jobs, line.has("--quiet"), "map"},
               [&](uint64_t k) { pipeline->paint(k, painter, seed, world); });
  if (interrupted()) {
    report_line("interrupted; no map written");
    return EXIT_INTERRUPTED;
  }
  std::string failure = pipeline->failed() ? pipeline->error() : "";
  if (failure.empty() && !writer.finish()) failure = writer.error();
  if (failure.empty()) {
    if (int error = output.commit(); error != 0) failure = std::strerror(error);
  }
  if (!failure.empty()) {
    report_line("cannot write the output " + in_quotes(out) + ": " + failure);
    return EXIT_FAILED;
  }
  std::printf("%s: %llu x %llu pixels, %llu chunks (%llu from the world folder, %llu generated)\n",
              out.c_str(), static_cast<unsigned long long>(width),
              static_cast<unsigned long long>(height),
              static_cast<unsigned long long>(region.count()),
              static_cast<unsigned long long>(pipeline->from_files()),
              static_cast<unsigned long long>(region.count() - pipeline->from_files()));
  return EXIT_OK;
}
