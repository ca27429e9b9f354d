#include "tools/png/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "game/platform/durable_sync.h"

namespace {

// Links followed at most, as the kernel's own limit.
constexpr int MAX_LINKS = 40;

std::atomic<unsigned> temp_counter{0};

std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

// The name a new file at path would get: path itself, or where the chain of
// links it starts ends, if the last link points at nothing yet. Returns 0 or
// errno.
int follow_links(const std::string& path, std::string& target) {
  target = path;
  for (int hop = 0; hop <= MAX_LINKS; ++hop) {
    struct stat st;
    if (lstat(target.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISLNK(st.st_mode)) return 0;
    char buffer[PATH_MAX];
    ssize_t n = readlink(target.c_str(), buffer, sizeof(buffer) - 1);
    if (n < 0) return errno;
    std::string next(buffer, static_cast<size_t>(n));
    target = next.starts_with('/') ? next : folder_of(target) + "/" + next;
  }
  return ELOOP;
}

}  // namespace

OutputFile::OutputFile(const std::string& path) : path_(path) { resolve(); }

void OutputFile::resolve() {
  auto fail = [&](Outcome outcome, const std::string& reason) {
    outcome_ = outcome;
    error_ = reason;
  };
  struct stat st;
  if (stat(path_.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      return fail(Outcome::NOT_REGULAR, std::string("is ") + kind_of(st.st_mode));
    }
    existing_mode_ = static_cast<int>(st.st_mode & 0777);
    char* real = realpath(path_.c_str(), nullptr);
    if (real == nullptr) return fail(Outcome::FAILED, std::strerror(errno));
    target_ = real;
    free(real);
    // A file this process may not write stays as it is, as a plain rewrite
    // would be refused, though the rename could replace it.
    if (access(target_.c_str(), W_OK) != 0) return fail(Outcome::FAILED, std::strerror(errno));
  } else if (errno != ENOENT) {
    return fail(Outcome::FAILED, std::strerror(errno));
  } else if (int error = follow_links(path_, target_); error != 0) {
    return fail(Outcome::FAILED, std::strerror(error));
  } else if (char* folder = realpath(folder_of(target_).c_str(), nullptr)) {
    // A new file: named from its folder's real path, like an existing one.
    std::string name = target_.substr(target_.rfind('/') + 1);
    target_ = std::string(folder) + (std::strcmp(folder, "/") == 0 ? "" : "/") + name;
    free(folder);
  }
  outcome_ = Outcome::RESOLVED;
}

bool OutputFile::create() {
  if (outcome_ != Outcome::RESOLVED) return false;
  const std::string folder = folder_of(target_);
  for (;;) {
    temp_ = folder + "/." + std::to_string(getpid()) + "." + std::to_string(temp_counter++) + ".tmp";
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd_ >= 0 || errno != EEXIST) break;
  }
  if (fd_ < 0) {
    temp_.clear();
    outcome_ = Outcome::FAILED;
    error_ = std::strerror(errno);
    return false;
  }
  // The replaced file keeps its permissions, as a rewrite would.
  if (existing_mode_ >= 0) fchmod(fd_, static_cast<mode_t>(existing_mode_));
  outcome_ = Outcome::OPEN;
  return true;
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) close(fd_);
  if (!committed_ && !temp_.empty()) unlink(temp_.c_str());
}

int OutputFile::commit() {
  if (fd_ < 0) return EBADF;
  int error = sync_file_data(fd_);
  if (close(fd_) != 0 && error == 0) error = errno;
  fd_ = -1;
  if (error == 0 && rename(temp_.c_str(), target_.c_str()) != 0) error = errno;
  committed_ = error == 0;
  // The new name too, or a power cut could bring the old file back.
  if (committed_) error = sync_folder(folder_of(target_));
  return error;
}
