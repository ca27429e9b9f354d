// The world folder as the tools see it: the checks made before anything is
// read or written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The absolute path without symbolic links, or empty if it cannot be resolved.
std::string resolved_path(const std::string& path);

// A world folder to read, as the game makes them: data/worlds/NAME holding
// the chunks folder NAME/chunks. Throws UsageError for a path that does not
// exist, is no folder, has no chunks folder, or is itself a chunks folder
// (named "chunks", or holding chunk files).
void check_world_folder(const std::string& world);
