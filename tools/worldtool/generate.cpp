// generate: the chunk files of a region, written the way the game writes a
// chunk it has just generated (the same codec, names and crash-safe
// replacement through a temporary file), so that the game later reads them as
// its own. Files that exist are left alone unless --overwrite is given.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "game/terrain/generation.h"
#include "game/world/chunk_file.h"
#include "game/platform/platform.h"
#include "tools/worldtool/console.h"
#include "tools/worldtool/generate_files.h"
#include "tools/worldtool/interrupts.h"
#include "tools/worldtool/options.h"
#include "tools/worldtool/pool.h"
#include "tools/worldtool/temporaries.h"
#include "tools/worldtool/world_folder.h"
#include "tools/worldtool/worldtool.h"

namespace {

// A region whose files need more than this asks for --force, even where the
// disk holds them.
constexpr uint64_t FORCE_BYTES = uint64_t{1} << 30;

// The world folder and its chunks folder, made like the game makes them
// (0775 less the umask); their parents must exist.
void prepare_world_folder(const std::string& world) {
  for (const std::string& dir : {world, chunks_dir_path(world)}) {
    if (is_directory(dir)) continue;
    if (int error = platform::make_directory(dir); error != 0) {
      throw UsageError("cannot create the folder " + in_quotes(dir) + ": " + std::strerror(error));
    }
  }
  std::string chunks = chunks_dir_path(world);
  if (int error = platform::check_writable(chunks); error != 0) {
    throw UsageError("cannot write into " + in_quotes(chunks) + ": " + std::strerror(error));
  }
}

// "1234567 bytes (1.2 MiB)"
std::string bytes_text(uint64_t bytes) {
  static constexpr const char* units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  std::string text = std::to_string(bytes) + " bytes";
  if (bytes < 1024) return text;
  double value = static_cast<double>(bytes);
  int unit = -1;
  while (value >= 1024 && unit < 5) {
    value /= 1024;
    ++unit;
  }
  char shown[32];
  std::snprintf(shown, sizeof(shown), " (%.1f %s)", value, units[unit]);
  return text + shown;
}

// The chunks folder or, where it is not (before it is made, or gone), the
// nearest folder above it; empty if there is none.
std::string nearest_chunks_folder(const std::string& world) {
  std::string parent = std::filesystem::path(world).parent_path().string();
  for (const std::string& dir : {chunks_dir_path(world), world, parent.empty() ? "." : parent}) {
    if (is_directory(dir)) return dir;
  }
  return {};
}

// The file system that will hold the chunk files.
std::optional<platform::FreeSpace> chunk_file_system(const std::string& world) {
  std::string dir = nearest_chunks_folder(world);
  if (dir.empty()) return std::nullopt;
  return platform::free_space(dir);
}

// Refuses, unless forced, a region whose files do not fit into the free
// space or need more than FORCE_BYTES. Each file takes whole blocks.
void check_space(const GenerateJob& job, bool force) {
  if (force) return;
  std::optional<platform::FreeSpace> fs = chunk_file_system(job.world);
  uint64_t block = fs && fs->block_size != 0 ? fs->block_size : 1;
  uint64_t file_bytes = (CHUNK_FILE_SIZE + block - 1) / block * block;
  uint64_t chunks = job.region.count();
  uint64_t needed = 0;
  if (__builtin_mul_overflow(chunks, file_bytes, &needed)) needed = UINT64_MAX;
  std::string need = "the region's " + std::to_string(chunks) + " chunk files need " +
                     bytes_text(needed);
  if (fs) {
    uint64_t free_bytes = 0;
    if (__builtin_mul_overflow(fs->available_blocks, block, &free_bytes)) {
      free_bytes = UINT64_MAX;
    }
    if (needed > free_bytes) {
      throw UsageError(need + " but " + in_quotes(job.world) + " has " + bytes_text(free_bytes) +
                       " free; --force starts anyway");
    }
  }
  if (needed > FORCE_BYTES) throw UsageError(need + ", more than 1 GiB; --force allows it");
}

// A failure that every further chunk file would meet as well: the disk or
// quota is full, the file system read-only, or the chunks folder gone or no
// longer writable. Anything else is the one file's own (a read-only file, a
// folder in its place) and the others are still written.
bool failure_lasts(int error, const std::string& chunks_dir) {
  if (error == ENOSPC || error == EDQUOT || error == EROFS) return true;
  if (error == ENOENT || error == ENOTDIR || error == EACCES || error == EPERM) {
    return !is_directory(chunks_dir) ||
           platform::check_writable(chunks_dir) != 0;
  }
  return false;
}

}  // namespace

