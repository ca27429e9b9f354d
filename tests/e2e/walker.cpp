#include "tests/e2e/walker.h"

#include "game/tiles/tile.h"

namespace e2e {

namespace {

constexpr auto STEP_HOLD = 90ms;
constexpr auto DRY_COOLDOWN = 250ms;    // the game's is 0.2 s
constexpr auto WATER_COOLDOWN = 720ms;  // the game's is 0.2 s / 0.3
// A hold the game did not see shows no change within this time; frames of a
// loaded sanitizer build stay far below it.
constexpr auto MISSED_AFTER = 1500ms;
constexpr auto SHOWN_WITHIN = 6s;
// How long a key that must be ignored is watched after its release.
constexpr auto QUIET_AFTER = 100ms;

}  // namespace

Walker::Walker(Game& game, WorldModel& world, View view, bool with_atlas)
    : game_(game), world_(world), view_(view), with_atlas_(with_atlas) {}

Picture Walker::expected() const { return expected_picture(world_, loaded_, grid_, view_, with_atlas_); }

void Walker::wait_for_cooldown() const { Game::sleep_until(ready_at_); }

Walker::Try Walker::try_step(Dir d, Clock::time_point at, std::chrono::milliseconds hold,
                             Clock::time_point unchanged_until, std::string* why) {
  const Vec2i from = grid_, to = neighbour(grid_, d);
  const bool from_water = world_.tile(from).type == WATER;
  // The collision test looks the tile ahead up, loading its chunk; a free
  // tile is then stepped onto, and streaming loads the block around it.
  ChunkSet looked_up = loaded_;
  looked_up.insert(chunk_of(to));
  const ChunkSet loaded_after = is_free(world_.tile(to)) ? block_around(chunk_of(to)) : looked_up;
  const Picture expected_before = expected_picture(world_, is_free(world_.tile(to)) ? loaded_ : looked_up, from, view_, with_atlas_);
  const Picture expected_after = expected_picture(world_, loaded_after, to, view_, with_atlas_);

  Game::sleep_until(at);
  const std::vector<bool> line_before = line2_pixels(game_.window_shot());
  const auto sent = Clock::now();
  game_.hold(move_key(d), hold);
  const auto give_up = std::max(unchanged_until, sent + SHOWN_WITHIN);
  bool line_changed = false;
  PictureDiff diff;
  while (Clock::now() < give_up) {
    Picture shot = game_.window_shot();
    line_changed = line_changed || line2_pixels(shot) != line_before;
    diff = compare_pictures(shot, expected_after, 4);
    if (line_changed && diff.mismatches == 0) {
      grid_ = to;
      loaded_ = loaded_after;
      touched_.insert(loaded_.begin(), loaded_.end());
      last_sent_ = sent;
      ready_at_ = sent + (from_water ? WATER_COOLDOWN : DRY_COOLDOWN);
      return Try::TAKEN;
    }
    if (!line_changed && Clock::now() > unchanged_until) {
      PictureDiff before = compare_pictures(shot, expected_before, 4);
      if (before.mismatches == 0) return Try::UNCHANGED;
      *why = "the screen shows neither the old nor the new tile: " + before.describe();
      break;
    }
    if (!game_.running()) {
      *why = "the game ended";
      return Try::WRONG;
    }
    Game::sleep_for(20ms);
  }
  *why = line_changed ? "the status line changed, but the screen does not show the new tile: " + diff.describe()
                      : "the screen did not settle";
  save_picture(game_.window_shot(), game_.folder() / ("step" + std::to_string(steps_) + "-actual.png"));
  save_picture(expected_after, game_.folder() / ("step" + std::to_string(steps_) + "-expected.png"));
  return Try::WRONG;
}

testing::AssertionResult Walker::step(Dir d) {
  const Vec2i to = neighbour(grid_, d);
  if (!is_free(world_.tile(to))) return testing::AssertionFailure() << to_string(to) << " is not free";
  ++steps_;
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string why;
    // A key the game missed (all of a hold inside one slow frame) is sent again.
    Try t = try_step(d, ready_at_, STEP_HOLD, Clock::now() + STEP_HOLD + MISSED_AFTER, &why);
    if (t == Try::TAKEN) return testing::AssertionSuccess();
    if (t == Try::WRONG)
      return testing::AssertionFailure() << "step " << steps_ << " to " << to_string(to) << ": " << why;
  }
  return testing::AssertionFailure() << "step " << steps_ << " to " << to_string(to) << " was not taken in three tries";
}

