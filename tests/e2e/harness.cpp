/*
 * Runs the real game under a private X server and observes it from outside, through X requests,
 * its two log files and its exit status. A VirtualDisplay has to be up before a Game is built on
 * its name, and a WorkFolder gives that game its working directory. Game connects to the server on
 * first use; wait_for_window then finds the window and sets up damage reports, which the frame
 * counts, window pictures and resizing depend on. Keys go in through XTest, and pictures are read
 * back from the root window.
 */
#include "tests/e2e/harness.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>

#include "tools/png/png_writer.h"

extern char** environ;

namespace e2e {

namespace {

// The environment of this process with DISPLAY replaced.
std::vector<std::string> environment_with_display(const std::string& display) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    // rfind at position 0 matches a prefix only, so DISPLAY=:0 is dropped while
    // WAYLAND_DISPLAY=... stays.
    if (std::string(*e).rfind("DISPLAY=", 0) != 0) env.emplace_back(*e);
  }
  env.push_back("DISPLAY=" + display);
  return env;
}

// Searches depth first and returns the first window whose title is exactly this one and which is
// viewable, that is, mapped with all its ancestors mapped. A window that has the title but is not
// yet shown does not count, though its children are still searched. 0 means none was found.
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

// A window that has gone (the game was killed, or ended) makes requests on
// it fail; the callers see the failure in the results, so the error is not
// to end the test process, as Xlib's default handler would.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

// A file that is missing or cannot be opened reads as an empty string, the same as an empty file.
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

// Copies row by row at 3 bytes a pixel without clipping: the caller must keep the rectangle inside
// this picture.
Picture Picture::crop(int x, int y, int w, int h) const {
  Picture out(w, h);
  for (int row = 0; row < h; ++row) std::memcpy(out.at(0, row), at(x, y + row), static_cast<size_t>(w) * 3);
  return out;
}

// --- VirtualDisplay ------------------------------------------------------

VirtualDisplay::VirtualDisplay() {
  // Xlib has one error handler for the whole process, so this also covers the connections each
  // Game opens later.
  XSetErrorHandler(ignore_x_error);
  // The server picks a free display number itself and writes it to the pipe,
  // so parallel tests cannot race for one; it writes it once it accepts clients.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  fcntl(fds[1], F_SETFD, 0);  // the server's end, inherited under its own number
  server_.emplace(SpawnOptions{.argv = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                         "1280x720x24", "-nolisten", "tcp", "-noreset"},
                                .search_path = true});
  // While this process held the write end too, a server that died would never show as end of file
  // on the read end.
  close(fds[1]);
  if (!server_->started()) {
    close(fds[0]);
    return;
  }
  std::string number;
  auto end = Clock::now() + 20s;
  // The number may arrive in pieces, so only the newline ends it: "99\n" becomes display ":99".
  // Each poll waits 100 ms at most, so the 20 s limit is checked even if the server stays silent.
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
    server_->kill_and_wait();
    return;
  }
  // A key held for a long walk must stay one press: no synthetic repeats.
  XAutoRepeatOff(dpy);
  // This may be the server's last client; -noreset keeps the server from resetting then, which
  // would undo the auto-repeat setting. name_ is set only after this, so it never names a display
  // that refused a connection.
  XCloseDisplay(dpy);
  name_ = ":" + number;
}

VirtualDisplay::~VirtualDisplay() {
  if (!server_) return;
  // SIGTERM lets Xvfb remove its socket and lock file, which a plain kill would leave behind.
  server_->send(SIGTERM);
  server_->wait_for(std::chrono::milliseconds(3000));  // else killed with the object
}

// --- WorkFolder ----------------------------------------------------------

WorkFolder::WorkFolder(const std::string& label, bool with_atlas) {
  fs::path base = fs::temp_directory_path() / "vesk-e2e";
  fs::create_directories(base);
  // mkdtemp replaces the X's in place and creates the folder, so two runs with the same label get
  // different folders. It makes the last path component only, so a label with "/" in it would
  // fail.
  std::string templ = (base / (label + "-XXXXXX")).string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
  if (with_atlas) {
    fs::create_directories(path_ / "assets");
    fs::copy_file(source_dir() / "assets/tiles.png", path_ / "assets/tiles.png");
  }
}

// The failure is read from the test that is current now, so the folder has to be destroyed while
// its test is still running, as a fixture member or a local is. With no current test it counts as
// not failed.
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
  // A test may have taken rights away, and removing an entry needs write and search rights on its
  // directory, not on the entry. The top folder comes first so that it can be listed; below it,
  // the loop body runs before the iterator descends, so each directory is opened up before it is
  // read.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto& entry : fs::recursive_directory_iterator(path_, ec)) {
    if (entry.is_directory(ec)) fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

// --- Game ----------------------------------------------------------------