GenerateCounts generate_chunk_files(const GenerateJob& job, const RunOptions& run) {
  const std::string chunks_dir = chunks_dir_path(job.world);
  std::atomic<uint64_t> written{0}, skipped{0}, failed{0};
  std::atomic<bool> stop{false};
  RunOptions options = run;
  options.stop = &stop;
  bool complete = run_parallel(job.region.count(), options, [&](uint64_t k) {
    Vec2i c = job.region.chunk(k);
    std::string path = chunk_file_path(job.world, c.x, c.y);
    platform::FileStatus st;
    if (!job.overwrite && platform::link_status_of(path, st) == 0) {
      skipped.fetch_add(1);
      return;
    }
    ChunkBytes bytes;
    encode_chunk(generate_chunk(c.x, c.y, job.seed), bytes);
    int error = 0;
    {
      std::string temp = chunk_temp_path(job.world, c.x, c.y);
      TemporaryName removed_if_killed(temp);
      error = replace_chunk_file(path, temp, bytes, Durability::CRASH_SAFE);
    }
    if (error == 0) {
      written.fetch_add(1);
      return;
    }
    failed.fetch_add(1);
    bool lasting = failure_lasts(error, chunks_dir);
    // Of the workers that meet a lasting failure at once, one reports it.
    if (lasting && stop.exchange(true)) return;
    report_line("cannot write chunk file " + shown_text(chunks_dir) +
                path.substr(chunks_dir.size()) + ": " + std::strerror(error));
  });
  return {written.load(), skipped.load(), failed.load(), complete, stop.load()};
}

int run_generate(const std::vector<std::string>& words) {
  std::vector<AcceptedOption> accepted = region_command_options();
  accepted.insert(accepted.end(), {{"--world", true}, {"--overwrite", false}});
  CommandLine line = split_command_line("generate", words, accepted);
  if (!line.arguments.empty()) {
    throw UsageError("generate takes no arguments, got " + in_quotes(line.arguments.front()));
  }
  auto world = line.value("--world");
  if (!world || world->empty()) throw UsageError("generate needs --world DIR, the world folder");
  GenerateJob job{std::string(*world), region_option(line), seed_option(line),
                  line.has("--overwrite")};
  RunOptions run{jobs_option(line), line.has("--quiet"), "generate"};
  check_space(job, line.has("--force"));
  prepare_world_folder(job.world);

  GenerateCounts counts = generate_chunk_files(job, run);
  // One sync for every file written, before they are reported whole: until
  // then a power cut could leave any of them empty. A vanished chunks folder
  // is reported by the counts; its file system is still synced.
  const std::string synced = nearest_chunks_folder(job.world);
  if (counts.written > 0 && !synced.empty()) {
    if (int error = platform::sync_file_system(synced); error != 0) {
      report_line("cannot sync the chunk files in " + shown_text(synced) + ": " +
                  std::strerror(error));
      return interrupted() ? EXIT_INTERRUPTED : EXIT_FAILED;
    }
  }
  const std::string whole =
      std::to_string(counts.written) + " chunk files were written, each of them whole";
  if (interrupted()) {
    report_line("interrupted; " + whole);
    return EXIT_INTERRUPTED;
  }
  if (counts.stopped) {
    report_line("stopped; " + whole);
    return EXIT_FAILED;
  }
  std::printf("%s: %llu chunk files written, %llu skipped (already there), %llu failed\n",
              shown_text(chunks_dir_path(job.world)).c_str(),
              static_cast<unsigned long long>(counts.written),
              static_cast<unsigned long long>(counts.skipped),
              static_cast<unsigned long long>(counts.failed));
  return counts.failed == 0 ? EXIT_OK : EXIT_FAILED;
}
