// Drives the real game binary as a player would: a private virtual display
// (Xvfb), the game in a fresh working folder, keys sent through the XTEST
// extension on the test's own X connection, the game's frames counted as the
// server reports them drawn, screenshots read back from the server, and a
// time limit on every wait. Every process started here is ended when its
// owner goes out of scope.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/process.h"

struct _XDisplay;  // Xlib's Display; its header's macros would break GoogleTest's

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
  bool ok() const { return !name_.empty(); }

 private:
  std::optional<Child> server_;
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
  // Where the logs and the screenshots of failures go, if not in the
  // working folder (one on a file system that may fail).
  std::optional<fs::path> logs;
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
  // keyboard focus and starts counting its frames; 0 on time-out or if the
  // game ended.
  unsigned long wait_for_window(std::chrono::milliseconds limit = 30s);
  unsigned long window() const { return window_; }

  bool running();
  // Waits for the process to end; the exit status, or -1 on time-out (the
  // game is then killed), or 128 + signal.
  int wait_exit(std::chrono::milliseconds limit = 20s);
  void kill_now();  // SIGKILL, then reap
  pid_t pid() const { return child_ ? child_->pid() : -1; }

  // The frames the game has drawn since its window was found. Each frame
  // repaints the whole window, which the server reports as damage; frames
  // drawn while the test was not looking count as one, so the count never
  // runs ahead of the game. The game polls its input right after showing a
  // frame: once KEY_SEEN_FRAMES more frames are drawn after a key event
  // reached the server, the game has read it.
  static constexpr int KEY_SEEN_FRAMES = 3;
  int64_t frames() const;
  // Waits until frames() reaches `count`; false if the game ended or the
  // time ran out first.
  bool wait_for_frames(int64_t count, std::chrono::milliseconds limit = 10s) const;
  bool wait_for_frames_until(int64_t count, Clock::time_point deadline) const;

  // Keys by X keysym name ("d", "Up", "1", "Escape"), sent through XTEST and
  // synced: each returns once the X server has taken the event, and that
  // moment, from which holds and timing windows are measured.
  Clock::time_point key_down(const std::string& key);
  Clock::time_point key_up(const std::string& key);
  // Down now and up `hold` later, the release timed by the X server itself
  // (XTEST's delay), so a test process the machine holds up cannot stretch
  // the hold. Returns a moment before the press and one after the release.
  std::pair<Clock::time_point, Clock::time_point> press_for(const std::string& key, std::chrono::milliseconds hold);
  // Down until the game has read it down (KEY_SEEN_FRAMES frames later, or
  // at most 2 s), then up; for keys the game reads as newly pressed.
  void tap(const std::string& key);
  void hold(const std::string& key, std::chrono::milliseconds time);  // press_for
  // Releases every key still down: a key left down in the X server would
  // reach the next game on this display as held.
  void release_keys();

  // This run's standard output and error.
  std::string stdout_text() const;
  std::string stderr_text() const;
  // Waits until standard output holds text; false on time-out.
  bool wait_for_stdout(const std::string& text, std::chrono::milliseconds limit = 5s) const;

  Picture screenshot() const;  // the whole screen of the display
  Picture window_shot() const;  // the game window's part of it
  Picture window_shot(int rows) const;  // its top rows only (quicker)
  // Waits until a shot of the window satisfies pred; the last shot taken.
  template <class Pred>
  Picture wait_for_picture(Pred pred, std::chrono::milliseconds limit = 5s) const {
    auto end = Clock::now() + limit;
    Picture p = window_shot();
    while (!pred(p) && Clock::now() < end) {
      wait_for_frames_until(frames() + 1, std::min(end, Clock::now() + 100ms));
      p = window_shot();
    }
    return p;
  }
  void window_size(int* width, int* height) const;
  void window_origin(int* x, int* y) const;  // top-left corner on the screen
  std::string window_title() const;
  // Resizes the window and waits until the server gives it the new size.
  void resize_window(int width, int height);

  const fs::path& folder() const { return folder_; }
  const fs::path& logs_folder() const { return logs_; }

  static void sleep_for(std::chrono::milliseconds t);
  static void sleep_until(Clock::time_point t);

 private:
  _XDisplay* x() const;  // the test's connection, opened on first use
  void count_frames() const;
  void wait_window_gone() const;
  std::string run_text(const char* log) const;

  std::string display_;
  fs::path folder_;
  fs::path logs_;
  std::optional<Child> child_;
  unsigned long window_ = 0;
  mutable _XDisplay* x_ = nullptr;
  unsigned long damage_ = 0;
  int damage_event_ = -1;
  mutable int64_t frames_ = 0;
  std::vector<unsigned> keys_down_;  // keycodes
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
