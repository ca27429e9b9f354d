// Writes the fuzzers' seed corpora into the folders given: for the decoder,
// real chunk files of the game's world and a few odd ones (short, longer,
// foreign values); for the store (--store), chunk (0, 0)'s file after one
// control byte of each kind that fuzz_store_save reads.
//
//   make_chunk_corpus SEED_DIR [MORE_DIRS...]   (every folder is created)
//   make_chunk_corpus --store SEED_DIR [MORE_DIRS...]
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

// Chunk (0, 0)'s file after each control byte: every length, a changed
// tile, each swap between load and save, a stale temporary, save_world.
void write_store_seeds(const std::filesystem::path& dir) {
  ChunkBytes bytes;
  encode_chunk(generate_chunk(0, 0, GAME_SEED), bytes);
  for (int control : {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x0B, 0x13, 0x23, 0x33, 0x43, 0x83, 0x1B, 0x9B}) {
    std::string seed(1, static_cast<char>(control));
    seed.append(bytes.begin(), bytes.end());
    write_seed(dir, "store_" + std::to_string(control), reinterpret_cast<const uint8_t*>(seed.data()),
               seed.size());
  }
}

int main(int argc, char** argv) {
  const bool store = argc > 1 && std::string(argv[1]) == "--store";
  const int first = store ? 2 : 1;
  if (argc <= first) {
    std::fprintf(stderr, "usage: make_chunk_corpus [--store] SEED_DIR [MORE_DIRS...]\n");
    return 2;
  }
  for (int k = first; k < argc; ++k) std::filesystem::create_directories(argv[k]);
  const std::filesystem::path dir = argv[first];
  if (store) {
    write_store_seeds(dir);
    return 0;
  }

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