Game::Game(const VirtualDisplay& display, const fs::path& folder, const GameOptions& options)
    : display_(display.name()), folder_(folder), logs_(options.logs.value_or(folder)) {
  std::string out = (logs_ / "stdout.log").string(), err = (logs_ / "stderr.log").string();
  std::error_code ec;
  // The logs are appended to, so a second game in the same folder finds the first one's text
  // there. The length before the start marks where this run begins: after a first run of 120
  // bytes, run_text returns what follows byte 120.
  stdout_start_ = fs::exists(out) ? static_cast<std::streamoff>(fs::file_size(out, ec)) : 0;
  stderr_start_ = fs::exists(err) ? static_cast<std::streamoff>(fs::file_size(err, ec)) : 0;
  std::string binary = options.binary ? options.binary->string() : game_binary().string();
  SpawnOptions spawn{.argv = {binary}, .env = environment_with_display(display_), .cwd = folder_};
  if (options.run_as) spawn.env->push_back("HOME=" + folder_.string());
  // The logs are opened before any change of user, so they need no
  // permission of the game's user.
  spawn.out = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  spawn.err = open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // If a log cannot be opened no game is started: child_ stays empty, running() is false and
  // wait_exit returns -1.
  if (spawn.out >= 0 && spawn.err >= 0) {
    if (options.run_as) {
      spawn.before_exec = [uid = options.uid, gid = options.gid] {
        // The user is changed last, because setgroups and setgid need the root rights that setuid
        // gives up.
        return setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0;
      };
    }
    child_.emplace(spawn);
  }
  for (int fd : {spawn.out, spawn.err}) {
    if (fd >= 0) close(fd);
  }
}

// The game is killed first, as that waits for its window over x_. Keys still held are then
// released, or the next game on this display would start with them pressed. The connection closes
// last because both steps use it.
Game::~Game() {
  if (child_ && child_->running()) kill_now();
  release_keys();
  if (x_) XCloseDisplay(x_);
}

// Connects on first use and keeps the connection; a failed attempt leaves null and is tried again
// at the next call.
Display* Game::x() const {
  if (!x_) x_ = XOpenDisplay(display_.c_str());
  return x_;
}

bool Game::running() { return child_ && child_->running(); }

int Game::wait_exit(std::chrono::milliseconds limit) {
  if (!child_) return -1;
  // Read before the wait, since afterwards the game has ended in either case. A game that was
  // already gone needs no wait for its window.
  const bool was_running = child_->running();
  if (std::optional<int> status = child_->wait_for(limit)) {
    if (was_running) wait_window_gone();
    return *status;
  }
  // -1 stands both for a game that never started and for one that ran past the limit and was
  // killed here.
  kill_now();
  return -1;
}

void Game::kill_now() {
  if (!running()) return;
  child_->kill_and_wait();
  wait_window_gone();
}

