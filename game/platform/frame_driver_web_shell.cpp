// The browser's frame driver: the page calls a frame at each display refresh
// (emscripten_set_main_loop, without ASYNCIFY), so main never blocks and
// raylib sets no frame target. Escape ends the game: raylib's own exit key
// only flags a window that the browser cannot close.
#include "game/platform/frame_driver_shell.h"

#include <emscripten/emscripten.h>

#include <raylib.h>

namespace {

void (*frame_function)() = nullptr;
int (*finish_function)() = nullptr;

void browser_frame() {
  if (IsKeyPressed(KEY_ESCAPE)) {
    emscripten_cancel_main_loop();
    int status = finish_function();
    // The page says so once the last save is in IndexedDB.
    EM_ASM({ Module["vesk"]["gameEnded"]($0); }, status);
    return;
  }
  frame_function();
}

}  // namespace

void prepare_process() {}

bool window_is_visible() { return true; }

void pace_frames() {}

int run_frames(void (*frame)(), int (*finish)()) {
  frame_function = frame;
  finish_function = finish;
  emscripten_set_main_loop(browser_frame, 0, 1);
  return 0;  // not reached: the browser runs the loop
}
