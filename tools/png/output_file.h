// A file the tools replace whole: written to a temporary beside it and renamed
// over it only when complete, so a failure or Ctrl-C leaves the old file (or
// none) and never a partial one.
//
// A symbolic link is followed to its target, which is what gets replaced; the
// link stays. Only a regular file (or a name that does not exist yet) is
// replaced: a folder, FIFO, socket or device is refused, and so is a file this
// process may not write. The temporary has a
// short name of its own (".PID.N.tmp"), so any name that is legal for the
// output is legal for the temporary too.
#pragma once

#include <string>

class OutputFile {
 public:
  enum class Outcome {
    RESOLVED,     // target() is known; create() makes the temporary
    OPEN,         // fd() takes the bytes
    NOT_REGULAR,  // the path names something that is no regular file
    FAILED,       // the target cannot be written, or the temporary made
  };

  // Resolves path, creating nothing yet. On NOT_REGULAR or FAILED, error()
  // says why: "is a FIFO" (NOT_REGULAR) or the system's reason (FAILED).
  explicit OutputFile(const std::string& path);
  // Creates the temporary beside the target: OPEN, or FAILED with error().
  bool create();
  ~OutputFile();  // removes the temporary unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  Outcome outcome() const { return outcome_; }
  const std::string& error() const { return error_; }
  // The file that will be replaced: path with every link followed.
  const std::string& target() const { return target_; }
  int fd() const { return fd_; }
  // The temporary the bytes go to until commit; empty unless OPEN.
  const std::string& temp_path() const { return temp_; }

  // Syncs the temporary to disk, closes it, renames it over the target and
  // syncs the target's folder, so the new file survives a power cut. Returns
  // 0 or the errno of the step that failed; the temporary is gone either way
  // (a failed folder sync comes after the rename).
  int commit();

 private:
  void resolve();

  std::string path_;
  std::string target_;
  std::string temp_;
  std::string error_;
  Outcome outcome_ = Outcome::FAILED;
  int fd_ = -1;
  int existing_mode_ = -1;  // the permission bits of a file being replaced
  bool committed_ = false;
};
