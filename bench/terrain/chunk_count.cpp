// Generates a fixed number of chunks and nothing else, for counting the
// instructions a chunk costs under callgrind, where the benchmark's
// variable iteration counts get in the way:
//
//   valgrind --tool=callgrind --toggle-collect='generate_chunk(*)'
//     build/bench/bench/terrain/chunk_count 1000 avx2
//
// then divide the collected instructions by the count. Chunks near spawn
// walk the diagonal the benchmark walks.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "game/terrain/generation.h"
#include "game/world/game_world.h"
#include "noise/noise.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: chunk_count COUNT plain|sse2|avx2\n");
    return 2;
  }
  const long count = std::strtol(argv[1], nullptr, 10);
  const NoiseLanes lanes = std::strcmp(argv[2], "avx2") == 0   ? NoiseLanes::AVX2
                           : std::strcmp(argv[2], "sse2") == 0 ? NoiseLanes::SSE2
                                                               : NoiseLanes::PLAIN;
  if (!noise_detail::use_noise_lanes(lanes)) {
    std::fprintf(stderr, "chunk_count: the processor lacks the lanes %s\n", argv[2]);
    return 1;
  }
  unsigned digest = 0;
  for (long c = 0; c < count; ++c) {
    Chunk chunk = generate_chunk(c, -c, GAME_SEED);
    // Keeps every chunk alive for the optimiser.
    for (const auto& column : chunk.tiles) {
      for (const Tile& t : column) digest = digest * 31 + static_cast<unsigned>(t.atlas_pos.x);
    }
  }
  std::printf("%u\n", digest);
}
