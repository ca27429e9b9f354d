// Durable sync: waiting until what was written has reached the disk itself, so
// that it survives a power cut or a kernel crash, not only the end of the
// process. Until then a written file or a new name may live only in the
// kernel's cache, and a power cut can leave a renamed file empty.
//
// One implementation per platform (durable_sync_posix.cpp); every call of the
// game and the tools that makes data durable goes through these. Each returns
// 0 or the errno of the failure.
#pragma once

#include <string>

// The bytes and size of the open file fd.
int sync_file_data(int fd);

// The names in the folder at path: files created, renamed or removed there.
// A file system that cannot sync folders counts as done.
int sync_folder(const std::string& path);

// Everything written so far to the file system that holds path: one call in
// place of a sync per file after writing many.
int sync_file_system(const std::string& path);
