#include "tools/worldtool/world_folder.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <mutex>

#include "game/world/chunk_file.h"

namespace {
std::mutex path_mutex;
}  // namespace

std::string chunk_path(std::string_view world_dir, int64_t x, int64_t y) {
  std::lock_guard lock(path_mutex);
  return chunk_file_path(world_dir, x, y);
}

std::string chunk_temp(std::string_view world_dir, int64_t x, int64_t y) {
  std::lock_guard lock(path_mutex);
  return chunk_temp_path(world_dir, x, y);
}

bool is_directory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string resolved_path(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::string result = resolved;
  free(resolved);
  return result;
}
