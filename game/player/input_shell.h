// The keyboard and the window, read once per frame into a FrameInput. Shell:
// it calls raylib.
#pragma once

#include "game/player/input.h"

// Keys held (raylib IsKeyDown) and newly pressed (IsKeyPressed) as actions,
// the frame time and the window's size.
FrameInput poll_frame_input();
