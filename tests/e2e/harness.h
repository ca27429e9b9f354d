// Drives the real game binary as a player would: a private virtual display
// (Xvfb), the game in a fresh working folder, keys sent with xdotool,
// screenshots read back from the X server, and a time limit on everything.
// Every process started here is ended when its owner goes out of scope.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// An RGB screenshot, row by row.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  const uint8_t* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

// Xvfb on a free display number, 1280 x 720 x 24, no window manager.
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

// A fresh temporary working folder; removed at the end unless the test failed,
// so a failed run leaves its screenshots and logs behind.
class WorkFolder {
 public:
  explicit WorkFolder(const std::string& label, bool with_atlas = true);
  ~WorkFolder();
  const fs::path& path() const { return path_; }
  fs::path chunks() const { return path_ / "data/worlds/test_world/chunks"; }

 private:
  fs::path path_;
};

// The game binary running in a work folder on a display, its standard output
// and error captured in files there (stdout.log, stderr.log).
class Game {
 public:
  Game(const VirtualDisplay& display, const fs::path& folder);
  ~Game();  // kills the game if it still runs
  Game(const Game&) = delete;
  Game& operator=(const Game&) = delete;

  // Waits until the window titled "Vesk game" is mapped; 0 on time-out.
  unsigned long wait_for_window(std::chrono::milliseconds limit = 20s);
  unsigned long window() const { return window_; }

  bool running();
  // Waits for the process to end; the exit status, or -1 on time-out (the
  // game is then killed), or 128 + signal.
  int wait_exit(std::chrono::milliseconds limit = 10s);
  void kill_now();  // SIGKILL, then reap

  // Keys by X keysym name ("d", "Up", "1", "Escape").
  void key_down(const std::string& key);
  void key_up(const std::string& key);
  void tap(const std::string& key);                                  // down and up at once
  void hold(const std::string& key, std::chrono::milliseconds time);  // down, wait, up

  std::string stdout_text() const;
  std::string stderr_text() const;
  // Waits until standard output holds text; false on time-out.
  bool wait_for_stdout(const std::string& text, std::chrono::milliseconds limit = 5s) const;

  Picture screenshot() const;
  // Waits until a screenshot satisfies pred; the last screenshot taken.
  template <class Pred>
  Picture wait_for_picture(Pred pred, std::chrono::milliseconds limit = 5s) const {
    auto end = std::chrono::steady_clock::now() + limit;
    Picture p = screenshot();
    while (!pred(p) && std::chrono::steady_clock::now() < end) {
      sleep_for(50ms);
      p = screenshot();
    }
    return p;
  }
  void window_size(int* width, int* height) const;
  std::string window_title() const;

  static void sleep_for(std::chrono::milliseconds t);

 private:
  void xdotool(const std::vector<std::string>& args) const;

  std::string display_;
  fs::path folder_;
  pid_t pid_ = -1;
  int status_ = -1;
  unsigned long window_ = 0;
};

// Writes a picture as PNG (for failed runs).
void save_picture(const Picture& p, const fs::path& file);

// The game binary and the source tree, fixed at build time.
fs::path game_binary();
fs::path source_dir();

}  // namespace e2e
