#include "tests/e2e/harness.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

// GoogleTest before Xlib: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "tools/atlas/png_writer.h"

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

// In a child: ends it when the test process ends, also when the test is
// killed for taking too long, so no server or game outlives its test.
void die_with(pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
}

// A window that has gone (the game was killed, or ended) makes requests on
// it fail; the callers see the failure in the results, so the error is not
// to end the test process, as Xlib's default handler would.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

fs::path game_binary() { return VESK_GAME_BINARY; }
fs::path source_dir() { return VESK_SOURCE_DIR; }

void Game::sleep_for(std::chrono::milliseconds t) { std::this_thread::sleep_for(t); }
void Game::sleep_until(Clock::time_point t) { std::this_thread::sleep_until(t); }

Picture Picture::crop(int x, int y, int w, int h) const {
  Picture out(w, h);
  for (int row = 0; row < h; ++row) std::memcpy(out.at(0, row), at(x, y + row), static_cast<size_t>(w) * 3);
  return out;
}

// --- VirtualDisplay ------------------------------------------------------

VirtualDisplay::VirtualDisplay() {
  XSetErrorHandler(ignore_x_error);
  // The server picks a free display number itself and writes it to the pipe,
  // so parallel tests cannot race for one; it writes it once it accepts clients.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  fcntl(fds[1], F_SETFD, 0);  // the server's end, inherited under its own number
  std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x720x24",
                                   "-nolisten", "tcp", "-noreset"};
  auto argv = c_strings(args);
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    die_with(parent);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0), dup2(null, 1), dup2(null, 2);
    execvp("Xvfb", argv.data());
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return;
  }
  std::string number;
  auto end = Clock::now() + 20s;
  while (Clock::now() < end && (number.empty() || number.back() != '\n')) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[32];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;  // the server ended without a display
    number.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  Display* dpy = nullptr;
  if (!number.empty() && number.back() == '\n') {
    number.pop_back();
    dpy = XOpenDisplay((":" + number).c_str());
  }
  if (!dpy) {
    ::kill(pid, SIGKILL);
    int st;
    waitpid(pid, &st, 0);
    return;
  }
  // A key held for a long walk must stay one press: no synthetic repeats.
  XAutoRepeatOff(dpy);
  XCloseDisplay(dpy);
  pid_ = pid;
  name_ = ":" + number;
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
  if (std::getenv("VESK_E2E_KEEP")) {
    std::fprintf(stderr, "e2e: the run's folder is kept at %s\n", path_.c_str());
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

Game::Game(const VirtualDisplay& display, const fs::path& folder, const GameOptions& options)
    : display_(display.name()), folder_(folder) {
  std::string out = (folder_ / "stdout.log").string(), err = (folder_ / "stderr.log").string();
  std::error_code ec;
  stdout_start_ = fs::exists(out) ? static_cast<std::streamoff>(fs::file_size(out, ec)) : 0;
  stderr_start_ = fs::exists(err) ? static_cast<std::streamoff>(fs::file_size(err, ec)) : 0;
  std::string binary = options.binary ? options.binary->string() : game_binary().string();
  std::vector<std::string> args = {binary};
  auto argv = c_strings(args);
  auto env_strings = environment_with_display(display_);
  if (options.run_as) env_strings.push_back("HOME=" + folder_.string());
  auto envp = c_strings(env_strings);
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    if (chdir(folder_.c_str()) != 0) _exit(127);
    // The logs are opened before any change of user, so they need no
    // permission of the game's user.
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    int in = open("/dev/null", O_RDONLY);
    if (o < 0 || e < 0 || in < 0) _exit(127);
    dup2(in, 0); dup2(o, 1); dup2(e, 2);
    if (options.run_as) {
      if (setgroups(0, nullptr) != 0 || setgid(options.gid) != 0 || setuid(options.uid) != 0) _exit(126);
    }
    die_with(parent);  // after the change of user, which clears it
    execve(binary.c_str(), argv.data(), envp.data());
    _exit(127);
  }
}

Game::~Game() {
  if (pid_ > 0 && status_ < 0) kill_now();
  release_keys();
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
  if (reap(pid_, &st, limit)) {
    status_ = st;
    wait_window_gone();
    return status_;
  }
  kill_now();
  return -1;
}

void Game::kill_now() {
  if (pid_ <= 0 || status_ >= 0) return;
  ::kill(pid_, SIGKILL);
  int st = 0;
  waitpid(pid_, &st, 0);
  status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  wait_window_gone();
}

