/*
 * Samples raylib once per frame and packs the result into a FrameInput. A fixed table maps each
 * key to an action, whose bit is set in the held or pressed mask.
 */
#include "game/player/input_shell.h"

#include <iterator>

#include <raylib.h>

namespace {

struct KeyBinding {
  KeyboardKey key;
  Action action;
};

// The keys are fixed: W A S D move, the arrows act, 1 2 3 choose the mode.
constexpr KeyBinding KEY_BINDINGS[] = {
    {KEY_D, Action::MOVE_RIGHT},    {KEY_A, Action::MOVE_LEFT},
    {KEY_W, Action::MOVE_UP},       {KEY_S, Action::MOVE_DOWN},
    {KEY_UP, Action::ACT_UP},       {KEY_DOWN, Action::ACT_DOWN},
    {KEY_LEFT, Action::ACT_LEFT},   {KEY_RIGHT, Action::ACT_RIGHT},
    {KEY_ONE, Action::MODE_INTERACT}, {KEY_TWO, Action::MODE_ATTACK},
    {KEY_THREE, Action::MODE_STEAL},
};
// A new Action needs a row in the table before this compiles.
static_assert(std::size(KEY_BINDINGS) == static_cast<size_t>(Action::COUNT), "every action has its key");

}  // namespace

FrameInput poll_frame_input() {
  FrameInput input;
  for (const KeyBinding& b : KEY_BINDINGS) {
    // In the frame a key goes down both bits are set; later frames keep only the held one.
    if (IsKeyDown(b.key)) input.held |= action_bit(b.action);
    if (IsKeyPressed(b.key)) input.pressed |= action_bit(b.action);
  }
  input.frame_time = GetFrameTime();
  input.window_resized = IsWindowResized();
  input.screen_width = GetScreenWidth();
  input.screen_height = GetScreenHeight();
  return input;
}
