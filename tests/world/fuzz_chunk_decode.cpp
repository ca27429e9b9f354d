// libFuzzer target: decoding any bytes as a chunk file. A whole input must
// decode and encode back to the same bytes; a short one must give nothing; and the stored values,
// however odd, must format without harm.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "game/text/format.h"
#include "game/world/chunk_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<Chunk> chunk = decode_chunk(std::span<const uint8_t>(data, size));
  if (size < CHUNK_FILE_SIZE) {
    if (chunk.has_value()) std::abort();
    return 0;
  }
  if (!chunk.has_value()) std::abort();

  ChunkBytes again;
  encode_chunk(*chunk, again);
  for (size_t k = 0; k < CHUNK_FILE_SIZE; ++k) {
    if (again[k] != data[k]) std::abort();
  }

  const Tile t = chunk->tiles[data[1] % CHUNK_SIZE][data[2] % CHUNK_SIZE];
  format_text("%v %v %v %v %v %i", t.type, t.interaction, t.atlas_pos, chunk->pos, t.interactable,
              chunk->biome_id);
  return 0;
}