void Game::wait_window_gone() const {
  // The server destroys the window when the game's connection closes; until
  // then a new game's search could find the old one.
  if (!window_) return;
  Display* dpy = XOpenDisplay(display_.c_str());
  if (!dpy) return;
  XWindowAttributes a;
  for (int i = 0; i < 200 && XGetWindowAttributes(dpy, window_, &a); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  XCloseDisplay(dpy);
}

unsigned long Game::wait_for_window(std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  Display* dpy = XOpenDisplay(display_.c_str());
  if (!dpy) return 0;
  while (Clock::now() < end && running()) {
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
void Game::release_keys() {
  xdotool({"keyup", "w", "a", "s", "d", "Up", "Down", "Left", "Right", "1", "2", "3"});
}

std::string Game::run_text(const char* log) const {
  std::string all = read_file(folder_ / log);
  std::streamoff start = std::string_view(log) == "stdout.log" ? stdout_start_ : stderr_start_;
  return static_cast<size_t>(start) <= all.size() ? all.substr(static_cast<size_t>(start)) : std::string();
}
std::string Game::stdout_text() const { return run_text("stdout.log"); }
std::string Game::stderr_text() const { return run_text("stderr.log"); }

bool Game::wait_for_stdout(const std::string& text, std::chrono::milliseconds limit) const {
  auto end = Clock::now() + limit;
  do {
    if (stdout_text().find(text) != std::string::npos) return true;
    sleep_for(std::chrono::milliseconds(10));
  } while (Clock::now() < end);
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
    p = Picture(a.width, a.height);
    // The usual 24-bit visual keeps each pixel in 32 bits with masks
    // 0xff0000, 0xff00, 0xff; anything else goes through XGetPixel.
    bool direct = img->bits_per_pixel == 32 && img->red_mask == 0xff0000 && img->green_mask == 0xff00 &&
                  img->blue_mask == 0xff && img->byte_order == LSBFirst;
    for (int y = 0; y < p.height; ++y) {
      const uint8_t* row = reinterpret_cast<const uint8_t*>(img->data) + static_cast<size_t>(y) * img->bytes_per_line;
      for (int x = 0; x < p.width; ++x) {
        uint8_t* o = p.at(x, y);
        if (direct) {
          o[0] = row[x * 4 + 2];
          o[1] = row[x * 4 + 1];
          o[2] = row[x * 4];
        } else {
          unsigned long px = XGetPixel(img, x, y);
          o[0] = static_cast<uint8_t>((px & img->red_mask) >> 16);
          o[1] = static_cast<uint8_t>((px & img->green_mask) >> 8);
          o[2] = static_cast<uint8_t>(px & img->blue_mask);
        }
      }
    }
    XDestroyImage(img);
  }
  XCloseDisplay(dpy);
  return p;
}

Picture Game::window_shot() const {
  int x, y, w, h;
  window_origin(&x, &y);
  window_size(&w, &h);
  Picture all = screenshot();
  if (w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > all.width || y + h > all.height) return all;
  return all.crop(x, y, w, h);
}

void Game::window_size(int* width, int* height) const {
  *width = *height = 0;
  Display* dpy = XOpenDisplay(display_.c_str());
  if (!dpy) return;
  XWindowAttributes a;
  if (window_ && XGetWindowAttributes(dpy, window_, &a)) { *width = a.width; *height = a.height; }
  XCloseDisplay(dpy);
}

void Game::window_origin(int* x, int* y) const {
  *x = *y = 0;
  Display* dpy = XOpenDisplay(display_.c_str());
  if (!dpy) return;
  Window child;
  if (window_) XTranslateCoordinates(dpy, window_, DefaultRootWindow(dpy), 0, 0, x, y, &child);
  XCloseDisplay(dpy);
}

void Game::resize_window(int width, int height) {
  xdotool({"windowsize", "--sync", std::to_string(window_), std::to_string(width), std::to_string(height)});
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

std::string cannot_run_as(uid_t uid, gid_t gid, const fs::path& binary, const fs::path& folder,
                          const VirtualDisplay& display) {
  pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(1);
    if (access(binary.c_str(), X_OK) != 0) _exit(2);
    if (access(folder.c_str(), W_OK | X_OK) != 0) _exit(3);
    Display* d = XOpenDisplay(display.name().c_str());
    if (!d) _exit(4);
    XCloseDisplay(d);
    _exit(0);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  switch (WIFEXITED(st) ? WEXITSTATUS(st) : -1) {
    case 0: return "";
    case 1: return "cannot change to that user";
    case 2: return "cannot run the game binary " + binary.string();
    case 3: return "cannot write into " + folder.string();
    case 4: return "cannot connect to the X server " + display.name();
    default: return "the probe failed";
  }
}

void save_picture(const Picture& p, const fs::path& file) {
  std::vector<uint8_t> rgba(static_cast<size_t>(p.width) * p.height * 4);
  for (size_t i = 0, n = static_cast<size_t>(p.width) * p.height; i < n; ++i) {
    rgba[i * 4] = p.rgb[i * 3];
    rgba[i * 4 + 1] = p.rgb[i * 3 + 1];
    rgba[i * 4 + 2] = p.rgb[i * 3 + 2];
    rgba[i * 4 + 3] = 255;
  }
  std::string error;
  if (!write_png_rgba(file.string(), p.width, p.height, rgba.data(), &error)) {
    std::fprintf(stderr, "e2e: could not write %s: %s\n", file.c_str(), error.c_str());
  }
}

}  // namespace e2e
