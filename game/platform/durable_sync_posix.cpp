// Durable sync on Linux and other POSIX systems: fsync of the file, and of
// the folder opened read-only for its names; syncfs (Linux) for a whole file
// system.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "game/platform/platform.h"

namespace platform {

namespace {

// fsync is not restarted by SA_RESTART on every system.
int fsync_retrying(int fd) {
  while (fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Runs sync on the folder at path, opened read-only: a folder cannot be
// opened for writing, and fsync needs only a descriptor of it.
template <class Sync>
int on_folder(const std::string& path, Sync sync) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = sync(fd);
  if (close(fd) != 0 && error == 0) error = errno;
  return error;
}

}  // namespace

int sync_file_data(int fd) { return fsync_retrying(fd); }

int sync_folder(const std::string& path) {
  // EINVAL: a file system that cannot sync a folder (some network and FUSE
  // ones); there is nothing to wait for, and a save must not fail for it.
  int error = on_folder(path, fsync_retrying);
  return error == EINVAL ? 0 : error;
}

int sync_file_system(const std::string& path) {
  return on_folder(path, [](int fd) { return syncfs(fd) == 0 ? 0 : errno; });
}

}  // namespace platform
