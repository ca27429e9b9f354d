// The desktop's frame driver: a loop of our own, paced by raylib.
#include "game/platform/frame_driver_shell.h"

#include <atomic>
#include <cstring>

#include <raylib.h>
#ifdef PLATFORM_DESKTOP_SDL
#include <SDL2/SDL_video.h>
#endif

#include "game/platform/platform.h"

namespace {

// Set by SIGTERM and SIGINT (Ctrl-C or a closed console on Windows): the
// frame loop ends and the game shuts down as on Escape, saving what is
// unsaved.
std::atomic<bool> stop_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void request_stop(int) { stop_requested.store(true); }

}  // namespace

void prepare_process() {
  platform::handle_interrupts(request_stop);
  // Write errors on standard output are ignored, a closed pipe included, and
  // past a file-size limit a save fails with EFBIG, reported, rather than a
  // signal killing the game with its changes.
  platform::prepare_standard_streams();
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
  while (!WindowShouldClose() && !stop_requested.load()) frame();
  return finish();
}
