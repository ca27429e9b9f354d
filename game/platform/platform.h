// What differs between Linux and Windows, and nothing else: opening files
// without following links, which file a name is, atomic replacement, durable
// sync, binary standard streams, folders, interrupts, the CPU count, free
// space and whether standard input has data. One implementation per system
// (platform_posix.cpp, platform_win32.cpp); the modules call only this.
//
// Durable sync waits until what was written has reached the disk itself, so
// that it survives a power cut or a kernel crash, not only the end of the
// process. Until then a written file or a new name may live only in the
// kernel's cache, and a power cut can leave a renamed file empty.
//
// Paths are UTF-8. Descriptors are the C library's (POSIX descriptors, or the
// Windows C runtime's over a handle): binary, never inherited by a child and
// never made a controlling terminal. The calls that can fail return 0 or an
// errno value.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Windows' C runtime has no EDQUOT (a full quota comes as ENOSPC there) and
// no ESTALE, which the store uses for "not the file it read".
#ifndef EDQUOT
#define EDQUOT ENOSPC
#endif
#ifndef ESTALE
#define ESTALE 1116  // beyond the C runtime's own values
#endif

namespace platform {

// Which file a name led to: device and inode, or on Windows the volume serial
// number and the file index.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};

enum class FileKind { REGULAR, DIRECTORY, LINK, FIFO, SOCKET, DEVICE, OTHER };

struct FileStatus {
  FileKind kind = FileKind::OTHER;
  FileId id;
  uint64_t size = 0;
  uint64_t links = 1;        // names of the file
  unsigned permissions = 0;  // the mode's 07777 bits (Windows: 0644, or 0444 if read-only)
};

// Of the file path names, symbolic links followed; of the link itself; of an
// open file.
int status_of(const std::string& path, FileStatus& out);
int link_status_of(const std::string& path, FileStatus& out);
int status_of_open(int fd, FileStatus& out);

// For reading, links followed. The open never waits (a FIFO without a writer).
int open_for_reading(const std::string& path, int& fd);
// For writing over the file from offset 0, without truncating it. A symbolic
// link as the last name is refused (ELOOP), and the open never waits.
int open_for_rewrite(const std::string& path, int& fd);
// A new file for writing, never one that exists (EEXIST) and never through a
// link; permissions less the umask.
int create_new_file(const std::string& path, unsigned permissions, int& fd);
// close(), which is where some file systems first report a failed write.
int close_file(int fd);

// Reads or writes at most size bytes; returns the count, or -1 with errno set
// (EINTR when a signal came first).
long read_some(int fd, void* data, size_t size);
long write_some(int fd, const void* data, size_t size);

int set_permissions(int fd, unsigned permissions);
int truncate_file(int fd, uint64_t size);

// The bytes and size of the open file fd, durable.
int sync_file_data(int fd);
// The names in the folder at path: files created, renamed or removed there.
// A file system that cannot sync folders counts as done, and so does Windows,
// whose file systems journal their names (replace_file writes through).
int sync_folder(const std::string& path);
// Everything written so far to the file system that holds path: one call in
// place of a sync per file after writing many. Windows lets only an
// administrator flush a whole volume; for anyone else this is 0 and the
// files are left to the system's cache.
int sync_file_system(const std::string& path);

// Renames from over to in one step: to names the old file or the new one,
// never neither (Windows: MoveFileExW, replacing and writing through).
int replace_file(const std::string& from, const std::string& to);
int remove_file(const std::string& path);
// The same, safe in a signal handler on POSIX.
int remove_file_now(const char* path);
// A folder with 0775 less the umask; its parent must exist.
int make_directory(const std::string& path);
// 0 if this process may write the file, or create files in the folder.
int check_writable(const std::string& path);
// The absolute path without links, "." or ".."; nothing if path names nothing.
std::optional<std::string> real_path(const std::string& path);
// The target of the symbolic link path.
int read_link(const std::string& path, std::string& target);

struct FreeSpace {
  uint64_t block_size = 0;       // a file takes whole blocks
  uint64_t available_blocks = 0;  // for this process
};
// Of the file system holding the folder path.
std::optional<FreeSpace> free_space(const std::string& path);

// The processors this process may run on, at least 1.
int cpu_count();
unsigned long process_id();

// Standard output and error as binary streams: a line ends with "\n" alone.
// Writes to a closed pipe or past a file-size limit fail with an error rather
// than end the process. Call first in main.
void prepare_standard_streams();
bool is_terminal(int fd);
// True if a read of standard input would return at once (data or its end).
bool input_ready();
// True if a write to standard error would not wait; safe in an interrupt.
bool error_output_ready();

// Ctrl-C (status 130), a termination request (SIGTERM, 143) or, on Windows,
// a closed console window (130) calls on_interrupt(status), each time. On
// POSIX it runs in a signal handler: it may only set atomics and call
// start_deadline. A blocking read is cut short by it (EINTR). On Windows it
// runs on a thread of its own, and after a closed console the process ends
// when main returns.
void handle_interrupts(void (*on_interrupt)(int status));
// Calls on_deadline once, milliseconds after the first call here, unless
// cancel_deadline came first. on_deadline ends the process with only
// async-signal-safe calls.
void prepare_deadline(void (*on_deadline)());
void start_deadline(long milliseconds);
void cancel_deadline();

// Interrupts held back from this thread, and from the threads it starts, for
// the object's lifetime, so that they reach the thread that waits for them
// (nothing to do on Windows, where they come on a thread of their own).
class InterruptsHeld {
 public:
  InterruptsHeld();
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  alignas(8) unsigned char saved_[128];
};

}  // namespace platform
