#include "tests/e2e/harness.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

// GoogleTest before Xlib: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace e2e {

namespace {

// The environment of this process with DISPLAY replaced.
std::vector<std::string> environment_with_display(const std::string& display) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::string(*e).rfind("DISPLAY=", 0) != 0) env.emplace_back(*e);
  }
  env.push_back("DISPLAY=" + display);
  return env;
}

std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

bool reap(pid_t pid, int* status, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int st = 0;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      *status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return true;
    }
    if (r < 0) return false;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Window find_window(Display* dpy, Window w, const char* title) {
  char* name = nullptr;
  if (XFetchName(dpy, w, &name) && name) {
    bool match = std::string(name) == title;
    XFree(name);
    if (match) {
      XWindowAttributes a;
      if (XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable) return w;
    }
  }
  Window root_return, parent, *children = nullptr;
  unsigned int n = 0;
  Window found = 0;
  if (XQueryTree(dpy, w, &root_return, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n && !found; ++i) found = find_window(dpy, children[i], title);
    if (children) XFree(children);
  }
  return found;
}

}  // namespace

fs::path game_binary() { return VESK_GAME_BINARY; }
fs::path source_dir() { return VESK_SOURCE_DIR; }

void Game::sleep_for(std::chrono::milliseconds t) { std::this_thread::sleep_for(t); }

// --- VirtualDisplay ------------------------------------------------------

