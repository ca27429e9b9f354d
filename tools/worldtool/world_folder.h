// The world folder as the tools see it: chunk file paths that may be built
// from any thread, and the checks made before anything is read or written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// chunk_file_path and chunk_temp_path of the chunk file codec, which format
// through buffers shared by the whole process; these take a lock first.
std::string chunk_path(std::string_view world_dir, int64_t x, int64_t y);
std::string chunk_temp(std::string_view world_dir, int64_t x, int64_t y);

// True if path names a directory (following symbolic links).
bool is_directory(const std::string& path);

// The absolute path without symbolic links, or empty if it cannot be resolved.
std::string resolved_path(const std::string& path);