void Game::wait_window_gone() const {
  // The server destroys the window when the game's connection closes; until
  // then a new game's search could find the old one.
  if (!window_ || !x()) return;
  XWindowAttributes a;
  // The request fails once the window is gone, which ignore_x_error turns into a 0 result. 500
  // rounds of 10 ms bound the wait at about 5 s.
  for (int i = 0; i < 500 && XGetWindowAttributes(x_, window_, &a); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

unsigned long Game::wait_for_window(std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  Display* dpy = x();
  if (!dpy) return 0;
  // Stops early if the game ends, so a crash at the start does not cost the whole limit.
  while (Clock::now() < end && running()) {
    Window w = find_window(dpy, DefaultRootWindow(dpy), "Vesk game");
    if (w) {
      window_ = w;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!window_) return 0;
  int event_base = 0, error_base = 0;
  // Without the Damage extension damage_ stays unset, and the waits for frames return false at
  // once.
  if (XDamageQueryExtension(dpy, &event_base, &error_base)) {
    damage_event_ = event_base + XDamageNotify;
    // Reports only when the damage goes from empty to non-empty, so one event stands for a frame
    // until count_frames empties it.
    damage_ = XDamageCreate(dpy, window_, XDamageReportNonEmpty);
  }
  // No window manager runs, so give the window the keyboard focus and park
  // the pointer in it.
  XSetInputFocus(dpy, window_, RevertToPointerRoot, CurrentTime);
  XWarpPointer(dpy, 0, window_, 0, 0, 0, 0, 640, 360);
  XSync(dpy, False);
  return window_;
}

// Drains the queued events without blocking. Drawing that happens between a report and its
// XDamageSubtract falls into the same report, so several quick updates can count as one frame.
void Game::count_frames() const {
  if (!x_ || !damage_) return;
  while (XPending(x_) > 0) {
    XEvent e;
    XNextEvent(x_, &e);
    if (e.type != damage_event_) continue;
    ++frames_;
    // Empties the damage, so the next frame reports again.
    XDamageSubtract(x_, damage_, 0, 0);
  }
  XFlush(x_);
}

int64_t Game::frames() const {
  count_frames();
  return frames_;
}

// count is a total since the window was found, not a number of further frames: to wait for two
// more, pass frames() + 2.
bool Game::wait_for_frames(int64_t count, std::chrono::milliseconds limit) const {
  return wait_for_frames_until(count, Clock::now() + limit);
}

bool Game::wait_for_frames_until(int64_t count, Clock::time_point deadline) const {
  if (!x_ || !damage_) return false;
  auto next_check = Clock::now();
  for (;;) {
    // Counted before the deadline is looked at, so frames that have already arrived still succeed
    // when the time is up. It also empties Xlib's queue, without which the poll below could sleep
    // while events sat there unread.
    count_frames();
    if (frames_ >= count) return true;
    auto now = Clock::now();
    if (now >= deadline) return false;
    if (now >= next_check) {
      // Not reaped here: whether the game ended stays for running() to say.
      if (!child_ || child_->ended()) return false;
      next_check = now + std::chrono::milliseconds(50);
    }
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(std::min(deadline, next_check) - now);
    pollfd p{ConnectionNumber(x_), POLLIN, 0};
    // Wakes on X traffic, or when the deadline or the next check of the process is due. The cast
    // to milliseconds rounds down, so 0.4 ms left would give 0 and a busy loop; the minimum of 1
    // prevents that.
    poll(&p, 1, static_cast<int>(std::max<int64_t>(1, wait.count())));
  }
}

namespace {

// The time returned is taken after XSync, so the server has handled the event by then. keys_down
// lists what release_keys must let go; the code is erased before it is added, so pressing a key
// twice leaves one entry.
Clock::time_point send_key(Display* dpy, const std::string& key, bool down, std::vector<unsigned>* keys_down) {
  if (!dpy) return Clock::now();
  const KeyCode code = XKeysymToKeycode(dpy, XStringToKeysym(key.c_str()));
  if (code == 0) throw std::runtime_error("no key " + key + " on the display");
  XTestFakeKeyEvent(dpy, code, down ? True : False, CurrentTime);
  XSync(dpy, False);
  auto& keys = *keys_down;
  keys.erase(std::remove(keys.begin(), keys.end(), code), keys.end());
  if (down) keys.push_back(code);
  return Clock::now();
}

}  // namespace

Clock::time_point Game::key_down(const std::string& key) { return send_key(x(), key, true, &keys_down_); }
Clock::time_point Game::key_up(const std::string& key) { return send_key(x(), key, false, &keys_down_); }

// The server times the hold, so a delay in this process cannot lengthen it. The two times returned
// enclose both press and release. keys_down_ is left alone because the release is already queued
// with the press.
std::pair<Clock::time_point, Clock::time_point> Game::press_for(const std::string& key,
                                                                std::chrono::milliseconds hold) {
  const auto before = Clock::now();
  Display* dpy = x();
  if (!dpy) return {before, before};
  const KeyCode code = XKeysymToKeycode(dpy, XStringToKeysym(key.c_str()));
  if (code == 0) throw std::runtime_error("no key " + key + " on the display");
  XTestFakeKeyEvent(dpy, code, True, CurrentTime);
  // The delay counts from the press before it: a hold of 250 ms sends the release 250 ms later. A
  // negative hold is raised to 0, as the unsigned cast would make it enormous.
  XTestFakeKeyEvent(dpy, code, False, static_cast<unsigned long>(std::max<int64_t>(0, hold.count())));
  // The server holds this connection back until it has sent the release.
  XSync(dpy, False);
  return {before, Clock::now()};
}

void Game::tap(const std::string& key) {
  key_down(key);
  // Waits for drawn frames rather than a fixed time, so a slow game still sees the key down. The
  // result is not used: after 2 s the key goes up regardless.
  wait_for_frames(frames() + KEY_SEEN_FRAMES, std::chrono::milliseconds(2000));
  key_up(key);
}

void Game::hold(const std::string& key, std::chrono::milliseconds time) { press_for(key, time); }

void Game::release_keys() {
  if (keys_down_.empty() || !x()) return;
  // Sent directly, not through send_key, which would erase from keys_down_ during this loop.
  for (unsigned code : keys_down_) XTestFakeKeyEvent(x_, code, False, CurrentTime);
  XSync(x_, False);
  keys_down_.clear();
}

std::string Game::run_text(const char* log) const {
  std::string all = read_file(logs_ / log);
  std::streamoff start = std::string_view(log) == "stdout.log" ? stdout_start_ : stderr_start_;
  // A log now shorter than its recorded start gives an empty string, where substr would throw.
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

namespace {

// The part (x, y, w, h) of the root window.
Picture root_part(Display* dpy, int x0, int y0, int w, int h) {
  Picture p;
  XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x0, y0, static_cast<unsigned>(w), static_cast<unsigned>(h),
                          AllPlanes, ZPixmap);
  if (!img) return p;
  p = Picture(w, h);
  // The usual 24-bit visual keeps each pixel in 32 bits with masks
  // 0xff0000, 0xff00, 0xff; anything else goes through XGetPixel.
  bool direct = img->bits_per_pixel == 32 && img->red_mask == 0xff0000 && img->green_mask == 0xff00 &&
                img->blue_mask == 0xff && img->byte_order == LSBFirst;
  for (int y = 0; y < h; ++y) {
    // Rows may be padded, so the step is bytes_per_line and not w * 4.
    const uint8_t* row = reinterpret_cast<const uint8_t*>(img->data) + static_cast<size_t>(y) * img->bytes_per_line;
    for (int x = 0; x < w; ++x) {
      uint8_t* o = p.at(x, y);
      if (direct) {
        // Least significant byte first means blue, green, red, unused: pixel 0x112233 lies in
        // memory as 33 22 11 00 and comes out as 11 22 33.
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
  return p;
}

}  // namespace

Picture Game::screenshot() const {
  Display* dpy = x();
  if (!dpy) return {};
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy, DefaultRootWindow(dpy), &a)) return {};
  return root_part(dpy, 0, 0, a.width, a.height);
}

Picture Game::window_shot() const { return window_shot(INT32_MAX); }

// Takes at most the top rows of the window, read from the root window at the window's position.
Picture Game::window_shot(int rows) const {
  int x0, y0, w, h;
  window_origin(&x0, &y0);
  window_size(&w, &h);
  h = std::min(h, rows);
  Display* dpy = x();
  if (!dpy) return {};
  XWindowAttributes root;
  if (!XGetWindowAttributes(dpy, DefaultRootWindow(dpy), &root)) return {};
  // XGetImage fails for a part that reaches off the screen, so such a window, or none at all,
  // gives the whole screen instead: 1280 wide at x 10 ends at 1290, past a 1280 screen. Callers
  // must not assume the picture has the window's size.
  if (w <= 0 || h <= 0 || x0 < 0 || y0 < 0 || x0 + w > root.width || y0 + h > root.height) return screenshot();
  return root_part(dpy, x0, y0, w, h);
}

void Game::window_size(int* width, int* height) const {
  *width = *height = 0;
  XWindowAttributes a;
  if (window_ && x() && XGetWindowAttributes(x_, window_, &a)) { *width = a.width; *height = a.height; }
}

void Game::window_origin(int* x0, int* y0) const {
  *x0 = *y0 = 0;
  Window child;
  if (window_ && x()) XTranslateCoordinates(x_, window_, DefaultRootWindow(x_), 0, 0, x0, y0, &child);
}

void Game::resize_window(int width, int height) {
  if (!window_ || !x()) return;
  XResizeWindow(x_, window_, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XSync(x_, False);
  // Without a window manager nothing redirects the request, so the server
  // applies it at once; this waits for that all the same.
  int w = 0, h = 0;
  // Gives up silently after 5 s; a caller that depends on the size has to ask window_size.
  for (auto end = Clock::now() + 5s; Clock::now() < end; sleep_for(std::chrono::milliseconds(10))) {
    window_size(&w, &h);
    if (w == width && h == height) return;
  }
}

std::string Game::window_title() const {
  std::string title;
  char* name = nullptr;
  if (window_ && x() && XFetchName(x_, window_, &name) && name) { title = name; XFree(name); }
  return title;
}

std::string cannot_run_as(uid_t uid, gid_t gid, const fs::path& binary, const fs::path& folder,
                          const VirtualDisplay& display) {
  // The check runs in a child process because a change of user cannot be undone in this one. It
  // drops rights in the same order as Game does, and access() then judges by the new real user.
  // The exit code tells which step failed first.
  Child probe([&] {
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) return 1;
    if (access(binary.c_str(), X_OK) != 0) return 2;
    if (access(folder.c_str(), W_OK | X_OK) != 0) return 3;
    Display* d = XOpenDisplay(display.name().c_str());
    if (!d) return 4;
    XCloseDisplay(d);
    return 0;
  });
  switch (probe.wait()) {
    case 0: return "";
    case 1: return "cannot change to that user";
    case 2: return "cannot run the game binary " + binary.string();
    case 3: return "cannot write into " + folder.string();
    case 4: return "cannot connect to the X server " + display.name();
    default: return "the probe failed";
  }
}

void save_picture(const Picture& p, const fs::path& file) {
  // Widens 3 bytes a pixel to 4 with full opacity. A failed write is only printed, so a missing
  // screenshot does not change the test's result.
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