VirtualDisplay::VirtualDisplay() {
  // Each test binary takes display numbers from its own range by process id,
  // skipping any that a lock file says are in use.
  std::mt19937 rng(static_cast<unsigned>(getpid()));
  for (int attempt = 0; attempt < 40 && pid_ < 0; ++attempt) {
    int n = 100 + static_cast<int>(rng() % 800);
    if (fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
    std::string display = ":" + std::to_string(n);
    std::vector<std::string> args = {"Xvfb", display, "-screen", "0", "1280x720x24", "-nolisten", "tcp", "-noreset"};
    auto argv = c_strings(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return;
    // Ready when a client can connect; a quick exit means the number was taken.
    for (int i = 0; i < 200; ++i) {
      int st;
      if (waitpid(pid, &st, WNOHANG) == pid) { pid = -1; break; }
      if (Display* d = XOpenDisplay(display.c_str())) {
        XCloseDisplay(d);
        pid_ = pid;
        name_ = display;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (pid_ < 0 && pid > 0) { ::kill(pid, SIGKILL); int st; waitpid(pid, &st, 0); }
  }
}

VirtualDisplay::~VirtualDisplay() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int st;
    if (!reap(pid_, &st, std::chrono::milliseconds(3000))) { ::kill(pid_, SIGKILL); waitpid(pid_, &st, 0); }
  }
}

// --- WorkFolder ----------------------------------------------------------

WorkFolder::WorkFolder(const std::string& label, bool with_atlas) {
  fs::path base = fs::temp_directory_path() / "vesk-e2e";
  fs::create_directories(base);
  std::string templ = (base / (label + "-XXXXXX")).string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
  if (with_atlas) {
    fs::create_directories(path_ / "assets");
    fs::copy_file(source_dir() / "assets/tiles.png", path_ / "assets/tiles.png");
  }
}

WorkFolder::~WorkFolder() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  bool failed = info && info->result() && info->result()->Failed();
  if (failed) {
    std::fprintf(stderr, "e2e: the failed run's folder (logs, screenshots) is kept at %s\n", path_.c_str());
    return;
  }
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto& entry : fs::recursive_directory_iterator(path_, ec)) {
    if (entry.is_directory(ec)) fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

// --- Game ----------------------------------------------------------------

Game::Game(const VirtualDisplay& display, const fs::path& folder) : display_(display.name()), folder_(folder) {
  std::string out = (folder_ / "stdout.log").string(), err = (folder_ / "stderr.log").string();
  std::string binary = game_binary().string();
  std::vector<std::string> args = {binary};
  auto argv = c_strings(args);
  auto env_strings = environment_with_display(display_);
  auto envp = c_strings(env_strings);
  pid_ = fork();
  if (pid_ == 0) {
    if (chdir(folder_.c_str()) != 0) _exit(127);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open("/dev/null", O_RDONLY);
    if (o < 0 || e < 0 || in < 0) _exit(127);
    dup2(in, 0); dup2(o, 1); dup2(e, 2);
    execve(binary.c_str(), argv.data(), envp.data());
    _exit(127);
  }
}

Game::~Game() {
  if (pid_ > 0 && status_ < 0) kill_now();
}

bool Game::running() {
  if (pid_ <= 0 || status_ >= 0) return false;
  int st;
  if (reap(pid_, &st, std::chrono::milliseconds(0))) { status_ = st; return false; }
  return true;
}

int Game::wait_exit(std::chrono::milliseconds limit) {
  if (status_ >= 0) return status_;
  int st;
  if (reap(pid_, &st, limit)) { status_ = st; return status_; }
  kill_now();
  return -1;
}

void Game::kill_now() {
  if (pid_ <= 0 || status_ >= 0) return;
  ::kill(pid_, SIGKILL);
  int st = 0;
  waitpid(pid_, &st, 0);
  status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

unsigned long Game::wait_for_window(std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  Display* dpy = XOpenDisplay(display_.c_str());
  if (!dpy) return 0;
  while (std::chrono::steady_clock::now() < end && running()) {
    Window w = find_window(dpy, DefaultRootWindow(dpy), "Vesk game");
    if (w) {
      window_ = w;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  XCloseDisplay(dpy);
  if (window_) {
    // No window manager runs, so give the window the keyboard focus and park
    // the pointer in it.
    xdotool({"windowfocus", "--sync", std::to_string(window_)});
    xdotool({"mousemove", "--window", std::to_string(window_), "640", "360"});
  }
  return window_;
}

void Game::xdotool(const std::vector<std::string>& args) const {
  std::vector<std::string> all = {"xdotool"};
  all.insert(all.end(), args.begin(), args.end());
  auto argv = c_strings(all);
  auto env_strings = environment_with_display(display_);
  auto envp = c_strings(env_strings);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  if (posix_spawnp(&pid, "xdotool", &actions, nullptr, argv.data(), envp.data()) == 0) {
    int st;
    if (!reap(pid, &st, std::chrono::milliseconds(5000))) { ::kill(pid, SIGKILL); waitpid(pid, &st, 0); }
  }
  posix_spawn_file_actions_destroy(&actions);
}

void Game::key_down(const std::string& key) { xdotool({"keydown", key}); }
void Game::key_up(const std::string& key) { xdotool({"keyup", key}); }
void Game::tap(const std::string& key) {
  // Held long enough for a frame at 60 fps to see it down.
  hold(key, std::chrono::milliseconds(60));
}
void Game::hold(const std::string& key, std::chrono::milliseconds time) {
  key_down(key);
  sleep_for(time);
  key_up(key);
}

std::string Game::stdout_text() const { return read_file(folder_ / "stdout.log"); }
std::string Game::stderr_text() const { return read_file(folder_ / "stderr.log"); }

bool Game::wait_for_stdout(const std::string& text, std::chrono::milliseconds limit) const {
  auto end = std::chrono::steady_clock::now() + limit;
  do {
    if (stdout_text().find(text) != std::string::npos) return true;
    sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

Picture Game::screenshot() const {
  Picture p;
  Display* dpy = XOpenDisplay(display_.c_str());
  if (!dpy) return p;
  Window root = DefaultRootWindow(dpy);
  XWindowAttributes a;
  XGetWindowAttributes(dpy, root, &a);
  XImage* img = XGetImage(dpy, root, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (img) {
    p.width = a.width;
    p.height = a.height;
    p.rgb.resize(static_cast<size_t>(p.width) * p.height * 3);
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x) {
        unsigned long px = XGetPixel(img, x, y);
        uint8_t* o = &p.rgb[(static_cast<size_t>(y) * p.width + x) * 3];
        o[0] = static_cast<uint8_t>((px & img->red_mask) >> 16);
        o[1] = static_cast<uint8_t>((px & img->green_mask) >> 8);
        o[2] = static_cast<uint8_t>(px & img->blue_mask);
      }
    }
    XDestroyImage(img);
  }
  XCloseDisplay(dpy);
  return p;
}

void Game::window_size(int* width, int* height) const {
  *width = *height = 0;
  Display* dpy = XOpenDisplay(display_.c_str());
  if (!dpy) return;
  XWindowAttributes a;
  if (window_ && XGetWindowAttributes(dpy, window_, &a)) { *width = a.width; *height = a.height; }
  XCloseDisplay(dpy);
}

std::string Game::window_title() const {
  std::string title;
  Display* dpy = XOpenDisplay(display_.c_str());
  if (!dpy) return title;
  char* name = nullptr;
  if (window_ && XFetchName(dpy, window_, &name) && name) { title = name; XFree(name); }
  XCloseDisplay(dpy);
  return title;
}

void save_picture(const Picture& p, const fs::path& file) {
  // Binary PPM: any image viewer or `convert` reads it.
  std::ofstream out(file, std::ios::binary);
  out << "P6\n" << p.width << " " << p.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(p.rgb.data()), static_cast<std::streamsize>(p.rgb.size()));
}

}  // namespace e2e
