// generate: the chunk files of a region, written the way the game writes a
// chunk it has just generated (the same codec, names and crash-safe
// replacement through a temporary file), so that the game later reads them as
// its own. Files that exist are left alone unless --overwrite is given.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "game/terrain/generation.h"
#include "game/world/chunk_file.h"
#include "tools/worldtool/generate_files.h"
#include "tools/worldtool/options.h"
#include "tools/worldtool/parallel.h"
#include "tools/worldtool/world_folder.h"
#include "tools/worldtool/worldtool.h"

namespace {

// The world folder and its chunks folder, made like the game makes them
// (0775 less the umask); their parents must exist.
void prepare_world_folder(const std::string& world) {
  for (const std::string& dir : {world, chunks_dir_path(world)}) {
    if (is_directory(dir)) continue;
    if (mkdir(dir.c_str(), 0775) != 0) {
      throw UsageError("cannot create the folder " + in_quotes(dir) + ": " + std::strerror(errno));
    }
  }
  std::string chunks = chunks_dir_path(world);
  if (access(chunks.c_str(), W_OK | X_OK) != 0) {
    throw UsageError("cannot write into " + in_quotes(chunks) + ": " + std::strerror(errno));
  }
}

}  // namespace

GenerateCounts generate_chunk_files(const GenerateJob& job, const RunOptions& run) {
  std::atomic<uint64_t> written{0}, skipped{0}, failed{0};
  bool complete = run_parallel(job.region.count(), run, [&](uint64_t k) {
    Vec2i c = job.region.chunk(k);
    std::string path = chunk_file_path(job.world, c.x, c.y);
    struct stat st;
    if (!job.overwrite && lstat(path.c_str(), &st) == 0) {
      skipped.fetch_add(1);
      return;
    }
    ChunkBytes bytes;
    encode_chunk(generate_chunk(c.x, c.y, job.seed), bytes);
    if (int error = replace_chunk_file(path, chunk_temp_path(job.world, c.x, c.y), bytes); error != 0) {
      report_line("cannot write chunk file " + path + ": " + std::strerror(error));
      failed.fetch_add(1);
      return;
    }
    written.fetch_add(1);
  });
  return {written.load(), skipped.load(), failed.load(), complete};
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
  prepare_world_folder(job.world);

  GenerateCounts counts = generate_chunk_files(job, run);
  if (!counts.complete) {
    report_line("interrupted; " + std::to_string(counts.written) +
                " chunk files were written, each of them whole");
    return EXIT_INTERRUPTED;
  }
  std::printf("%s: %llu chunk files written, %llu skipped (already there), %llu failed\n",
              chunks_dir_path(job.world).c_str(), static_cast<unsigned long long>(counts.written),
              static_cast<unsigned long long>(counts.skipped),
              static_cast<unsigned long long>(counts.failed));
  return counts.failed == 0 ? EXIT_OK : EXIT_FAILED;
}
