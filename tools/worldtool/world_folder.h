// The world folder as the tools see it: the checks made before anything is
// read or written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// True if path names a directory (following symbolic links).
bool is_directory(const std::string& path);

// The absolute path without symbolic links, or empty if it cannot be resolved.
std::string resolved_path(const std::string& path);
