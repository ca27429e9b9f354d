// Writing the chunk files of a region on every core: the work behind
// `worldtool generate`, apart from its command line, for the benchmark.
#pragma once

#include <cstdint>
#include <string>

#include "tools/worldtool/options.h"
#include "tools/worldtool/pool.h"

struct GenerateJob {
  std::string world;  // the world folder; its chunks folder must exist
  Region region;
  int64_t seed;
  bool overwrite;  // replace files that exist instead of skipping them
};

struct GenerateCounts {
  uint64_t written;
  uint64_t skipped;
  uint64_t failed;  // each reported on standard error
  bool complete;    // false if Ctrl-C or a lasting failure stopped it
  bool stopped;     // a failure every further file would meet (a full disk, a
                    // read-only or vanished folder) ended the run; reported once
};

GenerateCounts generate_chunk_files(const GenerateJob& job, const RunOptions& run);
