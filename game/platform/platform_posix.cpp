// The platform calls on Linux and other POSIX systems, the browser's
// emscripten among them; the durable sync is a file of its own for each
// (durable_sync_posix.cpp, durable_sync_web.cpp).
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <thread>

#include "game/platform/platform.h"

namespace platform {

namespace {

// The S_IS macros compare the whole type field of the mode, so at most one test matches and their
// order does not matter.
FileKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::REGULAR;
  if (S_ISDIR(mode)) return FileKind::DIRECTORY;
  if (S_ISLNK(mode)) return FileKind::LINK;
  if (S_ISFIFO(mode)) return FileKind::FIFO;
  if (S_ISSOCK(mode)) return FileKind::SOCKET;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return FileKind::DEVICE;
  return FileKind::OTHER;
}

// Shared by the three status calls, so they differ only in how they reach the file. The mask drops
// the type bits: mode 0100644 is reported as 0644.
void fill(const struct stat& st, FileStatus& out) {
  out.kind = kind_of(st.st_mode);
  out.id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  out.size = static_cast<uint64_t>(st.st_size);
  out.links = static_cast<uint64_t>(st.st_nlink);
  out.permissions = static_cast<unsigned>(st.st_mode & 07777);
}

// Takes the result of open() directly, so that no other call can change errno in between. On
// failure out becomes negative too.
int opened(int fd, int& out) {
  out = fd;
  return fd < 0 ? errno : 0;
}

// Atomic because a signal handler reads it, at a moment the main code does not choose.
std::atomic<void (*)(int)> interrupt_handler{nullptr};
void (*deadline_handler)() = nullptr;
timer_t deadline_timer;
bool have_deadline_timer = false;

extern "C" void on_signal(int signal) {
  // The pointer is loaded once, so the one tested is the one called. SIGINT (2) gives 130 and
  // SIGTERM (15) gives 143.
  if (void (*handler)(int) = interrupt_handler.load()) handler(128 + signal);
}

extern "C" void on_alarm(int) {
  if (deadline_handler != nullptr) deadline_handler();
}

}  // namespace

int status_of(const std::string& path, FileStatus& out) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return errno;
  fill(st, out);
  return 0;
}

int link_status_of(const std::string& path, FileStatus& out) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno;
  fill(st, out);
  return 0;
}

int status_of_open(int fd, FileStatus& out) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  fill(st, out);
  return 0;
}

int open_for_reading(const std::string& path, int& fd) {
  return opened(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC), fd);
}

int open_for_rewrite(const std::string& path, int& fd) {
  // Without O_TRUNC the old bytes beyond a shorter write stay until truncate_file cuts them.
  // O_NONBLOCK makes a FIFO with no reader fail instead of waiting for one.
  return opened(open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC), fd);
}

int create_new_file(const std::string& path, unsigned permissions, int& fd) {
  // O_EXCL makes the existence test and the creation one step, so two processes cannot both create
  // the same name.
  return opened(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     static_cast<mode_t>(permissions)),
                fd);
}

int close_file(int fd) { return close(fd) == 0 ? 0 : errno; }

long read_some(int fd, void* data, size_t size) { return read(fd, data, size); }

long write_some(int fd, const void* data, size_t size) { return write(fd, data, size); }

int set_permissions(int fd, unsigned permissions) {
  return fchmod(fd, static_cast<mode_t>(permissions)) == 0 ? 0 : errno;
}

int truncate_file(int fd, uint64_t size) {
  return ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : errno;
}

