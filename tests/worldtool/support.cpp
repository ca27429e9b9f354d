#include "support.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "tools/png/png_writer.h"

int decode_status(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

[[noreturn]] void exec_worldtool(const std::vector<std::string>& args, const fs::path& cwd,
                                 int binary_fd) {
  if (chdir(cwd.c_str()) != 0) _exit(127);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(WORLDTOOL_BINARY));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  if (binary_fd >= 0) {
    fexecve(binary_fd, argv.data(), environ);
  } else {
    execv(WORLDTOOL_BINARY, argv.data());
  }
  _exit(127);
}

namespace {

// In the child: from now on no thread can be created. As root the limit is
// ignored, so the child first becomes nobody; the limit is set after the
// change of user, which would otherwise fail the exec.
void forbid_threads() {
  constexpr uid_t NOBODY = 65534;
  if (geteuid() == 0 &&
      (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0)) {
    _exit(126);
  }
  rlimit one{1, 1};
  if (setrlimit(RLIMIT_NPROC, &one) != 0) _exit(126);
  // LeakSanitizer's check at exit needs a thread of its own.
  setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
}

// A small /proc file, or empty if it cannot be read (its thread ended).
std::string proc_text(const fs::path& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[256];
  ssize_t n = read(fd, buffer, sizeof(buffer));
  close(fd);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

}  // namespace

std::vector<std::string> RunResult::err_lines() const {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

RunResult run_worldtool(const std::vector<std::string>& args, const fs::path& cwd,
                        const std::string& input, const ChildSetup& setup) {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return {-1, "", "pipe failed"};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(setup.stdout_fd >= 0 ? setup.stdout_fd : out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    // The binary is opened before the change of user: the user nobody may
    // run it but not reach it, as in a checkout inside a private folder.
    const int binary_fd = setup.no_threads ? open(WORLDTOOL_BINARY, O_RDONLY | O_CLOEXEC) : -1;
    if (setup.no_threads) forbid_threads();
    exec_worldtool(args, cwd, binary_fd);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  signal(SIGPIPE, SIG_IGN);

  RunResult result{-1, "", ""};
  size_t written = 0;
  int to_child = in[1];
  if (input.empty()) {
    close(to_child);
    to_child = -1;
  }
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    pollfd fds[3] = {{out_open ? out[0] : -1, POLLIN, 0},
                     {err_open ? err[0] : -1, POLLIN, 0},
                     {to_child, POLLOUT, 0}};
    if (poll(fds, 3, -1) < 0 && errno != EINTR) break;
    char buffer[65536];
    for (int k = 0; k < 2; ++k) {
      if (fds[k].revents == 0) continue;
      ssize_t n = read(fds[k].fd, buffer, sizeof(buffer));
      if (n > 0) {
        (k == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[k].fd);
        (k == 0 ? out_open : err_open) = false;
      }
    }
    if (to_child >= 0 && fds[2].revents != 0) {
      ssize_t n = write(to_child, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      if (n < 0 || written == input.size()) {
        close(to_child);
        to_child = -1;
      }
    }
  }
  if (to_child >= 0) close(to_child);
  int raw = 0;
  waitpid(pid, &raw, 0);
  result.status = decode_status(raw);
  return result;
}

RunningWorldtool::RunningWorldtool(const std::vector<std::string>& args, const fs::path& cwd,
                                   const BackgroundStreams& streams)
    : out_(cwd.parent_path() / (cwd.filename().string() + ".out")),
      err_(cwd.parent_path() / (cwd.filename().string() + ".err")) {
  int pipes[2][2] = {{-1, -1}, {-1, -1}};
  const bool unread[2] = {streams.stdout_unread, streams.stderr_unread};
  for (int k = 0; k < 2; ++k) {
    if (unread[k] && pipe2(pipes[k], O_CLOEXEC) != 0) return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    int in = open(streams.input.c_str(), O_RDONLY);
    int o = unread[0] ? pipes[0][1] : open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = unread[1] ? pipes[1][1] : open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, STDIN_FILENO);
    dup2(o, STDOUT_FILENO);
    dup2(e, STDERR_FILENO);
    exec_worldtool(args, cwd);
  }
  for (int k = 0; k < 2; ++k) {
    if (!unread[k]) continue;
    close(pipes[k][1]);
    unread_[k] = pipes[k][0];
  }
}

RunningWorldtool::~RunningWorldtool() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : unread_) {
    if (fd >= 0) close(fd);
  }
  std::error_code ignored;
  fs::remove(out_, ignored);
  fs::remove(err_, ignored);
}

void RunningWorldtool::send(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

RunResult RunningWorldtool::collect(int raw) {
  pid_ = -1;
  auto text = [](const fs::path& p) {
    std::vector<uint8_t> bytes = read_file(p);
    return std::string(bytes.begin(), bytes.end());
  };
  return {decode_status(raw), text(out_), text(err_)};
}

RunResult RunningWorldtool::wait() {
  int raw = 0;
  waitpid(pid_, &raw, 0);
  return collect(raw);
}

bool RunningWorldtool::wait_for_end(double seconds, RunResult& result) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    int raw = 0;
    if (waitpid(pid_, &raw, WNOHANG) == pid_) {
      result = collect(raw);
      return true;
    }
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

bool RunningWorldtool::wait_until_output_blocks() {
  auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  const fs::path tasks = fs::path("/proc") / std::to_string(pid_) / "task";
  while (std::chrono::steady_clock::now() < end) {
    // A thread of the tool waits in a pipe write: the kernel names the wait.
    bool named = false;
    std::error_code ignored;
    for (const auto& task : fs::directory_iterator(tasks, ignored)) {
      // A thread that ends meanwhile fails the read (ESRCH): nothing to learn.
      std::string wchan = proc_text(task.path() / "wchan");
      if (wchan.find("pipe_write") != std::string::npos) return true;
      named = named || (!wchan.empty() && wchan != "0");
    }
    // Where the kernel does not tell, a pipe with less than a page of room
    // is taken as full.
    bool full = !named;
    for (int fd : unread_) {
      int held = 0;
      if (fd >= 0 && !named) {
        full = full && ioctl(fd, FIONREAD, &held) == 0 && held >= fcntl(fd, F_GETPIPE_SZ) - 4096;
      }
    }
    if (full) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

std::vector<std::string> list_tree(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    names.push_back(fs::relative(entry.path(), dir).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

Color Picture::at(uint32_t x, uint32_t y) const {
  const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
  return Color{p[0], p[1], p[2], p[3]};
}

Picture read_png(const fs::path& path) {
  Picture picture;
  int width = 0;
  int height = 0;
  if (decode_png_rgba(read_file(path), &width, &height, &picture.rgba)) {
    picture.width = static_cast<uint32_t>(width);
    picture.height = static_cast<uint32_t>(height);
  } else {
    ADD_FAILURE() << path << " is no PNG libpng can read";
  }
  return picture;
}

::testing::AssertionResult same_color(Color actual, Color expected) {
  if (std::memcmp(&actual, &expected, sizeof(Color)) == 0) return ::testing::AssertionSuccess();
  auto text = [](Color c) {
    std::ostringstream out;
    out << '(' << +c.r << ", " << +c.g << ", " << +c.b << ", " << +c.a << ')';
    return out.str();
  };
  return ::testing::AssertionFailure()
         << "colour " << text(actual) << ", expected " << text(expected);
}
