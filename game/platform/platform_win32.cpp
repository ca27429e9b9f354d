// The platform calls on Windows, over the Win32 API. Files are opened with
// CreateFileW, shared for reading, writing and deletion as POSIX files are,
// and handed to the C runtime as binary descriptors.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "game/platform/platform.h"

namespace platform {

namespace {

// MultiByteToWideChar runs twice, first with no buffer to learn the length in UTF-16 units, then
// to fill a string of that size. The length is passed explicitly, so no terminator is counted. An
// empty path returns early because the call rejects a zero length.
std::wstring wide(const std::string& path) {
  if (path.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), out.data(), n);
  return out;
}

// The reverse of wide, with the same two passes; real_path uses it to hand its result back as
// UTF-8.
std::string narrow(const std::wstring& path) {
  if (path.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

// The errno value of the last Win32 error.
int last_error() {
  // Call this before any other Win32 call, which could overwrite the thread's error code. Several
  // codes share one errno value, and a code not listed becomes EIO.
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:
      return EIO;
  }
}

// Sharing deletion lets a file be renamed or removed while a descriptor to it is open; without it
// those calls would fail with a sharing violation.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

int status_of_handle(HANDLE h, FileStatus& out) {
  // Only disk files have the information queried further down, so pipes, devices and unknown
  // handles get fixed values and an empty id.
  switch (GetFileType(h)) {
    case FILE_TYPE_PIPE:
      out = {FileKind::FIFO, {}, 0, 1, 0644};
      return 0;
    case FILE_TYPE_CHAR:
      out = {FileKind::DEVICE, {}, 0, 1, 0644};
      return 0;
    case FILE_TYPE_DISK:
      break;
    default:
      out = {FileKind::OTHER, {}, 0, 1, 0644};
      return 0;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return last_error();
  FileKind kind = FileKind::REGULAR;
  // Tested before the directory attribute because a link to a directory carries both. The
  // attribute shows only on a handle opened with FILE_FLAG_OPEN_REPARSE_POINT; otherwise the
  // handle is that of the target.
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    kind = FileKind::LINK;
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    kind = FileKind::DIRECTORY;
  }
  out.kind = kind;
  // Volume serial number and file index together identify the file, so two hard links to it give
  // the same id. The index is joined from two halves: high 1 and low 2 give 0x100000002.
  out.id = {info.dwVolumeSerialNumber,
            (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  out.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  out.links = info.nNumberOfLinks;
  out.permissions = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
  return 0;
}

int status_by_name(const std::string& path, DWORD flags, FileStatus& out) {
  // An access mask of 0 is enough to query attributes and does not ask for read permission.
  // FILE_FLAG_BACKUP_SEMANTICS is required for a directory to open at all.
  HANDLE h = CreateFileW(wide(path).c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  int error = status_of_handle(h, out);
  CloseHandle(h);
  return error;
}

// The handle as a C runtime descriptor, which then owns it.
int descriptor(HANDLE h, int flags, int& fd) {
  // Takes the result of CreateFileW unchecked, so callers can pass it straight on and a failed
  // open is reported here. On failure the handle is closed, and the caller has nothing to release.
  if (h == INVALID_HANDLE_VALUE) return last_error();
  fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    CloseHandle(h);
    return EMFILE;
  }
  return 0;
}

// The descriptor keeps ownership, so the result must not be closed. A bad descriptor yields -1,
// which equals INVALID_HANDLE_VALUE.
HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// Atomic because Windows runs console handlers on a thread of their own, while handle_interrupts
// stores the pointer from the caller's.
std::atomic<void (*)(int)> interrupt_handler{nullptr};
std::atomic<void (*)()> deadline_handler{nullptr};
HANDLE deadline_event = nullptr;   // set: the deadline is cancelled
std::atomic<bool> deadline_started{false};

// TRUE marks the event as dealt with; FALSE passes it to the next handler, and the system's
// default one ends the process.
BOOL WINAPI on_console_event(DWORD event) {
  void (*handler)(int) = interrupt_handler.load();
  if (handler == nullptr) return FALSE;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      handler(130);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // Returning would end the process at once: wait while main saves and
      // returns (Windows ends the process after a few seconds regardless).
      handler(130);
      Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

int status_of(const std::string& path, FileStatus& out) { return status_by_name(path, 0, out); }

// Describes the link itself where status_of follows it to the target.
int link_status_of(const std::string& path, FileStatus& out) {
  return status_by_name(path, FILE_FLAG_OPEN_REPARSE_POINT, out);
}

int status_of_open(int fd, FileStatus& out) {
  HANDLE h = handle_of(fd);
  if (h == INVALID_HANDLE_VALUE) return EBADF;
  return status_of_handle(h, out);
}

// Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open here; Windows reports access
// denied, which becomes EACCES.
int open_for_reading(const std::string& path, int& fd) {
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  return descriptor(h, _O_RDONLY, fd);
}

// Opens an existing file without truncating it, and refuses a link with ELOOP. The link is opened
// itself and the test is made on that handle, so the file tested is the one written.
int open_for_rewrite(const std::string& path, int& fd) {
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(h, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    CloseHandle(h);
    return ELOOP;
  }
  return descriptor(h, _O_WRONLY, fd);
}

// CREATE_NEW makes the existence test and the creation one step, so an existing file gives EEXIST
// and is left alone. Of the permissions only the owner's write bit counts: 0644 creates a normal
// file, 0444 a read-only one, which this descriptor can still write.
int create_new_file(const std::string& path, unsigned permissions, int& fd) {
  DWORD attributes = (permissions & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, CREATE_NEW,
                         attributes, nullptr);
  return descriptor(h, _O_WRONLY, fd);
}

int close_file(int fd) { return _close(fd) == 0 ? 0 : errno; }

// _read takes an unsigned count but returns an int, so a request is capped at 0x40000000 bytes. A
// short count is normal and callers must loop; -1 means failure, with the reason in errno.
long read_some(int fd, void* data, size_t size) {
  unsigned n = size > 0x40000000 ? 0x40000000u : static_cast<unsigned>(size);
  return _read(fd, data, n);
}

long write_some(int fd, const void* data, size_t size) {
  unsigned n = size > 0x40000000 ? 0x40000000u : static_cast<unsigned>(size);
  return _write(fd, data, n);
}

// Windows has no permission bits; only the write bit maps, to read-only.
int set_permissions(int, unsigned) { return 0; }

int truncate_file(int fd, uint64_t size) {
  // _chsize_s returns the error number itself, 0 on success, so errno is not consulted.
  return _chsize_s(fd, static_cast<long long>(size));
}

int sync_file_data(int fd) {
  HANDLE h = handle_of(fd);
  if (h == INVALID_HANDLE_VALUE) return EBADF;
  // FlushFileBuffers needs a handle with write access; a descriptor from open_for_reading gives
  // EACCES.
  return FlushFileBuffers(h) ? 0 : last_error();
}

int sync_folder(const std::string&) { return 0; }

int sync_file_system(const std::string& path) {
  wchar_t root[MAX_PATH];
  if (!GetVolumePathNameW(wide(path).c_str(), root, MAX_PATH)) return last_error();
  // The trailing backslash has to go, since with it the name means the root folder and not the
  // volume.
  std::wstring volume = L"\\\\.\\" + std::wstring(root);  // \\.\C:
  while (!volume.empty() && volume.back() == L'\\') volume.pop_back();
  HANDLE h = CreateFileW(volume.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;  // not an administrator
  int error = FlushFileBuffers(h) ? 0 : last_error();
  CloseHandle(h);
  return error;
}

// Both paths must be on one volume, as MOVEFILE_COPY_ALLOWED is not given. Write-through holds the
// return back until the move has reached the disk.
int replace_file(const std::string& from, const std::string& to) {
  return MoveFileExW(wide(from).c_str(), wide(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? 0
             : last_error();
}

int remove_file(const std::string& path) {
  return DeleteFileW(wide(path).c_str()) ? 0 : last_error();
}

// The deadline runs on a thread of its own here, where allocation is safe.
int remove_file_now(const char* path) { return remove_file(path); }

int make_directory(const std::string& path) {
  return CreateDirectoryW(wide(path).c_str(), nullptr) ? 0 : last_error();
}

int check_writable(const std::string& path) {
  DWORD attributes = GetFileAttributesW(wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return last_error();
  // On a directory the read-only attribute does not stop files being created inside, so it is
  // ignored there. Access control lists are not consulted.
  if ((attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return EACCES;
  }
  return 0;
}

std::optional<std::string> real_path(const std::string& path) {
  // Opened without FILE_FLAG_OPEN_REPARSE_POINT, so links are followed and the name asked for
  // below is the target's. The path must exist.
  HANDLE h = CreateFileW(wide(path).c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<wchar_t> buffer(32768);
  DWORD n = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                      FILE_NAME_NORMALIZED);
  CloseHandle(h);
  // On success n excludes the terminator; if the buffer is too small, n is the size needed, hence
  // the test against the buffer's size.
  if (n == 0 || n >= buffer.size()) return std::nullopt;
  std::wstring name(buffer.data(), n);
  // Without the long-path prefix: \\?\C:\x is C:\x, \\?\UNC\host\share is \\host\share.
  if (name.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    // The UNC prefix is tested first because it also begins with the shorter one, whose removal
    // would leave UNC\host\share.
    name.replace(0, 8, L"\\\\");
  } else if (name.rfind(L"\\\\?\\", 0) == 0) {
    name.erase(0, 4);
  }
  for (wchar_t& c : name) {
    if (c == L'\\') c = L'/';
  }
  return narrow(name);
}

// EINVAL is what POSIX readlink gives for a path that is not a link; the output string stays
// untouched.
int read_link(const std::string&, std::string&) { return EINVAL; }

std::optional<FreeSpace> free_space(const std::string& path) {
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(wide(path).c_str(), &available, nullptr, nullptr)) return std::nullopt;
  // The cluster size needs the volume's root.
  wchar_t root[MAX_PATH];
  DWORD sectors = 0, bytes = 0, free_clusters = 0, clusters = 0;
  // Used when the volume's geometry can't be read, and it keeps the division below from meeting
  // zero.
  uint64_t cluster = 4096;
  if (GetVolumePathNameW(wide(path).c_str(), root, MAX_PATH) &&
      GetDiskFreeSpaceW(root, &sectors, &bytes, &free_clusters, &clusters) && sectors * bytes != 0) {
    cluster = uint64_t{sectors} * bytes;
  }
  // Counts whole clusters, rounding down: 8 sectors of 512 bytes make 4096, and 10000 available
  // bytes give 2.
  return FreeSpace{cluster, available.QuadPart / cluster};
}

int cpu_count() {
  DWORD_PTR process = 0, system = 0;
  // Counts the processors this process may run on, so a mask of 0x0F gives 4 even on a larger
  // machine. A zero mask falls through to the hardware count, which may itself be 0 when unknown.
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    return __builtin_popcountll(process);
  }
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

unsigned long process_id() { return GetCurrentProcessId(); }

void prepare_standard_streams() {
  // Standard input stays text: a query file with Windows line ends reads as
  // lines ending in "\n".
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

bool is_terminal(int fd) { return _isatty(fd) != 0; }

// True means that a read should not wait, which includes end of input and a closed pipe.
bool input_ready() {
  HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return true;  // a read ends at once
  switch (GetFileType(h)) {
    case FILE_TYPE_PIPE: {
      DWORD available = 0;
      if (!PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr)) return true;  // closed
      return available > 0;
    }
    case FILE_TYPE_CHAR:
      return WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
    default:
      return true;  // a file
  }
}

bool error_output_ready() { return true; }

void handle_interrupts(void (*on_interrupt)(int status)) {
  // Stored before registration, so an event arriving at once already finds the handler.
  interrupt_handler.store(on_interrupt);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

void prepare_deadline(void (*on_deadline)()) {
  deadline_handler.store(on_deadline);
  // A manual-reset event, initially unset. Once set it stays set, so a cancellation made before
  // start_deadline still holds.
  deadline_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

void start_deadline(long milliseconds) {
  // Needs prepare_deadline first. The exchange lets only the first call start a thread.
  if (deadline_event == nullptr || deadline_started.exchange(true)) return;
  std::thread([milliseconds] {
    // Only a timeout fires the handler; cancel_deadline sets the event, which ends the wait early
    // and lets the thread finish quietly.
    if (WaitForSingleObject(deadline_event, static_cast<DWORD>(milliseconds)) == WAIT_TIMEOUT) {
      if (void (*fire)() = deadline_handler.load()) fire();
    }
  }).detach();
}

void cancel_deadline() {
  if (deadline_event != nullptr) SetEvent(deadline_event);
}

InterruptsHeld::InterruptsHeld() : saved_{} {}

InterruptsHeld::~InterruptsHeld() = default;

}  // namespace platform
