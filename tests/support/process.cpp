/*
 * Forks a child that execs a program or runs a function, and stores how it ended in status_ when
 * waitpid reaps it. Once reaped, a pid can belong to another process, so signals go out only while
 * status_ is empty. run_captured gives the child pipes for its streams, then feeds and drains them
 * in one poll loop before it takes the status.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The pointers lead into the strings themselves, so these must stay alive and unchanged until the
// exec, which needs the closing null.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// In the child: fd becomes `target`, open across the exec.
void put_stream(int fd, int target, int null) {
  if (fd < 0) fd = null;
  if (fd == target) {
    // dup2 onto the same number does nothing and would leave close-on-exec set; the stream would
    // then be gone after the exec.
    fcntl(fd, F_SETFD, 0);
  } else {
    dup2(fd, target);
  }
}

void die_with(pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);  // the parent went before the call
}

}  // namespace

int shell_status(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  // SIGKILL is 9, so a killed child gives 137.
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

Child::Child(const SpawnOptions& options) {
  // Everything the child needs is made before the fork.
  std::vector<std::string> args = options.argv;
  std::vector<std::string> env;
  if (options.env) {
    env = *options.env;
  } else {
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  }
  std::vector<char*> argv = c_strings(args);
  std::vector<char*> envp = c_strings(env);
  const pid_t parent = getpid();
  pid_ = fork();
  // The parent returns here, and so does a failed fork, with pid_ at -1.
  if (pid_ != 0) return;
  if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
  const int null = open("/dev/null", O_RDWR);
  put_stream(options.in, STDIN_FILENO, null);
  put_stream(options.out, STDOUT_FILENO, null);
  put_stream(options.err, STDERR_FILENO, null);
  if (options.before_exec && !options.before_exec()) _exit(126);
  if (options.die_with_parent) die_with(parent);
  if (options.program_fd >= 0) {
    fexecve(options.program_fd, argv.data(), envp.data());
  } else if (options.search_path) {
    execvpe(argv[0], argv.data(), envp.data());
  } else {
    execve(argv[0], argv.data(), envp.data());
  }
  // Only a failed exec gets here. _exit skips the exit handlers and stream buffers copied from the
  // test process.
  _exit(127);
}

Child::Child(const std::function<int()>& body, bool die_with_parent) {
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ != 0) return;
  if (die_with_parent) die_with(parent);
  _exit(body());
}

Child::~Child() {
  if (running()) kill_and_wait();
}

void Child::send(int signal) {
  if (running()) kill(pid_, signal);
}

bool Child::running() { return started() && !wait_for(std::chrono::milliseconds(0)); }

bool Child::ended() const {
  if (status_ || !started()) return true;
  siginfo_t info{};
  // WNOWAIT leaves the child to be reaped later. With WNOHANG a running child also gives 0, but
  // info.si_pid stays 0, hence the second test.
  return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid_;
}

std::optional<int> Child::wait_for(std::chrono::milliseconds limit) {
  if (status_ || !started()) return status_;
  const auto end = Clock::now() + limit;
  for (;;) {
    int raw = 0;
    const pid_t r = waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) return status_ = shell_status(raw);
    if (r < 0 && errno != EINTR) return status_ = -1;
    // Tested after waitpid, so a limit of 0 still looks once; running() relies on that.
    if (Clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

int Child::wait() {
  if (status_ || !started()) return status_.value_or(-1);
  int raw = 0;
  while (waitpid(pid_, &raw, 0) < 0) {
    if (errno != EINTR) return *(status_ = -1);
  }
  return *(status_ = shell_status(raw));
}

int Child::kill_and_wait() {
  if (!status_ && started()) kill(pid_, SIGKILL);
  return wait();
}

Captured run_captured(SpawnOptions options, const std::string& input,
                      std::chrono::milliseconds limit) {
  Captured result{-1, "", ""};
  int in[2], out[2] = {-1, -1}, err[2];
  const bool capture_out = options.out < 0;
  // Without O_CLOEXEC the child would keep its own copy of in[1] and never see the end of its
  // input.
  if (pipe2(in, O_CLOEXEC) != 0 || (capture_out && pipe2(out, O_CLOEXEC) != 0) ||
      pipe2(err, O_CLOEXEC) != 0) {
    result.err = "pipe failed";
    return result;
  }
  options.in = in[0];
  if (capture_out) options.out = out[1];
  options.err = err[1];
  Child child(options);
  // An end left open here would keep the reads below from ever seeing the end of the output.
  close(in[0]);
  if (capture_out) close(out[1]);
  close(err[1]);
  // A blocking write to a full pipe could wait for a child that itself waits for its output to be
  // read.
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  // Writing to a child that has closed its input then fails with EPIPE instead of killing the
  // test.
  signal(SIGPIPE, SIG_IGN);

  int to_child = in[1];
  if (input.empty()) {
    close(to_child);
    to_child = -1;
  }
  size_t written = 0;
  int from[2] = {capture_out ? out[0] : -1, err[0]};
  std::string* into[2] = {&result.out, &result.err};
  const auto end = Clock::now() + limit;
  while (from[0] >= 0 || from[1] >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) {
      child.kill_and_wait();  // the pipes close with it
      break;
    }
    // poll skips negative descriptors, so a closed stream can keep its place.
    pollfd fds[3] = {{from[0], POLLIN, 0}, {from[1], POLLIN, 0}, {to_child, POLLOUT, 0}};
    if (poll(fds, 3, static_cast<int>(std::min<long long>(left.count(), 1000))) < 0 && errno != EINTR) break;
    char buffer[65536];
    for (int k = 0; k < 2; ++k) {
      if (from[k] < 0 || fds[k].revents == 0) continue;
      ssize_t n = read(from[k], buffer, sizeof(buffer));
      if (n > 0) {
        into[k]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(from[k]);
        from[k] = -1;
      }
    }
    if (to_child >= 0 && fds[2].revents != 0) {
      ssize_t n = write(to_child, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
        close(to_child);
        to_child = -1;
      }
    }
  }
  for (int fd : {from[0], from[1], to_child}) {
    if (fd >= 0) close(fd);
  }
  result.status = child.wait();
  return result;
}
