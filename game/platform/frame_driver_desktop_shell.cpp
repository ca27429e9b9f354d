// The desktop's frame driver: a loop of our own, paced by raylib.
#include "game/platform/frame_driver_shell.h"

#include <signal.h>

#include <cstring>

#include <raylib.h>
#ifdef PLATFORM_DESKTOP_SDL
#include <SDL2/SDL_video.h>
#endif

namespace {

// Set by SIGTERM and SIGINT: the frame loop ends and the game shuts down as
// on Escape, saving what is unsaved.
volatile sig_atomic_t stop_requested = 0;

void request_stop(int) { stop_requested = 1; }

}  // namespace

void prepare_process() {
  struct sigaction stop {};
  stop.sa_handler = request_stop;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
  // Write errors on standard output are ignored, a closed pipe included.
  signal(SIGPIPE, SIG_IGN);
  // Past a file-size limit a save then fails with EFBIG, reported, rather
  // than the signal killing the game with its changes.
  signal(SIGXFSZ, SIG_IGN);
}

// SDL falls back to its offscreen driver when there is no display.
bool window_is_visible() {
#ifdef PLATFORM_DESKTOP_SDL
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver != nullptr && (std::strcmp(driver, "x11") == 0 || std::strcmp(driver, "wayland") == 0);
#else
  return true;
#endif
}

void pace_frames() {
  SetConfigFlags(FLAG_VSYNC_HINT);
  SetTargetFPS(60);
}

int run_frames(void (*frame)(), int (*finish)()) {
  while (!WindowShouldClose() && !stop_requested) frame();
  return finish();
}
