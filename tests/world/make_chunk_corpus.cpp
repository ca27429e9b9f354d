// Writes the fuzzer's seed corpus into the folder given: real chunk files of
// the game's world and a few odd ones (short, longer, foreign values).
//
//   make_chunk_corpus SEED_DIR [MORE_DIRS...]   (every folder is created)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "game/terrain/generation.h"
#include "game/world/chunk_file.h"
#include "game/world/game_world.h"

namespace {

void write_seed(const std::filesystem::path& dir, const std::string& name, const uint8_t* data,
                size_t size) {
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_chunk_corpus SEED_DIR [MORE_DIRS...]\n");
    return 2;
  }
  for (int k = 1; k < argc; ++k) std::filesystem::create_directories(argv[k]);
  const std::filesystem::path dir = argv[1];

  ChunkBytes bytes;
  const int64_t positions[][2] = {{0, 0}, {-1, 2}, {12, -305}, {40, 40}, {-200, 7}};
  for (const auto& p : positions) {
    encode_chunk(generate_chunk(p[0], p[1], GAME_SEED), bytes);
    write_seed(dir, std::to_string(p[0]) + "_" + std::to_string(p[1]) + ".chunk", bytes.data(), bytes.size());
  }
  write_seed(dir, "short", bytes.data(), 1000);

  // Foreign values in every tile field and an unknown biome.
  for (size_t at = 16; at + 23 <= CHUNK_FILE_SIZE - 4; at += 23 * 37) {
    bytes[at + 20] = 0xC8;
    bytes[at + 21] = 0x02;
    bytes[at + 22] = 0xFF;
  }
  bytes[CHUNK_FILE_SIZE - 1] = 0x80;
  write_seed(dir, "foreign", bytes.data(), bytes.size());

  std::string longer(bytes.begin(), bytes.end());
  longer.append(100, '\x5A');
  write_seed(dir, "longer", reinterpret_cast<const uint8_t*>(longer.data()), longer.size());
  return 0;
}
