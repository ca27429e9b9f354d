// Vesk game: entry, start-up, the frame loop and shutdown.
//
// Shell: it calls raylib, as every file named *_shell does and no other. Each
// frame polls the keyboard into a FrameInput record, runs the update (all game
// logic), then draws. The platform's frame driver runs the frames: a loop here
// on the desktop, the page's refresh in the browser.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include <raylib.h>

#include "game/overlay_shell.h"
#include "game/platform/frame_driver_shell.h"
#include "game/player/input_shell.h"
#include "game/player/player.h"
#include "game/player/player_draw_shell.h"
#include "game/tiles/atlas_shell.h"
#include "game/world/chunk_file.h"
#include "game/world/game_world.h"
#include "game/world/store.h"
#include "game/world/world_draw_shell.h"
#include "game/platform/platform.h"

Player player;
World world;

namespace {

void ensure_directory(const char* path) {
  if (!is_directory(path)) platform::make_directory(path);  // the result is looked at by save_world
}

// raylib's own diagnostics go to standard error, one line each, so standard
// output carries exactly the game's messages. Its chatter below warnings is
// dropped.
void log_to_stderr(int level, const char* text, va_list args) {
  if (level < LOG_WARNING) return;
  char line[1024];
  int n = vsnprintf(line, sizeof line - 1, text, args);
  if (n < 0) return;
  if (n > static_cast<int>(sizeof line) - 2) n = sizeof line - 2;
  line[n] = '\n';
  (void)platform::write_some(2, line, static_cast<size_t>(n) + 1);
}

// All game logic: movement, streaming, actions, the camera.
void update(const FrameInput& in) { player_update(player, world, in); }

// The world through the camera, the player over it, then the overlay. Only
// the overlay's store query may load a chunk, and in normal play the update
// has loaded it already.
void draw(const FrameInput& in) {
  BeginDrawing();
  ClearBackground(BLACK);
  BeginMode2D(player.camera);
  draw_world(world, player.camera, in.screen_width, in.screen_height);
  draw_player(player);
  EndMode2D();
  draw_overlay(player, world);
  EndDrawing();
}

// One frame: the update, then the drawing.
void frame() {
  const FrameInput in = poll_frame_input();
  update(in);
  draw(in);
}

// Every change was saved when it was made, unless that save failed.
int finish() {
  bool nothing_lost = save_unsaved_changes(world);
  unload_tilemap();
  return nothing_lost ? 0 : 1;
}

}  // namespace

int main() {
  prepare_process();
  ensure_directory("data");
  ensure_directory("data/worlds");

  SetTraceLogCallback(log_to_stderr);
  InitWindow(1280, 720, "Vesk game");
  if (!IsWindowReady() || !window_is_visible()) {
    fprintf(stderr, "Vesk game: cannot open the game window (is there a display? DISPLAY=%s)\n",
            getenv("DISPLAY") ? getenv("DISPLAY") : "");
    return 1;
  }
  pace_frames();

  player = make_player(GetScreenWidth(), GetScreenHeight());
  load_tilemap();
  world = create_world(GAME_WORLD_NAME, GAME_SEED);
  save_world(world);

  return run_frames(frame, finish);
}
