// Walks the player through the real game one verified step at a time, and
// keeps what the game should hold meanwhile: the player's tile, the loaded
// chunks and the world's content.
//
// Nothing is sent before the game shows its first real frame: the status
// line and the picture of the start. A step is a movement key held for
// 120 ms, the release timed by the X server: several frames of a loaded
// sanitizer build, and short of any step cooldown (0.2 s, 0.2 s / 0.3 after a
// step that started in water), so it gives one step at most. Once the game
// has drawn a few frames after the release, the screen shows the outcome for
// good: a step taken exactly once (the second status line, which shows the
// grid coordinate, changed, and the world around the new tile is shown), or
// none (all of it as before, looked at twice); a key the game missed is sent
// again. The next key goes down once the cooldown has run out, counted from
// the release.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "tests/e2e/harness.h"
#include "tests/e2e/picture.h"
#include "tests/e2e/world_model.h"

namespace e2e {

// "Collected Tree from Vec2i{x = X, y = Y}" and the newline.
std::string collected_line(Vec2i tree);

class Walker {
 public:
  // The game at its start: the player on (0, 0), only chunk (0, 0) loaded.
  // Without the atlas the world is expected to be invisible.
  Walker(Game& game, WorldModel& world, View view = {}, bool with_atlas = true);

  Vec2i grid() const { return grid_; }
  const ChunkSet& loaded() const { return loaded_; }
  // Every chunk that was ever loaded in this run (so has a file).
  const ChunkSet& touched() const { return touched_; }

  // One step; fails if the game does not show it within a few seconds.
  testing::AssertionResult step(Dir d);
  // Steps along a path that starts at the player's tile.
  testing::AssertionResult walk(const Path& path);
  // Holds a movement key for `time`, so the player walks on, one step each
  // cooldown, along tiles the test knows to be free; then finds the tile the
  // player stopped on. Fails unless exactly one tile on that line matches.
  testing::AssertionResult run(Dir d, std::chrono::milliseconds time);
  // One try at a step, never repeated: succeeds if the step is taken or
  // ignored as `taken` says. The key goes down at `at`; a step that must be
  // taken holds it for `hold` (below the next cooldown), one that must be
  // ignored releases it at `at + hold`, however late the press.
  testing::AssertionResult timed_step(Dir d, Clock::time_point at, std::chrono::milliseconds hold, bool taken);
  // When the key of the last step taken went down and up, as the X server
  // took them: the game took the step between the two.
  Clock::time_point last_step_sent() const { return last_sent_; }
  Clock::time_point last_step_released() const { return last_released_; }
  // Holds a movement key towards a SOLID tile: the player stays, and the
  // collision test loads the tile's chunk.
  testing::AssertionResult bump(Dir d);
  // A key read as newly pressed (an arrow or a mode key), pressed once the
  // cooldown has run out; returns once the game has read it down and up.
  testing::AssertionResult press(const std::string& key);
  // A mode key ("1", "2", "3"): pressed until the first status line, which
  // ends with the mode, changes.
  testing::AssertionResult change_mode(const std::string& key);
  // Collects the tree next to the player in interact mode: presses the arrow
  // key until the line "Collected Tree from Vec2i{x = X, y = Y}" comes (each
  // press within a second), then records the emptied tile.
  testing::AssertionResult collect(Dir d);
  // Records that the game has changed a tile (a collected tree).
  void set_tile(Vec2i grid, const Tile& t) { world_.set_tile(grid, t); }
  // Tells the walker that the window now has another size.
  void set_view(View view) { view_ = view; }
  // Called right before each key of a step or press goes down.
  void set_key_hook(std::function<void()> hook) { key_hook_ = std::move(hook); }

  Picture expected() const;
  // A full pixel comparison of the screen with the expected picture.
  testing::AssertionResult shows_expected_picture(const std::string& name);
  // Waits (up to `limit`) for the screen to match the expected picture;
  // before the first frame, for the first frame and the picture of the start.
  testing::AssertionResult comes_to_expected_picture(const std::string& name, std::chrono::milliseconds limit = 10s);
  // Waits until the game shows its first real frame: the status lines and
  // the start's picture. Every step, press and walk waits for it first.
  testing::AssertionResult wait_for_start(const std::string& name = "start");

 private:
  enum class Try { TAKEN, UNCHANGED, WRONG };
  // How long a try holds its key (the release timed by the X server): an
  // ordinary step's `hold`; `hold` from the press; or up to the moment
  // `at + hold` whenever the press came (a window the game must ignore keeps
  // its end).
  enum class Hold { STEP, FROM_PRESS, TO_END };
  // Sends the key at `at` and waits for the game to settle. TAKEN when the
  // game shows the step, UNCHANGED when it shows the old tile as before,
  // WRONG otherwise (why).
  Try try_step(Dir d, Clock::time_point at, std::chrono::milliseconds hold, Hold how, std::string* why);
  // Waits until the game has drawn enough frames since `since` to show what
  // every key sent before it did.
  bool settle(int64_t since, std::string* why) const;
  void wait_for_cooldown() const;

  Game& game_;
  WorldModel& world_;
  View view_;
  bool with_atlas_;
  Vec2i grid_{0, 0};
  ChunkSet loaded_{{0, 0}};
  ChunkSet touched_{{0, 0}};
  Clock::time_point ready_at_ = Clock::now();
  Clock::time_point last_sent_{};
  Clock::time_point last_released_{};
  std::pair<Clock::time_point, Clock::time_point> tried_;  // the last try's key down and up
  bool started_ = false;
  std::function<void()> key_hook_;
  std::string trace_;  // the keys of this step's tries, for a failure's message
  int steps_ = 0;
};

}  // namespace e2e