int replace_file(const std::string& from, const std::string& to) {
  // rename() works only within one file system; across two it fails with EXDEV.
  return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int remove_file(const std::string& path) { return remove_file_now(path.c_str()); }

// Takes a plain C string and calls only unlink, so nothing is allocated when a signal handler uses
// it.
int remove_file_now(const char* path) { return unlink(path) == 0 ? 0 : errno; }

int make_directory(const std::string& path) {
  return mkdir(path.c_str(), 0775) == 0 ? 0 : errno;
}

int check_writable(const std::string& path) {
  struct stat st;
  // Files are made in a folder through its search permission as well.
  int how = stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? W_OK | X_OK : W_OK;
  // AT_EACCESS tests the effective user and group, which open() goes by, rather than the real
  // ones.
  return faccessat(AT_FDCWD, path.c_str(), how, AT_EACCESS) == 0 ? 0 : errno;
}

std::optional<std::string> real_path(const std::string& path) {
  // Given a null buffer, realpath allocates the result with malloc, so it is copied and then freed
  // here.
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string result = resolved;
  free(resolved);
  return result;
}

int read_link(const std::string& path, std::string& target) {
  char buffer[PATH_MAX];
  ssize_t n = readlink(path.c_str(), buffer, sizeof(buffer) - 1);
  if (n < 0) return errno;
  // readlink writes no terminating zero, so the length comes from its return value.
  target.assign(buffer, static_cast<size_t>(n));
  return 0;
}

std::optional<FreeSpace> free_space(const std::string& path) {
  struct statvfs fs;
  if (statvfs(path.c_str(), &fs) != 0) return std::nullopt;
  // f_bavail is counted in f_frsize units; f_bsize stands in only where that field is zero.
  return FreeSpace{fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize, fs.f_bavail};
}

int cpu_count() {
  cpu_set_t set;
  // Counts the affinity mask, not the machine: a process bound to 2 of 8 processors gets 2. The
  // fallback may report 0 for unknown, which becomes 1.
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return CPU_COUNT(&set);
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

unsigned long process_id() { return static_cast<unsigned long>(getpid()); }

void prepare_standard_streams() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

bool is_terminal(int fd) { return isatty(fd) == 1; }

bool input_ready() {
  pollfd p{STDIN_FILENO, POLLIN, 0};
  // Any event counts, a hang-up included, since a read at end of input also returns at once. The
  // zero timeout keeps poll from waiting.
  return poll(&p, 1, 0) > 0;
}

bool error_output_ready() {
  pollfd p{STDERR_FILENO, POLLOUT, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0;
}

void handle_interrupts(void (*on_interrupt)(int status)) {
  // Stored before the signals are connected, so the first one to arrive already finds its handler.
  interrupt_handler.store(on_interrupt);
  struct sigaction action = {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a blocking read returns, and the caller sees the flag.
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void prepare_deadline(void (*on_deadline)()) {
  deadline_handler = on_deadline;
  struct sigaction deadline = {};
  deadline.sa_handler = on_alarm;
  sigemptyset(&deadline.sa_mask);
  sigaction(SIGALRM, &deadline, nullptr);
  sigevent event = {};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = SIGALRM;
  // The monotonic clock keeps a change of the system time from moving the deadline. If no timer
  // can be made, the two calls below use alarm() instead.
  have_deadline_timer = timer_create(CLOCK_MONOTONIC, &event, &deadline_timer) == 0;
}

void start_deadline(long milliseconds) {
  if (have_deadline_timer) {
    itimerspec when = {};
    when.it_value.tv_sec = milliseconds / 1000;
    // tv_nsec must stay below one second: 2500 ms becomes 2 s and 500,000,000 ns.
    when.it_value.tv_nsec = milliseconds % 1000 * 1'000'000;
    timer_settime(deadline_timer, 0, &when, nullptr);
  } else {
    // alarm() counts whole seconds, so the time is rounded up: 1500 ms gives 2, and 200 ms gives 1
    // rather than 0, which would cancel it.
    alarm(static_cast<unsigned>((milliseconds + 999) / 1000));
  }
}

void cancel_deadline() {
  if (have_deadline_timer) {
    // A zero it_value disarms the timer.
    itimerspec never = {};
    timer_settime(deadline_timer, 0, &never, nullptr);
  } else {
    alarm(0);
  }
}

// The mask is kept in the raw bytes of saved_, which must be large enough and aligned for it.
static_assert(sizeof(sigset_t) <= 128 && alignof(sigset_t) <= 8);

InterruptsHeld::InterruptsHeld() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Adds the two signals to the thread's mask and saves the previous one. Threads started
  // afterwards inherit the mask.
  pthread_sigmask(SIG_BLOCK, &set, reinterpret_cast<sigset_t*>(saved_));
}

InterruptsHeld::~InterruptsHeld() {
  // Puts back the whole saved mask rather than unblocking both signals, so an inner object leaves
  // an outer one's hold in place. It must run on the thread that made the object, and a signal
  // held back meanwhile can arrive now.
  pthread_sigmask(SIG_SETMASK, reinterpret_cast<sigset_t*>(saved_), nullptr);
}

}  // namespace platform
