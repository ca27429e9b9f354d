// map: a PNG of a region of chunks, one pixel (or scale x scale pixels) per
// tile, x to the right and y downwards as in the game. Chunks come from the
// world folder where it has their file and are generated otherwise; the
// world folder is only read.
//
// The image is written to a temporary file beside the output and renamed
// over it only when it is complete, so Ctrl-C or a failure leaves no partial
// picture and an older map in its place stays untouched.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>

#include "game/terrain/biome.h"
#include "game/terrain/generation.h"
#include "game/world/chunk_file.h"
#include "tools/atlas/atlas_art.h"
#include "tools/atlas/png_writer.h"
#include "tools/worldtool/options.h"
#include "tools/worldtool/parallel.h"
#include "tools/worldtool/tile_looks.h"
#include "tools/worldtool/world_folder.h"
#include "tools/worldtool/worldtool.h"

namespace {

constexpr uint64_t PNG_SIDE_LIMIT = 65535;           // what the PNG writer takes
constexpr uint64_t PIXEL_LIMIT = uint64_t{1} << 28;  // 16384 x 16384, 1 GiB, without --force

struct MapStyle {
  TileLooks looks;
  bool grid;
  bool biomes;
};

struct Canvas {
  uint64_t width;
  uint64_t height;
  std::vector<uint8_t> rgba;
  uint8_t* at(uint64_t x, uint64_t y) { return &rgba[(y * width + x) * 4]; }
};

// A new file that is removed again unless it is committed by a rename over
// its destination.
class TempFile {
 public:
  TempFile(std::string path, int fd) : path_(std::move(path)), fd_(fd), removed_if_killed_(path_) {}
  ~TempFile() {
    if (fd_ >= 0) close(fd_);
    if (!committed_) unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Writes bytes, flushes them to disk and renames the file over dest.
  // Returns 0 or errno.
  int commit(const std::vector<uint8_t>& bytes, const std::string& dest) {
    int error = 0;
    for (size_t at = 0; at < bytes.size() && error == 0;) {
      ssize_t n = write(fd_, bytes.data() + at, bytes.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        error = n < 0 ? errno : EIO;
      else
        at += static_cast<size_t>(n);
    }
    if (error == 0 && fsync(fd_) != 0) error = errno;
    if (close(fd_) != 0 && error == 0) error = errno;
    fd_ = -1;
    if (error == 0 && rename(path_.c_str(), dest.c_str()) != 0) error = errno;
    committed_ = error == 0;
    return error;
  }

 private:
  std::string path_;
  int fd_;
  bool committed_ = false;
  TemporaryName removed_if_killed_;
};

// The output must be a file that can be created beside its name and must not
// lie in the world folder, which the map never writes into.
TempFile open_output(const std::string& out, const std::optional<std::string>& world) {
  namespace fs = std::filesystem;
  fs::path path(out);
  if (out.empty() || !path.has_filename()) throw UsageError("--out needs a file name");
  if (is_directory(out)) throw UsageError("the output " + in_quotes(out) + " is a folder");
  std::string parent = path.parent_path().empty() ? "." : path.parent_path().string();
  if (world) {
    std::string world_real = resolved_path(*world);
    std::string parent_real = resolved_path(parent);
    if (!parent_real.empty() &&
        (parent_real == world_real || parent_real.starts_with(world_real + "/"))) {
      throw UsageError("the output " + in_quotes(out) + " is inside the world folder " +
                       in_quotes(*world) + ", which the map only reads");
    }
  }
  // ".NAME.PID.tmp" beside the output (appended piece by piece, see in_quotes).
  std::string temp_name(1, '.');
  temp_name += path.filename().string();
  temp_name += '.';
  temp_name += std::to_string(getpid());
  temp_name += ".tmp";
  std::string temp = (fs::path(parent) / temp_name).string();
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    throw UsageError("cannot write the output " + in_quotes(out) + ": " + std::strerror(errno));
  }
  return TempFile(temp, fd);
}

// A chunk file of the world that the game could have written: named after
// its own pos, a biome id of the table, and nothing but template tiles.
// Returns the fault, or empty.
std::string fault_in(const Chunk& chunk, Vec2i asked) {
  if (chunk.pos != asked) {
    return "holds chunk " + std::to_string(chunk.pos.x) + "," + std::to_string(chunk.pos.y);
  }
  if (chunk.biome_id < 0 || chunk.biome_id >= static_cast<int32_t>(biome_list.size())) {
    return "has biome id " + std::to_string(chunk.biome_id);
  }
  for (int i = 0; i < CHUNK_SIZE; ++i) {
    for (int j = 0; j < CHUNK_SIZE; ++j) {
      if (template_index(chunk.tiles[i][j]) < 0) {
        return "has a tile at local " + std::to_string(i) + "," + std::to_string(j) +
               " that is none of the game's tiles";
      }
    }
  }
  return {};
}

// The chunk from its file in the world folder if that file is whole and
// sound; otherwise generated, with a line about a file that could not be used.
Chunk chunk_for_map(Vec2i c, int64_t seed, const std::optional<std::string>& world,
                    std::atomic<uint64_t>& from_files) {
  if (world) {
    std::string path = chunk_file_path(*world, c.x, c.y);
    ChunkBytes bytes;
    ChunkFileRead read = read_chunk_file(path, bytes);
    if (read.status == ChunkReadStatus::OK) {
      Chunk chunk = decode_chunk(bytes);
      std::string fault = fault_in(chunk, c);
      if (fault.empty()) {
        from_files.fetch_add(1);
        return chunk;
      }
      report_line("chunk file " + path + " " + fault + "; generated instead");
    } else if (read.status == ChunkReadStatus::SHORT) {
      report_line("chunk file " + path + " is " + std::to_string(read.size) + " bytes, not " +
                  std::to_string(CHUNK_FILE_SIZE) + "; generated instead");
    } else if (read.status == ChunkReadStatus::UNREADABLE) {
      report_line("cannot read chunk file " + path + ": " + std::strerror(read.error) +
                  "; generated instead");
    } else if (read.status == ChunkReadStatus::NOT_REGULAR) {
      report_line("chunk file " + path + " is not a regular file; generated instead");
    }
  }
  return generate_chunk(c.x, c.y, seed);
}

// Halfway to white: visible on every tile colour, and the tile still shows.
void lighten(uint8_t* pixel) {
  for (int c = 0; c < 3; ++c) pixel[c] = static_cast<uint8_t>((pixel[c] + 255) / 2);
}

// Paints chunk into its block, whose top-left pixel is (left, top).
void paint_chunk(const Chunk& chunk, uint64_t left, uint64_t top, const MapStyle& style,
                 Canvas& canvas) {
  const int scale = style.looks.scale;
  const size_t row_bytes = static_cast<size_t>(scale) * 4;
  std::vector<uint8_t> biome_block;
  if (style.biomes) {
    Color c = get_biome_from_id(chunk.biome_id).color;
    for (int k = 0; k < scale * scale; ++k)
      biome_block.insert(biome_block.end(), {c.r, c.g, c.b, 255});
  }
  for (int i = 0; i < CHUNK_SIZE; ++i) {
    for (int j = 0; j < CHUNK_SIZE; ++j) {
      int index = template_index(chunk.tiles[i][j]);
      const std::vector<uint8_t>& block =
          style.biomes ? biome_block : style.looks.pixels[index < 0 ? 0 : index];
      for (int r = 0; r < scale; ++r) {
        std::memcpy(canvas.at(left + static_cast<uint64_t>(i) * scale,
                              top + static_cast<uint64_t>(j) * scale + r),
                    block.data() + r * row_bytes, row_bytes);
      }
    }
  }
  if (style.grid) {
    const uint64_t side = static_cast<uint64_t>(CHUNK_SIZE) * scale;
    for (uint64_t k = 0; k < side; ++k) lighten(canvas.at(left + k, top));
    for (uint64_t k = 1; k < side; ++k) lighten(canvas.at(left, top + k));
  }
}

void check_image_size(uint64_t width, uint64_t height, bool force) {
  std::string size = std::to_string(width) + " x " + std::to_string(height) + " pixels";
  if (width > PNG_SIDE_LIMIT || height > PNG_SIDE_LIMIT) {
    throw UsageError("the map would be " + size + "; a side can be at most " +
                     std::to_string(PNG_SIDE_LIMIT) + " pixels");
  }
  if (width * height > PIXEL_LIMIT && !force) {
    throw UsageError("the map would be " + size + "; more than " + std::to_string(PIXEL_LIMIT) +
                     " pixels needs --force");
  }
}

}  // namespace

int run_map(const std::vector<std::string>& words) {
  std::vector<AcceptedOption> accepted = region_command_options();
  accepted.insert(accepted.end(), {{"--out", true},
                                   {"--scale", true},
                                   {"--grid", false},
                                   {"--biomes", false},
                                   {"--world", true}});
  CommandLine line = split_command_line("map", words, accepted);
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
  std::optional<std::string> world;
  if (auto dir = line.value("--world")) {
    world = std::string(*dir);
    if (!is_directory(*world)) {
      std::error_code ignored;
      bool exists = std::filesystem::exists(*world, ignored);
      throw UsageError("the world folder " + in_quotes(*world) +
                       (exists ? " is not a folder" : " does not exist"));
    }
  }
  const std::string out(line.value("--out").value_or("map.png"));

  const uint64_t chunk_pixels = static_cast<uint64_t>(CHUNK_SIZE) * scale;
  Canvas canvas{region.width() * chunk_pixels, region.height() * chunk_pixels, {}};
  check_image_size(canvas.width, canvas.height, line.has("--force"));
  TempFile output = open_output(out, world);

  const MapStyle style{make_tile_looks(scale, draw_atlas(), ATLAS_WIDTH, ATLAS_HEIGHT),
                       line.has("--grid"), line.has("--biomes")};
  std::atomic<uint64_t> from_files{0};
  std::vector<uint8_t> png;
  try {
    canvas.rgba.resize(canvas.width * canvas.height * 4);
    bool complete =
        run_parallel(region.count(), {jobs, line.has("--quiet"), "map"}, [&](uint64_t k) {
          Chunk chunk = chunk_for_map(region.chunk(k), seed, world, from_files);
          paint_chunk(chunk, (k % region.width()) * chunk_pixels,
                      (k / region.width()) * chunk_pixels, style, canvas);
        });
    if (complete) {
      png = encode_png_rgba(static_cast<int>(canvas.width), static_cast<int>(canvas.height),
                            canvas.rgba.data());
    }
  } catch (const std::bad_alloc&) {
    report_line("not enough memory for a map of " + std::to_string(canvas.width) + " x " +
                std::to_string(canvas.height) + " pixels");
    return EXIT_FAILED;
  }
  if (interrupted()) {
    report_line("interrupted; no map written");
    return EXIT_INTERRUPTED;
  }
  canvas.rgba = {};
  if (int error = output.commit(png, out); error != 0) {
    report_line("cannot write the output " + in_quotes(out) + ": " + std::strerror(error));
    return EXIT_FAILED;
  }
  std::printf("%s: %llu x %llu pixels, %llu chunks (%llu from the world folder, %llu generated)\n",
              out.c_str(), static_cast<unsigned long long>(canvas.width),
              static_cast<unsigned long long>(canvas.height),
              static_cast<unsigned long long>(region.count()),
              static_cast<unsigned long long>(from_files.load()),
              static_cast<unsigned long long>(region.count() - from_files.load()));
  return EXIT_OK;
}
