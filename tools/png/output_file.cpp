#include "tools/png/output_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "game/platform/platform.h"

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

const char* kind_of(platform::FileKind kind) {
  using platform::FileKind;
  if (kind == FileKind::DIRECTORY) return "a folder";
  if (kind == FileKind::FIFO) return "a FIFO";
  if (kind == FileKind::SOCKET) return "a socket";
  if (kind == FileKind::DEVICE) return "a device";
  return "not a regular file";
}

// The name a new file at path would get: path itself, or where the chain of
// links it starts ends, if the last link points at nothing yet. Returns 0 or
// errno.
int follow_links(const std::string& path, std::string& target) {
  target = path;
  for (int hop = 0; hop <= MAX_LINKS; ++hop) {
    platform::FileStatus st;
    if (int error = platform::link_status_of(target, st); error != 0) {
      return error == ENOENT ? 0 : error;
    }
    if (st.kind != platform::FileKind::LINK) return 0;
    std::string next;
    if (int error = platform::read_link(target, next); error != 0) return error;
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
  platform::FileStatus st;
  if (int error = platform::status_of(path_, st); error == 0) {
    if (st.kind != platform::FileKind::REGULAR) {
      return fail(Outcome::NOT_REGULAR, std::string("is ") + kind_of(st.kind));
    }
    existing_mode_ = static_cast<int>(st.permissions & 0777);
    std::optional<std::string> real = platform::real_path(path_);
    if (!real) return fail(Outcome::FAILED, std::strerror(errno));
    target_ = *real;
    // A file this process may not write stays as it is, as a plain rewrite
    // would be refused, though the rename could replace it.
    if (int denied = platform::check_writable(target_); denied != 0) {
      return fail(Outcome::FAILED, std::strerror(denied));
    }
  } else if (error != ENOENT) {
    return fail(Outcome::FAILED, std::strerror(error));
  } else if (int error = follow_links(path_, target_); error != 0) {
    return fail(Outcome::FAILED, std::strerror(error));
  } else if (std::optional<std::string> folder = platform::real_path(folder_of(target_))) {
    // A new file: named from its folder's real path, like an existing one.
    std::string name = target_.substr(target_.rfind('/') + 1);
    target_ = *folder + (*folder == "/" ? "" : "/") + name;
  }
  outcome_ = Outcome::RESOLVED;
}

bool OutputFile::create() {
  if (outcome_ != Outcome::RESOLVED) return false;
  const std::string folder = folder_of(target_);
  int error = 0;
  for (;;) {
    temp_ = folder + "/." + std::to_string(platform::process_id()) + "." +
            std::to_string(temp_counter++) + ".tmp";
    error = platform::create_new_file(temp_, 0666, fd_);
    if (error != EEXIST) break;
  }
  if (error != 0) {
    fd_ = -1;
    temp_.clear();
    outcome_ = Outcome::FAILED;
    error_ = std::strerror(error);
    return false;
  }
  // The replaced file keeps its permissions, as a rewrite would.
  if (existing_mode_ >= 0) platform::set_permissions(fd_, static_cast<unsigned>(existing_mode_));
  outcome_ = Outcome::OPEN;
  return true;
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) platform::close_file(fd_);
  if (!committed_ && !temp_.empty()) platform::remove_file(temp_);
}

int OutputFile::commit() {
  if (fd_ < 0) return EBADF;
  int error = platform::sync_file_data(fd_);
  int closed = platform::close_file(fd_);
  if (error == 0) error = closed;
  fd_ = -1;
  if (error == 0) error = platform::replace_file(temp_, target_);
  committed_ = error == 0;
  // The new name too, or a power cut could bring the old file back.
  if (committed_) error = platform::sync_folder(folder_of(target_));
  return error;
}
