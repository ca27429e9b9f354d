/*
 * Resolves paths and rejects a world folder without a chunks folder, with a message that fits the
 * likely mistake.
 */
#include "tools/worldtool/world_folder.h"

#include <filesystem>

#include "game/world/chunk_file.h"
#include "game/platform/platform.h"
#include "tools/worldtool/options.h"

std::string resolved_path(const std::string& path) {
  return platform::real_path(path).value_or(std::string());
}

namespace {

constexpr std::string_view LOOKS_LIKE =
    "; a world folder looks like data/worlds/NAME, with the chunk files in NAME/chunks";

// Named "chunks", or holding a file named like a chunk file.
bool looks_like_chunks_folder(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  std::string real = resolved_path(folder);
  // Tests the resolved name, so "." or a link that leads to a chunks folder is recognised too.
  if (fs::path(real).filename() == "chunks") return true;
  fs::directory_iterator it(folder, error);
  // At most 1000 entries are looked at, to bound the time in a huge folder. A listing error ends
  // the loop and gives false, not an exception.
  for (int seen = 0; !error && it != fs::directory_iterator() && seen < 1000; ++seen) {
    if (it->path().extension() == ".chunk") return true;
    it.increment(error);
  }
  return false;
}

}  // namespace

void check_world_folder(const std::string& world) {
  const std::string quoted = in_quotes(world);
  if (!is_directory(world)) {
    std::error_code ignored;
    bool exists = std::filesystem::exists(world, ignored);
    throw UsageError("the world folder " + quoted +
                     (exists ? " is not a folder" : " does not exist"));
  }
  // The folder passes here; what follows only chooses the wording of the error.
  if (is_directory(chunks_dir_path(world))) return;
  if (looks_like_chunks_folder(world)) {
    throw UsageError("the world folder " + quoted + " is a chunks folder" + std::string(LOOKS_LIKE));
  }
  throw UsageError("the world folder " + quoted + " has no chunks folder" + std::string(LOOKS_LIKE));
}
