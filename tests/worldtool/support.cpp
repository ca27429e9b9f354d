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

SpawnOptions worldtool_spawn(const std::vector<std::string>& args, const fs::path& cwd) {
  SpawnOptions options{.argv = {WORLDTOOL_BINARY}, .cwd = cwd};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  return options;
}

namespace {

// In the child: from now on no thread can be created. As root the limit is
// ignored, so the child first becomes nobody; the limit is set after the
// change of user, which would otherwise fail the exec.
bool forbid_threads() {
  constexpr uid_t NOBODY = 65534;
  if (geteuid() == 0 &&
      (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0)) {
    return false;
  }
  rlimit one{1, 1};
  return setrlimit(RLIMIT_NPROC, &one) == 0;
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
  SpawnOptions options = worldtool_spawn(args, cwd);
  options.out = setup.stdout_fd;
  int binary_fd = -1;
  if (setup.no_threads) {
    // The binary is opened before the change of user: the user nobody may
    // run it but not reach it, as in a checkout inside a private folder.
    binary_fd = open(WORLDTOOL_BINARY, O_RDONLY | O_CLOEXEC);
    options.program_fd = binary_fd;
    options.before_exec = forbid_threads;
    // LeakSanitizer's check at exit needs a thread of its own.
    options.env.emplace();
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string_view(*e).rfind("ASAN_OPTIONS=", 0) != 0) options.env->emplace_back(*e);
    }
    options.env->emplace_back("ASAN_OPTIONS=detect_leaks=0");
  }
  Captured run = run_captured(options, input);
  if (binary_fd >= 0) close(binary_fd);
  return {run.status, std::move(run.out), std::move(run.err)};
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
  SpawnOptions options = worldtool_spawn(args, cwd);
  options.in = open(streams.input.c_str(), O_RDONLY | O_CLOEXEC);
  options.out = unread[0] ? pipes[0][1] : open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  options.err = unread[1] ? pipes[1][1] : open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  child_.emplace(options);
  for (int fd : {options.in, options.out, options.err}) {
    if (fd >= 0) close(fd);
  }
  for (int k = 0; k < 2; ++k) {
    if (unread[k]) unread_[k] = pipes[k][0];
  }
}

RunningWorldtool::~RunningWorldtool() {
  child_.reset();  // killed if it still runs
  for (int fd : unread_) {
    if (fd >= 0) close(fd);
  }
  std::error_code ignored;
  fs::remove(out_, ignored);
  fs::remove(err_, ignored);
}

void RunningWorldtool::send(int signal) {
  if (child_) child_->send(signal);
}

RunResult RunningWorldtool::collect(int status) {
  auto text = [](const fs::path& p) {
    std::vector<uint8_t> bytes = read_file(p);
    return std::string(bytes.begin(), bytes.end());
  };
  return {status, text(out_), text(err_)};
}

RunResult RunningWorldtool::wait() { return collect(child_ ? child_->wait() : -1); }

bool RunningWorldtool::wait_for_end(double seconds, RunResult& result) {
  std::optional<int> status =
      child_ ? child_->wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::duration<double>(seconds)))
             : std::optional<int>(-1);
  if (!status) return false;
  result = collect(*status);
  return true;
}

bool RunningWorldtool::wait_until_output_blocks() {
  auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  const fs::path tasks = fs::path("/proc") / std::to_string(child_ ? child_->pid() : 0) / "task";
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
