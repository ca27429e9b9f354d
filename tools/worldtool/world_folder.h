// The world folder as the tools see it: the checks made before anything is
// read or written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The absolute path without symbolic links, or empty if it cannot be resolved.
std::string resolved_path(const std::string& path);
