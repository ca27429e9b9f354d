// The frame loop's driver: what differs between the desktop and the browser
// in starting, pacing and ending the game. The desktop runs its own loop,
// paced by raylib; the browser calls a frame at each display refresh and
// never lets main block. Shell: it calls raylib. One implementation per
// platform: frame_driver_desktop_shell.cpp, frame_driver_web_shell.cpp.
#pragma once

// First thing in main: on the desktop, SIGTERM and SIGINT end the game as
// Escape does (saving what is unsaved), and a closed pipe or a file-size
// limit makes a write fail rather than kill the game.
void prepare_process();

// After InitWindow: false when the window shows nothing (no display, or a
// video driver without one).
bool window_is_visible();

// After the window is open: the desktop's 60-frames-a-second target with
// vertical sync; in the browser nothing, since it paces the frames itself.
void pace_frames();

// Calls frame() once a frame until the player ends the game (Escape, the
// window's close button, SIGTERM or SIGINT), then finish(), whose result is
// the exit status. On the desktop it returns that status. In the browser it
// hands the loop to the page and never returns; at the end it tells the page
// the game has ended once every save has reached the browser's storage.
int run_frames(void (*frame)(), int (*finish)());
