// Drives the real game binary as a player would: a private virtual display
// (Xvfb), the game in a fresh working folder, keys sent with xdotool,
// screenshots read back from the X server, and a time limit on everything.
// Every process started here is ended when its owner goes out of scope.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// An RGB screenshot, row by row.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  Picture() = default;
  Picture(int w, int h) : width(w), height(h), rgb(static_cast<size_t>(w) * h * 3, 0) {}
  const uint8_t* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
  uint8_t* at(int x, int y) { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
  // The w x h part whose top-left corner is (x, y); it must lie inside.
  Picture crop(int x, int y, int w, int h) const;
};

// Xvfb on a display number the server picks itself (-displayfd), so tests
// started in parallel never race for one; 1280 x 720 x 24, no window manager,
// keyboard auto-repeat off (a key held down gives one press and one release).
class VirtualDisplay {
 public:
  VirtualDisplay();
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;
  const std::string& name() const { return name_; }  // e.g. ":97"
  bool ok() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// A fresh temporary working folder under $TMPDIR/vesk-e2e; removed at the end
// unless the test failed (or VESK_E2E_KEEP is set), so a failed run leaves its
// screenshots and logs behind (its path is printed).
class WorkFolder {
 public:
  explicit WorkFolder(const std::string& label, bool with_atlas = true);
  ~WorkFolder();
  const fs::path& path() const { return path_; }
  fs::path world() const { return path_ / "data/worlds/test_world"; }
  fs::path chunks() const { return world() / "chunks"; }

 private:
  fs::path path_;
};

// How the game is started, beyond the defaults.
struct GameOptions {
  std::optional<fs::path> binary;  // another copy of the game binary
  uid_t uid = 0;                   // with run_as: the user and group to run as
  gid_t gid = 0;
  bool run_as = false;
};

// The game binary running in a work folder on a display, its standard output
// and error captured in files there (stdout.log, stderr.log; a restart in the
// same folder appends to them, starting a new run's part).
class Game {
 public:
  Game(const VirtualDisplay& display, const fs::path& folder, const GameOptions& options = {});
  ~Game();  // kills the game if it still runs, and releases every key
  Game(const Game&) = delete;
  Game& operator=(const Game&) = delete;

  // Waits until the window titled "Vesk game" is mapped, then gives it the
  // keyboard focus; 0 on time-out or if the game ended.
  unsigned long wait_for_window(std::chrono::milliseconds limit = 30s);
  unsigned long window() const { return window_; }

  bool running();
  // Waits for the process to end; the exit status, or -1 on time-out (the
  // game is then killed), or 128 + signal.
  int wait_exit(std::chrono::milliseconds limit = 20s);
  void kill_now();  // SIGKILL, then reap
  pid_t pid() const { return pid_; }

  // Keys by X keysym name ("d", "Up", "1", "Escape").
  void key_down(const std::string& key);
  void key_up(const std::string& key);
  void tap(const std::string& key);                                  // held for 60 ms
  void hold(const std::string& key, std::chrono::milliseconds time);  // down, wait, up
  // Releases every key the tests use: a key left down in the X server would
  // reach the next game on this display as held.
  void release_keys();

  // This run's standard output and error.
  std::string stdout_text() const;
  std::string stderr_text() const;
  // Waits until standard output holds text; false on time-out.
  bool wait_for_stdout(const std::string& text, std::chrono::milliseconds limit = 5s) const;

  Picture screenshot() const;  // the whole screen of the display
  Picture window_shot() const;  // the game window's part of it
  // Waits until a shot of the window satisfies pred; the last shot taken.
  template <class Pred>
  Picture wait_for_picture(Pred pred, std::chrono::milliseconds limit = 5s) const {
    auto end = Clock::now() + limit;
    Picture p = window_shot();
    while (!pred(p) && Clock::now() < end) {
      sleep_for(30ms);
      p = window_shot();
    }
    return p;
  }
  void window_size(int* width, int* height) const;
  void window_origin(int* x, int* y) const;  // top-left corner on the screen
  std::string window_title() const;
  void resize_window(int width, int height);  // xdotool windowsize

  const fs::path& folder() const { return folder_; }

  static void sleep_for(std::chrono::milliseconds t);
  static void sleep_until(Clock::time_point t);

 private:
  void xdotool(const std::vector<std::string>& args) const;
  void wait_window_gone() const;
  std::string run_text(const char* log) const;

  std::string display_;
  fs::path folder_;
  pid_t pid_ = -1;
  int status_ = -1;
  unsigned long window_ = 0;
  std::streamoff stdout_start_ = 0;  // where this run's part of the logs begins
  std::streamoff stderr_start_ = 0;
};

// Why user uid (group gid) could not run the game copy `binary` in `folder`
// on the display: it needs the binary, the folder and the X server. Empty if
// it can.
std::string cannot_run_as(uid_t uid, gid_t gid, const fs::path& binary, const fs::path& folder,
                          const VirtualDisplay& display);

// Writes a picture as PNG (for failed runs, and for looking at).
void save_picture(const Picture& p, const fs::path& file);

// The game binary and the source tree, fixed at build time.
fs::path game_binary();
fs::path source_dir();

std::string read_file(const fs::path& p);

}  // namespace e2e
