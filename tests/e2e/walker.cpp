#include "tests/e2e/walker.h"

#include <algorithm>
#include <sstream>

#include "game/tiles/tile.h"

namespace e2e {

namespace {

// A step's key is held this long, the release timed by the X server: several
// frames of a loaded sanitizer build, and short of the 0.2 s cooldown, so it
// gives one step at most.
constexpr auto STEP_HOLD = 120ms;
// The cooldowns, counted from the key's release (the step came before it),
// with room for the game's frame-time accounting.
constexpr auto COOLDOWN_MARGIN = 30ms;
constexpr auto DRY_COOLDOWN = 200ms + COOLDOWN_MARGIN;
constexpr auto WATER_COOLDOWN = 667ms + COOLDOWN_MARGIN;  // 0.2 s / 0.3
// Frames after the last key event after which the screen shows its outcome:
// the game has read it, and drawn a frame from what it read.
constexpr int SETTLED_FRAMES = Game::KEY_SEEN_FRAMES + 1;
// A game that draws no frame for this long has hung.
constexpr auto FRAMES_WITHIN = 15s;
constexpr auto START_WITHIN = 30s;
constexpr int STEP_TRIES = 5;
// The rows of the window down to the status lines' bottom.
constexpr int STATUS_ROWS = 65;

}  // namespace

Walker::Walker(Game& game, WorldModel& world, View view, bool with_atlas)
    : game_(game), world_(world), view_(view), with_atlas_(with_atlas) {}

Picture Walker::expected() const { return expected_picture(world_, loaded_, grid_, view_, with_atlas_); }

void Walker::wait_for_cooldown() const { Game::sleep_until(ready_at_); }

testing::AssertionResult Walker::wait_for_start(const std::string& name) {
  if (started_) return testing::AssertionSuccess();
  // Before its first frame the window holds anything; the status line alone
  // could show up on a frame whose world is not drawn yet.
  const Picture want = expected();
  Picture shot = game_.wait_for_picture(
      [&](const Picture& p) {
        auto line = line2_pixels(p);
        return std::count(line.begin(), line.end(), true) > 0 && compare_pictures(p, want, 4).mismatches == 0;
      },
      START_WITHIN);
  auto line = line2_pixels(shot);
  if (std::count(line.begin(), line.end(), true) == 0) {
    save_picture(shot, game_.logs_folder() / (name + "-actual.png"));
    return testing::AssertionFailure() << name << ": no status line within " << START_WITHIN.count()
                                       << " s of the window opening" << (game_.running() ? "" : " (the game ended)");
  }
  auto r = picture_matches(shot, want, game_.logs_folder(), name);
  started_ = static_cast<bool>(r);
  return r;
}

bool Walker::settle(int64_t since, std::string* why) const {
  if (game_.wait_for_frames(since + SETTLED_FRAMES, FRAMES_WITHIN)) return true;
  *why = game_.running() ? "the game drew no frames for " + std::to_string(FRAMES_WITHIN.count()) + " s"
                         : "the game ended";
  return false;
}

Walker::Try Walker::try_step(Dir d, Clock::time_point at, std::chrono::milliseconds hold, Hold how,
                             std::string* why) {
  const Vec2i from = grid_, to = neighbour(grid_, d);
  const bool from_water = world_.tile(from).type == WATER;
  // The collision test looks the tile ahead up, loading its chunk; a free
  // tile is then stepped onto, and streaming loads the block around it.
  ChunkSet looked_up = loaded_;
  looked_up.insert(chunk_of(to));
  const ChunkSet loaded_before = is_free(world_.tile(to)) ? loaded_ : looked_up;
  const ChunkSet loaded_after = is_free(world_.tile(to)) ? block_around(chunk_of(to)) : looked_up;
  // The pictures take a while: drawn during the cooldown for an ordinary
  // step, after the keys for a timed one, whose moment may be near.
  Picture expected_before, expected_after;
  auto draw_expected = [&] {
    expected_before = expected_picture(world_, loaded_before, from, view_, with_atlas_);
    expected_after = expected_picture(world_, loaded_after, to, view_, with_atlas_);
  };
  if (how == Hold::STEP) draw_expected();
  const std::vector<bool> line_before = line2_pixels(game_.window_shot(STATUS_ROWS));

  Game::sleep_until(at);
  if (key_hook_) key_hook_();
  const int64_t frames_down = game_.frames();
  const auto delay = how == Hold::TO_END ? std::chrono::duration_cast<std::chrono::milliseconds>(at + hold - Clock::now())
                                         : hold;
  const auto [down, up] = game_.press_for(move_key(d), delay);
  tried_ = {down, up};
  const int64_t frames_up = game_.frames();
  const bool settled = settle(frames_up, why);
  {
    using std::chrono::duration_cast, std::chrono::milliseconds;
    auto ms = [&](Clock::time_point t) { return duration_cast<milliseconds>(t - at).count(); };
    std::ostringstream s;
    s << "[" << move_key(d) << " down +" << ms(down) << " ms (frame " << frames_down << "), up +" << ms(up)
      << " ms (frame " << frames_up << "), settled +" << ms(Clock::now()) << " ms (frame " << game_.frames()
      << ")] ";
    trace_ += s.str();
  }
  if (!settled) return Try::WRONG;
  if (how != Hold::STEP) draw_expected();

  // The outcome, twice over for a step not taken: looked at again a few
  // frames on before the key may be sent again.
  for (int look = 0;; ++look) {
    const Picture shot = game_.window_shot();
    const bool line_changed = line2_pixels(shot) != line_before;
    const PictureDiff after = compare_pictures(shot, expected_after, 4);
    if (line_changed && after.mismatches == 0) {
      grid_ = to;
      loaded_ = loaded_after;
      touched_.insert(loaded_.begin(), loaded_.end());
      last_sent_ = down;
      last_released_ = up;
      ready_at_ = up + (from_water ? WATER_COOLDOWN : DRY_COOLDOWN);
      return Try::TAKEN;
    }
    const PictureDiff before = compare_pictures(shot, expected_before, 4);
    if (!line_changed && before.mismatches == 0) {
      if (look == 1) return Try::UNCHANGED;
      if (!settle(game_.frames(), why)) return Try::WRONG;
      continue;
    }
    *why = line_changed ? "the status line changed, but the screen does not show the new tile (one step): " +
                              after.describe()
                        : "the screen shows neither the old nor the new tile: " + before.describe();
    save_picture(shot, game_.logs_folder() / ("step" + std::to_string(steps_) + "-actual.png"));
    save_picture(expected_after, game_.logs_folder() / ("step" + std::to_string(steps_) + "-expected.png"));
    return Try::WRONG;
  }
}

testing::AssertionResult Walker::step(Dir d) {
  if (auto r = wait_for_start(); !r) return r;
  const Vec2i to = neighbour(grid_, d);
  if (!is_free(world_.tile(to))) return testing::AssertionFailure() << to_string(to) << " is not free";
  ++steps_;
  trace_.clear();
  for (int attempt = 0; attempt < STEP_TRIES; ++attempt) {
    std::string why;
    // A key the game missed (all of a short hold inside one slow frame) is
    // sent again: the game showed no step after it.
    Try t = try_step(d, ready_at_, STEP_HOLD, Hold::STEP, &why);
    if (t == Try::TAKEN) return testing::AssertionSuccess();
    if (t == Try::WRONG)
      return testing::AssertionFailure() << "step " << steps_ << " to " << to_string(to) << ": " << why
                                         << "; the tries, from the cooldown's end: " << trace_;
  }
  return testing::AssertionFailure() << "step " << steps_ << " to " << to_string(to) << " was not taken in "
                                     << STEP_TRIES << " tries";
}

testing::AssertionResult Walker::timed_step(Dir d, Clock::time_point at, std::chrono::milliseconds hold,
                                            bool taken) {
  if (auto r = wait_for_start(); !r) return r;
  ++steps_;
  std::string why;
  Try t = try_step(d, at, hold, taken ? Hold::FROM_PRESS : Hold::TO_END, &why);
  if (t == Try::WRONG) {
    return testing::AssertionFailure() << "step " << steps_ << (taken ? "" : ", which the game should ignore")
                                       << ": " << why;
  }
  if ((t == Try::TAKEN) != taken) {
    using std::chrono::duration_cast, std::chrono::milliseconds;
    return testing::AssertionFailure() << "the step to " << to_string(taken ? neighbour(grid_, d) : grid_)
                                       << " was " << (taken ? "not taken" : "taken") << "; the key was down "
                                       << duration_cast<milliseconds>(tried_.first - at).count() << " to "
                                       << duration_cast<milliseconds>(tried_.second - at).count()
                                       << " ms after the moment asked for, held for " << hold.count() << " ms";
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult Walker::walk(const Path& path) {
  if (path.empty() || !(path.front() == grid_))
    return testing::AssertionFailure() << "the path does not start at " << to_string(grid_);
  for (size_t i = 1; i < path.size(); ++i) {
    auto r = step(direction(path[i - 1], path[i]));
    if (!r) return r;
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult Walker::run(Dir d, std::chrono::milliseconds time) {
  if (auto r = wait_for_start(); !r) return r;
  wait_for_cooldown();
  game_.hold(move_key(d), time);
  const auto up = Clock::now();
  std::string why;
  if (!settle(game_.frames(), &why)) return testing::AssertionFailure() << "after holding " << move_key(d) << ": " << why;
  const Picture shot = game_.window_shot();
  // At least one cooldown of 0.2 s per step.
  const int most = static_cast<int>(time / 200ms) + 2;
  std::vector<int> matches;
  Vec2i at = grid_;
  for (int k = 0; k <= most; ++k, at = neighbour(at, d)) {
    ChunkSet loaded = k == 0 ? loaded_ : block_around(chunk_of(at));
    if (compare_pictures(shot, expected_picture(world_, loaded, at, view_, with_atlas_), 4).mismatches == 0)
      matches.push_back(k);
  }
  if (matches.size() != 1) {
    save_picture(shot, game_.logs_folder() / ("run" + std::to_string(steps_) + "-actual.png"));
    return testing::AssertionFailure() << "after holding " << move_key(d) << " for " << time.count() << " ms, "
                                       << matches.size() << " tiles of the " << most + 1 << " ahead match the screen";
  }
  bool from_water = false;
  for (int k = 0; k < matches[0]; ++k) {
    from_water = world_.tile(grid_).type == WATER;
    grid_ = neighbour(grid_, d);
    loaded_ = block_around(chunk_of(grid_));
    touched_.insert(loaded_.begin(), loaded_.end());
  }
  steps_ += matches[0];
  ready_at_ = up + (from_water ? WATER_COOLDOWN : DRY_COOLDOWN);
  return testing::AssertionSuccess();
}

testing::AssertionResult Walker::bump(Dir d) {
  if (auto r = wait_for_start(); !r) return r;
  const Vec2i to = neighbour(grid_, d);
  if (is_free(world_.tile(to))) return testing::AssertionFailure() << to_string(to) << " is free";
  std::string why;
  Try t = try_step(d, ready_at_, STEP_HOLD, Hold::STEP, &why);
  if (t != Try::UNCHANGED) return testing::AssertionFailure() << "the player moved into " << to_string(to) << why;
  loaded_.insert(chunk_of(to));
  touched_.insert(chunk_of(to));
  return testing::AssertionSuccess();
}

testing::AssertionResult Walker::press(const std::string& key) {
  if (auto r = wait_for_start(); !r) return r;
  wait_for_cooldown();
  // Down until the game has read it, as Game::tap.
  game_.key_down(key);
  if (key_hook_) key_hook_();
  game_.wait_for_frames(game_.frames() + Game::KEY_SEEN_FRAMES, 2s);
  game_.key_up(key);
  // Once the game has read the release, the next press of this key is a new
  // one, and every frame shows what the press did.
  std::string why;
  if (!settle(game_.frames(), &why)) return testing::AssertionFailure() << "after the key " << key << ": " << why;
  ready_at_ = Clock::now();
  return testing::AssertionSuccess();
}

testing::AssertionResult Walker::change_mode(const std::string& key) {
  if (auto r = wait_for_start(); !r) return r;
  const std::vector<bool> before = line1_pixels(game_.window_shot());
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (auto r = press(key); !r) return r;
    if (line1_pixels(game_.window_shot()) != before) return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "the mode key " << key << " did not change the status line";
}

std::string collected_line(Vec2i tree) {
  return "Collected Tree from Vec2i{x = " + std::to_string(tree.x) + ", y = " + std::to_string(tree.y) + "}\n";
}

testing::AssertionResult Walker::collect(Dir d) {
  const Vec2i tree = neighbour(grid_, d);
  const std::string line = collected_line(tree);
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (auto r = press(arrow_key(d)); !r) return r;
    // The line is written in the frame that read the press, before the
    // frames press() waited for.
    if (game_.wait_for_stdout(line, 1s)) {
      world_.set_tile(tree, nothing_tile);
      return testing::AssertionSuccess();
    }
    if (!game_.running()) break;
  }
  return testing::AssertionFailure() << "no line " << line << "came; standard output: " << game_.stdout_text();
}

testing::AssertionResult Walker::shows_expected_picture(const std::string& name) {
  return picture_matches(game_.window_shot(), expected(), game_.logs_folder(), name);
}

testing::AssertionResult Walker::comes_to_expected_picture(const std::string& name, std::chrono::milliseconds limit) {
  if (!started_) return wait_for_start(name);
  const Picture want = expected();
  Picture shot = game_.wait_for_picture([&](const Picture& p) { return compare_pictures(p, want).mismatches == 0; }, limit);
  return picture_matches(shot, want, game_.logs_folder(), name);
}

}  // namespace e2e
