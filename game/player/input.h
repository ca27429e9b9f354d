// One frame's input as a plain record: the keys held, the keys newly pressed,
// the previous frame's duration and the window size. The shell fills it from
// raylib; tests fill it from a script, so every timing rule can be replayed
// frame by frame without a window.
#pragma once

#include <cstdint>

enum class InputKey : uint8_t {
  D, A, W, S,              // movement, read as held
  UP, DOWN, LEFT, RIGHT,   // actions, read as newly pressed
  ONE, TWO, THREE,         // modes, read as newly pressed
  COUNT
};

// raylib key codes of the keys above, in the same order.
constexpr int INPUT_KEY_CODES[] = {68, 65, 87, 83, 265, 264, 263, 262, 49, 50, 51};
static_assert(sizeof(INPUT_KEY_CODES) / sizeof(int) == static_cast<int>(InputKey::COUNT));

struct FrameInput {
  uint32_t held = 0;       // bit k: InputKey k is down
  uint32_t pressed = 0;    // bit k: InputKey k went down in this frame
  float frame_time = 0.0f; // seconds the previous frame took
  bool window_resized = false;
  int screen_width = 1280;
  int screen_height = 720;
};

constexpr uint32_t key_bit(InputKey k) { return 1u << static_cast<unsigned>(k); }
constexpr bool is_held(const FrameInput& in, InputKey k) { return (in.held & key_bit(k)) != 0; }
constexpr bool is_pressed(const FrameInput& in, InputKey k) { return (in.pressed & key_bit(k)) != 0; }
