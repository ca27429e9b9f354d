// Child processes for the tests: started with fork and exec (or a function
// run in the child), their standard streams given or captured, waited for
// against a deadline, and killed and reaped when the object goes, so that no
// test leaves a process behind, whatever assertion ends it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct SpawnOptions {
  // argv[0] is the program: a path, or a name looked up on PATH when
  // search_path is set.
  std::vector<std::string> argv = {};
  bool search_path = false;
  // Exec this open descriptor of the program (fexecve) instead of argv[0]'s
  // path: for a user that may run the binary but not reach its folder.
  int program_fd = -1;
  // NAME=VALUE each; the test's own environment when not given.
  std::optional<std::vector<std::string>> env = std::nullopt;
  std::filesystem::path cwd = {};  // empty: the test's own folder
  // The child's standard input, output and error: a descriptor of the test's,
  // or -1 for /dev/null. The test keeps (and closes) its own.
  int in = -1;
  int out = -1;
  int err = -1;
  // Run in the child once its streams and folder are set, just before the
  // exec: a change of user, a limit. False ends the child with status 126.
  std::function<bool()> before_exec = nullptr;
  // SIGKILL for the child when the test process ends, even when it is killed
  // for taking too long. Set after before_exec, as a change of user clears it.
  bool die_with_parent = true;
};

// A wait status as a shell shows it: the exit status, or 128 + the signal.
int shell_status(int raw);

class Child {
 public:
  explicit Child(const SpawnOptions& options);
  // Forks and runs body in the child, which ends with body's result.
  explicit Child(const std::function<int()>& body, bool die_with_parent = true);
  ~Child();  // SIGKILL and reaped, if it still runs
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void send(int signal);
  // True until the child has ended (and been reaped here).
  bool running();
  // Whether the child has ended, without reaping it: running() and the waits
  // still give its status afterwards.
  bool ended() const;
  // The shell status once the child has ended, or nothing if it still runs
  // after `limit`.
  std::optional<int> wait_for(std::chrono::milliseconds limit);
  int wait();            // until it ends
  int kill_and_wait();   // SIGKILL, then the status

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

struct Captured {
  int status;  // the shell status; 128 + SIGKILL if the limit ended it
  std::string out;
  std::string err;
};

// Runs the program to its end with `input` on standard input and both
// outputs captured (standard output goes to options.out instead where that
// is given). A child still running after `limit` is killed.
Captured run_captured(SpawnOptions options, const std::string& input,
                      std::chrono::milliseconds limit = std::chrono::minutes(5));