testing::AssertionResult Walker::timed_step(Dir d, Clock::time_point at, std::chrono::milliseconds hold,
                                            bool taken) {
  ++steps_;
  std::string why;
  const auto quiet_until = taken ? at + hold + MISSED_AFTER : at + hold + QUIET_AFTER;
  Try t = try_step(d, at, hold, quiet_until, &why);
  if (t == Try::WRONG) {
    return testing::AssertionFailure() << "step " << steps_ << (taken ? "" : ", which the game should ignore")
                                       << ": " << why;
  }
  if ((t == Try::TAKEN) != taken)
    return testing::AssertionFailure() << "the step to " << to_string(neighbour(grid_, d)) << " was "
                                       << (taken ? "not taken" : "taken");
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
  wait_for_cooldown();
  game_.key_down(move_key(d));
  Game::sleep_for(time);
  game_.key_up(move_key(d));
  // Settled when the grid coordinate stays the same for a while.
  Picture shot = game_.window_shot();
  for (int i = 0; i < 50; ++i) {
    Game::sleep_for(300ms);
    Picture next = game_.window_shot();
    bool same = line2_pixels(next) == line2_pixels(shot);
    shot = std::move(next);
    if (same) break;
  }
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
    save_picture(shot, game_.folder() / ("run" + std::to_string(steps_) + "-actual.png"));
    return testing::AssertionFailure() << "after holding " << move_key(d) << " for " << time.count() << " ms, "
                                       << matches.size() << " tiles of the " << most + 1 << " ahead match the screen";
  }
  for (int k = 0; k < matches[0]; ++k) {
    grid_ = neighbour(grid_, d);
    loaded_ = block_around(chunk_of(grid_));
    touched_.insert(loaded_.begin(), loaded_.end());
  }
  steps_ += matches[0];
  ready_at_ = Clock::now();
  return testing::AssertionSuccess();
}

testing::AssertionResult Walker::bump(Dir d) {
  const Vec2i to = neighbour(grid_, d);
  if (is_free(world_.tile(to))) return testing::AssertionFailure() << to_string(to) << " is free";
  std::string why;
  Try t = try_step(d, ready_at_, STEP_HOLD, Clock::now() + 400ms, &why);
  if (t != Try::UNCHANGED) return testing::AssertionFailure() << "the player moved into " << to_string(to) << why;
  loaded_.insert(chunk_of(to));
  touched_.insert(chunk_of(to));
  return testing::AssertionSuccess();
}

void Walker::press(const std::string& key) {
  wait_for_cooldown();
  game_.tap(key);
  // The next key must not fall into the same frame.
  ready_at_ = Clock::now() + 100ms;
}

testing::AssertionResult Walker::change_mode(const std::string& key) {
  const std::vector<bool> before = line1_pixels(game_.window_shot());
  for (int attempt = 0; attempt < 3; ++attempt) {
    press(key);
    Picture shot = game_.wait_for_picture([&](const Picture& p) { return line1_pixels(p) != before; }, 1500ms);
    if (line1_pixels(shot) != before) return testing::AssertionSuccess();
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
    press(arrow_key(d));
    if (game_.wait_for_stdout(line, 1s)) {
      world_.set_tile(tree, nothing_tile);
      return testing::AssertionSuccess();
    }
    if (!game_.running()) break;
  }
  return testing::AssertionFailure() << "no line " << line << "came; standard output: " << game_.stdout_text();
}

testing::AssertionResult Walker::shows_expected_picture(const std::string& name) {
  return picture_matches(game_.window_shot(), expected(), game_.folder(), name);
}

testing::AssertionResult Walker::comes_to_expected_picture(const std::string& name, std::chrono::milliseconds limit) {
  const Picture want = expected();
  Picture shot = game_.wait_for_picture([&](const Picture& p) { return compare_pictures(p, want).mismatches == 0; }, limit);
  return picture_matches(shot, want, game_.folder(), name);
}

}  // namespace e2e
