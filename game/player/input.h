// One frame's input as a plain record, in the game's own words: the actions
// held and the actions just started, the previous frame's duration and the
// window size. The shell translates keys into actions (input_shell.cpp);
// tests fill the record from a script, so every timing rule can be replayed
// frame by frame without a window.
#pragma once

#include <cstdint>

enum class Action : uint8_t {
  MOVE_RIGHT, MOVE_LEFT, MOVE_UP, MOVE_DOWN,   // read as held
  ACT_UP, ACT_DOWN, ACT_LEFT, ACT_RIGHT,       // read as just started
  MODE_INTERACT, MODE_ATTACK, MODE_STEAL,      // read as just started
  COUNT
};

struct FrameInput {
  uint32_t held = 0;       // bit k: Action k is held
  uint32_t pressed = 0;    // bit k: Action k started in this frame
  float frame_time = 0.0f; // seconds the previous frame took
  bool window_resized = false;
  int screen_width = 1280;
  int screen_height = 720;
};

constexpr uint32_t action_bit(Action a) { return 1u << static_cast<unsigned>(a); }
constexpr bool is_held(const FrameInput& in, Action a) { return (in.held & action_bit(a)) != 0; }
constexpr bool is_pressed(const FrameInput& in, Action a) { return (in.pressed & action_bit(a)) != 0; }
